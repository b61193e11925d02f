// Fuzz target: the opener's URL scope, which decides whether a URL sent by page code is handed
// to the system's handler.
//
// One byte (taken from the end) picks the scope: the application's own (mail, telephone, http
// and https addresses, nothing else) or one read from the input as JSON. Then come the URL and,
// optionally, the program name of the call's `with` argument. The verdict is compared with a
// reference written from the scope's documented rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/glob.hpp"
#include "deskview/json.hpp"
#include "opener/opener.hpp"

namespace json = deskview::json;
namespace opener = quillon::opener;

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "opener scope invariant failed: %s\n", what);
    std::abort();
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const json::Value* member(const json::Value& object, std::string_view name) {
  const json::Value* found = nullptr;
  for (const auto& [key, value] : object.as_object())
    if (key == name) found = &value;
  return found;
}

// One raw entry of a scope that parsed, against the call.
bool reference_entry(const json::Value& entry, std::string_view url, const std::optional<std::string>& with) {
  if (!deskview::glob_match(member(entry, "url")->as_string(), url)) return false;
  const json::Value* app = member(entry, "app");
  if (!app || app->is_null()) return !with;
  if (app->is_bool()) return app->as_bool();
  return with && *with == app->as_string();
}

bool reference_any(const json::Value& scope, const char* list, std::string_view url,
                   const std::optional<std::string>& with) {
  if (!scope.is_object()) return false;
  const json::Value* entries = member(scope, list);
  if (!entries || entries->is_null()) return false;
  for (const auto& entry : entries->as_array())
    if (reference_entry(entry, url, with)) return true;
  return false;
}

void check_verdict(const opener::Scope& scope, bool expected, std::string_view url,
                   const std::optional<std::string>& with) {
  auto verdict = opener::check_url(scope, url, with);
  require(verdict.ok() == expected, "the verdict follows the scope's rules");
  if (!verdict)
    require(verdict.error().message == opener::not_allowed_url_text(url, with), "a refusal uses the documented text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool own_scope = in.ConsumeBool();
  const std::string scope_text = own_scope ? std::string() : in.ConsumeRandomLengthString(1024);
  const std::string url = in.ConsumeRandomLengthString(1024);
  std::optional<std::string> with;
  if (in.ConsumeBool()) with = in.ConsumeRemainingBytesAsString();
  const bool no_nul = url.find('\0') == std::string::npos;

  if (own_scope) {
    static const opener::Scope app_scope = [] {
      auto value =
          json::parse(R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}]})");
      require(value.ok(), "the application's scope is JSON");
      auto scope = opener::parse_scope(*value);
      require(scope.ok(), "the application's scope parses");
      return std::move(scope).value();
    }();
    const bool web_or_mail = starts_with(url, "mailto:") || starts_with(url, "tel:") || starts_with(url, "http://") ||
                             starts_with(url, "https://");
    check_verdict(app_scope, no_nul && !with && web_or_mail, url, with);
    return 0;
  }

  auto value = json::parse(scope_text);
  if (!value) return 0;
  auto scope = opener::parse_scope(*value);
  if (!scope) {
    require(starts_with(scope.error().message, "invalid opener scope: "), "an invalid scope says so");
    return 0;
  }
  const bool expected =
      no_nul && !reference_any(*value, "deny", url, with) && reference_any(*value, "allow", url, with);
  check_verdict(*scope, expected, url, with);
  return 0;
}
