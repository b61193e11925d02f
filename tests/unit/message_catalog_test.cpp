// The message catalog reader the Windows build looks its texts up with: catalogs in both byte
// orders, plural rules against plain C++ versions of them, damaged catalogs refused without a
// read outside them, and which catalog serves a user's languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "message_catalog.hpp"
#include "ui_language.hpp"

namespace i18n = deskview::i18n;

namespace {

// A catalog as msgfmt writes it: the header, the two tables of (length, offset) sorted by msgid,
// no hash table, then the texts, each with its closing NUL.
std::string mo(const std::map<std::string, std::string>& entries, bool big_endian = false) {
  // There are 28 header bytes, then 8 bytes per entry in each of the two tables. The texts are
  // appended after those tables, so with kPolish's 4 entries the first text starts at byte 92.
  std::string out(28 + 16 * entries.size(), '\0');
  // Byte i gets bits 8i and up when little-endian, and bits 24-8i and up when big-endian, so the
  // most significant byte lands first at 'at'.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (big_endian ? 24 - 8 * i : 8 * i));
  };
  // The magic number is written in the same byte order as every other field, so its byte order is
  // the catalog's byte order.
  put(0, 0x950412de);
  put(4, 0);
  put(8, static_cast<std::uint32_t>(entries.size()));
  // The originals table starts right after the header, and the translations table follows it after
  // 8*n bytes. The hash size and offset at bytes 20 and 24 stay zero from the initial fill.
  put(12, 28);
  put(16, static_cast<std::uint32_t>(28 + 8 * entries.size()));
  std::size_t i = 0;
  // std::map iterates in byte order of its keys, which gives the sorted tables. The empty header
  // msgid therefore always comes first.
  for (const auto& [id, text] : entries) {
    put(28 + 8 * i, static_cast<std::uint32_t>(id.size()));
    // The recorded offset is the buffer's size before appending, so it points at the text's first
    // byte; the length excludes the NUL.
    put(32 + 8 * i, static_cast<std::uint32_t>(out.size()));
    out += id + '\0';
    ++i;
  }
  i = 0;
  for (const auto& [id, text] : entries) {
    // Translation entry i sits n entries further along, in the second table, and pairs with
    // original i.
    put(28 + 8 * (entries.size() + i), static_cast<std::uint32_t>(text.size()));
    put(32 + 8 * (entries.size() + i), static_cast<std::uint32_t>(out.size()));
    out += text + '\0';
    ++i;
  }
  return out;
}

// This builds the text of the empty-msgid entry, from which a catalog's character set and plural
// rule are read.
std::string header(const std::string& plural_forms, const std::string& charset = "UTF-8") {
  return "Project-Id-Version: test\nContent-Type: text/plain; charset=" + charset + "\nPlural-Forms: " + plural_forms +
         "\n";
}

// std::string with a NUL inside, for counted texts.
std::string forms(std::initializer_list<std::string> parts) {
  // Parts are joined with NUL separators and no trailing NUL, since mo adds the closing one.
  std::string out;
  for (const auto& p : parts) {
    // Comparing addresses skips the separator before the first part only.
    if (&p != parts.begin()) out += '\0';
    out += p;
  }
  return out;
}

// For n = 22: 22%10 is 2 and 22%100 is at least 20, so form 1, "pliki". For n = 112: 112%100 is
// 12, so form 2, "plików".
const std::map<std::string, std::string> kPolish = {
    {"", header("nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);")},
    {"Retry", "Ponów"},
    {"Back to %s", "Wróć do %s"},
    {forms({"%s file", "%s files"}), forms({"%s plik", "%s pliki", "%s plików"})},
};

TEST(MessageCatalog, ReadsBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string bytes = mo(kPolish, big);
    auto catalog = i18n::MessageCatalog::parse(bytes);
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ(catalog->find("Retry"), "Ponów");
    EXPECT_EQ(catalog->find("Back to %s"), "Wróć do %s");
    EXPECT_EQ(catalog->find("Not in the catalog"), std::nullopt);
    EXPECT_EQ(catalog->find(""), std::nullopt);  // the header is no text
    // A counted text is found by its singular; plain lookup gives its first form, as gettext does.
    EXPECT_EQ(catalog->find("%s file"), "%s plik");
    EXPECT_EQ(catalog->find_plural("%s file", 1), "%s plik");
    EXPECT_EQ(catalog->find_plural("%s file", 3), "%s pliki");
    EXPECT_EQ(catalog->find_plural("%s file", 5), "%s plików");
    EXPECT_EQ(catalog->find_plural("%s file", 22), "%s pliki");
    EXPECT_EQ(catalog->find_plural("%s file", 112), "%s plików");
    // Counted texts are keyed only by their singular, so the plural source text finds nothing.
    EXPECT_EQ(catalog->find_plural("%s files", 2), std::nullopt);
    // msgids lists the singulars in table order and leaves out the header.
    EXPECT_EQ(catalog->msgids(), (std::vector<std::string_view>{"%s file", "Back to %s", "Retry"}));
    // Every text is a C string in the catalog's bytes.
    const auto retry = catalog->find("Retry");
    // The views point into `bytes`, which must outlive any text taken from the catalog.
    EXPECT_EQ(retry->data()[retry->size()], '\0');
  }
}

TEST(MessageCatalog, DamagedCatalogsAreRefusedWithoutReadingOutsideThem) {
  const std::string good = mo(kPolish);
  ASSERT_TRUE(i18n::MessageCatalog::parse(good));
  // set32 works on a copy and writes little-endian, matching `good`, whose bytes are left
  // untouched.
  const auto set32 = [](std::string bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    return bytes;
  };
  const std::size_t count = kPolish.size();
  // Entry i of a table has its length at +8i and its offset at +8i+4. In sorted order entry 1 is
  // "%s file", so first_translation + 8 is the length of its translation.
  const std::size_t first_text = 28;  // the header's (length, offset) in the originals' table
  const std::size_t first_translation = 28 + 8 * count;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than the header", good.substr(0, 27)},
      {"another file's magic number", set32(good, 0, 0x04034b50)},
      {"an unknown major revision", set32(good, 4, 0x00020000)},
      {"more texts than the tables hold", set32(good, 8, 0x10000000)},
      {"a count that wraps the table's size", set32(good, 8, 0xffffffff)},
      {"the originals' table past the end", set32(good, 12, static_cast<std::uint32_t>(good.size() - 8))},
      {"the translations' table past the end", set32(good, 16, 0xfffffff0)},
      {"a text's offset past the end", set32(good, first_text + 4, static_cast<std::uint32_t>(good.size()))},
      {"a text's length past the end", set32(good, first_translation + 8, 0xffffffff)},
      {"offset plus length wrapping", set32(set32(good, first_text + 12, 0xfffffff0), first_text + 8, 0x20)},
      {"a text without its closing NUL", set32(good, first_translation + 8, 1)},
      {"texts in another character set", mo({{"", header("nplurals=1; plural=0;", "GBK")}, {"Retry", "\xd6\xd8"}})},
      {"a template's unset character set", mo({{"", header("nplurals=1; plural=0;", "CHARSET")}})},
  };
  // EXPECT is used rather than ASSERT so every case runs, and each refusal must explain itself
  // with a non-empty message.
  for (const auto& c : cases) {
    auto catalog = i18n::MessageCatalog::parse(c.bytes);
    EXPECT_FALSE(catalog) << c.what;
    if (!catalog) {
      EXPECT_FALSE(catalog.error().message.empty()) << c.what;
    }
  }
  // Cut anywhere, the last text loses its closing NUL at least.
  for (std::size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(i18n::MessageCatalog::parse(std::string_view(good).substr(0, size))) << "cut at " << size;
}

TEST(MessageCatalog, EmptyTranslationsAndOddRulesKeepTheSourceTexts) {
  // An empty translation is none; a rule that cannot be read is English's; a form the translation
  // lacks, or a division by zero, is no form.
  const std::string bytes = mo({{"", header("nplurals=2; plural=n !=;")},
                                {"Empty", ""},
                                {forms({"%s byte", "%s bytes"}), forms({"%s Byte", "%s Bytes"})}});
  // The rule "n !=" cannot be read, so the English rule n != 1 applies and n = 0 picks form 1, "%s
  // Bytes".
  auto catalog = i18n::MessageCatalog::parse(bytes);
  ASSERT_TRUE(catalog) << catalog.error().message;
  EXPECT_EQ(catalog->find("Empty"), std::nullopt);
  EXPECT_EQ(catalog->find_plural("%s byte", 1), "%s Byte");
  EXPECT_EQ(catalog->find_plural("%s byte", 0), "%s Bytes");

  // With the rule plural=n, n = 1 picks form 1, "y". n = 2 asks for a third form the translation
  // lacks, and n = 3 reaches past nplurals.
  const std::string short_forms = mo({{"", header("nplurals=3; plural=n;")}, {forms({"a", "b"}), forms({"x", "y"})}});
  auto few = i18n::MessageCatalog::parse(short_forms);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->find_plural("a", 1), "y");
  EXPECT_EQ(few->find_plural("a", 2), std::nullopt);  // the rule's third form is missing
  EXPECT_EQ(few->find_plural("a", 3), std::nullopt);  // beyond nplurals

  // For n = 1 the divisor n - 1 is zero, so there is no form. For n = 2, 2/1 = 2 > 1 gives form 1,
  // "y".
  const std::string zero =
      mo({{"", header("nplurals=2; plural=n / (n - 1) > 1;")}, {forms({"a", "b"}), forms({"x", "y"})}});
  auto divides = i18n::MessageCatalog::parse(zero);
  ASSERT_TRUE(divides);
  EXPECT_EQ(divides->find_plural("a", 1), std::nullopt);
  EXPECT_EQ(divides->find_plural("a", 2), "y");
}

// Each rule must parse with the stated number of forms and agree with its C++ lambda for every n
// from 0 to 999.
TEST(PluralRule, LanguagesRulesAgreeWithTheirMeaning) {
  using Rule = std::function<unsigned long(unsigned long)>;
  const struct {
    const char* field;
    unsigned long forms;
    Rule expected;
  } cases[] = {
      {"nplurals=1; plural=0;", 1, [](unsigned long) { return 0ul; }},
      {"nplurals=2; plural=n != 1;", 2, [](unsigned long n) { return n != 1 ? 1ul : 0ul; }},
      {" nplurals = 2 ; plural = (n > 1) ; ", 2, [](unsigned long n) { return n > 1 ? 1ul : 0ul; }},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 3,
       [](unsigned long n) {
         return n % 10 == 1 && n % 100 != 11                                    ? 0ul
                : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20) ? 1ul
                                                                                : 2ul;
       }},
      {"nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;", 3,
       [](unsigned long n) { return n == 1             ? 0ul
                                    : n >= 2 && n <= 4 ? 1ul
                                                       : 2ul; }},
      {"nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;", 6,
       [](unsigned long n) {
         return n == 0                          ? 0ul
                : n == 1                        ? 1ul
                : n == 2                        ? 2ul
                : n % 100 >= 3 && n % 100 <= 10 ? 3ul
                : n % 100 >= 11                 ? 4ul
                                                : 5ul;
       }},
      {"nplurals=4; plural=(n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3);", 4,
       [](unsigned long n) {
         return n % 100 == 1 ? 0ul : n % 100 == 2 ? 1ul : n % 100 == 3 || n % 100 == 4 ? 2ul : 3ul;
       }},
      // Arithmetic, precedence and "!" as C has them.
      {"nplurals=3; plural=!(n - 1) + 2 * !!(n / 10) - (n * 0);", 3,
       [](unsigned long n) { return static_cast<unsigned long>(!(n - 1) + 2 * !!(n / 10)); }},
      {"nplurals=2; plural=n <= 3 == 1;", 2, [](unsigned long n) { return (n <= 3) == 1 ? 1ul : 0ul; }},
      {"nplurals=2; plural=n >= 9 || n >= 5 && n < 8;", 2,
       [](unsigned long n) { return n >= 9 || (n >= 5 && n < 8) ? 1ul : 0ul; }},
  };
  for (const auto& c : cases) {
    const auto rule = i18n::PluralRule::parse(c.field);
    ASSERT_TRUE(rule) << c.field;
    EXPECT_EQ(rule->forms(), c.forms) << c.field;
    for (unsigned long n = 0; n < 1000; ++n) {
      const auto form = rule->form(n);
      // ASSERT_EQ ends the whole test at the first wrong n, instead of printing up to a thousand
      // failures.
      ASSERT_EQ(form, c.expected(n)) << c.field << " for n = " << n;
    }
  }
}

TEST(PluralRule, MalformedRulesAreRefused) {
  // 10000 parentheses, 10000 '!' and a flat sum of 5001 terms are all refused, so both nesting and
  // rule length are bounded.
  const std::string deep = "nplurals=2; plural=" + std::string(10000, '(') + "n" + std::string(10000, ')') + ";";
  std::string long_sum = "nplurals=2; plural=n";
  for (int i = 0; i < 5000; ++i) long_sum += "+n";
  const std::string too_deep_not = "nplurals=2; plural=" + std::string(10000, '!') + "n;";
  // The refused fields lack a part, allow zero forms, use an operator or variable C rules do not
  // have, leave a ternary or parenthesis unclosed, overflow a literal, repeat a key, miss a ';' or
  // add an unknown key.
  for (const std::string& field : {std::string(""),
                                   std::string("nplurals=2;"),
                                   std::string("plural=n != 1;"),
                                   std::string("nplurals=0; plural=0;"),
                                   std::string("nplurals=x; plural=0;"),
                                   std::string("nplurals=2; plural=;"),
                                   std::string("nplurals=2; plural=n !=;"),
                                   std::string("nplurals=2; plural=n = 1;"),
                                   std::string("nplurals=2; plural=n | 1;"),
                                   std::string("nplurals=2; plural=n ? 1;"),
                                   std::string("nplurals=2; plural=(n;"),
                                   std::string("nplurals=2; plural=n);"),
                                   std::string("nplurals=2; plural=-n;"),
                                   std::string("nplurals=2; plural=m;"),
                                   std::string("nplurals=2; plural=n n;"),
                                   std::string("nplurals=2; plural=99999999999999999999999;"),
                                   std::string("nplurals=2; nplurals=3; plural=n;"),
                                   std::string("nplurals=2 plural=n;"),
                                   std::string("nplurals=2; plural=n; colour=red;"),
                                   deep,
                                   long_sum,
                                   too_deep_not})
    EXPECT_FALSE(i18n::PluralRule::parse(field)) << field.substr(0, 80);
  // Nesting a real rule would never reach is still read.
  EXPECT_TRUE(i18n::PluralRule::parse("nplurals=2; plural=((((((((n))))))));"));
}

TEST(Translate, UsesTheCatalogInUseAndFallsBackToTheSource) {
  // The bytes are static because the catalog in use hands out pointers into them, and those must
  // stay valid after the test.
  static const std::string bytes = mo(kPolish);
  ASSERT_TRUE(i18n::use_catalog(bytes));
  EXPECT_STREQ(i18n::translate("Retry"), "Ponów");
  EXPECT_STREQ(i18n::translate("Unknown"), "Unknown");
  EXPECT_STREQ(i18n::translate_plural("%s file", "%s files", 4), "%s pliki");
  // With no entry in the catalog, the English rule applies: 4 takes the plural source and 1 the
  // singular.
  EXPECT_STREQ(i18n::translate_plural("%s dir", "%s dirs", 4), "%s dirs");
  EXPECT_STREQ(i18n::translate_plural("%s dir", "%s dirs", 1), "%s dir");

  // A damaged catalog is refused and leaves the English texts.
  static const std::string cut = bytes.substr(0, bytes.size() - 1);
  // A refused catalog also removes the one in use, so the English texts come back rather than the
  // Polish ones.
  EXPECT_FALSE(i18n::use_catalog(cut));
  EXPECT_STREQ(i18n::translate("Retry"), "Retry");
  EXPECT_STREQ(i18n::translate_plural("%s file", "%s files", 1), "%s file");
  EXPECT_STREQ(i18n::translate_plural("%s file", "%s files", 0), "%s files");

  ASSERT_TRUE(i18n::use_catalog(bytes));
  // Clearing the catalog leaves English in use for any later test in the process.
  i18n::use_no_catalog();
  EXPECT_STREQ(i18n::translate("Retry"), "Retry");
}

// catalog_for returns the name of the catalog to load. An empty string means the English source
// texts serve the tag, and nullopt means nothing does. Matching ignores case and treats '-' and
// '_' alike, and a script subtag decides ahead of the region. A language-only catalog serves any
// region, as de does for de-AT, but a region-specific one serves only its own region, so pt_BR
// does not serve pt-PT. Malformed tags match nothing.
TEST(UiLanguage, CatalogForTheUsersLanguage) {
  const std::vector<std::string> chinese = {"zh_CN", "zh_TW"};
  const std::vector<std::string> more = {"de", "pt_BR", "zh_CN", "zh_TW"};
  const std::vector<std::string> simplified = {"zh_CN"};
  const struct {
    const char* tag;
    const std::vector<std::string>& catalogs;
    std::optional<std::string> expected;
  } cases[] = {
      {"zh-CN", chinese, "zh_CN"},
      {"zh-SG", chinese, "zh_CN"},
      {"zh-Hans", chinese, "zh_CN"},
      {"zh-Hans-HK", chinese, "zh_CN"},  // the script decides
      {"zh", chinese, "zh_CN"},
      {"zh-TW", chinese, "zh_TW"},
      {"zh-HK", chinese, "zh_TW"},
      {"zh-MO", chinese, "zh_TW"},
      {"zh-Hant", chinese, "zh_TW"},
      {"zh-Hant-CN", chinese, "zh_TW"},
      {"ZH_tw", chinese, "zh_TW"},
      {"en-US", chinese, ""},
      {"en", chinese, ""},
      {"en-GB", chinese, ""},
      {"de-DE", chinese, std::nullopt},
      {"ja-JP", chinese, std::nullopt},
      {"de-AT", more, "de"},
      {"de", more, "de"},
      {"pt-BR", more, "pt_BR"},
      {"pt-PT", more, std::nullopt},
      {"zh-HK", simplified, std::nullopt},  // no Traditional catalog: not Simplified instead
      {"", chinese, std::nullopt},
      {"zh--CN", chinese, std::nullopt},
      {"zh-CN.UTF-8", chinese, std::nullopt},
      {"-CN", chinese, std::nullopt},
      {"z", chinese, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::catalog_for(c.tag, c.catalogs), c.expected) << c.tag;
}

// choose_ui_language walks the preferred list and stops at the first tag that catalog_for serves,
// an English "" included. If none is served, it returns the first preferred tag with no catalog,
// and an empty list gives two empty strings.
TEST(UiLanguage, TheFirstLanguageServedDecidesForTheTextsAndTheEngine) {
  const std::vector<std::string> catalogs = {"zh_CN", "zh_TW"};
  const struct {
    std::vector<std::string> preferred;
    const char* tag;
    const char* catalog;
  } cases[] = {
      {{"zh-CN", "en-US"}, "zh-CN", "zh_CN"},
      {{"zh-HK", "zh-CN"}, "zh-HK", "zh_TW"},
      {{"en-US", "zh-CN"}, "en-US", ""},
      {{"de-DE", "zh-TW", "en-US"}, "zh-TW", "zh_TW"},
      {{"de-DE", "fr-FR"}, "de-DE", ""},  // nothing served: the engine keeps the user's first language
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    const auto chosen = i18n::choose_ui_language(c.preferred, catalogs);
    EXPECT_EQ(chosen.tag, c.tag) << c.preferred.size();
    EXPECT_EQ(chosen.catalog, c.catalog) << c.tag;
  }
}

}  // namespace
