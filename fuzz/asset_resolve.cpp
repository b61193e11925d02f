// Fuzz target: serving request paths from the asset table. Any document in a window can ask for
// any path at the application's local address.
//
// Two tables: one like the application's (a Brotli-compressed "/index.html", plus a few entries
// to give the fallbacks something to find) and one without "/index.html", where paths can miss.
// Checked: nothing but table content is ever served; with "/index.html" in the table every path
// is served unless it holds a malformed escape; a path that spells a key, with any of its characters percent-encoded
// and with or without one trailing "/", serves that key; ".html" and "/index.html" fallbacks; HTML is served as HTML; a
// content security policy is attached exactly when one is given.
//
// Input: one byte (taken from the end) picks the table and the check, the rest is the path.
#include <brotli/encode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/assets.hpp"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "asset table invariant failed: %s\n", what);
    std::abort();
  }
}

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes brotli(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  Bytes out(size);
  require(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                plain.data(), &size, out.data()) == BROTLI_TRUE,
          "the fixture compresses");
  out.resize(size);
  return out;
}

struct Table {
  deskview::AssetTable assets;
  std::map<std::string, Bytes> content;  // key -> plain bytes, distinct for every key
};

Table make_table(bool with_index) {
  Table t;
  const std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html>\n<html lang=\"zh-CN\"><p>starting</p></html>\n"},
      {"/about.html", "<!doctype html><p>about</p>"},
      {"/docs/index.html", "<!doctype html><p>docs</p>"},
      {"/assets/app.js", "console.log('app');"},
      {"/assets/a b%.css", "p { color: #888 }"},
  };
  for (const auto& [key, text] : files) {
    if (key == "/index.html" && !with_index) continue;
    const Bytes plain = bytes_of(text);
    t.content[key] = plain;
    if (key == "/index.html") {
      const Bytes packed = brotli(plain);
      t.assets.add(key, std::span<const std::uint8_t>(packed), deskview::Compression::Brotli);
    } else {
      t.assets.add(key, std::span<const std::uint8_t>(plain), deskview::Compression::None);
    }
  }
  return t;
}

const Table& table(bool with_index) {
  static const Table full = make_table(true);
  static const Table partial = make_table(false);
  return with_index ? full : partial;
}

// The key whose content the asset carries; nullopt when it is no content of the table.
std::optional<std::string> served_key(const Table& t, const deskview::Asset& asset) {
  for (const auto& [key, plain] : t.content)
    if (asset.bytes == plain) return key;
  return std::nullopt;
}

void check_asset(const Table& t, const deskview::Asset& asset, const std::optional<std::string>& csp) {
  const auto key = served_key(t, asset);
  require(key.has_value(), "only table content is served");
  if (key->ends_with(".html")) {
    require(asset.mime_type.starts_with("text/html"), "HTML is served as HTML");
    require(asset.csp == csp, "HTML carries the policy exactly when one is given");
  }
}

std::string percent_encode_some(FuzzedDataProvider& in, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF0123456789abcdef";
  std::string out(1, key[0]);  // the leading "/" stays as it is
  for (const char c : key.substr(1)) {
    const auto b = static_cast<unsigned char>(c);
    // '%' itself must be encoded, or the key would read as an escape; separators stay as they
    // are, since a trailing "/" is removed before decoding.
    if (c == '%' || (c != '/' && in.ConsumeBool())) {
      const int upper = in.ConsumeBool() ? 0 : 16;
      out += '%';
      out += kHex[(b >> 4) + upper];
      out += kHex[(b & 15) + upper];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A '%' without two hex digits after it, in the path as it is decoded (one trailing "/" off).
bool malformed_escape(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  for (std::size_t i = path.find('%'); i != std::string_view::npos; i = path.find('%', i + 1)) {
    if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) return true;
    i += 2;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
  const bool with_index = pick & 1;
  const Table& t = table(with_index);
  const std::optional<std::string> csp = (pick & 2) ? std::optional<std::string>("default-src 'self'") : std::nullopt;

  if (pick & 4) {
    // A key spelt with escapes, possibly with a trailing "/" and, for pages, without ".html".
    auto it = t.content.begin();
    std::advance(it, in.ConsumeIntegralInRange<std::size_t>(0, t.content.size() - 1));
    const std::string& key = it->first;
    std::string wanted = key;
    if (key.ends_with("/index.html") && key != "/index.html" && in.ConsumeBool()) {
      wanted = key.substr(0, key.size() - 10);  // "/docs/" serves "/docs/index.html"
    } else if (key.ends_with(".html") && in.ConsumeBool()) {
      wanted = key.substr(0, key.size() - 5);  // "/about" serves "/about.html"
    }
    std::string path = percent_encode_some(in, wanted);
    if (!path.ends_with("/") && in.ConsumeBool()) path += '/';
    auto asset = t.assets.resolve(path, csp);
    require(asset.ok(), "a path that spells a key is served");
    require(served_key(t, *asset) == key, "a path that spells a key serves that key");
    check_asset(t, *asset, csp);
    return 0;
  }

  const std::string path = in.ConsumeRemainingBytesAsString();
  auto asset = t.assets.resolve(path, csp);
  if (!asset) {
    // With "/index.html" in the table the fallbacks find it for every well-formed path; only a
    // '%' without two hex digits after it is refused, with a text that says so.
    require(!with_index || malformed_escape(path),
            "with \"/index.html\" in the table every well-formed path is served");
    require(!asset.error().message.empty(), "a refusal says why");
    return 0;
  }
  check_asset(t, *asset, csp);
  return 0;
}
