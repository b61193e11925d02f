// Fuzz target: the message catalog reader of the Windows build and the plural rules it evaluates.
// Whatever the bytes, reading them gives a catalog or an error; every text a catalog gives lies
// inside the bytes, ends with a NUL byte there, and every form a rule gives is one it has.
//
// Input: one byte that chooses what the rest is: even, a catalog (.mo); odd, the value of a
// "Plural-Forms" field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message_catalog.hpp"

namespace {

constexpr unsigned long kCounts[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 21, 22, 100, 101, 111, 1000, 1000000, 4294967295ul};

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void check_text(std::string_view bytes, std::string_view text) {
  if (text.data() < bytes.data() || text.data() + text.size() >= bytes.data() + bytes.size())
    fail("a text lies outside the catalog's bytes");
  if (text.data()[text.size()] != '\0') fail("a text is not followed by a NUL byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace i18n = deskview::i18n;
  if (data[0] % 2 == 1) {
    const auto rule = i18n::PluralRule::parse(input);
    if (!rule) return 0;
    if (rule->forms() == 0) fail("a rule without forms");
    for (unsigned long n : kCounts) {
      const auto form = rule->form(n);
      if (form && *form >= rule->forms()) fail("a rule gives a form beyond its count");
    }
    return 0;
  }
  const auto catalog = i18n::MessageCatalog::parse(input);
  if (!catalog) {
    if (catalog.error().message.empty()) fail("an error without its reason");
    return 0;
  }
  for (std::string_view id : catalog->msgids()) {
    check_text(input, id);
    const std::string msgid(id);
    const auto text = catalog->find(msgid);
    if (!text) fail("a listed text is not found");
    check_text(input, *text);
    for (unsigned long n : kCounts)
      if (const auto form = catalog->find_plural(msgid, n)) check_text(input, *form);
  }
  return 0;
}
