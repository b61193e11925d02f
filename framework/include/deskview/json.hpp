// A small JSON value, parser and writer (RFC 8259).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "deskview/platform/utf.hpp"
#include "deskview/result.hpp"

namespace deskview::json {

class Value;
using Array = std::vector<Value>;
// Members keep their document order; a later duplicate key replaces the earlier value on lookup.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}                                         // NOLINT
  Value(bool b) : v_(b) {}                                         // NOLINT
  Value(double d) : v_(d) {}                                       // NOLINT
  Value(int i) : v_(static_cast<double>(i)) {}                     // NOLINT
  Value(long long i) : v_(static_cast<double>(i)) {}               // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                       // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}                // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                     // NOLINT
  Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}    // NOLINT
  Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  double as_number() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return *std::get<std::shared_ptr<Array>>(v_); }
  const Object& as_object() const { return *std::get<std::shared_ptr<Object>>(v_); }

  // Object member lookup; nullptr when this is not an object or has no such member.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> v_;
};

struct ParseLimits {
  std::size_t max_depth = 64;
};

// Parses one JSON text (RFC 8259; a leading byte order mark is refused). An escaped UTF-16
// surrogate without its other half becomes U+FFFD, as browsers repair such strings. Errors name
// the byte offset where the text went wrong; they never quote the text.
Result<Value> parse(std::string_view text, ParseLimits limits = {});

// Serialises a value compactly. Fails only on strings that are not valid UTF-8 or on
// non-finite numbers.
Result<std::string> write(const Value& value);

// Writes text as a JSON string literal, quotes included. Only what RFC 8259 requires is
// escaped: quote, backslash, and the control characters below U+0020 (\b \t \n \f \r short
// forms, \u00xx with lower-case hex for the rest). The solidus, U+007F and non-ASCII
// characters are copied unchanged. Fails when text is not valid UTF-8.
Result<std::string> write_string(std::string_view text);

// UTF-8 helpers, from the framework's one conversion module (deskview/platform/utf.hpp).
using platform::append_utf8;
using platform::is_valid_utf8;

}  // namespace deskview::json
