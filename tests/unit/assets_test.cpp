// The asset table: request-path resolution with its fallbacks, media types, stored compression,
// and Quillon's built-in start page.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config.hpp"
#include "deskview/assets.hpp"

#if DESKVIEW_WITH_BROTLI
#include <brotli/encode.h>
#endif

namespace {

using deskview::AssetTable;
using deskview::Compression;

// Views the string's characters as unsigned bytes in place, so the span is only valid while the
// viewed characters live; each caller passes a literal or a string that outlives the `add` call.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies every byte of the asset, embedded NULs included, so one string comparison checks the
// whole content.
std::string text(const deskview::Asset& a) { return std::string(a.bytes.begin(), a.bytes.end()); }

// Each entry gives one resolution rule something to hit: "/index.html" is the fallback for unknown
// paths, "/docs" has both an index and a page reached without ".html", "/a b.txt" needs
// percent-decoding, "/page" has no extension and a lowercase doctype after spaces, and "/blob" is
// binary.
AssetTable sample_table() {
  AssetTable t;
  t.add("/index.html", bytes("<!DOCTYPE html>home"), Compression::None);
  t.add("/docs/guide.html", bytes("guide"), Compression::None);
  t.add("/docs/index.html", bytes("docs"), Compression::None);
  t.add("/a b.txt", bytes("spaced"), Compression::None);
  t.add("/app.js", bytes("js"), Compression::None);
  t.add("/page", bytes("  <!doctype HTML><p>"), Compression::None);
  // The explicit length of 2 keeps the leading NUL byte, which a conversion from the bare literal
  // would stop at.
  t.add("/blob", bytes(std::string_view("\x00\x01", 2)), Compression::None);
  return t;
}

// The order the cases show: the exact path, then the path with ".html", then with "/index.html",
// then "/index.html" itself. Encoded "..", an encoded NUL and unknown paths all land on the index,
// never on an error.
TEST(AssetTable, ResolvesRequestPathsWithFallbacks) {
  const AssetTable t = sample_table();
  struct Case {
    const char* path;
    std::string_view content;
    const char* mime;
  } cases[] = {
      {"", "<!DOCTYPE html>home", "text/html"},
      {"/", "<!DOCTYPE html>home", "text/html"},
      {"/index.html", "<!DOCTYPE html>home", "text/html"},
      {"/index.html/", "<!DOCTYPE html>home", "text/html"},
      {"/index", "<!DOCTYPE html>home", "text/html"},
      {"/a/b/c", "<!DOCTYPE html>home", "text/html"},
      {"/index.html//", "<!DOCTYPE html>home", "text/html"},  // only one "/" is stripped
      {"/docs/guide", "guide", "text/html"},                  // + ".html"
      {"/docs", "docs", "text/html"},                         // + "/index.html"
      {"/docs/", "docs", "text/html"},
      {"/a%20b.txt", "spaced", "text/plain"},
      {"/%61pp.js", "js", "text/javascript"},
      {"/docs%2Fguide.html", "guide", "text/html"},
      {"/docs\\guide.html", "guide", "text/html"},  // separators become "/"
      {"/%2E%2E/%2E%2E/etc/passwd", "<!DOCTYPE html>home", "text/html"},
      {"/a%00b", "<!DOCTYPE html>home", "text/html"},
      {"/page", "  <!doctype HTML><p>", "text/html"},                          // the type from the content
      {"/blob", std::string_view("\x00\x01", 2), "application/octet-stream"},  // every byte, the NUL too
  };
  // Resolved without a policy argument, so no case may carry a policy header.
  for (const Case& c : cases) {
    auto asset = t.resolve(c.path);
    ASSERT_TRUE(asset.ok()) << c.path << ": " << asset.error().message;
    EXPECT_EQ(text(*asset), c.content) << c.path;
    EXPECT_EQ(asset->mime_type, c.mime) << c.path;
    EXPECT_FALSE(asset->csp.has_value()) << c.path;
  }
}

// The offset is where the bad "%" sits in the raw path: in "/a%2" it is 2, because only one hex
// digit follows it.
TEST(AssetTable, FailsClearlyOnBadPathsAndMissingAssets) {
  const AssetTable t = sample_table();
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/%", "invalid asset path /%: invalid percent-encoding at offset 1"},
      {"/%G1", "invalid asset path /%G1: invalid percent-encoding at offset 1"},
      {"/a%2", "invalid asset path /a%2: invalid percent-encoding at offset 2"},
      {"/ok/%zz/", "invalid asset path /ok/%zz/: invalid percent-encoding at offset 4"},
  };
  for (const Case& c : cases) {
    auto asset = t.resolve(c.path);
    ASSERT_FALSE(asset.ok()) << c.path;
    EXPECT_EQ(asset.error().message, c.error);
  }
  // Without "/index.html" there is nothing to fall back to, so an unknown path becomes an error.
  AssetTable no_index;
  no_index.add("/app.js", bytes("js"), Compression::None);
  auto missing = no_index.resolve("/nothing%3Chere");
  ASSERT_FALSE(missing.ok());
  // The path is named as requested, still encoded.
  EXPECT_EQ(missing.error().message, "asset not found: /nothing%3Chere");
}

// "/" resolves to HTML and gets the configured policy; the script does not, and no policy given
// means none attached.
TEST(AssetTable, PolicyHeaderOnlyForHtmlWhenOneIsConfigured) {
  const AssetTable t = sample_table();
  const std::optional<std::string> csp = "default-src 'self'";
  EXPECT_EQ(t.resolve("/", csp)->csp, csp);
  EXPECT_FALSE(t.resolve("/app.js", csp)->csp.has_value());
  EXPECT_FALSE(t.resolve("/", std::nullopt)->csp.has_value());
}

#if DESKVIEW_WITH_BROTLI
// Sizes the buffer to the encoder's worst-case bound plus slack, then shrinks it to the length the
// encoder writes back through `size`.
std::vector<std::uint8_t> brotli(std::string_view input) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(),
                                    reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, BrotliRoundTrip) {
  std::string page = "<!DOCTYPE html>\n<p>正在启动…</p>\n";
  std::string large;
  for (int i = 0; i < 5000; ++i) large += "line " + std::to_string(i) + "\n";  // more than one output buffer
  for (const std::string& original : {page, large, std::string()}) {
    const auto packed = brotli(original);
    AssetTable t;
    t.add("/index.html", packed, Compression::Brotli);
    auto asset = t.resolve("/");
    ASSERT_TRUE(asset.ok()) << asset.error().message;
    EXPECT_EQ(text(*asset), original);
  }

  // The first case keeps half the stream, the second is not Brotli at all, the third is the whole
  // stream plus one byte.
  const auto packed = brotli(large);
  struct Case {
    std::vector<std::uint8_t> stored;
    const char* error;
  } cases[] = {
      {{packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2)},
       "cannot decompress asset /index.html: the compressed data is truncated"},
      {{0xff, 0xff, 0xff, 0xff}, "cannot decompress asset /index.html: "},
      {[&] {
         auto v = packed;
         // The stream decodes completely before this extra zero byte, so the decoder reports it as
         // trailing data rather than as corruption.
         v.push_back(0);
         return v;
       }(),
       "cannot decompress asset /index.html: trailing data"},
  };
  for (const Case& c : cases) {
    AssetTable t;
    t.add("/index.html", c.stored, Compression::Brotli);
    auto asset = t.resolve("/");
    ASSERT_FALSE(asset.ok());
    // rfind from position 0 can only match at the start, so each expected text is a prefix; the
    // decoder's own wording after the colon may vary.
    EXPECT_EQ(asset.error().message.rfind(c.error, 0), 0u) << asset.error().message;
  }
}
#else
// Adding a Brotli asset succeeds even here; the refusal comes only when the asset is resolved.
TEST(AssetTable, BrotliAssetsNeedTheDecoder) {
  AssetTable t;
  t.add("/index.html", bytes("x"), Compression::Brotli);
  EXPECT_EQ(t.resolve("/").error().message,
            "cannot serve asset /index.html: it is Brotli-compressed and this build has no Brotli decoder");
}
#endif

TEST(StartPage, IsTheOneAssetAndDecompressesToTheSourceFile) {
  std::ifstream in(QUILLON_SOURCE_DIR "/dist-shell/index.html", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The source's size is pinned, so any edit to the start page must update this number.
  EXPECT_EQ(source.size(), 378u);

  // Passing the configured policy and still expecting none means, by the rule tested above, that
  // the configuration carries no policy for HTML.
  auto config = quillon::build_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->assets.size(), 1u);
  EXPECT_TRUE(config->assets.contains("/index.html"));
  for (const char* path : {"/", "/index.html", "/index", "/index.html/", "/a/b/c"}) {
    auto asset = config->assets.resolve(path, config->csp);
    ASSERT_TRUE(asset.ok()) << path << ": " << asset.error().message;
    EXPECT_EQ(text(*asset), source) << path;
    EXPECT_EQ(asset->mime_type, "text/html");
    EXPECT_FALSE(asset->csp.has_value());
  }
}

}  // namespace
