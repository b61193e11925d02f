// The local page shown in place of a site that cannot be reached, and how often it tries again.
#pragma once

#include <chrono>
#include <functional>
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
  std::string icon_uri;    // a data: URI of the product's icon; empty for none
  std::string failed_uri;  // the address that could not be loaded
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

// The course of the page for a site that cannot be reached, the same on every backend: the
// address that failed, whether the page is on its way or shown, the spacing of the automatic
// tries and their timer, and the tries by the page's button and on the network's return. The
// backend shows the page, navigates and runs a one-shot timer for it, and tells it what the
// engine did.
class UnreachableState {
 public:
  enum class Cause { Button, Timer, Network, Reload };
  struct Hooks {
    // Starts the backend's timer, in place of any booked before; when it fires, the backend
    // calls retry(Cause::Timer).
    std::function<void(RetryBackoff::Duration)> start_timer;
    std::function<void()> cancel_timer;
    // Loads the failed address again.
    std::function<void(const std::string& failed_uri, Cause cause)> retry;
  };
  explicit UnreachableState(Hooks hooks) : hooks_(std::move(hooks)) {}

  // The page is on its way in place of `failed_uri`.
  void page_loading(std::string failed_uri);
  // The page could not be loaded after all.
  void page_not_loaded() { loading_ = false; }
  // A top document committed: the page, when it was on its way, which books the next try; else
  // the site answered or the user went elsewhere, and the spacing starts again.
  void committed();
  // Tries the failed address again while the page is shown. A load already under way (the
  // user's own reload) ends in the site or in the page again, which books the next try: the
  // timer and the network's return wait for it, the button and a reload do not.
  void retry(Cause cause, bool load_under_way = false);

  const std::string& failed_uri() const { return failed_uri_; }
  bool loading() const { return loading_; }
  bool showing() const { return showing_; }
  // Whether the page stands in for the failed address: shown, or on its way.
  bool stands_in() const { return loading_ || showing_; }

 private:
  Hooks hooks_;
  std::string failed_uri_;
  RetryBackoff backoff_;
  bool loading_ = false;
  bool showing_ = false;
};

// The cause in a word, for debug messages.
std::string_view cause_name(UnreachableState::Cause cause);

}  // namespace deskview::browsing
