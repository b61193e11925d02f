/*
 * Keeps an in-memory table of page assets and turns a request path into the bytes, media type and
 * content security policy to serve. resolve strips one trailing "/", percent-decodes, then tries
 * the key, the key plus ".html", the key's "index.html" and the root "index.html", each passed
 * through table_form. Keys must therefore be added in that form to be found. The chosen entry is
 * copied out and Brotli-decoded if it was stored compressed. Its media type comes from the key's
 * extension, or else from sniffing the decoded bytes.
 */
#include "deskview/assets.hpp"

#include <algorithm>
#include <cctype>

#if DESKVIEW_WITH_BROTLI
#include <brotli/decode.h>

#include <memory>
#endif

namespace deskview {
namespace {

// Maps one hex digit of either case to 0–15. It returns -1 for anything else so the caller can
// reject the escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every "%XX"; a "%" without two hex digits after it is an error.
Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Each digit's index is range-checked before it is read, so a "%" or "%4" at the end fails
    // instead of reading past the text. Example: "a%2Fb" gives hi 2 and lo 15, appends character
    // 47 ("/") and skips both digits.
    const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return Error{"invalid percent-encoding at offset " + std::to_string(i)};
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The key in table form: "/" separators and one leading "/".
std::string table_form(std::string key) {
  // Backslashes become "/", so "dir\page.html" and "dir/page.html" name the same entry. An empty
  // key becomes "/".
  std::replace(key.begin(), key.end(), '\\', '/');
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only s is lowered, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// The media type from the key's extension, else from the content's first bytes.
std::string media_type(std::string_view key, const std::vector<std::uint8_t>& bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html"},   {".htm", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".gif", "image/gif"},      {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".wasm", "application/wasm"}, {".txt", "text/plain"},     {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  // The extension is taken from the last path segment only, so a dot in a directory name never
  // counts. For "archive.tar.gz" the extension is ".gz", which is not listed and falls through to
  // sniffing.
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kByExtension)
      if (e == ext) return std::string(type);
  }
  // Sniffing skips a UTF-8 byte order mark and leading whitespace, then matches either HTML
  // opening case-insensitively.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (starts_with_nocase(text, "<!doctype html") || starts_with_nocase(text, "<html")) return "text/html";
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> decompress(std::string_view key, const std::vector<std::uint8_t>& stored,
                                             Compression compression) {
  if (compression == Compression::None) return stored;
#if DESKVIEW_WITH_BROTLI
  struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Error{"cannot decompress asset " + std::string(key) + ": out of memory"};
  std::vector<std::uint8_t> out;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::uint8_t buffer[16384];
  // All input is supplied at once and output is drained through a 16 KiB buffer. NEEDS_MORE_OUTPUT
  // only means the buffer filled, so the loop appends what was written and goes round again.
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return Error{"cannot decompress asset " + std::string(key) + ": trailing data"};
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was already handed over, so a request for more means the data stops early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return Error{"cannot decompress asset " + std::string(key) + ": the compressed data is truncated"};
    return Error{"cannot decompress asset " + std::string(key) + ": " +
                 BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))};
  }
#else
  (void)stored;
  return Error{"cannot serve asset " + std::string(key) +
               ": it is Brotli-compressed and this build has no Brotli decoder"};
#endif
}

}  // namespace

void AssetTable::add(std::string key, std::span<const std::uint8_t> stored, Compression compression) {
  // A second add with the same key replaces the first. The bytes are copied and the key is stored
  // exactly as given.
  entries_.insert_or_assign(std::move(key), Entry{{stored.begin(), stored.end()}, compression});
}

// Looks the key up as given, without table_form, unlike resolve.
bool AssetTable::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

Result<Asset> AssetTable::resolve(std::string_view request_path, const std::optional<std::string>& csp) const {
  // Errors name the path as requested, still encoded: it may end up in a page.
  const std::string requested(request_path);
  // 1. One trailing "/" goes.
  std::string_view path = request_path;
  // Only one "/" is stripped. For example "/docs//" yields key "docs/", which is tried as
  // "/docs/", "/docs/.html", "/docs//index.html", then "/index.html".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // 2. Percent-decoding.
  auto decoded = percent_decode(path);
  if (!decoded) return Error{"invalid asset path " + requested + ": " + decoded.error().message};
  // 3. The wanted key.
  std::string key = decoded->empty() ? "index.html" : decoded->substr(decoded->front() == '/' ? 1 : 0);
  // 4. The key itself, then the fallbacks, each in table form.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "index.html"};
  const std::string* found = nullptr;
  const Entry* entry = nullptr;
  for (const std::string& candidate : candidates) {
    auto it = entries_.find(table_form(candidate));
    if (it != entries_.end()) {
      found = &it->first;
      entry = &it->second;
      break;
    }
  }
  // 5. Nothing matches.
  if (!entry) return Error{"asset not found: " + requested};

  auto bytes = decompress(*found, entry->stored, entry->compression);
  if (!bytes) return bytes.error();
  Asset asset;
  asset.bytes = std::move(bytes).value();
  // 6. HTML is where a content security policy would be written in; with none it is served as
  // it is stored.
  if (ends_with(*found, ".html")) asset.csp = csp;
  // 7. The media type.
  asset.mime_type = media_type(*found, asset.bytes);
  return asset;
}

}  // namespace deskview
