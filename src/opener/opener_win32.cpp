// The opener's Windows side: the shell's default handler for URLs, and Explorer for revealing
// files.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

#include "deskview/platform/win32.hpp"
#include "opener_platform.hpp"

namespace quillon::opener {
namespace {

using deskview::platform::ComApartment;
using deskview::platform::os_error_text;
using deskview::platform::UniqueItemIdList;

// Checked at compile time, so a build whose structure has another size fails to compile instead of
// running.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell expects the 64-bit SHELLEXECUTEINFOW");

// The list is owned before the result is checked, so a list returned alongside a failure code is
// still released. A failed HRESULT and a null list are both refused.
deskview::Result<UniqueItemIdList> item_id_list(const std::filesystem::path& path) {
  PIDLIST_ABSOLUTE raw = nullptr;
  const HRESULT hr = ::SHParseDisplayName(path.c_str(), nullptr, &raw, 0, nullptr);
  UniqueItemIdList list(raw);
  if (FAILED(hr) || !list) return deskview::Error{"Failed to convert path '" + path_to_utf8(path) + "' to ITEMIDLIST"};
  return list;
}

}  // namespace

deskview::Result<void> shell_open_url(deskview::App&, const std::string& url) {
  // Shell extensions that the hand-off may reach expect COM on the calling thread.
  ComApartment com;
  // The UTF-8 URL is widened for the wide-character shell call. A non-zero result is a system
  // error code.
  if (const DWORD error = deskview::platform::shell_open(deskview::platform::widen(url)))
    return deskview::Error{os_error_text(error)};
  return {};
}

deskview::Result<void> reveal_in_folders(deskview::App&, const std::vector<FolderGroup>& groups) {
  ComApartment com;
  for (const FolderGroup& group : groups) {
    // A group with no items has nothing to select.
    if (group.items.empty()) continue;
    auto folder = item_id_list(group.folder);
    if (!folder) return folder.error();
    // `children` borrows the lists that `items` owns, so `items` must outlive the call below.
    std::vector<UniqueItemIdList> items;
    std::vector<PCUITEMID_CHILD> children;
    for (const auto& item : group.items) {
      auto list = item_id_list(item);
      if (!list) return list.error();
      children.push_back(list->get());
      items.push_back(std::move(list).value());
    }
    // Absolute item identifier lists are accepted for the items to select.
    const HRESULT shown =
        ::SHOpenFolderAndSelectItems(folder->get(), static_cast<UINT>(children.size()), children.data(), 0);
    if (SUCCEEDED(shown)) continue;

    std::error_code ec;
    // When selecting fails, the folder itself is opened. The "explore" verb is used if the first
    // item is a directory, and the default verb otherwise. An error inside is_directory counts as
    // not a directory.
    const wchar_t* verb = std::filesystem::is_directory(group.items.front(), ec) ? L"explore" : nullptr;
    if (const DWORD error = deskview::platform::shell_open(group.folder.wstring(), verb))
      return deskview::Error{os_error_text(error)};
  }
  return {};
}

}  // namespace quillon::opener
