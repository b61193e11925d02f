/*
 * Encodes and decodes the forwarded-launch payload, its startup-id wrapper and the stream framing
 * around them. A sender calls encode_launch, optionally encode_startup_launch, then frame_request.
 * A receiver passes the first bytes to read_request_header, reads exactly the announced payload,
 * then picks decode_startup_launch or decode_launch by kind. Every text field passes through
 * utf8_lossy on both sides, so decoded fields are valid UTF-8 whatever the sender wrote.
 */
#include "single_instance_codec.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillon::single_instance {
namespace {

// Splits `text` at every `separator`; the first field is the working directory.
ForwardedLaunch split_fields(std::string_view text, char separator) {
  ForwardedLaunch launch;
  std::size_t start = 0;
  bool first = true;
  // The loop runs at least once. An empty text gives an empty cwd and no args; with separator '|',
  // "/home|a|" gives cwd "/home" and args {"a", ""}.
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // With no further separator, substr(start, npos) takes the rest of the text.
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

void put_u32(std::string& out, std::uint32_t v) {
  // Big-endian: kind 1543 (0x607) becomes the bytes 00 00 06 07.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

std::uint32_t get_u32(std::string_view in) {
  std::uint32_t v = 0;
  // Needs at least four bytes; read_request_header calls it only after checking for a whole
  // 12-byte header.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

}  // namespace

deskview::Result<std::string> encode_launch(std::string_view cwd, const std::vector<std::string>& args) {
  // Checked before encoding because the receiver splits at every 0x00, which would turn one field
  // into two.
  if (cwd.find('\0') != std::string_view::npos) return deskview::Error{"the working directory contains a NUL byte"};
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
  // The NUL check is left to the UTF-8 overload, which sees the converted texts.
  return encode_launch(utf8_from_utf16(cwd), converted);
}

std::optional<ForwardedLaunch> decode_launch(std::uint64_t kind, std::string_view payload) {
  if (kind == kCurrentFormat) return split_fields(payload, '\0');
  if (kind == kLegacyFormat) {
    // Legacy text ends at the first 0x00; anything after it is dropped before splitting at '|'.
    if (const std::size_t nul = payload.find('\0'); nul != std::string_view::npos) payload = payload.substr(0, nul);
    return split_fields(payload, '|');
  }
  return std::nullopt;
}

bool valid_startup_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxStartupId) return false;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects control bytes, space and DEL. Bytes from 0x80 up pass here, and the last line
    // refuses ill-formed UTF-8 by comparing the id with its lossy form.
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return utf8_lossy(id) == id;
}

deskview::Result<std::string> encode_startup_launch(std::string_view startup_id, std::string_view launch_payload) {
  if (!valid_startup_id(startup_id))
    return deskview::Error{"the startup id is not a printable text of 1 to " + std::to_string(kMaxStartupId) +
                           " bytes"};
  std::string out(startup_id);
  out += '\0';
  out.append(launch_payload);
  return out;
}

deskview::Result<StartupLaunch> decode_startup_launch(std::string_view payload) {
  const std::size_t nul = payload.find('\0');
  if (nul == std::string_view::npos) return deskview::Error{"the launch has a startup id but no working directory"};
  const std::string_view id = payload.substr(0, nul);
  if (!valid_startup_id(id))
    return deskview::Error{"the launch's startup id is not a printable text of 1 to " + std::to_string(kMaxStartupId) +
                           " bytes"};
  // Dereferencing is sound: decode_launch returns a value for kCurrentFormat whatever the bytes.
  return StartupLaunch{std::string(id), *decode_launch(kCurrentFormat, payload.substr(nul + 1))};
}

deskview::Result<std::string> frame_request(std::uint32_t kind, std::string_view payload) {
  if (payload.size() > kMaxRequestPayload)
    return deskview::Error{"the message is " + std::to_string(payload.size()) + " bytes, more than the " +
                           std::to_string(kMaxRequestPayload) + " a running instance accepts"};
  // 4 magic bytes, 4 for kind and 4 for length make the 12-byte header. The length cast cannot
  // overflow once the size is capped at 8 MiB.
  std::string out(kRequestMagic, sizeof(kRequestMagic));
  put_u32(out, kind);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

RequestHeader read_request_header(std::string_view bytes) {
  RequestHeader header;
  // Only the bytes that have arrived are compared, so "qs" stays incomplete while "qx" is
  // malformed at once. An empty input compares zero bytes and reads as incomplete.
  const std::size_t magic_seen = std::min(bytes.size(), sizeof(kRequestMagic));
  if (std::memcmp(bytes.data(), kRequestMagic, magic_seen) != 0) {
    header.state = RequestHeader::State::kMalformed;
    return header;
  }
  // Still incomplete, with kind and length left at 0.
  if (bytes.size() < kRequestHeaderSize) return header;
  header.kind = get_u32(bytes.substr(4));
  header.length = get_u32(bytes.substr(8));
  header.state = header.length > kMaxRequestPayload ? RequestHeader::State::kTooLarge : RequestHeader::State::kValid;
  return header;
}

}  // namespace quillon::single_instance
