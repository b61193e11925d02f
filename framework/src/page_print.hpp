// When a page's own print() gets the print dialog. The user's print key always does; a page's
// call is the page's wish, and a hostile page (or a frame in it) could otherwise keep the dialog
// on screen for ever by calling print() again as soon as it closes.
#pragma once

#include <chrono>
#include <optional>

namespace deskview::browsing {

class PagePrintGate {
 public:
  using Clock = std::chrono::steady_clock;
  // After a cancelled dialog, the page's calls are ignored this long.
  static constexpr Clock::duration kQuietAfterCancel = std::chrono::seconds(5);

  // Whether a print() of the page at `now` opens the dialog. `site_alone` says that the call can
  // only have come from the site's own document: the top document is the site's and no frame of
  // another origin is in the page (the engine does not say which frame called).
  bool may_open(bool site_alone, Clock::time_point now) const;

  // The user closed a print dialog (the page's or their own) without printing at `now`.
  void cancelled(Clock::time_point now) { last_cancel_ = now; }

 private:
  std::optional<Clock::time_point> last_cancel_;
};

}  // namespace deskview::browsing
