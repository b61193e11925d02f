// Message catalogs in GNU gettext's binary format (.mo), read without gettext. The Windows build
// carries the catalogs compiled from po/ inside the executable and looks its texts up here; Linux
// uses gettext itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deskview/result.hpp"

namespace deskview::i18n {

// Which form of a counted text a language uses for a count: the "Plural-Forms" field of a
// catalog's header, "nplurals=N; plural=EXPRESSION;", whose expression is written in C over the
// count n (numbers, n, ! * / % + - < > <= >= == != && || ?: and parentheses).
class PluralRule {
 public:
  // Reads the field's value; nothing when it is malformed.
  static std::optional<PluralRule> parse(std::string_view field);
  // English's rule, gettext's default: two forms, the first for 1.
  static PluralRule english();

  unsigned long forms() const { return forms_; }
  // The form for the count n; nothing when the expression cannot be evaluated for n (a division
  // by zero) or names a form the rule does not have.
  std::optional<unsigned long> form(unsigned long n) const;

 private:
  struct Node {
    enum class Op : std::uint8_t {
      Number,
      N,
      Not,
      Mul,
      Div,
      Mod,
      Add,
      Sub,
      Less,
      Greater,
      LessEq,
      GreaterEq,
      Eq,
      NotEq,
      And,
      Or,
      Choice
    } op;
    std::uint64_t value = 0;            // Number
    std::uint32_t a = 0, b = 0, c = 0;  // operands, by index into nodes_
  };
  class Parser;

  std::optional<std::uint64_t> evaluate(std::uint32_t node, std::uint64_t n) const;

  unsigned long forms_ = 2;
  std::vector<Node> nodes_;
  std::uint32_t root_ = 0;
};

// One catalog. It refers to the bytes it was read from, which must outlive it. Every text it
// gives is followed by a NUL byte in those bytes, so that .data() is also a C string.
class MessageCatalog {
 public:
  // Reads a catalog in either byte order. A catalog that is cut short, points outside itself,
  // has a text without its closing NUL byte or is not in UTF-8 is refused with what is wrong.
  static Result<MessageCatalog> parse(std::string_view bytes);

  // The translation of `msgid`; nothing when the catalog has none.
  std::optional<std::string_view> find(std::string_view msgid) const;
  // The translation of a counted text, found by its singular form, in the form the catalog's
  // plural rule gives for n; nothing when the catalog has none or its rule gives no such form.
  std::optional<std::string_view> find_plural(std::string_view singular, unsigned long n) const;

  // The texts the catalog translates (their singular forms), in order; the header's empty one left out.
  std::vector<std::string_view> msgids() const;
  const PluralRule& plural_rule() const { return plural_; }

 private:
  struct Entry {
    std::string_view msgid;        // up to the first NUL: the singular of a counted text
    std::string_view translation;  // every form, NUL-separated
  };
  const Entry* lookup(std::string_view msgid) const;

  std::vector<Entry> entries_;  // sorted by msgid
  PluralRule plural_ = PluralRule::english();
};

// The catalog the framework's texts come from where gettext is not used (i18n.hpp). Without one,
// texts stay in English, the language of the sources.
//
// Sets it: `bytes` are a catalog of static storage duration (one built into the executable).
// Call it at start-up, before any text is looked up; a catalog that cannot be read leaves the
// English texts, and the error says why.
Result<void> use_catalog(std::string_view bytes);
// Back to the English texts.
void use_no_catalog();

// The translation of `text`, or `text` itself. `_()` on Windows.
const char* translate(const char* text);
// The translation of a counted text for n, or English's choice between `one` and `many`.
// `dngettext()` on Windows.
const char* translate_plural(const char* one, const char* many, unsigned long n);

}  // namespace deskview::i18n
