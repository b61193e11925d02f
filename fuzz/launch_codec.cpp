// Fuzz target: the forwarded-launch message codec, which decodes bytes sent by any local process.
//
// One byte of the input (FuzzedDataProvider takes it from the end) picks the check:
//   0  decode a received payload of some kind and check what comes out;
//   1  encode a working directory and arguments, decode the result, compare;
//   2  UTF-8 repair against a reference decoder written from the WHATWG algorithm;
//   3  UTF-16 to UTF-8 against a reference that goes through code points.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/json.hpp"
#include "single_instance/single_instance_codec.hpp"

namespace si = quillon::single_instance;

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "launch codec invariant failed: %s\n", what);
    std::abort();
  }
}

bool valid_utf8(std::string_view s) { return deskview::json::is_valid_utf8(s); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The WHATWG Encoding standard's UTF-8 decoder with replacement, step by step.
std::string reference_lossy(std::string_view bytes) {
  std::string out;
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out += static_cast<char>(b);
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
        append_utf8(out, 0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not consumed: it starts over as the first byte of the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, 0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) append_utf8(out, 0xFFFD);
  return out;
}

std::string reference_from_utf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low_next = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (high && low_next) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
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
  require(got.cwd == reference_lossy(raw[0]), "working directory decoded with replacement");
  for (std::size_t i = 0; i < got.args.size(); ++i)
    require(got.args[i] == reference_lossy(raw[i + 1]), "argument decoded with replacement");
}

void check_decode(FuzzedDataProvider& in) {
  static constexpr std::uint64_t kKinds[] = {si::kCurrentFormat, si::kLegacyFormat, 0, 1544,
                                             0x100000000ULL + si::kCurrentFormat, ~0ULL};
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

void check_encode(FuzzedDataProvider& in) {
  const std::string cwd = in.ConsumeRandomLengthString(256);
  std::vector<std::string> args;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) args.push_back(in.ConsumeRandomLengthString(256));

  auto encoded = si::encode_launch(cwd, args);
  const bool has_nul = cwd.find('\0') != std::string::npos ||
                       std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find('\0') != std::string::npos; });
  require(encoded.ok() != has_nul, "encoding fails exactly when a text holds NUL");
  if (!encoded) {
    require(!encoded.error().message.empty(), "an encoding failure says why");
    return;
  }
  require(valid_utf8(*encoded), "an encoded payload is UTF-8");
  const auto decoded = si::decode_launch(si::kCurrentFormat, *encoded);
  require(decoded.has_value(), "own payload decodes");
  si::ForwardedLaunch expected{reference_lossy(cwd), {}};
  for (const auto& a : args) expected.args.push_back(reference_lossy(a));
  require(*decoded == expected, "decode(encode(cwd, args)) gives the repaired texts");
}

void check_lossy(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string repaired = si::utf8_lossy(bytes);
  require(repaired == reference_lossy(bytes), "repair follows the WHATWG decoder");
  require(valid_utf8(repaired), "repaired text is UTF-8");
  require(si::utf8_lossy(repaired) == repaired, "repair is idempotent");
  if (valid_utf8(bytes)) require(repaired == bytes, "valid text comes back unchanged");
}

void check_utf16(FuzzedDataProvider& in) {
  std::u16string units;
  while (in.remaining_bytes() >= 2) units.push_back(in.ConsumeIntegral<char16_t>());
  const std::string converted = si::utf8_from_utf16(units);
  require(converted == reference_from_utf16(units), "UTF-16 conversion matches the reference");
  require(valid_utf8(converted), "converted text is UTF-8");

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
  switch (in.ConsumeIntegral<std::uint8_t>() % 4) {
    case 0: check_decode(in); break;
    case 1: check_encode(in); break;
    case 2: check_lossy(in); break;
    case 3: check_utf16(in); break;
  }
  return 0;
}
