// The compiled-in asset table served by the local content handler.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/result.hpp"

namespace deskview {

enum class Compression { None, Brotli };

struct Asset {
  std::vector<std::uint8_t> bytes;  // decompressed content
  std::string mime_type;
  std::optional<std::string> csp;  // content-security-policy header, when one is configured
};

class AssetTable {
 public:
  // Keys begin with "/" and use "/" as separator.
  void add(std::string key, std::span<const std::uint8_t> stored, Compression compression);
  bool contains(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }

  // Serves a request path: strips one trailing "/", percent-decodes, then looks the key up with
  // the ".html", "/index.html" and "index.html" fallbacks. Fails with an asset-not-found error.
  Result<Asset> resolve(std::string_view request_path, const std::optional<std::string>& csp = std::nullopt) const;

 private:
  struct Entry {
    std::vector<std::uint8_t> stored;
    Compression compression;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace deskview
