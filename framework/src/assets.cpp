#include "deskview/assets.hpp"

namespace deskview {

void AssetTable::add(std::string key, std::span<const std::uint8_t> stored, Compression compression) {
  entries_.insert_or_assign(std::move(key), Entry{{stored.begin(), stored.end()}, compression});
}

bool AssetTable::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

Result<Asset> AssetTable::resolve(std::string_view request_path, const std::optional<std::string>& csp) const {
  (void)csp;
  return Error{"asset not found: " + std::string(request_path)};
}

}  // namespace deskview
