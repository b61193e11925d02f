#include "page_encoding.hpp"

#include <algorithm>
#include <cctype>

#include "deskview/platform/utf.hpp"

namespace deskview::browsing {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the start of the document names its encoding: a meta element with a charset (either
// form) or an XML declaration with one. A loose look, as the engine's own prescan is the judge;
// it only has to see that the document declared something.
bool declares_encoding(std::string_view data) {
  const std::string head = lower(data.substr(0, 1024));
  if (head.starts_with("<?xml") && head.find("encoding", 0) < head.find("?>")) return true;
  for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 1)) {
    const std::size_t end = head.find('>', at);
    if (head.substr(at, end == std::string::npos ? std::string::npos : end - at).find("charset") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> reread_encoding(std::string_view content_type, std::string_view data,
                                           std::string_view legacy) {
  const std::string type = lower(content_type);
  const std::string mime = type.substr(0, type.find(';'));
  const std::string_view essence = std::string_view(mime).substr(0, mime.find_last_not_of(" \t") + 1);
  if (essence != "text/html" && essence != "text/plain") return std::nullopt;
  if (type.find("charset", mime.size()) != std::string::npos) return std::nullopt;
  if (data.starts_with("\xEF\xBB\xBF") || data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE"))
    return std::nullopt;
  if (essence == "text/html" && declares_encoding(data)) return std::nullopt;
  if (legacy.empty() || platform::is_valid_utf8(data)) return std::nullopt;
  return std::string(legacy);
}

}  // namespace deskview::browsing
