/*
 * Reads the relay's framed messages, measures text as UTF-8 without converting it, makes the
 * bridge key and writes it into the relay script. read_relay_call cuts the text into LF-ended
 * lines with take_line, checks the first line against the key before reading further, and keeps
 * views into the caller's text, so that text must outlive the RelayCall. The key from
 * new_bridge_key is substituted into the relay source by relay_script.
 */
#include "relay_message.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

#include "../bridge/dispatcher.hpp"
#include "deskview/app.hpp"

namespace deskview::win32 {

namespace {

// Compares every unit whatever the first difference, so that the time taken tells nothing of
// how much of a guessed key was right.
bool same_key(std::wstring_view a, std::wstring_view b) {
  // Keys of different lengths are rejected at once.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

// The next line of `rest` without its LF; nothing when there is no LF.
std::optional<std::wstring_view> take_line(std::wstring_view& rest) {
  const std::size_t lf = rest.find(L'\n');
  if (lf == std::wstring_view::npos) return std::nullopt;
  const std::wstring_view line = rest.substr(0, lf);
  // Moves past the LF, so the next call reads the following line.
  rest.remove_prefix(lf + 1);
  return line;
}

}  // namespace

std::optional<RelayCall> read_relay_call(std::wstring_view text, std::wstring_view key) {
  // With an empty key every message is refused, so an empty first line can never pass as the key.
  if (key.empty()) return std::nullopt;
  std::wstring_view rest = text;
  const auto given_key = take_line(rest);
  if (!given_key || !same_key(*given_key, key)) return std::nullopt;
  const auto origin = take_line(rest);
  if (!origin) return std::nullopt;
  const auto command = take_line(rest);
  if (!command) return std::nullopt;
  // The rest is split at its first colon only, so the JSON may contain colons: "7:{\"a\":1}" gives
  // id "7". Without a colon, the id is empty and the payload is the whole rest.
  RelayCall call{*origin, *command, {}, rest};
  if (const std::size_t colon = rest.find(L':'); colon != std::wstring_view::npos) {
    call.id = rest.substr(0, colon);
    call.payload = rest.substr(colon + 1);
  }
  return call;
}

std::size_t utf8_size(std::wstring_view text) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned c = text[i];
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      size += 4;
      ++i;
    } else {
      size += 3;
    }
  }
  return size;
}

std::optional<std::string> new_bridge_key() {
  unsigned char bytes[32];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    // Each byte becomes two digits, high nibble first, so 32 bytes make 64 characters.
    key += kHex[b & 15];
  }
  ::SecureZeroMemory(bytes, sizeof(bytes));
  return key;
}

std::string relay_script(std::string_view source, std::string_view key) {
  std::string text(source);
  auto fill = [&](std::string_view name, std::string_view value) {
    // The search resumes after the inserted value, so a value that contains the placeholder is not
    // replaced again.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  };
  fill("@DESKVIEW_BRIDGE_KEY@", key);
  fill("@DESKVIEW_MAX_BRIDGE_MESSAGE@", std::to_string(kMaxBridgeMessage));
  fill("@DESKVIEW_MAX_COMMAND_NAME@", std::to_string(kMaxCommandName));
  return text;
}

}  // namespace deskview::win32
