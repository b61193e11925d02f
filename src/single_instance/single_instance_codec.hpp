// The forwarded-launch message: what a second launch hands to the running instance.
//
// Portable: no platform header. Every transport carries the same payload bytes, so two builds
// of the program understand each other whatever carries them.
//
// Payload of the current format (kind 1543): the sender's working directory as UTF-8, then for
// each command-line argument in order (program path first) one 0x00 byte followed by the
// argument as UTF-8. No terminator and no length prefix: the transport delimits the payload.
//
// Payload of the legacy format (kind 1542), accepted on receipt and never sent: UTF-8 text with
// the fields separated by '|', working directory first; the text ends at the first 0x00 byte, or
// at the end of the payload when there is none.
//
// Typical use:
//   sender:   auto payload = encode_launch(cwd, args);   // then send kind kCurrentFormat
//   receiver: if (auto launch = decode_launch(kind, bytes)) callback(launch->args, launch->cwd);
//             else { /* a kind this program does not know: acknowledge it and ignore it */ }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/platform/utf.hpp"
#include "deskview/result.hpp"

namespace quillon::single_instance {

inline constexpr std::uint32_t kCurrentFormat = 1543;
inline constexpr std::uint32_t kLegacyFormat = 1542;
// The Linux transport's own kind: a launch with the startup id the desktop gave it
// (DESKTOP_STARTUP_ID on X11, XDG_ACTIVATION_TOKEN on Wayland), so that the running instance can
// complete that launch's startup notification and take the focus under it. Payload: the startup
// id, one 0x00 byte, then a current-format payload. Never sent to or accepted by the Windows
// window, whose message stays the two kinds above.
inline constexpr std::uint32_t kStartupFormat = 1544;
// A startup id longer than this is refused.
inline constexpr std::size_t kMaxStartupId = 512;

struct ForwardedLaunch {
  std::string cwd;                // valid UTF-8
  std::vector<std::string> args;  // valid UTF-8, program path first
  bool operator==(const ForwardedLaunch&) const = default;
};

// The conversions the codec applies, from the framework's one conversion module: utf8_lossy
// makes arbitrary bytes valid UTF-8 (every maximal subpart of an ill-formed sequence becomes one
// U+FFFD, the replacement practice of the Unicode standard, chapter 3, and of the WHATWG
// decoder); utf8_from_utf16 converts UTF-16 code units, every unpaired surrogate becoming
// U+FFFD. On Windows pass a wide string as std::u16string_view(reinterpret_cast<const
// char16_t*>(p), length).
using deskview::platform::utf8_from_utf16;
using deskview::platform::utf8_lossy;

// Builds a current-format payload. The texts are bytes in any encoding that should be UTF-8
// (Linux paths and arguments); whatever is not valid UTF-8 is replaced as utf8_lossy does.
// Fails when a text holds a 0x00 byte, which the receiver would take for a separator.
deskview::Result<std::string> encode_launch(std::string_view cwd, const std::vector<std::string>& args);

// The same from UTF-16 texts (Windows): unpaired surrogates become U+FFFD. Fails when a text
// holds U+0000.
deskview::Result<std::string> encode_launch(std::u16string_view cwd, const std::vector<std::u16string>& args);

// Decodes a received payload of the given kind. The bytes are decoded as UTF-8 with invalid
// sequences replaced by U+FFFD and split at every separator: the first field is the working
// directory, each further field one argument, empty fields included. No bytes give an empty
// working directory and no arguments; bytes without a separator give the whole text as the
// working directory.
// std::nullopt means a kind other than kCurrentFormat and kLegacyFormat: the receiver
// acknowledges such a message and ignores it.
std::optional<ForwardedLaunch> decode_launch(std::uint64_t kind, std::string_view payload);

// A launch of kind kStartupFormat.
struct StartupLaunch {
  std::string startup_id;  // checked with valid_startup_id
  ForwardedLaunch launch;
  bool operator==(const StartupLaunch&) const = default;
};

// Whether a text may serve as a startup id: 1 to kMaxStartupId bytes of valid UTF-8 with no
// control character, space or DEL (the desktop's ids and tokens are such texts; anything else
// is refused rather than handed to the display).
bool valid_startup_id(std::string_view id);

// Builds a kStartupFormat payload from a startup id and a current-format payload. Fails when
// the id is not valid_startup_id.
deskview::Result<std::string> encode_startup_launch(std::string_view startup_id, std::string_view launch_payload);

// Decodes a kStartupFormat payload. Fails, saying why, when there is no 0x00 after the id or
// the id is not valid_startup_id.
deskview::Result<StartupLaunch> decode_startup_launch(std::string_view payload);

// --- the stream framing (the Linux transport: one request and one reply per connection) ---
//
//   request: kRequestMagic, kind (u32, big-endian), payload length (u32, big-endian), payload
//   reply:   one byte, a Reply code
//
// The sender frames its payload with frame_request(); the receiver reads the header first,
// reads it with read_request_header(), then reads exactly the payload the header announces.

inline constexpr char kRequestMagic[4] = {'q', 's', 'i', '\1'};
inline constexpr std::size_t kRequestHeaderSize = 12;
// Larger than any command line Linux accepts (the kernel caps arguments and environment at
// 6 MiB) plus a working directory, so no real launch is refused.
inline constexpr std::size_t kMaxRequestPayload = 8 * 1024 * 1024;

enum class Reply : unsigned char {
  kTaken = 1,      // handled (the second-launch callback has returned), or ignored as an unknown kind
  kTooLarge = 2,   // the header announced more than kMaxRequestPayload
  kMalformed = 3,  // not a request, or the sender stopped before a whole one
};

// Frames a payload. Fails when the payload is larger than kMaxRequestPayload, which the
// receiver would refuse.
deskview::Result<std::string> frame_request(std::uint32_t kind, std::string_view payload);

// What the first bytes of a request say so far.
struct RequestHeader {
  enum class State {
    kIncomplete,  // a prefix of a valid header: read on
    kMalformed,   // the bytes do not start with the magic
    kTooLarge,    // the announced payload is over kMaxRequestPayload
    kValid,       // kind and length are set
  };
  State state = State::kIncomplete;
  std::uint32_t kind = 0;
  std::uint32_t length = 0;
};

// Reads the header from the first bytes of a request; bytes past the header are not looked at.
// A wrong magic byte is reported as soon as it arrives.
RequestHeader read_request_header(std::string_view bytes);

}  // namespace quillon::single_instance
