#include "downloads.hpp"

#include <cstdio>

#include "deskview/url.hpp"
#include "i18n.hpp"

namespace deskview::downloads {

Result<std::string> download_folder(const paths::DirectoryEnv& env) {
  if (auto dir = paths::base_directory("download", env)) return dir;
  auto home = paths::base_directory("home", env);
  if (!home) return Error{"no download folder: " + home.error().message};
  return paths::join({*home, "Downloads"});
}

bool url_of_origin(std::string_view url, const std::optional<Origin>& origin) {
  if (!origin) return false;
  auto parsed = parse_url(url);
  if (!parsed) return false;
  if (parsed->scheme == "blob") {
    // blob:<origin>/<uuid>: the inner URL names the document's origin.
    parsed = parse_url(std::string_view(url).substr(5));
    if (!parsed) return false;
  }
  return parsed->tuple_origin() == origin;
}

bool may_download(const Start& start, const std::optional<Origin>& site_origin) {
  if (!url_of_origin(start.top_document, site_origin)) return false;
  switch (start.by) {
    case Start::By::TopResponse:
      return true;
    case Start::By::FrameResponse:
      return url_of_origin(start.address, site_origin) &&
             (!start.foreign_frames || url_of_origin(start.referrer, site_origin));
    case Start::By::Link:
      if (start.address.rfind("data:", 0) == 0) return !start.foreign_frames;
      return url_of_origin(start.address, site_origin);
  }
  return false;
}

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The extension of a name, from its last dot, when the dot does not lead the name.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  // Both separators count: a name made on another system may carry its folders.
  if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested = suggested.substr(slash + 1);
  std::string name;
  for (char c : suggested) {
    if (!is_control(static_cast<unsigned char>(c))) name += c;
  }
  std::size_t begin = 0;
  while (begin < name.size() && (name[begin] == '.' || name[begin] == ' ')) ++begin;
  std::size_t end = name.size();
  while (end > begin && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  name = name.substr(begin, end - begin);
  if (name.size() > kMaxNameBytes) {
    const std::size_t dot = extension_start(name);
    const std::string_view ext = std::string_view(name).substr(dot);
    if (ext.size() < kMaxNameBytes / 4) {
      name = std::string(cut_utf8(std::string_view(name).substr(0, dot), kMaxNameBytes - ext.size())) +
             std::string(ext);
    } else {
      name = std::string(cut_utf8(name, kMaxNameBytes));
    }
  }
  if (name.empty()) return kFallbackName;
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t dot = extension_start(name);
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
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace deskview::downloads
