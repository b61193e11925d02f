#include "deskview/url.hpp"

#include <algorithm>
#include <cctype>

namespace deskview {
namespace {

// Used to drop a written port that equals the default; a scheme not listed has no default, so any
// port it carries is kept.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80u;
  if (scheme == "https" || scheme == "wss") return 443u;
  if (scheme == "ftp") return 21u;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Checked only on hosts that are not bracketed; '%' is listed, so a percent-encoded host is
// rejected rather than decoded.
bool forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || kForbidden.find(c) != std::string_view::npos;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

bool Url::web() const { return scheme == "http" || scheme == "https"; }

std::string Origin::serialize() const {
  std::string o = scheme + "://" + host;
  if (port) o += ":" + std::to_string(*port);
  return o;
}

// Only these five schemes get a (scheme, host, port) origin; file: and every non-special scheme
// give none, which origin() writes as "null".
std::optional<Origin> Url::tuple_origin() const {
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return Origin{scheme, host, port};
  return std::nullopt;
}

std::string Url::origin() const {
  auto o = tuple_origin();
  return o ? o->serialize() : "null";
}

std::string Url::href() const {
  std::string s = scheme + ":";
  if (has_authority) {
    s += "//";
    if (!username.empty() || !password.empty()) {
      s += username;
      if (!password.empty()) s += ":" + password;
      s += "@";
    }
    s += host;
    if (port) s += ":" + std::to_string(*port);
  }
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

Result<Url> parse_url(std::string_view input) {
  // Strip leading and trailing C0 control characters and spaces, and remove tabs and newlines.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  // The first colon ends the scheme, which must start with a letter and hold only letters, digits,
  // '+', '-' and '.'; no colon, or any other character, is treated as a relative URL and fails.
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return Error{"relative URL without a base"};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return Error{"relative URL without a base"};
  }
  url.scheme = lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // The fragment is split off before the query, so in "a:b#x?y" the fragment is "x?y" and there is
  // no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  const bool special = is_special(url.scheme);
  std::string_view authority;
  bool has_authority = false;
  if (special) {
    // Special URLs accept any number of slashes (or backslashes) before the authority.
    std::size_t slashes = 0;
    while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
    // A file: URL with fewer than two slashes has no authority and keeps its slashes in the path:
    // "file:/tmp/x" has path "/tmp/x" and no host.
    if (url.scheme != "file" || slashes >= 2) {
      rest = rest.substr(slashes);
      has_authority = true;
    }
  } else if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    has_authority = true;
  }
  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && !(special && rest[end] == '\\')) ++end;
    authority = rest.substr(0, end);
    rest = rest.substr(end);
    url.has_authority = true;

    // The last '@' separates the credentials, so "a@b@host" gives credentials "a@b" and host
    // "host"; inside the credentials the first ':' splits user from password.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view creds = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto c = creds.find(':');
      url.username = std::string(creds.substr(0, c));
      if (c != std::string_view::npos) url.password = std::string(creds.substr(c + 1));
    }
    std::string_view host = authority;
    // A bracketed host is kept with its brackets and lowercased; anything after ']' must start a
    // port.
    if (!host.empty() && host.front() == '[') {
      const auto close = host.find(']');
      if (close == std::string_view::npos) return Error{"invalid IPv6 address"};
      url.host = lower(host.substr(0, close + 1));
      host = host.substr(close + 1);
      if (!host.empty() && host.front() != ':') return Error{"invalid host"};
    } else {
      // The last colon starts the port. With no colon, substr(0, npos) keeps the whole authority
      // as host and the remainder is empty, so no port is read.
      const auto pc = host.rfind(':');
      url.host = lower(host.substr(0, pc));
      host = pc == std::string_view::npos ? std::string_view{} : host.substr(pc);
    }
    // A bare trailing ':' leaves the digits empty and sets no port. The bound is checked after
    // each digit, so "99999" fails at its fifth digit before the value can grow further.
    if (!host.empty()) {  // ":port"
      const std::string_view digits = host.substr(1);
      if (!digits.empty()) {
        unsigned long value = 0;
        for (char c : digits) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return Error{"invalid port number"};
          value = value * 10 + static_cast<unsigned long>(c - '0');
          if (value > 65535) return Error{"invalid port number"};
        }
        if (default_port(url.scheme) != static_cast<unsigned>(value)) url.port = static_cast<unsigned>(value);
      }
    }
    if (url.host.empty() || url.host.front() != '[') {
      for (char c : url.host)
        if (forbidden_host_char(c)) return Error{"invalid domain character"};
    }
    // Only file: may have an empty host among the special schemes; a non-special scheme written
    // with "//" may too.
    if (special && url.scheme != "file" && url.host.empty()) return Error{"empty host"};
  }

  std::string path(rest);
  if (special) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) path = "/";
  }
  url.path = std::move(path);
  return url;
}

bool is_web_address(std::string_view text) {
  auto url = parse_url(text);
  return url && url->web();
}

std::optional<Origin> document_origin(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  if (url->scheme == "blob") {
    // The path of a blob: URL is the URL of the document that made it; only a web document's
    // origin carries over (a blob: inside a blob: is opaque).
    auto inner = parse_url(url->path);
    // Requiring web() leaves ws:, wss: and ftp: inner URLs without an origin, although they have
    // tuple origins of their own.
    if (!inner || !inner->web()) return std::nullopt;
    return inner->tuple_origin();
  }
  return url->tuple_origin();
}

// Both sides must exist: an unparsable url or an absent origin gives false, never a match.
bool url_belongs_to(std::string_view url, const std::optional<Origin>& origin) {
  if (!origin) return false;
  const auto of_url = document_origin(url);
  return of_url && *of_url == *origin;
}

Result<Url> parse_origin_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return Error{"invalid origin '" + std::string(text) + "': " + url.error().message};
  if ((!url->path.empty() && url->path != "/") || url->query || url->fragment || !url->username.empty() ||
      !url->password.empty() || url->host.empty())
    return Error{"invalid origin '" + std::string(text) + "': only scheme://host[:port] is an origin"};
  return url;
}

Result<Origin> parse_origin(std::string_view text) {
  auto url = parse_origin_url(text);
  if (!url) return url.error();
  auto origin = url->tuple_origin();
  if (!origin) return Error{"invalid origin '" + std::string(text) + "': the scheme has no tuple origin"};
  return *origin;
}

}  // namespace deskview
