/*
 * Implements the portable download rules as string and number logic, with no file-system access.
 * Header values are split by one token helper that serves both the coding and the connection
 * checks, and check_body combines those checks. A suggested file name passes through a UTF-8
 * decoder, character filters, trimming, a length cut that keeps the part found by extension_start,
 * and a device-name guard, in that order. The same extension_start places the number in
 * alternative names. The temporary-name builder and its checker share one prefix and suffix, so
 * only names the builder can produce are recognised.
 */
#include "downloads.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>
#include <utility>

#include "deskview/url.hpp"
#include "i18n.hpp"

namespace deskview::downloads {

Result<std::string> download_folder(const paths::DirectoryEnv& env) {
  // The desktop's download folder wins. Only when it is absent is "Downloads" under home used, and
  // only a missing home becomes an error.
  if (auto dir = paths::base_directory("download", env)) return dir;
  auto home = paths::base_directory("home", env);
  if (!home) return Error{"no download folder: " + home.error().message};
  return paths::join({*home, "Downloads"});
}

bool may_download(const Start& start, const std::optional<Origin>& site_origin) {
  if (!url_belongs_to(start.top_document, site_origin)) return false;
  const bool from_site = !start.foreign_frames || url_belongs_to(start.referrer, site_origin);
  switch (start.by) {
    case Start::By::TopResponse: return from_site;
    case Start::By::FrameResponse: return url_belongs_to(start.address, site_origin) && from_site;
    case Start::By::Link:
      // A data: link is decided before the link's own origin is looked at, because a data: address
      // has none to compare.
      if (start.address.rfind("data:", 0) == 0) return !start.foreign_frames;
      return url_belongs_to(start.address, site_origin);
  }
  // Reached only with a value outside the three enumerators.
  return false;
}

namespace {

// The comma-separated tokens of a header value, without the spaces around them.
std::vector<std::string_view> header_tokens(std::string_view value) {
  std::vector<std::string_view> tokens;
  while (true) {
    const std::size_t comma = value.find(',');
    std::string_view token = value.substr(0, comma);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    // Empty pieces are dropped: "gzip, ,br" gives {"gzip", "br"}. Only spaces and tabs are
    // trimmed.
    if (!token.empty()) tokens.push_back(token);
    if (comma == std::string_view::npos) return tokens;
    value.remove_prefix(comma + 1);
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool engine_decodes(std::string_view content_encoding) {
  // libsoup's content decoder (SoupContentDecoder): its own table, matched case-sensitively.
  static constexpr std::string_view kDecoded[] = {"gzip", "x-gzip", "deflate", "br"};
  const std::vector<std::string_view> codings = header_tokens(content_encoding);
  // An empty or blank header lists no coding, so the body counts as undecoded.
  if (codings.empty()) return false;
  for (std::string_view coding : codings)
    if (std::find(std::begin(kDecoded), std::end(kDecoded), coding) == std::end(kDecoded)) return false;
  return true;
}

namespace {
bool lists_close(std::string_view connection) {
  for (std::string_view token : header_tokens(connection))
    if (equals_ignoring_case(token, "close")) return true;
  return false;
}
}  // namespace

bool declares_persistent(std::string_view connection) {
  bool keep_alive = false;
  for (std::string_view token : header_tokens(connection)) {
    // "close" wins wherever it appears: "keep-alive, close" gives false.
    if (equals_ignoring_case(token, "close")) return false;
    keep_alive = keep_alive || equals_ignoring_case(token, "keep-alive");
  }
  return keep_alive;
}

BodyCheck check_body(const Arrival& arrival) {
  // A response without a Content-Length has nothing to compare against.
  if (arrival.announced == 0) return BodyCheck::Whole;
  if (!engine_decodes(arrival.coding))
    return arrival.received == arrival.announced ? BodyCheck::Whole : BodyCheck::CutShort;
  // A decoded body that announced a length but produced nothing is reported apart from a cut one.
  if (arrival.received == 0) return BodyCheck::Undecoded;
  // This is checked before keep-alive, so a header that lists both counts as a closed connection.
  if (lists_close(arrival.connection)) return BodyCheck::Unchecked;
  if (declares_persistent(arrival.connection)) return BodyCheck::Whole;
  // Only an absent header counts here: a secure response with "Connection: Upgrade" stays
  // Unchecked, and so does any plain one.
  return arrival.secure && arrival.connection.empty() ? BodyCheck::Whole : BodyCheck::Unchecked;
}

namespace {

// One character of UTF-8 text: its code point and its length in bytes; kInvalid with length 1
// for a byte that begins no well-formed sequence (overlong forms and surrogates included).
constexpr char32_t kInvalid = 0xFFFFFFFF;
// text must not be empty, since the lead byte is read unconditionally. Example: C3 A9 gives c =
// (0x03 << 6) | 0x29 = 0xE9 with length 2, while C0 80 decodes to 0, which is below min 0x80 and
// so is invalid. An invalid result always has length 1, so the caller moves on by one byte and
// resynchronises.
std::pair<char32_t, std::size_t> next_character(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t c = 0, min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  // A sequence cut off by the end of the text is invalid rather than read past the end.
  if (text.size() < length) return {kInvalid, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kInvalid, 1};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kInvalid, 1};
  return {c, length};
}

// Characters that are dropped: controls (C0, DEL, C1) and the invisible marks and embeddings
// that change the order in which text is shown, by which "cod.exe" can be made to read "exe.doc".
bool is_dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Characters that one system or another refuses in a file name.
bool is_replaced(char32_t c) {
  return c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[max] exists because text is longer than max. The loop backs up while that byte continues
  // a sequence, so the cut falls just before a lead byte: "aé" (61 C3 A9) with max 2 gives "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_dots_and_spaces(std::string_view name, bool front, bool back) {
  while (front && !name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
  while (back && !name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether a name, whatever its extension, names a device on Windows: CON, PRN, AUX, NUL,
// COM0-9 and LPT0-9 (also with a superscript digit), CONIN$, CONOUT$; case and spaces before
// the extension do not matter.
bool is_device_name(std::string_view name) {
  std::string base;
  // The base is everything before the first dot, with trailing dots and spaces removed, so "con
  // .txt" and "CON.tar.gz" both give "CON". Only ASCII letters are uppercased.
  for (char c : trim_dots_and_spaces(name.substr(0, name.find('.')), false, true)) base += ascii_upper(c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  // "COM" and "LPT" alone are at most 3 bytes and are not devices. A superscript digit is 2 UTF-8
  // bytes, which is why the digit is compared as a string.
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view digit = std::string_view(base).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
         digit == "\u00B3";
}

bool is_extension_part(std::string_view part, std::size_t max, bool needs_letter) {
  if (part.empty() || part.size() > max) return false;
  bool letter = false;
  for (char c : part) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(c >= '0' && c <= '9')) return false;
    letter = letter || alpha;
  }
  return letter || !needs_letter;
}

}  // namespace

std::size_t extension_start(std::string_view name) {
  std::size_t start = name.size();
  for (int part = 0; part < 3; ++part) {
    // Searches for the dot before the part found so far. A dot at position 0 stops the search, so
    // a name like ".bashrc" has no extension and the whole name is never taken.
    const std::size_t dot = name.rfind('.', start == 0 ? 0 : start - 1);
    if (dot == std::string_view::npos || dot == 0 || start == 0) break;
    const bool last = part == 0;
    // The last part may be up to 10 characters with digits only; each earlier part must be at most
    // 4 and hold a letter. Example "x.tar.gz": "gz" gives start 5, "tar" gives 1, then no further
    // dot → 1. For "v.1.2", "1" has no letter, so only ".2" is the extension.
    if (!is_extension_part(name.substr(dot + 1, start - dot - 1), last ? 10 : 4, !last)) break;
    start = dot;
  }
  return start;
}

std::string safe_file_name(std::string_view suggested) {
  // Both separators count: a name made on another system may carry its folders.
  if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  std::string clean;
  while (!suggested.empty()) {
    // Invalid bytes and the seven refused characters each become one "_"; dropped characters
    // vanish; all others are copied as their original bytes. Example: "dir\\b:c.txt" → "b:c.txt" →
    // "b_c.txt".
    const auto [c, length] = next_character(suggested);
    if (c == kInvalid || is_replaced(c)) {
      clean += '_';
    } else if (!is_dropped(c)) {
      clean += suggested.substr(0, length);
    }
    suggested.remove_prefix(length);
  }
  std::string name(trim_dots_and_spaces(clean, true, true));
  if (name.size() > kMaxNameBytes) {
    const std::size_t dot = extension_start(name);
    const std::string ext = name.substr(dot);
    // The extension is at most 21 bytes (10 + 4 + 4 and three dots), so the stem's budget does not
    // underflow; only the stem is shortened, at a character boundary.
    const std::string_view stem = cut_utf8(std::string_view(name).substr(0, dot), kMaxNameBytes - ext.size());
    // Cutting can leave the stem ending in a dot or space, so trailing dots and spaces are trimmed
    // again.
    name = std::string(trim_dots_and_spaces(stem, false, true)) + ext;
  }
  if (name.empty()) return kFallbackName;
  // This runs after trimming and cutting, so the final name is what is tested: "CON.txt" becomes
  // "_CON.txt".
  if (is_device_name(name)) name = "_" + name;
  return name;
}
std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t dot = extension_start(name);
  // The number goes before the extension: "x.tar.gz" with n 2 gives "x (2).tar.gz".
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

namespace {
constexpr std::string_view kTemporaryMiddle = ".download-";
constexpr std::string_view kTemporarySuffix = ".part";
}  // namespace

std::string temporary_name(std::string_view identifier, std::string_view token) {
  return "." + std::string(identifier) + std::string(kTemporaryMiddle) + std::string(token) +
         std::string(kTemporarySuffix);
}

bool is_temporary_name(std::string_view file_name, std::string_view identifier) {
  const std::string prefix = "." + std::string(identifier) + std::string(kTemporaryMiddle);
  // The exact length pins the token to kTokenLength characters. An empty identifier is refused, so
  // the bare ".download-" prefix never matches.
  if (identifier.empty() || file_name.size() != prefix.size() + kTokenLength + kTemporarySuffix.size()) return false;
  if (file_name.substr(0, prefix.size()) != prefix) return false;
  if (file_name.substr(file_name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  for (char c : file_name.substr(prefix.size(), kTokenLength)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1000)
    return i18n::fill(dngettext(i18n::kTextDomain, "%s byte", "%s bytes", static_cast<unsigned long>(bytes)),
                      {std::to_string(bytes)});
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The cut-off is 999.95 rather than 1000 so that "%.1f" cannot print "1000.0 KB": 999,960 bytes
  // is 999.96 KB and moves on to "1.0 MB". TB is the last unit, so 5,000,000,000,000,000 bytes
  // gives "5000.0 TB".
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace deskview::downloads
