/*
 * Reads gettext binary catalogs from a byte buffer and answers lookups of plain and counted texts.
 * PluralRule::parse splits the header's Plural-Forms field and hands the expression to Parser,
 * which appends Nodes to a flat vector and links them by index; evaluate walks that tree from
 * root_. MessageCatalog::parse checks the header and tables through Bytes, gathers entries as
 * views into the input and sorts them by msgid for binary search. It takes the charset and plural
 * rule from the entry whose original is empty. use_catalog publishes a parsed catalog through an
 * atomic pointer that translate and translate_plural read, and keeps every published catalog
 * alive.
 */
#include "message_catalog.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace deskview::i18n {

// --- the plural rule ---------------------------------------------------------------------------

namespace {
// Bounds that no language's rule comes near (the longest in use has a few dozen parts and nests
// four deep); they keep a malformed rule from exhausting the stack.
constexpr std::size_t kMaxNodes = 256;
// Depth grows only at a nested choice, a parenthesis or a "!"; the binary levels recurse by level,
// at most six deep, and add none.
constexpr int kMaxDepth = 32;
// nplurals must lie in 1..kMaxForms; parse reads at most four digits, so the count is at most 9999
// before this check.
constexpr unsigned long kMaxForms = 1000;

// Strips only space, tab, CR and LF from both ends; the result views the same storage.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only case folding; strings of different lengths never match.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}
}  // namespace

// Recursive descent: choice, then the six binary levels, then unary. Each node is added after its
// operands, so operands always have smaller indices than the node that uses them.
class PluralRule::Parser {
 public:
  Parser(std::string_view text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

  // The whole text is one expression.
  std::optional<std::uint32_t> parse() {
    // The whole text must be used up: "n != 1 x" stops before "x" and fails.
    auto root = choice(0);
    skip_blanks();
    if (!root || at_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  using Op = Node::Op;

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  // Skips blanks first; on a mismatch it consumes nothing but those blanks.
  bool take(std::string_view token) {
    skip_blanks();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }
  // Fails once kMaxNodes nodes exist; otherwise returns the new node's index.
  std::optional<std::uint32_t> add(Node node) {
    if (nodes_.size() >= kMaxNodes) return std::nullopt;
    nodes_.push_back(node);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  // condition ? a : b, the lowest precedence, grouping to the right.
  std::optional<std::uint32_t> choice(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    auto condition = binary(0, depth);
    // Without a "?" the condition is the whole expression, or nothing if it failed.
    if (!condition || !take("?")) return condition;
    auto yes = choice(depth + 1);
    if (!yes || !take(":")) return std::nullopt;
    auto no = choice(depth + 1);
    if (!no) return std::nullopt;
    // Choice keeps its condition in a, the yes branch in b and the no branch in c.
    return add({Op::Choice, 0, *condition, *yes, *no});
  }

  // The binary operators by level, from the loosest; each level groups to the left.
  std::optional<std::uint32_t> binary(int level, int depth) {
    // Each row is padded to four pairs with empty tokens.
    static constexpr std::pair<std::string_view, Op> kLevels[][4] = {
        {{"||", Op::Or}},
        {{"&&", Op::And}},
        {{"==", Op::Eq}, {"!=", Op::NotEq}},
        // "<=" before "<": the longer token first.
        {{"<=", Op::LessEq}, {">=", Op::GreaterEq}, {"<", Op::Less}, {">", Op::Greater}},
        {{"+", Op::Add}, {"-", Op::Sub}},
        {{"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}},
    };
    constexpr int kLevelCount = static_cast<int>(std::size(kLevels));
    if (level == kLevelCount) return unary(depth);
    auto left = binary(level + 1, depth);
    while (left) {
      std::optional<Op> op;
      for (const auto& [token, kind] : kLevels[level]) {
        // An empty token marks the end of the row's real operators.
        if (token.empty()) break;
        // "!=" is no "!" and "||" no "|"; a lone "=" or "|" is an error further down.
        if (take(token)) {
          op = kind;
          break;
        }
      }
      if (!op) break;
      auto right = binary(level + 1, depth);
      if (!right) return std::nullopt;
      // A binary node keeps its left operand in a and its right in b; c is unused.
      left = add({*op, 0, *left, *right, 0});
    }
    return left;
  }

  std::optional<std::uint32_t> unary(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_blanks();
    // A "!" followed by "=" is not taken as Not; with nothing else matching below, "!=" in operand
    // position fails.
    if (at_ < text_.size() && text_[at_] == '!' && text_.substr(at_, 2) != "!=") {
      ++at_;
      auto operand = unary(depth + 1);
      if (!operand) return std::nullopt;
      return add({Op::Not, 0, *operand, 0, 0});
    }
    if (take("(")) {
      auto inner = choice(depth + 1);
      if (!inner || !take(")")) return std::nullopt;
      return inner;
    }
    if (take("n")) return add({Op::N, 0, 0, 0, 0});
    // Decimal only. The test keeps value * 10 + digit within uint64, so a longer literal fails
    // instead of wrapping.
    if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      std::uint64_t value = 0;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        const unsigned digit = static_cast<unsigned>(text_[at_] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++at_;
      }
      return add({Op::Number, value, 0, 0, 0});
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<Node>& nodes_;
};

// Each ";"-separated part must be name=value. Empty parts, such as the one after a trailing ";",
// are skipped. An unknown name, or a second nplurals or plural, rejects the whole field.
std::optional<PluralRule> PluralRule::parse(std::string_view field) {
  std::optional<unsigned long> forms;
  std::optional<std::string_view> expression;
  // "nplurals=2; plural=n != 1;": assignments separated by ";". The expression holds none.
  while (!field.empty()) {
    const std::size_t end = field.find(';');
    const std::string_view part = trim(field.substr(0, end));
    // Without another ";" this part is the last, and the loop ends.
    field = end == std::string_view::npos ? std::string_view() : field.substr(end + 1);
    if (part.empty()) continue;
    // The split is at the first "=", so "plural=n==1" gives the name "plural" and the value
    // "n==1".
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(part.substr(0, equals));
    const std::string_view value = trim(part.substr(equals + 1));
    if (name == "nplurals") {
      if (value.empty() || value.size() > 4 || forms) return std::nullopt;
      unsigned long count = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<unsigned long>(c - '0');
      }
      if (count == 0 || count > kMaxForms) return std::nullopt;
      forms = count;
    } else if (name == "plural") {
      if (expression) return std::nullopt;
      expression = value;
    } else {
      return std::nullopt;
    }
  }
  if (!forms || !expression) return std::nullopt;
  PluralRule rule;
  rule.forms_ = *forms;
  // The parser appends straight into the new rule's nodes_.
  auto root = Parser(*expression, rule.nodes_).parse();
  if (!root) return std::nullopt;
  rule.root_ = *root;
  return rule;
}

// Node 0 is n, node 1 is the literal 1 and node 2 compares them. n=1 gives form 0 and n=5 gives
// form 1.
PluralRule PluralRule::english() {
  // nplurals=2; plural=n != 1;
  PluralRule rule;
  rule.forms_ = 2;
  rule.nodes_ = {{Node::Op::N, 0, 0, 0, 0}, {Node::Op::Number, 1, 0, 0, 0}, {Node::Op::NotEq, 0, 0, 1, 0}};
  rule.root_ = 2;
  return rule;
}

// Arithmetic is unsigned 64-bit, so "1 - 2" wraps to 2^64-1. Nothing comes back only from a
// division or remainder by zero or an unknown op.
std::optional<std::uint64_t> PluralRule::evaluate(std::uint32_t index, std::uint64_t n) const {
  const Node& node = nodes_[index];
  using Op = Node::Op;
  switch (node.op) {
    case Op::Number: return node.value;
    case Op::N: return n;
    case Op::Not: {
      auto a = evaluate(node.a, n);
      if (!a) return std::nullopt;
      // Comparisons and logic yield 0 or 1.
      return *a == 0;
    }
    case Op::And:
    case Op::Or: {
      auto a = evaluate(node.a, n);
      if (!a) return std::nullopt;
      // Short-circuit: a nonzero left side of "||" gives 1 and a zero left side of "&&" gives 0,
      // without evaluating b. So "n != 0 && 10 / n > 1" at n=0 is 0 and never divides.
      if ((*a != 0) == (node.op == Op::Or)) return node.op == Op::Or;
      auto b = evaluate(node.b, n);
      if (!b) return std::nullopt;
      return *b != 0;
    }
    case Op::Choice: {
      auto condition = evaluate(node.a, n);
      if (!condition) return std::nullopt;
      // Only the chosen branch is evaluated, so a division by zero in the other branch has no
      // effect.
      return evaluate(*condition ? node.b : node.c, n);
    }
    default: break;
  }
  auto a = evaluate(node.a, n);
  // The remaining ops take two operands; b is evaluated only when a succeeded.
  auto b = a ? evaluate(node.b, n) : std::nullopt;
  if (!b) return std::nullopt;
  switch (node.op) {
    case Op::Mul: return *a * *b;
    // A zero divisor gives nothing instead of dividing.
    case Op::Div: return *b ? std::optional<std::uint64_t>(*a / *b) : std::nullopt;
    case Op::Mod: return *b ? std::optional<std::uint64_t>(*a % *b) : std::nullopt;
    case Op::Add: return *a + *b;
    case Op::Sub: return *a - *b;
    case Op::Less: return *a < *b;
    case Op::Greater: return *a > *b;
    case Op::LessEq: return *a <= *b;
    case Op::GreaterEq: return *a >= *b;
    case Op::Eq: return *a == *b;
    case Op::NotEq: return *a != *b;
    default: return std::nullopt;
  }
}

std::optional<unsigned long> PluralRule::form(unsigned long n) const {
  // nodes_ is empty only in a rule made by neither parse nor english.
  if (nodes_.empty()) return std::nullopt;
  const auto value = evaluate(root_, n);
  // A value beyond the declared forms gives nothing: with nplurals=2 and plural=n, n=5 gives 5,
  // which is refused.
  if (!value || *value >= forms_) return std::nullopt;
  return static_cast<unsigned long>(*value);
}

// --- the catalog -------------------------------------------------------------------------------

namespace {

// The first word must equal this in one of the two byte orders.
constexpr std::uint32_t kMagic = 0x950412de;
// Seven 32-bit words; only the first five are read.
constexpr std::size_t kHeaderSize = 28;  // magic, revision, count, two table offsets, hash table size and offset

// Bounds-checked reads over the catalog bytes. The byte order is set once from the magic number
// and applies to every later read.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  void set_big_endian(bool big) { big_ = big; }

  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    // The first test keeps size() - at from wrapping. Fewer than four remaining bytes give
    // nothing.
    if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // The value is built most significant byte first, so little-endian reads bytes 3 down to 0.
      const auto byte = static_cast<std::uint8_t>(bytes_[static_cast<std::size_t>(at) + (big_ ? i : 3 - i)]);
      v = (v << 8) | byte;
    }
    return v;
  }

  // The text a table entry (length, offset) describes, which must end with a NUL byte.
  std::optional<std::string_view> text(std::uint64_t entry) const {
    const auto length = u32(entry);
    const auto offset = u32(entry + 4);
    if (!length || !offset) return std::nullopt;
    // The sum is taken in 64 bits so offset + length cannot wrap. Length 5 at offset 100 needs
    // bytes_[105] to be NUL, so at least 106 bytes.
    const std::uint64_t end = std::uint64_t{*offset} + *length;
    if (end >= bytes_.size() || bytes_[static_cast<std::size_t>(end)] != '\0') return std::nullopt;
    return bytes_.substr(*offset, *length);
  }

 private:
  std::string_view bytes_;
  bool big_ = false;
};

// The value of the header's field `name` ("Content-Type"), from its lines "Name: value".
std::optional<std::string_view> header_field(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equal_ignoring_case(trim(line.substr(0, colon)), name))
      return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace

Result<MessageCatalog> MessageCatalog::parse(std::string_view bytes) {
  Bytes in(bytes);
  // From here all 28 header bytes exist, so the header reads below cannot fail and are
  // dereferenced directly.
  if (bytes.size() < kHeaderSize) return Error{"the catalog is cut short: " + std::to_string(bytes.size()) + " bytes"};
  // Little-endian is tried first, then big-endian.
  if (in.u32(0) != kMagic) {
    in.set_big_endian(true);
    if (in.u32(0) != kMagic) return Error{"not a message catalog: its first bytes are no catalog's"};
  }
  // Major revisions 0 and 1; a minor revision adds tables this reader does not need.
  if (*in.u32(4) >> 16 > 1) return Error{"a catalog format revision this reader does not know"};
  const std::uint64_t count = *in.u32(8);
  const std::uint64_t originals = *in.u32(12);
  const std::uint64_t translations = *in.u32(16);
  // Each table of count 8-byte entries must fit. Dividing the remaining space, instead of
  // multiplying count by 8, cannot overflow: a 100-byte file with a table at 28 has room for
  // (100-28)/8 = 9 entries.
  if (originals > bytes.size() || (bytes.size() - originals) / 8 < count || translations > bytes.size() ||
      (bytes.size() - translations) / 8 < count)
    return Error{"the catalog's tables of " + std::to_string(count) + " texts reach past its end"};

  MessageCatalog catalog;
  // The check above bounds count by the size divided by 8.
  catalog.entries_.reserve(static_cast<std::size_t>(count));
  std::optional<std::string_view> header;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto original = in.text(originals + 8 * i);
    const auto translation = in.text(translations + 8 * i);
    if (!original || !translation)
      return Error{"text " + std::to_string(i) + " of the catalog lies outside it or lacks its closing NUL byte"};
    // An empty original is the header; only the first such entry is kept.
    if (original->empty()) {
      if (!header) header = *translation;
      continue;
    }
    // An empty translation is none: the source text stays. A text that is empty up to its first
    // NUL byte is nothing to look up.
    const std::string_view msgid = original->substr(0, original->find('\0'));
    if (translation->empty() || msgid.empty()) continue;
    catalog.entries_.push_back({msgid, *translation});
  }
  // A stable sort keeps file order among equal msgids, so lookup's lower_bound finds the first of
  // them.
  std::stable_sort(catalog.entries_.begin(), catalog.entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.msgid < b.msgid; });

  if (header) {
    if (auto type = header_field(*header, "Content-Type")) {
      // The search for "charset=" is case-sensitive, and the name ends at ";", space or tab.
      // "text/plain; charset=UTF-8" gives "UTF-8". Without a Content-Type or a charset the catalog
      // is accepted.
      const std::size_t at = type->find("charset=");
      if (at != std::string_view::npos) {
        const std::string_view rest = type->substr(at + 8);
        const std::string_view charset = trim(rest.substr(0, rest.find_first_of("; \t")));
        if (!equal_ignoring_case(charset, "UTF-8") && !equal_ignoring_case(charset, "ASCII"))
          return Error{"the catalog's texts are in " + std::string(charset) + ", not UTF-8"};
      }
    }
    // Without a readable rule, gettext's default: English's.
    if (auto field = header_field(*header, "Plural-Forms"))
      if (auto rule = PluralRule::parse(*field)) catalog.plural_ = std::move(*rule);
  }
  return catalog;
}

// Binary search over the sorted entries. An empty msgid is never stored, so it finds nothing.
const MessageCatalog::Entry* MessageCatalog::lookup(std::string_view msgid) const {
  if (msgid.empty()) return nullptr;
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), msgid,
                                   [](const Entry& e, std::string_view id) { return e.msgid < id; });
  return it != entries_.end() && it->msgid == msgid ? &*it : nullptr;
}

std::optional<std::string_view> MessageCatalog::find(std::string_view msgid) const {
  const Entry* entry = lookup(msgid);
  if (!entry) return std::nullopt;
  // A counted text's first form, as gettext gives it.
  return entry->translation.substr(0, entry->translation.find('\0'));
}

// Skips *form NUL-separated forms: in "a\0bb", form 1 removes "a" and its NUL and gives "bb". A
// form past the last one, or an empty one, gives nothing.
std::optional<std::string_view> MessageCatalog::find_plural(std::string_view singular, unsigned long n) const {
  const Entry* entry = lookup(singular);
  if (!entry) return std::nullopt;
  const auto form = plural_.form(n);
  if (!form) return std::nullopt;
  std::string_view forms = entry->translation;
  for (unsigned long i = 0; i < *form; ++i) {
    const std::size_t end = forms.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    forms.remove_prefix(end + 1);
  }
  // The form ends at a separator NUL or at the NUL that Bytes::text checked after the entry.
  const std::string_view text = forms.substr(0, forms.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

// Sorted by msgid; a msgid repeated in the file appears more than once.
std::vector<std::string_view> MessageCatalog::msgids() const {
  std::vector<std::string_view> ids;
  ids.reserve(entries_.size());
  for (const Entry& e : entries_) ids.push_back(e.msgid);
  return ids;
}

// --- the catalog in use ------------------------------------------------------------------------

namespace {

// The release stores in use_catalog and use_no_catalog pair with the acquire loads in translate
// and translate_plural, so a reader sees a fully built catalog.
std::atomic<const MessageCatalog*> active_catalog{nullptr};

// Every catalog ever used stays: a text taken from it may still be shown.
std::mutex kept_mutex;
std::vector<std::unique_ptr<const MessageCatalog>>& kept_catalogs() {
  static std::vector<std::unique_ptr<const MessageCatalog>> kept;
  return kept;
}

}  // namespace

// A failed read switches to English, not back to the previous catalog. Catalogs are never freed,
// so texts handed out before stay valid, and each call keeps another one.
Result<void> use_catalog(std::string_view bytes) {
  auto catalog = MessageCatalog::parse(bytes);
  if (!catalog) {
    use_no_catalog();
    return catalog.error();
  }
  std::lock_guard lock(kept_mutex);
  kept_catalogs().push_back(std::make_unique<const MessageCatalog>(std::move(*catalog)));
  // The vector owns the catalog through unique_ptr; growing the vector moves only the pointers, so
  // this address stays valid.
  active_catalog.store(kept_catalogs().back().get(), std::memory_order_release);
  return {};
}

void use_no_catalog() { active_catalog.store(nullptr, std::memory_order_release); }

const char* translate(const char* text) {
  const MessageCatalog* catalog = active_catalog.load(std::memory_order_acquire);
  if (!catalog || !text) return text;
  const auto found = catalog->find(text);
  // data() points into the catalog bytes, and a NUL follows the text there.
  return found ? found->data() : text;
}

const char* translate_plural(const char* one, const char* many, unsigned long n) {
  const MessageCatalog* catalog = active_catalog.load(std::memory_order_acquire);
  if (catalog && one) {
    if (const auto found = catalog->find_plural(one, n)) return found->data();
  }
  // English's choice: one only when n is exactly 1.
  return n == 1 ? one : many;
}

}  // namespace deskview::i18n
