#include "deskview/json.hpp"

#include "deskview/platform/utf.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

class Parser {
 public:
  Parser(std::string_view text, ParseLimits limits) : s_(text), limits_(limits) {}

  Result<Value> run() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ != s_.size()) return fail("unexpected trailing characters");
    return v;
  }

 private:
  Error fail(const std::string& what) const {
    return Error{"invalid JSON at offset " + std::to_string(pos_) + ": " + what};
  }

  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool consume(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<Value> value(std::size_t depth) {
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    switch (s_[pos_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        auto s = string();
        if (!s) return s.error();
        return Value(std::move(s).value());
      }
      case 't': if (consume("true")) return Value(true); break;
      case 'f': if (consume("false")) return Value(false); break;
      case 'n': if (consume("null")) return Value(nullptr); break;
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number();
    }
    return fail("unexpected character");
  }

  Result<Value> number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return fail("malformed number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return fail("malformed number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail("malformed number");
    }
    const std::string text(s_.substr(start, pos_ - start));
    const double d = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    return Value(d);
  }

  Result<std::uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return fail("truncated \\u escape");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return v;
  }

  Result<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') { ++pos_; return out; }
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        const std::size_t len = platform::utf8_sequence_length(s_, pos_);
        if (len == 0) return fail("invalid UTF-8 in string");
        out.append(s_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return fail("unterminated escape");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return hi.error();
          std::uint32_t cp = *hi;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A lone high surrogate becomes U+FFFD, as browsers do with ill-formed strings.
            if (s_.substr(pos_, 2) == "\\u") {
              const std::size_t save = pos_;
              pos_ += 2;
              auto lo = hex4();
              if (!lo) return lo.error();
              if (*lo >= 0xDC00 && *lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
              } else {
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          platform::append_utf8(out, cp);
          break;
        }
        default: return fail("unknown escape");
      }
    }
  }

  Result<Value> array(std::size_t depth) {
    if (depth > limits_.max_depth) return fail("nesting too deep");
    ++pos_;
    Array items;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return Value(std::move(items)); }
    while (true) {
      skip_ws();
      auto v = value(depth);
      if (!v) return v;
      items.push_back(std::move(v).value());
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return Value(std::move(items)); }
      return fail("expected ',' or ']'");
    }
  }

  Result<Value> object(std::size_t depth) {
    if (depth > limits_.max_depth) return fail("nesting too deep");
    ++pos_;
    Object members;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return Value(std::move(members)); }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected member name");
      auto key = string();
      if (!key) return key.error();
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      skip_ws();
      auto v = value(depth);
      if (!v) return v;
      members.emplace_back(std::move(key).value(), std::move(v).value());
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return Value(std::move(members)); }
      return fail("expected ',' or '}'");
    }
  }

  std::string_view s_;
  ParseLimits limits_;
  std::size_t pos_ = 0;
};

Result<void> write_to(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; return {};
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return {};
    case Value::Kind::Number: {
      const double d = v.as_number();
      if (!std::isfinite(d)) return Error{"cannot write a non-finite number as JSON"};
      char buf[32];
      if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        std::snprintf(buf, sizeof buf, "%.0f", d);
      } else {
        std::snprintf(buf, sizeof buf, "%.17g", d);
      }
      out += buf;
      return {};
    }
    case Value::Kind::String: {
      auto s = write_string(v.as_string());
      if (!s) return s.error();
      out += *s;
      return {};
    }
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
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        auto key = write_string(k);
        if (!key) return key.error();
        out += *key;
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

Result<Value> parse(std::string_view text, ParseLimits limits) { return Parser(text, limits).run(); }

Result<std::string> write(const Value& value) {
  std::string out;
  if (auto r = write_to(out, value); !r) return r.error();
  return out;
}

Result<std::string> write_string(std::string_view text) {
  if (!platform::is_valid_utf8(text)) return Error{"text is not valid UTF-8"};
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace deskview::json
