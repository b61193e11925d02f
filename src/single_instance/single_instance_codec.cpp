#include "single_instance_codec.hpp"

#include "deskview/json.hpp"

#include <utility>

namespace quillon::single_instance {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD


// Splits `text` at every `separator`; the first field is the working directory.
ForwardedLaunch split_fields(std::string_view text, char separator) {
  ForwardedLaunch launch;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    std::string field = utf8_lossy(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (first) {
      launch.cwd = std::move(field);
      first = false;
    } else {
      launch.args.push_back(std::move(field));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return launch;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (Unicode table 3-7).
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    if (length == 0) {  // a continuation byte, C0, C1 or F5..FF: never part of a sequence
      out += kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; an ill-formed sequence ends before the first
    // byte that does not, and that byte starts the next one.
    std::size_t taken = 1;
    while (taken < length && i + taken < n) {
      const auto c = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char min = taken == 1 ? lo : 0x80;
      const unsigned char max = taken == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++taken;
    }
    if (taken == length)
      out.append(bytes.substr(i, length));
    else
      out += kReplacement;
    i += taken;
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      deskview::json::append_utf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      deskview::json::append_utf8(out, u);
    }
  }
  return out;
}

deskview::Result<std::string> encode_launch(std::string_view cwd, const std::vector<std::string>& args) {
  if (cwd.find('\0') != std::string_view::npos)
    return deskview::Error{"the working directory contains a NUL byte"};
  std::string out = utf8_lossy(cwd);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].find('\0') != std::string::npos)
      return deskview::Error{"argument " + std::to_string(i) + " contains a NUL byte"};
    out += '\0';
    out += utf8_lossy(args[i]);
  }
  return out;
}

deskview::Result<std::string> encode_launch(std::u16string_view cwd, const std::vector<std::u16string>& args) {
  std::vector<std::string> converted;
  converted.reserve(args.size());
  for (const auto& a : args) converted.push_back(utf8_from_utf16(a));
  return encode_launch(utf8_from_utf16(cwd), converted);
}

std::optional<ForwardedLaunch> decode_launch(std::uint64_t kind, std::string_view payload) {
  if (kind == kCurrentFormat) return split_fields(payload, '\0');
  if (kind == kLegacyFormat) {
    if (const std::size_t nul = payload.find('\0'); nul != std::string_view::npos) payload = payload.substr(0, nul);
    return split_fields(payload, '|');
  }
  return std::nullopt;
}

}  // namespace quillon::single_instance
