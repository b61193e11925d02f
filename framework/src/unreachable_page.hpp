// The local page shown in place of a site that cannot be reached, and how often it tries again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace deskview::browsing {

enum class Unreachable { Offline, HostNotFound, Refused, TimedOut, Tls, Other };

// The reason in plain words.
std::string_view unreachable_reason(Unreachable why);

// The address behind the page's Retry button. It is no web address: the backend takes it as the
// button's press and loads the failed address again.
inline constexpr std::string_view kRetryUri = "deskview-retry:now";

struct UnreachablePage {
  std::string product_name;
  std::string icon_uri;     // a data: URI of the product's icon; empty for none
  std::string failed_uri;   // the address that could not be loaded
  Unreachable why = Unreachable::Other;
};

// Fills the page's template: {{product}}, {{icon}}, {{host}}, {{reason}}, {{retry}} become the
// page's values, HTML-escaped, and {{style}} the stylesheet as it stands.
std::string unreachable_page_html(std::string_view html_template, std::string_view css, const UnreachablePage& page);

// Escapes text for HTML content and quoted attribute values.
std::string html_escape(std::string_view text);

// The spacing of automatic retries: a few seconds at first, doubling up to a minute.
class RetryBackoff {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kFirst = std::chrono::seconds(3);
  static constexpr Duration kLongest = std::chrono::seconds(60);

  // The wait before the next retry; each call waits twice as long as the one before, up to kLongest.
  Duration next();
  // The site answered: the next failure starts again at kFirst.
  void reset() { next_ = kFirst; }

 private:
  Duration next_ = kFirst;
};

}  // namespace deskview::browsing
