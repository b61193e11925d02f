// The forwarded-launch message codec: encoding, decoding of both formats, and the repair of text
// that is not valid Unicode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "single_instance/single_instance_codec.hpp"

namespace si = quillon::single_instance;
using namespace std::string_literals;

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
constexpr char kFffd[] = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string in;
  std::string want;
};

// utf8_lossy writes one replacement per maximal ill-formed subpart. For example, E4 B8 is a valid
// start of a three-byte form cut short by 'z', so it gives one replacement. E0 80 80 gives three:
// E0 cannot be followed by 80, so E0 stands alone and each 80 is a lone continuation.
TEST(SingleInstanceCodec, Utf8LossyReplacesEachMaximalSubpart) {
  const std::string r = kFffd;
  const std::vector<LossyCase> cases = {
      {"ascii", "/home/user", "/home/user"},
      {"two, three and four byte forms", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + r + "z"},
      {"C0 and C1 are never lead bytes", "\xC0\xAF\xC1\xBF", r + r + r + r},
      {"F5..FF are never lead bytes", "\xF5\x80\xFF", r + r + r},
      {"truncated sequence is one subpart", "a\xE4\xB8z", "a" + r + "z"},
      {"truncated four byte sequence at the end", "a\xF0\x9F\x98", "a" + r},
      {"overlong three byte form", "\xE0\x80\x80", r + r + r},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lead byte followed by a new lead", "\xE4\xC3\xA9", r + "\xC3\xA9"},
      {"lead byte followed by NUL keeps the NUL", "\xE4\0x"s, r + "\0x"s},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(si::utf8_lossy(c.in), c.want) << c.name;
}

struct Utf16Case {
  const char* name;
  std::u16string in;
  std::string want;
};

// Each unpaired surrogate becomes one replacement. In the three-unit case the first high surrogate
// has no low partner, and the second pairs with the low one to form U+1F600.
TEST(SingleInstanceCodec, Utf16ReplacesUnpairedSurrogates) {
  const std::string r = kFffd;
  const std::vector<Utf16Case> cases = {
      {"ascii", u"C:\\Users\\a", "C:\\Users\\a"},
      {"non-ASCII", u"D:\\\u6587\u6863\\caf\u00e9", "D:\\\xE6\x96\x87\xE6\xA1\xA3\\caf\xC3\xA9"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", u"a\xD83Dz", "a" + r + "z"},
      {"unpaired low surrogate", u"a\xDE00z", "a" + r + "z"},
      {"high surrogate at the end", u"a\xD83D", "a" + r},
      {"two high surrogates then a low one", u"\xD83D\xD83D\xDE00", r + "\xF0\x9F\x98\x80"},
      {"reversed pair", u"\xDE00\xD83D", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(si::utf8_from_utf16(c.in), c.want) << c.name;
}

// The output is the working directory, then a NUL before each argument, with no terminator. An
// empty argument list therefore gives just the directory, and a trailing empty argument gives a
// trailing NUL.
TEST(SingleInstanceCodec, EncodeWritesCwdThenNulBeforeEachArgument) {
  struct Case {
    const char* name;
    std::string cwd;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"typical",
       "/home/u",
       {"/usr/bin/quillon", "https://example.com/x"},
       "/home/u\0/usr/bin/quillon\0https://example.com/x"s},
      {"no arguments, no terminator", "/home/u", {}, "/home/u"},
      {"empty working directory and empty argument", "", {"/usr/bin/quillon", ""}, "\0/usr/bin/quillon\0"s},
      {"non-ASCII unchanged",
       "/home/\xE7\x94\xA8",
       {"\xC3\xA9t\xC3\xA9.txt"},
       "/home/\xE7\x94\xA8\0\xC3\xA9t\xC3\xA9.txt"s},
      {"invalid UTF-8 repaired", "/tmp/\xFF", {"a\xC3"}, "/tmp/"s + kFffd + "\0a"s + kFffd},
  };
  for (const auto& c : cases) {
    auto payload = si::encode_launch(c.cwd, c.args);
    ASSERT_TRUE(payload.ok()) << c.name;
    EXPECT_EQ(*payload, c.want) << c.name;
  }
}

// The UTF-16 overload converts each field, replacing the unpaired D800 and DC00, and then joins
// them as the UTF-8 form does.
TEST(SingleInstanceCodec, EncodeFromUtf16) {
  auto payload = si::encode_launch(std::u16string_view(u"C:\\\u6587\xD800"),
                                   std::vector<std::u16string>{u"C:\\q.exe", u"x\xDC00y"});
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(*payload, "C:\\\xE6\x96\x87"s + kFffd + "\0C:\\q.exe\0x"s + kFffd + "y");
}

// NUL is the field separator, so a NUL inside a field is refused, and the error names the field.
// "argument 1" is the second element, which shows the count starts at zero.
TEST(SingleInstanceCodec, EncodeRefusesEmbeddedNul) {
  auto in_cwd = si::encode_launch("/a\0b"s, std::vector<std::string>{});
  ASSERT_FALSE(in_cwd.ok());
  EXPECT_NE(in_cwd.error().message.find("working directory"), std::string::npos);

  auto in_arg = si::encode_launch("/a", std::vector<std::string>{"ok", "x\0y"s});
  ASSERT_FALSE(in_arg.ok());
  EXPECT_NE(in_arg.error().message.find("argument 1"), std::string::npos);

  EXPECT_FALSE(si::encode_launch(u"/a", std::vector<std::u16string>{u"x\0y"s}).ok());
}

struct DecodeCase {
  const char* name;
  std::uint64_t kind;
  std::string payload;
  std::string cwd;
  std::vector<std::string> args;
};

// decode_launch picks the format by kind.
TEST(SingleInstanceCodec, DecodeBothFormats) {
  const std::string r = kFffd;
  const std::vector<DecodeCase> cases = {
      // Current format: every byte counts, 0x00 separates.
      {"current: typical",
       si::kCurrentFormat,
       "/home/u\0/usr/bin/quillon\0--flag"s,
       "/home/u",
       {"/usr/bin/quillon", "--flag"}},
      {"current: empty input", si::kCurrentFormat, "", "", {}},
      {"current: no separator", si::kCurrentFormat, "/home/u", "/home/u", {}},
      {"current: empty fields kept", si::kCurrentFormat, "\0\0a\0"s, "", {"", "a", ""}},
      {"current: single NUL", si::kCurrentFormat, "\0"s, "", {""}},
      {"current: bar is ordinary text", si::kCurrentFormat, "/a|b\0x|y"s, "/a|b", {"x|y"}},
      {"current: non-ASCII arrives unchanged",
       si::kCurrentFormat,
       "/home/\xE7\x94\xA8\xE6\x88\xB7\0\xF0\x9F\x98\x80.txt"s,
       "/home/\xE7\x94\xA8\xE6\x88\xB7",
       {"\xF0\x9F\x98\x80.txt"}},
      {"current: invalid UTF-8 replaced per field", si::kCurrentFormat, "/a\xE4\xB8\0\xB8x"s, "/a" + r, {r + "x"}},
      // Legacy format: text up to the first 0x00, '|' separates.
      {"legacy: bytes after NUL ignored",
       si::kLegacyFormat,
       "C:\\w|C:\\q.exe|--hidden\0garbage|more"s,
       "C:\\w",
       {"C:\\q.exe", "--hidden"}},
      {"legacy: no NUL", si::kLegacyFormat, "C:\\w|C:\\q.exe", "C:\\w", {"C:\\q.exe"}},
      {"legacy: empty input", si::kLegacyFormat, "", "", {}},
      {"legacy: starts with NUL", si::kLegacyFormat, "\0C:\\w|x"s, "", {}},
      {"legacy: no separator", si::kLegacyFormat, "C:\\w", "C:\\w", {}},
      {"legacy: empty fields kept", si::kLegacyFormat, "||x|", "", {"", "x", ""}},
      {"legacy: invalid UTF-8 replaced", si::kLegacyFormat, "\xFF|a", r, {"a"}},
  };
  for (const auto& c : cases) {
    auto launch = si::decode_launch(c.kind, c.payload);
    ASSERT_TRUE(launch.has_value()) << c.name;
    EXPECT_EQ(launch->cwd, c.cwd) << c.name;
    EXPECT_EQ(launch->args, c.args) << c.name;
  }
}

// Any other kind yields an empty optional rather than an error, even though this payload would
// decode in the current format.
TEST(SingleInstanceCodec, OtherKindsAreIgnored) {
  for (std::uint64_t kind : {0ull, 1ull, 1541ull, 1544ull, 0x100000607ull, ~0ull})
    EXPECT_FALSE(si::decode_launch(kind, "/home/u\0arg"s).has_value()) << kind;
}

// In the current format every launch survives a round trip: no arguments, one empty argument, and
// a '|' inside an argument, which the legacy format would split. Because no terminator is written,
// {"", {}} and {"/", {""}} encode differently.
TEST(SingleInstanceCodec, RoundTrip) {
  const std::vector<si::ForwardedLaunch> launches = {
      {"", {}},
      {"/", {""}},
      {"/home/\xE7\x94\xA8", {"/usr/bin/quillon", "", "https://example.com/?a=1&b=|", "\xC3\xA9"}},
  };
  for (const auto& l : launches) {
    auto payload = si::encode_launch(l.cwd, l.args);
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(si::decode_launch(si::kCurrentFormat, *payload), l) << l.cwd;
  }
}

}  // namespace

namespace {

using State = si::RequestHeader::State;

// Four bytes, most significant first; for example, 5 becomes 00 00 00 05.
std::string u32be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// kind and length are checked only when the state is kValid.
struct HeaderCase {
  const char* name;
  std::string bytes;
  State state;
  std::uint32_t kind = 0;
  std::uint32_t length = 0;
};

// A header is four magic bytes, a big-endian kind and a big-endian length. A prefix that still
// matches so far is kIncomplete, and the first byte that differs makes it kMalformed at once. A
// length up to 8 MiB is valid, and one byte more is kTooLarge.
TEST(SingleInstanceFraming, ReadsTheHeaderAsItArrives) {
  const std::string magic = "qsi\1";
  const std::vector<HeaderCase> cases = {
      {"nothing yet", "", State::kIncomplete},
      {"part of the magic", "qs", State::kIncomplete},
      {"magic and part of the kind", magic + "\0\0"s, State::kIncomplete},
      {"whole header", magic + u32be(1543) + u32be(5), State::kValid, 1543, 5},
      {"bytes past the header are not read", magic + u32be(7) + u32be(0) + "trailing", State::kValid, 7, 0},
      {"payload at the limit", magic + u32be(1543) + u32be(8 * 1024 * 1024), State::kValid, 1543, 8 * 1024 * 1024},
      {"payload over the limit", magic + u32be(1543) + u32be(8 * 1024 * 1024 + 1), State::kTooLarge},
      {"largest announced length", magic + u32be(1543) + u32be(0xFFFFFFFF), State::kTooLarge},
      {"wrong first byte is refused at once", "x", State::kMalformed},
      {"wrong version byte", "qsi\2" + u32be(1543) + u32be(0), State::kMalformed},
      {"an HTTP request", "GET / HTTP/1.1\r\n", State::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = si::read_request_header(c.bytes);
    EXPECT_EQ(header.state, c.state);
    if (c.state == State::kValid) {
      EXPECT_EQ(header.kind, c.kind);
      EXPECT_EQ(header.length, c.length);
    }
  }
}

// frame_request puts the header before the payload unchanged, so the bytes after
// kRequestHeaderSize decode as the launch.
TEST(SingleInstanceFraming, FramedRequestReadsBack) {
  const auto payload = si::encode_launch("/home/user", {"/usr/bin/quillon", "--x"});
  ASSERT_TRUE(payload.ok());
  const auto request = si::frame_request(si::kCurrentFormat, *payload);
  ASSERT_TRUE(request.ok());
  ASSERT_EQ(request->size(), si::kRequestHeaderSize + payload->size());
  const auto header = si::read_request_header(*request);
  ASSERT_EQ(header.state, State::kValid);
  EXPECT_EQ(header.kind, si::kCurrentFormat);
  EXPECT_EQ(header.length, payload->size());
  const auto launch = si::decode_launch(header.kind, std::string_view(*request).substr(si::kRequestHeaderSize));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->cwd, "/home/user");
  EXPECT_EQ(launch->args, (std::vector<std::string>{"/usr/bin/quillon", "--x"}));
}

// The sender refuses any payload the header reader would mark kTooLarge. kMaxRequestPayload passes
// and one byte more fails with a "more than" message.
TEST(SingleInstanceFraming, RefusesToFrameWhatTheReceiverWouldRefuse) {
  EXPECT_TRUE(si::frame_request(si::kCurrentFormat, std::string(si::kMaxRequestPayload, 'a')).ok());
  const auto over = si::frame_request(si::kCurrentFormat, std::string(si::kMaxRequestPayload + 1, 'a'));
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().message.find("more than"), std::string::npos);
}

struct StartupCase {
  const char* name;
  std::string payload;
  bool ok;
};

// A startup payload is an id, a NUL, then a current-format launch. The id must be non-empty, at
// most kMaxStartupId bytes and valid UTF-8, with no space, line break or DEL; non-ASCII text is
// allowed. An id without a following NUL is refused.
TEST(SingleInstanceStartup, DecodesAValidIdFollowedByALaunch) {
  const std::string launch = "/home/u\0/usr/bin/quillon"s;
  const std::vector<StartupCase> cases = {
      {"X11 id with its time", "quillon-4711-host-quillon-0_TIME123456\0"s + launch, true},
      {"Wayland token", "gnome-shell/Quillon/2447-3-host_TIME99\0"s + launch, true},
      {"non-ASCII host name", "\xE4\xB8\xAD-1_TIME5\0"s + launch, true},
      {"longest id", std::string(si::kMaxStartupId, 'a') + "\0"s + launch, true},
      {"an id but no launch", "quillon-1_TIME5"s, false},
      {"empty id", "\0"s + launch, false},
      {"too long", std::string(si::kMaxStartupId + 1, 'a') + "\0"s + launch, false},
      {"a space", "a b\0"s + launch, false},
      {"a line break", "a\nremove: ID=x\0"s + launch, false},
      {"DEL", "a\x7F\0"s + launch, false},
      {"not UTF-8", "a\xFF\0"s + launch, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = si::decode_startup_launch(c.payload);
    ASSERT_EQ(got.ok(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(got.error().message.empty());
      continue;
    }
    // The id is exactly the bytes before the first NUL.
    EXPECT_EQ(got->startup_id, c.payload.substr(0, c.payload.find('\0')));
    EXPECT_EQ(got->launch, (si::ForwardedLaunch{"/home/u", {"/usr/bin/quillon"}}));
    // ... and is sent as it came.
    const auto again = si::encode_startup_launch(got->startup_id, launch);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, c.payload);
  }
}

TEST(SingleInstanceStartup, OnlyValidIdsAreSentAndTheWindowsKindsStayTwo) {
  // An empty id or one holding a NUL cannot be sent, matching what the decoder refuses.
  EXPECT_FALSE(si::encode_startup_launch("", "/home/u").ok());
  EXPECT_FALSE(si::encode_startup_launch("a\0b"s, "/home/u").ok());
  // The Windows window takes only the current and legacy formats.
  EXPECT_FALSE(si::decode_launch(si::kStartupFormat, "id_TIME1\0/home/u"s).has_value());
}

}  // namespace
