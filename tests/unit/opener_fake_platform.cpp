// A stand-in for the opener's platform file: records what the commands hand to the system.
#include "opener_fake_platform.hpp"

namespace quillon::opener {

FakePlatform& FakePlatform::get() {
  static FakePlatform platform;
  return platform;
}

deskview::Result<void> shell_open_url(deskview::App&, const std::string& url) {
  auto& fake = FakePlatform::get();
  fake.opened.push_back(url);
  if (fake.failure) return deskview::Error{*fake.failure};
  return {};
}

deskview::Result<void> reveal_in_folders(deskview::App&, const std::vector<FolderGroup>& groups) {
  auto& fake = FakePlatform::get();
  fake.revealed.push_back(groups);
  if (fake.failure) return deskview::Error{*fake.failure};
  return {};
}

}  // namespace quillon::opener
