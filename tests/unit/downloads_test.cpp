// Download rules: which starts the site may make, the name a download is saved under, the
// alternatives to a taken name, the temporaries that a later start may remove, and the folder.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <cstdint>
#include <string>
#include <utility>

#include "downloads.hpp"

namespace downloads = deskview::downloads;
using namespace std::string_literals;

namespace {

TEST(DownloadOrigin, JudgedByWhatEachKindOfStartTells) {
  using By = downloads::Start::By;
  const auto site = deskview::parse_origin("https://example.com").value();
  const std::string top = "https://example.com/app";
  const std::string other = "https://ads.example.net/frame";
  struct Case {
    const char* what;
    downloads::Start start;
    bool ok;
  } cases[] = {
      {"top response", {By::TopResponse, "https://cdn.example.org/file.zip", top, "", false}, true},
      {"top response, no referrer, foreign frames", {By::TopResponse, "https://example.com/f", top, "", true}, false},
      {"top response from a frame of the same site",
       {By::TopResponse, "https://ads.example.com/f", top, "https://ads.example.com/frame", true},
       false},
      {"top response from another port",
       {By::TopResponse, "https://example.com/f", top, "https://example.com:8443/", true},
       false},
      {"top response from the site",
       {By::TopResponse, "https://cdn.example.org/f", top, "https://example.com/", true},
       true},
      {"top response, foreign top", {By::TopResponse, "https://example.com/f", other, "", false}, false},
      {"top response, nothing shown yet", {By::TopResponse, "https://example.com/f", "", "", false}, false},
      {"frame response of the site", {By::FrameResponse, "https://example.com/f", top, "", false}, true},
      {"frame response of another origin", {By::FrameResponse, "https://ads.example.net/f", top, top, false}, false},
      {"site address from a foreign frame", {By::FrameResponse, "https://example.com/f", top, other, true}, false},
      {"site address, unknown referrer, foreign frames",
       {By::FrameResponse, "https://example.com/f", top, "", true},
       false},
      {"site address from the site, foreign frames",
       {By::FrameResponse, "https://example.com/f", top, top, true},
       true},
      {"link to the site", {By::Link, "https://example.com/f.pdf", top, "", true}, true},
      {"link to a site blob", {By::Link, "blob:https://example.com/1234", top, "", true}, true},
      {"link to a foreign blob", {By::Link, "blob:https://ads.example.net/1234", top, "", false}, false},
      {"link to another origin", {By::Link, "https://ads.example.net/f", top, "", false}, false},
      {"data link, no foreign frames", {By::Link, "data:text/plain,hi", top, "", false}, true},
      {"data link, foreign frames", {By::Link, "data:text/plain,hi", top, "", true}, false},
      {"data link, foreign top", {By::Link, "data:text/plain,hi", other, "", false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(downloads::may_download(c.start, site), c.ok) << c.what;
  // With no site origin at all, even a start that would otherwise pass is refused.
  EXPECT_FALSE(downloads::may_download({By::TopResponse, "https://example.com/f", top, "", false}, std::nullopt));
}

// Only the last component after a slash or backslash is kept. Bidirectional controls, marks and
// C0/C1 controls are dropped. Reserved characters and each byte of invalid UTF-8 become an
// underscore: the three-byte surrogate gives three underscores, and the overlong slash gives two
// underscores rather than a separator. Reserved device names get a leading underscore whatever
// their case or extension, but CONSOLE, com10 and aux-notes do not. Leading dots and spaces and
// trailing dots are trimmed, and a name left empty becomes download.
TEST(DownloadName, ReducedToASafeBaseName) {
  struct Case {
    std::string suggested;
    std::string saved;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "download"},
      {"a:b*c?d\"e<f>g|h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"evil\u202Etxt.exe", "eviltxt.exe"},                  // right-to-left override
      {"a\u2066b\u2069\u200Ec\u200F\u061C.pdf", "abc.pdf"},  // isolates and marks
      {"x\xC2\x85y.txt", "xy.txt"},                          // C1 control (NEL)
      {"bad\xFF\xC3.txt", "bad__.txt"},                      // not UTF-8
      {"\xC0\xAF.txt", "__.txt"},                            // overlong '/'
      {"\xED\xA0\x80.txt", "___.txt"},                       // surrogate
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1.tar.gz", "_Com1.tar.gz"},
      {"lpt9 .log", "_lpt9 .log"},
      {"COM\u00B9.txt", "_COM\u00B9.txt"},
      {"conin$", "_conin$"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"com10.txt", "com10.txt"},
      {"aux-notes.txt", "aux-notes.txt"},
      {"...", "download"},
      {"", "download"},
      {"/", "download"},
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"\x01\x02", "download"},
      {" . hidden ", "hidden"},
      {"name.", "name"},
      {"résumé ü.txt", "résumé ü.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloads::safe_file_name(c.suggested), c.saved) << c.suggested;
}

// Cuts land on a character boundary, so a result may fall up to three bytes short of
// kMaxNameBytes. A trailing segment is kept as an extension only if it looks like one: .2024 is
// numeric and .not an extension has spaces, so both are cut with the name. Spaces left just before
// a kept extension are removed.
TEST(DownloadName, LongNamesAreCutAtACharacterBoundaryKeepingEveryExtension) {
  struct Case {
    std::string suggested;
    std::string ending;
  } cases[] = {
      {std::string(300, 'a') + ".tar", ".tar"},
      {std::string(300, 'a') + ".tar.gz", "a.tar.gz"},
      {std::string(300, 'a') + ".min.js", "a.min.js"},
      {std::string(300, 'a') + "   .tar.gz", "a.tar.gz"},  // no spaces left before the extension
      {std::string(300, 'a') + ".2024.pdf", "a.pdf"},      // a number is no extension: cut with the name
      {std::string(300, 'a') + ".not an extension", "a"},
  };
  for (const auto& c : cases) {
    const std::string cut = downloads::safe_file_name(c.suggested);
    EXPECT_LE(cut.size(), downloads::kMaxNameBytes) << c.ending;
    EXPECT_GE(cut.size(), downloads::kMaxNameBytes - 3) << c.ending;
    EXPECT_EQ(cut.substr(cut.size() - c.ending.size()), c.ending);
    EXPECT_EQ(cut.find(' '), std::string::npos) << cut;
  }

  // 150 two-byte characters plus x.tar.xz exceed the limit. The stem is cut from its end, so the x
  // goes first and the cut stops between whole é sequences. That leaves an even-length stem whose
  // second-to-last byte is the 0xC3 lead byte.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "é";  // two bytes each
  const std::string cut_wide = downloads::safe_file_name(wide + "x.tar.xz");
  EXPECT_LE(cut_wide.size(), downloads::kMaxNameBytes);
  EXPECT_EQ(cut_wide.substr(cut_wide.size() - 7), ".tar.xz");
  // No split sequence: every continuation byte follows a lead byte.
  const std::string stem = cut_wide.substr(0, cut_wide.size() - 7);
  EXPECT_EQ(stem.size() % 2, 0u);
  EXPECT_EQ(static_cast<unsigned char>(stem[stem.size() - 2]), 0xC3u);
}

// The number goes before the extension, where .tar.gz counts as one but .2024 does not. Zero
// returns the name unchanged. A name that starts with a dot, such as .profile, has no extension,
// so the number goes at the end.
TEST(DownloadName, NumberedAlternatives) {
  EXPECT_EQ(downloads::numbered_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(downloads::numbered_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(downloads::numbered_name("archive.tar.gz", 2), "archive (2).tar.gz");
  EXPECT_EQ(downloads::numbered_name("photo.2024.jpg", 2), "photo.2024 (2).jpg");
  EXPECT_EQ(downloads::numbered_name("README", 3), "README (3)");
  EXPECT_EQ(downloads::numbered_name(".profile", 1), ".profile (1)");
}

// An announced length of 0 means none was sent, so any count is whole. With no coding the engine
// decodes, the raw count must equal the announced length exactly, either way. For a decoded body,
// the count is the decoded size and cannot be compared. It is whole only when the connection
// stayed open: a keep-alive token in any case, or TLS with no Connection header. A close, an
// Upgrade, or a missing header without TLS leaves it Unchecked. Zero bytes received under a
// decoded coding is Undecoded.
TEST(DownloadBody, CompleteOnlyWhenTheAnnouncedLengthArrived) {
  using Check = downloads::BodyCheck;
  const auto check = [](std::uint64_t received, std::uint64_t announced, std::string coding = "",
                        std::string connection = "", bool secure = false) {
    return downloads::check_body({received, announced, std::move(coding), std::move(connection), secure});
  };
  EXPECT_EQ(check(3'000'000, 3'000'000), Check::Whole);
  EXPECT_EQ(check(1'000'000, 3'000'000), Check::CutShort);
  EXPECT_EQ(check(3'000'001, 3'000'000), Check::CutShort);
  EXPECT_EQ(check(1'000'000, 0), Check::Whole);  // no length announced
  EXPECT_EQ(check(1'000'000, 0, "gzip"), Check::Whole);
  // Codings the engine does not decode are no coding: the raw body counts.
  for (const char* coding : {"identity", "x-none", "identity, identity", "GZIP", "gzip, identity", "compress", ","}) {
    EXPECT_EQ(check(200'000, 400'000, coding), Check::CutShort) << coding;
    EXPECT_EQ(check(400'000, 400'000, coding), Check::Whole) << coding;
  }
  // A decoded body: whole only where the engine held the coded bytes to the length.
  for (const char* coding : {"gzip", "x-gzip", "deflate", "br", " gzip ", "gzip, gzip"}) {
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, "keep-alive"), Check::Whole) << coding;
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, "Keep-Alive"), Check::Whole) << coding;
    EXPECT_EQ(check(1'000, 3'000'000, coding, "close"), Check::Unchecked) << coding;
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, ""), Check::Unchecked) << coding;
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, "keep-alive, close"), Check::Unchecked) << coding;
    // Over TLS, no Connection header is HTTP/1.1 kept open or HTTP/2: the engine held the body
    // to its length. A closed connection stays unchecked there too.
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, "", true), Check::Whole) << coding;
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, "close", true), Check::Unchecked) << coding;
    EXPECT_EQ(check(9'000'000, 3'000'000, coding, "Upgrade", true), Check::Unchecked) << coding;
    EXPECT_EQ(check(0, 3'000'000, coding, "keep-alive"), Check::Undecoded) << coding;
  }
}

// Every listed coding must be one the engine decodes, matched case-sensitively, so identity, gzip
// and Gzip fail. Connection tokens match whole words in any case, so keep-alive-ish does not
// count.
TEST(DownloadBody, CodingsTheEngineDecodes) {
  EXPECT_TRUE(downloads::engine_decodes("gzip"));
  EXPECT_TRUE(downloads::engine_decodes("br"));
  EXPECT_TRUE(downloads::engine_decodes("gzip,deflate"));
  EXPECT_FALSE(downloads::engine_decodes(""));
  EXPECT_FALSE(downloads::engine_decodes("Gzip"));
  EXPECT_FALSE(downloads::engine_decodes("zstd"));
  EXPECT_FALSE(downloads::engine_decodes("identity, gzip"));
  EXPECT_TRUE(downloads::declares_persistent("Keep-Alive"));
  EXPECT_TRUE(downloads::declares_persistent("Upgrade, keep-alive"));
  EXPECT_FALSE(downloads::declares_persistent(""));
  EXPECT_FALSE(downloads::declares_persistent("close"));
  EXPECT_FALSE(downloads::declares_persistent("keep-alive-ish"));
}

// A temporary name is a dot, the identifier, .download-, a twelve-character alphanumeric token,
// then .part. Recognition needs every part exactly: the leading dot, this identifier, a token of
// exactly that length and kind, and the .part ending. An empty identifier matches nothing.
TEST(DownloadTemporaries, OnlyTheApplicationsOwnNamingIsRecognised) {
  const std::string id = "app.quillon.desktop";
  const std::string own = downloads::temporary_name(id, "abcDEF012345");
  EXPECT_EQ(own, ".app.quillon.desktop.download-abcDEF012345.part");
  EXPECT_TRUE(downloads::is_temporary_name(own, id));
  for (const std::string& other : {
           ".app.quillon.desktop.download-abcDEF01234.part"s,    // short token
           ".app.quillon.desktop.download-abcDEF0123456.part"s,  // long token
           ".app.quillon.desktop.download-abcDEF01234-.part"s,   // not alphanumeric
           ".app.quillon.desktop.download-abcDEF012345.pdf"s,
           ".other.app.desktop.download-abcDEF012345.part"s,
           "report.pdf"s,
           "app.quillon.desktop.download-abcDEF012345.part"s,
       }) {
    EXPECT_FALSE(downloads::is_temporary_name(other, id)) << other;
  }
  EXPECT_FALSE(downloads::is_temporary_name(own, ""));
}

TEST(DownloadFolder, UserDirsFileElseDownloadsInHome) {
  // The lambdas capture vars and user_dirs by value, so the returned environment still works after
  // env_with returns.
  auto env_with = [](std::map<std::string, std::string> vars, std::optional<std::string> user_dirs) {
    deskview::paths::DirectoryEnv env;
    env.getenv = [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.read_file = [user_dirs](const std::string&) { return user_dirs; };
    env.identifier = "app.test.desktop";
    return env;
  };
  // The user-dirs line's $HOME is expanded from HOME. Without that file the folder is Downloads
  // under HOME, and without HOME there is no folder at all.
  auto folder = downloads::download_folder(env_with({{"HOME", "/home/u"}}, "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "/home/u/Saved");
  folder = downloads::download_folder(env_with({{"HOME", "/home/u"}}, std::nullopt));
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "/home/u/Downloads");
  EXPECT_FALSE(downloads::download_folder(env_with({}, std::nullopt)));
}

TEST(DownloadSize, Shown) {
  EXPECT_EQ(downloads::format_size(0), "0 bytes");
  EXPECT_EQ(downloads::format_size(1), "1 byte");
  EXPECT_EQ(downloads::format_size(999), "999 bytes");
  EXPECT_EQ(downloads::format_size(1500), "1.5 KB");
  EXPECT_EQ(downloads::format_size(999999), "1.0 MB");
  EXPECT_EQ(downloads::format_size(12'300'000), "12.3 MB");
  EXPECT_EQ(downloads::format_size(4'200'000'000ULL), "4.2 GB");
}

}  // namespace
