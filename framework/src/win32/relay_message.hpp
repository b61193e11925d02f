// The page bridge's messages on an engine that names only the sending document's address: the
// relay script (js/message_relay.js) runs first in every document, reads the document's origin
// before any of the document's scripts can run, and sends each call as
//
//   <key> LF <origin> LF <command> LF <id>:<JSON text>
//
// The key is a secret of the view, written into the relay's text when the view is made; page
// scripts never see it, so a message without it did not come from the relay and is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace deskview::win32 {

// A call as the relay sent it; views into the message text.
struct RelayCall {
  std::wstring_view origin;   // the document's origin as it read it: "null" when opaque
  std::wstring_view command;  // the command the message names; empty when the relay found none
  std::wstring_view id;       // the page API's call id, echoed in the answer
  std::wstring_view payload;  // the page's JSON text
};

// The call in `text`, or nothing when it does not start with the key (a message the relay did
// not send) or is not framed as above.
std::optional<RelayCall> read_relay_call(std::wstring_view text, std::wstring_view key);

// The size in bytes of `text` in UTF-8, an unpaired surrogate counted as the three bytes of
// U+FFFD, as the conversion writes it.
std::size_t utf8_size(std::wstring_view text);

// A new key: 64 hexadecimal digits from the system's random number generator. Fails only when
// the generator does; the view is then not made.
std::optional<std::string> new_bridge_key();

// The relay script with the key and the bridge's limits written in.
std::string relay_script(std::string_view source, std::string_view key);

}  // namespace deskview::win32
