// Pages that declare no encoding. The engine reads them as UTF-8; a top document whose bytes are
// not UTF-8 is read again in the legacy encoding of the user's language, as browsers guess it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace deskview::browsing {

// The encoding a finished top document must be read in again, or nothing to keep what the engine
// made of it. `content_type` is the response's Content-Type header, `data` the document's bytes,
// `legacy` the user's legacy encoding (legacy_encoding()). Only HTML and plain text that declare
// no encoding (no charset parameter, no byte order mark, no charset in a meta element or XML
// declaration within the first 1024 bytes) and are not valid UTF-8 are read again.
std::optional<std::string> reread_encoding(std::string_view content_type, std::string_view data,
                                           std::string_view legacy);

}  // namespace deskview::browsing
