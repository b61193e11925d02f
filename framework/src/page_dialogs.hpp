// When a page's script dialog (alert, prompt) gets the engine's dialog. The engine titles its
// dialog with the top document's address whichever frame asked, so a dialog of another origin's
// frame reads as the site's own: only the site's documents get one (site_documents.hpp). And a
// document that opens dialogs one after another (an alert in a loop: each close brings the next)
// would take the window away from its user: after a few in a short time, its further dialogs are
// dropped until it has left off for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace deskview::browsing {

class PageDialogGate {
 public:
  using Clock = std::chrono::steady_clock;
  // Dialogs that may open one after another: kInRow of them within kRowTime of each other.
  static constexpr std::size_t kInRow = 3;
  static constexpr Clock::duration kRowTime = std::chrono::seconds(10);
  // After a dropped dialog, the document's dialogs are dropped until it has asked for none for
  // this long.
  static constexpr Clock::duration kQuiet = std::chrono::seconds(15);

  // Whether a script dialog the page asks for at `now` opens. `asked_by_site`: only the site's
  // own documents can have asked (site_documents::asked_by_site). A dialog that does not open is
  // answered at once, as if dismissed: alert() returns, prompt() returns null.
  bool may_open(bool asked_by_site, Clock::time_point now);

  // Another document has taken the view: what the last one did counts no more.
  void new_document() { *this = PageDialogGate(); }

 private:
  std::deque<Clock::time_point> opened_;      // the latest kInRow dialogs' times, oldest first
  std::optional<Clock::time_point> dropped_;  // the latest dropped dialog's time
};

}  // namespace deskview::browsing
