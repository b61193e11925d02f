// A URL parser for absolute URLs, following the WHATWG URL rules for what the framework needs:
// scheme and host are lower-cased, default ports dropped, and special URLs get the root path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deskview/result.hpp"

namespace deskview {

// A tuple origin: the scheme, host and port that documents of one site share. Opaque origins
// ("null") have no value of this type; they are an empty std::optional<Origin> where one may
// occur.
struct Origin {
  std::string scheme;            // lower case, without ':'
  std::string host;              // lower case
  std::optional<unsigned> port;  // absent when default

  // scheme://host[:port]
  std::string serialize() const;
  friend bool operator==(const Origin&, const Origin&) = default;
};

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
  // The tuple origin for http(s)/ws(s)/ftp; none (opaque) for every other scheme.
  std::optional<Origin> tuple_origin() const;
  // tuple_origin() serialised; "null" when it is opaque.
  std::string origin() const;
  std::string href() const;
};

Result<Url> parse_url(std::string_view text);

// Parses text of the shape of a serialised origin, scheme://host[:port] with any scheme and
// nothing more (a lone "/" as path is accepted), as a URL. "null" and every other text are errors.
Result<Url> parse_origin_url(std::string_view text);

// Parses a serialised tuple origin: scheme://host[:port] with an http(s), ws(s) or ftp scheme,
// nothing more (a lone "/" as path is accepted). "null" and every other text are errors.
Result<Origin> parse_origin(std::string_view text);

}  // namespace deskview
