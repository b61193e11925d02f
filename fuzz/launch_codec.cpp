// Fuzz target: the forwarded-launch message codec, which decodes bytes sent by any local process.
//
// One byte of the input (FuzzedDataProvider takes it from the end) picks the check:
//   0  decode a received payload of some kind and check what comes out;
//   1  encode a working directory and arguments, decode the result, compare;
//   2  UTF-8 repair against a reference decoder written from the WHATWG algorithm;
//   3  UTF-16 to UTF-8 against the code points of the units;
//   4  the stream framing: read a request header from any bytes, and frame then read back;
//   5  decode a launch with a startup id (the Linux transport's own kind) and encode it again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "single_instance/single_instance_codec.hpp"

namespace si = quillon::single_instance;

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "launch codec invariant failed: %s\n", what);
    std::abort();
  }
}

// The oracles below are written apart from the conversion module under test: they decode what
// the codec produced, with a decoder of their own, and compare code points. None of them encodes.

// The WHATWG Encoding standard's UTF-8 decoder with replacement, step by step: the code points
// the bytes stand for, and whether any sequence was ill-formed.
struct Decoded {
  std::u32string code_points;
  bool ill_formed = false;
};

Decoded reference_decode(std::string_view bytes) {
  Decoded out;
  const auto replace = [&] {
    out.code_points.push_back(0xFFFD);
    out.ill_formed = true;
  };
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.code_points.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        replace();
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts over as the first byte of the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      replace();
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.code_points.push_back(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) replace();
  return out;
}

bool valid_utf8(std::string_view s) { return !reference_decode(s).ill_formed; }

// True when text is well-formed UTF-8 standing for exactly these code points.
bool decodes_to(std::string_view text, const std::u32string& code_points) {
  const Decoded d = reference_decode(text);
  return !d.ill_formed && d.code_points == code_points;
}

// What the bytes mean once repaired: their code points, U+FFFD for every ill-formed part.
std::u32string repaired(std::string_view bytes) { return reference_decode(bytes).code_points; }

// The code points of UTF-16 units, U+FFFD for every unpaired surrogate.
std::u32string reference_from_utf16(std::u16string_view units) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low_next = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (high && low_next) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

void check_fields(const si::ForwardedLaunch& got, const std::vector<std::string_view>& raw) {
  require(got.args.size() + 1 == raw.size(), "one field per separator, plus the working directory");
  require(decodes_to(got.cwd, repaired(raw[0])), "working directory decoded with replacement");
  for (std::size_t i = 0; i < got.args.size(); ++i)
    require(decodes_to(got.args[i], repaired(raw[i + 1])), "argument decoded with replacement");
}

void check_decode(FuzzedDataProvider& in) {
  static constexpr std::uint64_t kKinds[] = {
      si::kCurrentFormat, si::kLegacyFormat, 0, 1544, 0x100000000ULL + si::kCurrentFormat, ~0ULL};
  const std::uint64_t kind = in.PickValueInArray(kKinds);
  const std::string payload = in.ConsumeRemainingBytesAsString();
  const auto got = si::decode_launch(kind, payload);
  if (kind != si::kCurrentFormat && kind != si::kLegacyFormat) {
    require(!got, "an unknown kind is ignored");
    return;
  }
  require(got.has_value(), "a known kind always decodes");
  require(valid_utf8(got->cwd), "decoded working directory is UTF-8");
  for (const auto& a : got->args) require(valid_utf8(a), "decoded argument is UTF-8");
  if (kind == si::kCurrentFormat) {
    check_fields(*got, split(payload, '\0'));
    // What was received can be sent on unchanged in meaning.
    auto again = si::encode_launch(got->cwd, got->args);
    require(again.ok(), "decoded fields hold no NUL and encode");
    require(si::decode_launch(si::kCurrentFormat, *again) == got, "decode(encode(decode(x))) == decode(x)");
    if (valid_utf8(payload)) require(*again == payload, "valid payloads re-encode byte for byte");
  } else {
    const std::string_view text = std::string_view(payload).substr(0, payload.find('\0'));
    check_fields(*got, split(text, '|'));
  }
}

// A launch with a startup id: it decodes exactly when a valid id is followed by a 0x00 byte,
// the id is what stands before it, the rest is a current-format launch, and it encodes back to
// the same bytes. Written apart from the codec's own check of the id.
void check_startup(FuzzedDataProvider& in) {
  const std::string payload = in.ConsumeRemainingBytesAsString();
  const auto got = si::decode_startup_launch(payload);
  const std::size_t nul = payload.find('\0');
  const std::string_view id = std::string_view(payload).substr(0, nul);
  const bool printable = std::all_of(id.begin(), id.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b != 0x7F;
  });
  const bool valid = nul != std::string::npos && !id.empty() && id.size() <= si::kMaxStartupId && printable &&
                     !reference_decode(id).ill_formed;
  require(got.ok() == valid, "a launch decodes exactly when a valid startup id and a 0x00 byte start it");
  require(si::decode_launch(si::kStartupFormat, payload) == std::nullopt, "the Windows window ignores the kind");
  if (!got) {
    require(!got.error().message.empty(), "a refused launch says why");
    return;
  }
  require(got->startup_id == id, "the startup id is what stands before the 0x00 byte");
  const std::string_view rest = std::string_view(payload).substr(nul + 1);
  require(got->launch == si::decode_launch(si::kCurrentFormat, rest), "the rest is a current-format launch");
  auto again = si::encode_startup_launch(got->startup_id, rest);
  require(again.ok() && *again == payload, "a decoded launch encodes back to its bytes");
}

// Any bytes: the header reader never reads past what it is given, refuses a wrong magic byte at
// the first one, and agrees with the big-endian fields it was sent. A framed payload reads back.
void check_framing(FuzzedDataProvider& in) {
  const std::uint32_t kind = in.ConsumeIntegral<std::uint32_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const auto header = si::read_request_header(bytes);
  const std::size_t magic_seen = std::min(bytes.size(), sizeof(si::kRequestMagic));
  const bool magic_ok = bytes.compare(0, magic_seen, std::string_view(si::kRequestMagic, magic_seen)) == 0;
  using State = si::RequestHeader::State;
  if (!magic_ok) {
    require(header.state == State::kMalformed, "a wrong magic byte is refused");
  } else if (bytes.size() < si::kRequestHeaderSize) {
    require(header.state == State::kIncomplete, "a valid prefix asks for more");
  } else {
    std::uint32_t length = 0;
    for (int i = 8; i < 12; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    require(header.state == (length > si::kMaxRequestPayload ? State::kTooLarge : State::kValid),
            "the announced length decides between valid and too large");
    if (header.state == State::kValid) require(header.length == length, "the length is read big-endian");
  }
  if (bytes.size() <= si::kMaxRequestPayload) {
    const auto framed = si::frame_request(kind, bytes);
    require(framed.ok(), "a payload within the limit is framed");
    const auto back = si::read_request_header(*framed);
    require(back.state == State::kValid && back.kind == kind && back.length == bytes.size(),
            "a framed request reads back");
    require(std::string_view(*framed).substr(si::kRequestHeaderSize) == bytes, "the payload follows the header");
  }
}

void check_encode(FuzzedDataProvider& in) {
  const std::string cwd = in.ConsumeRandomLengthString(256);
  std::vector<std::string> args;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) args.push_back(in.ConsumeRandomLengthString(256));

  auto encoded = si::encode_launch(cwd, args);
  const bool has_nul =
      cwd.find('\0') != std::string::npos ||
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find('\0') != std::string::npos; });
  require(encoded.ok() != has_nul, "encoding fails exactly when a text holds NUL");
  if (!encoded) {
    require(!encoded.error().message.empty(), "an encoding failure says why");
    return;
  }
  require(valid_utf8(*encoded), "an encoded payload is UTF-8");
  const auto decoded = si::decode_launch(si::kCurrentFormat, *encoded);
  require(decoded.has_value(), "own payload decodes");
  require(decoded->args.size() == args.size(), "decode(encode(cwd, args)) gives every argument");
  require(decodes_to(decoded->cwd, repaired(cwd)), "decode(encode(cwd, args)) gives the repaired working directory");
  for (std::size_t i = 0; i < args.size(); ++i)
    require(decodes_to(decoded->args[i], repaired(args[i])), "decode(encode(cwd, args)) gives the repaired arguments");
}

void check_lossy(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string fixed = si::utf8_lossy(bytes);
  require(decodes_to(fixed, repaired(bytes)), "repair is UTF-8 and follows the WHATWG decoder");
  require(si::utf8_lossy(fixed) == fixed, "repair is idempotent");
  if (valid_utf8(bytes)) require(fixed == bytes, "valid text comes back unchanged");
}

void check_utf16(FuzzedDataProvider& in) {
  std::u16string units;
  while (in.remaining_bytes() >= 2) units.push_back(in.ConsumeIntegral<char16_t>());
  const std::string converted = si::utf8_from_utf16(units);
  require(decodes_to(converted, reference_from_utf16(units)), "UTF-16 conversion is UTF-8 of the units' code points");

  std::vector<std::u16string> args{units, u"", units.substr(0, units.size() / 2)};
  auto wide = si::encode_launch(std::u16string_view(units), args);
  const bool has_nul = units.find(u'\0') != std::u16string::npos;
  require(wide.ok() != has_nul, "wide encoding fails exactly when a text holds U+0000");
  if (wide) {
    auto narrow = si::encode_launch(converted, {converted, "", si::utf8_from_utf16(args[2])});
    require(narrow.ok() && *narrow == *wide, "wide and narrow encodings agree");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegral<std::uint8_t>() % 6) {
    case 0: check_decode(in); break;
    case 1: check_encode(in); break;
    case 2: check_lossy(in); break;
    case 3: check_utf16(in); break;
    case 4: check_framing(in); break;
    case 5: check_startup(in); break;
  }
  return 0;
}
