// JSON parsing and writing on nlohmann/json. The library's SAX parser builds json::Value
// directly; the writer walks json::Value and has the library write each string and number.
#include "deskview/json.hpp"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace deskview::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Value* found = nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) found = &v;
  }
  return found;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::Number: return a.as_number() == b.as_number();
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Array: return a.as_array() == b.as_array();
    case Value::Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

namespace {

using Library = nlohmann::json;

Error parse_failure(std::size_t offset, std::string_view what) {
  return Error{"invalid JSON at offset " + std::to_string(offset) + ": " + std::string(what)};
}

// Walks the text for the library's parser and leaves in *read where it has got to, so that a
// refusal of our own (too deep a nesting) can name its offset.
class ReadingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ReadingIterator(const char* at, const char** read) : at_(at), read_(read) {}
  reference operator*() const { return *at_; }
  ReadingIterator& operator++() {
    *read_ = ++at_;
    return *this;
  }
  ReadingIterator operator++(int) {
    ReadingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const ReadingIterator& a, const ReadingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char** read_;
};

// The library's SAX events, turned into one json::Value.
class ValueBuilder {
 public:
  ValueBuilder(const char* begin, ParseLimits limits) : begin_(begin), read_(begin), limits_(limits) {}

  const char** read() { return &read_; }
  Value take() { return std::move(root_); }
  const std::optional<Error>& error() const { return error_; }

  bool null() { return add(Value(nullptr)); }
  bool boolean(bool b) { return add(Value(b)); }
  // Negative integers arrive here (non-negative ones as unsigned), so zero is "-0".
  bool number_integer(std::int64_t n) { return add(Value(n == 0 ? -0.0 : static_cast<double>(n))); }
  bool number_unsigned(std::uint64_t n) { return add(Value(static_cast<double>(n))); }
  // The library refuses numbers out of double's range before they get here.
  bool number_float(double d, const std::string& /*text*/) { return add(Value(d)); }
  bool string(std::string& s) { return add(Value(std::move(s))); }
  bool binary(Library::binary_t& /*bytes*/) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t /*size*/) { return open(true); }
  bool key(std::string& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Value v(std::move(frames_.back().members));
    frames_.pop_back();
    return add(std::move(v));
  }
  bool start_array(std::size_t /*size*/) { return open(false); }
  bool end_array() {
    Value v(std::move(frames_.back().items));
    frames_.pop_back();
    return add(std::move(v));
  }

  bool parse_error(std::size_t position, const std::string& last_token, const Library::exception& ex) {
    // position counts the bytes read, the offending one (or the end of input) included.
    error_ = parse_failure(position == 0 ? 0 : position - 1, describe(ex, last_token));
    return false;
  }

 private:
  struct Frame {
    bool object;
    Array items;
    Object members;
    std::string key;
  };

  // The library's message without its id, line and column (the offset replaces them) and
  // without the text it had read: a message must not carry the page's data back.
  static std::string describe(const Library::exception& ex, const std::string& last_token) {
    if (ex.id == 406) return "number out of range";
    std::string what = ex.what();
    if (const auto colon = what.find(": "); what.compare(0, 1, "[") == 0 && colon != std::string::npos)
      what.erase(0, colon + 2);
    const std::string echo = "; last read: '" + last_token + "'";
    if (const auto at = what.find(echo); at != std::string::npos) what.erase(at, echo.size());
    return what;
  }

  bool open(bool object) {
    if (frames_.size() >= limits_.max_depth) {
      // The bracket has just been read.
      error_ = parse_failure(static_cast<std::size_t>(read_ - begin_) - 1, "nesting too deep");
      return false;
    }
    frames_.push_back(Frame{object, {}, {}, {}});
    return true;
  }

  bool add(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (Frame& top = frames_.back(); top.object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }

  const char* begin_;
  const char* read_;
  ParseLimits limits_;
  std::vector<Frame> frames_;
  Value root_;
  std::optional<Error> error_;
};

Result<Value> parse_text(std::string_view text, ParseLimits limits) {
  ValueBuilder builder(text.data(), limits);
  const bool ok = Library::sax_parse(ReadingIterator(text.data(), builder.read()),
                                     ReadingIterator(text.data() + text.size(), builder.read()), &builder,
                                     nlohmann::json::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
  const auto read = static_cast<std::size_t>(*builder.read() - text.data());
  // The library ends the text at a NUL byte outside strings and ignores what follows; here the
  // text ends where its bytes do.
  if (ok && read > 0 && text[read - 1] == '\0') return parse_failure(read - 1, "unexpected NUL byte");
  if (ok) return builder.take();
  if (builder.error()) return *builder.error();
  return parse_failure(read, "malformed text");
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// A page's script can hold a string with an unpaired UTF-16 surrogate, and JSON.stringify writes
// it as a \uXXXX escape, which the library refuses. Such a call is kept: the text comes back
// with each such escape replaced by \ufffd (the same length, so offsets hold), as browsers
// repair ill-formed strings; nothing when the text has none.
std::optional<std::string> repair_lone_surrogates(std::string_view text) {
  auto high = [](std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto low = [](std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::optional<std::string> repaired;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || c != '\\') continue;
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      ++i;  // a one-letter escape
      continue;
    }
    const auto unit = hex4(text, i + 2);
    if (!unit) continue;  // malformed; the parser says so
    if (high(*unit) && text.substr(i + 6, 2) == "\\u") {
      if (const auto next = hex4(text, i + 8); next && low(*next)) {
        i += 11;  // a well-formed pair
        continue;
      }
    }
    if (high(*unit) || low(*unit)) {
      if (!repaired) repaired.emplace(text);
      repaired->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return repaired;
}

// Writes a string or a number the library's way: strings with only the escapes JSON requires
// (see write_string), numbers as the shortest text that reads back as the same double.
Result<void> append_leaf(std::string& out, const Library& leaf) {
  try {
    out += leaf.dump(-1, ' ', /*ensure_ascii=*/false, Library::error_handler_t::strict);
    return {};
  } catch (const Library::type_error&) {
    return Error{"text is not valid UTF-8"};
  }
}

Result<void> append_number(std::string& out, double d) {
  if (!std::isfinite(d)) return Error{"cannot write a non-finite number as JSON"};
  if (d == 0 && std::signbit(d)) {
    out += "-0";
    return {};
  }
  // Whole numbers without a fraction part ("3", not "3.0"): ids and counts read naturally in
  // messages, and the page reads the same number.
  if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
    return append_leaf(out, Library(static_cast<std::int64_t>(d)));
  return append_leaf(out, Library(d));
}

Result<void> write_to(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return {};
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return {};
    case Value::Kind::Number: return append_number(out, v.as_number());
    case Value::Kind::String: return append_leaf(out, Library(v.as_string()));
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        if (auto r = write_to(out, item); !r) return r;
      }
      out += ']';
      return {};
    }
    case Value::Kind::Object: {
      // Walked here rather than handed to the library as one of its objects: those keep one
      // member per name, in name order or (the ordered kind) in time quadratic in the size.
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        if (auto r = append_leaf(out, Library(k)); !r) return r;
        out += ':';
        if (auto r = write_to(out, item); !r) return r;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

Result<Value> parse(std::string_view text, ParseLimits limits) {
  // The library would skip a leading byte order mark; JSON texts exchanged between programs
  // must not carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return parse_failure(0, "unexpected byte order mark");
  auto parsed = parse_text(text, limits);
  if (parsed) return parsed;
  if (auto repaired = repair_lone_surrogates(text)) return parse_text(*repaired, limits);
  return parsed;
}

Result<std::string> write(const Value& value) {
  std::string out;
  if (auto r = write_to(out, value); !r) return r.error();
  return out;
}

Result<std::string> write_string(std::string_view text) {
  std::string out;
  if (auto r = append_leaf(out, Library(std::string(text))); !r) return r.error();
  return out;
}

}  // namespace deskview::json
