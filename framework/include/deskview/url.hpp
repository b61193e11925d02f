// A URL parser for absolute URLs, following the WHATWG URL rules for what the framework needs:
// scheme and host are lower-cased, default ports dropped, and special URLs get the root path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deskview/result.hpp"

namespace deskview {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;
  std::string password;
  std::string host;      // lower case for special schemes; empty when there is none
  std::optional<unsigned> port;  // absent when default or not given
  std::string path;      // "/" at least for special schemes
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
  bool has_authority = false;

  bool special() const;
  // scheme://host[:port] for http(s)/ws(s)/ftp; "null" for every other scheme.
  std::string origin() const;
  std::string href() const;
};

Result<Url> parse_url(std::string_view text);

}  // namespace deskview
