// Fuzz target: the glob matcher (page-permission labels and the opener's URL scope both go
// through it), compared with a plain reference: the pattern is first cut into tokens, then
// matched by dynamic programming over (token, character) pairs.
//
// Input: one length byte (taken from the end), then the pattern, then the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/glob.hpp"

namespace {

struct Token {
  enum Kind { Literal, Any, Star, Set } kind;
  std::bitset<256> chars;  // Literal (one bit) and Set
};

// The syntax of deskview/glob.hpp: '*', '?', "[set]" and "[!set]" with ranges; a ']' right after
// "[" or "[!" belongs to the set; "x-y" is a range unless y is the closing ']'; a '[' without a
// closing ']' is an ordinary character.
std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> tokens;
  auto literal = [](unsigned char c) {
    Token t{Token::Literal, {}};
    t.chars.set(c);
    return t;
  };
  for (std::size_t i = 0; i < p.size();) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '*') {
      tokens.push_back({Token::Star, {}});
      ++i;
    } else if (c == '?') {
      tokens.push_back({Token::Any, {}});
      ++i;
    } else if (c == '[') {
      std::size_t j = i + 1;
      const bool negate = j < p.size() && p[j] == '!';
      if (negate) ++j;
      std::bitset<256> set;
      bool closed = false;
      for (bool first = true; j < p.size(); first = false) {
        if (p[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        const unsigned char lo = static_cast<unsigned char>(p[j]);
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          const unsigned char hi = static_cast<unsigned char>(p[j + 2]);
          for (unsigned k = lo; k <= hi; ++k) set.set(k);
          j += 3;
        } else {
          set.set(lo);
          ++j;
        }
      }
      if (!closed) {
        tokens.push_back(literal('['));
        ++i;
        continue;
      }
      if (negate) set.flip();
      tokens.push_back({Token::Set, set});
      i = j;
    } else {
      tokens.push_back(literal(c));
      ++i;
    }
  }
  return tokens;
}

bool reference_match(std::string_view pattern, std::string_view text) {
  const std::vector<Token> tokens = tokenize(pattern);
  // row[j]: tokens[0, i) match text[0, j).
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (const Token& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      const unsigned char c = j > 0 ? static_cast<unsigned char>(text[j - 1]) : 0;
      switch (t.kind) {
        case Token::Star: next[j] = row[j] || (j > 0 && next[j - 1]); break;
        case Token::Any: next[j] = j > 0 && row[j - 1]; break;
        case Token::Literal:
        case Token::Set: next[j] = j > 0 && row[j - 1] && t.chars.test(c); break;
      }
    }
    row.swap(next);
  }
  return row[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t pattern_length = in.ConsumeIntegral<std::uint8_t>();
  const std::string pattern = in.ConsumeBytesAsString(pattern_length);
  const std::string text = in.ConsumeRemainingBytesAsString();
  if (text.size() > 4096) return 0;

  const bool got = deskview::glob_match(pattern, text);
  if (got != reference_match(pattern, text)) {
    std::fprintf(stderr, "glob_match(%zu-byte pattern, %zu-byte text) = %d disagrees with the reference\n",
                 pattern.size(), text.size(), got);
    std::abort();
  }
  // A pattern always matches itself once every special character is taken literally.
  std::string literal;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[') {
      literal += '[';
      literal += c;
      literal += ']';
    } else {
      literal += c;
    }
  }
  if (!deskview::glob_match(literal, text)) {
    std::fprintf(stderr, "a text does not match its own escaped pattern\n");
    std::abort();
  }
  return 0;
}
