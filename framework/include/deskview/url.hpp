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
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::string host;                     // lower case for special schemes; empty when there is none
  std::optional<unsigned> port;         // absent when default or not given
  std::string path;                     // "/" at least for special schemes
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
  bool has_authority = false;

  bool special() const;
  // Whether the scheme is http or https: an address of the web.
  bool web() const;
  // The tuple origin for http(s)/ws(s)/ftp; none (opaque) for every other scheme.
  std::optional<Origin> tuple_origin() const;
  // tuple_origin() serialised; "null" when it is opaque.
  std::string origin() const;
  std::string href() const;
};

Result<Url> parse_url(std::string_view text);

// Whether `text` is an http or https URL.
bool is_web_address(std::string_view text);

// The origin of a document at `url`: the URL's own tuple origin for a web address, the origin of
// the URL inside a blob: address (blob:https://host/uuid), and none for every other address --
// data:, about:, file:, javascript:, local schemes, blob: around anything but an http(s) URL, and
// text that is no URL. None means an opaque origin, which no other document shares.
std::optional<Origin> document_origin(std::string_view url);

// Whether a document at `url` belongs to `origin`. Never true when either is opaque (an opaque
// document does not share the unset origin either).
bool url_belongs_to(std::string_view url, const std::optional<Origin>& origin);

// Parses text of the shape of a serialised origin, scheme://host[:port] with any scheme and
// nothing more (a lone "/" as path is accepted), as a URL. "null" and every other text are errors.
Result<Url> parse_origin_url(std::string_view text);

// Parses a serialised tuple origin: scheme://host[:port] with an http(s), ws(s) or ftp scheme,
// nothing more (a lone "/" as path is accepted). "null" and every other text are errors.
Result<Origin> parse_origin(std::string_view text);

}  // namespace deskview
