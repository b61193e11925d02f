/*
 * Only the site's own print() opens the dialog, and not within five seconds of a cancel.
 */
#include "page_print.hpp"

namespace deskview::browsing {

bool PagePrintGate::may_open(bool site_alone, Clock::time_point now) const {
  if (!site_alone) return false;
  return !last_cancel_ || now - *last_cancel_ >= kQuietAfterCancel;
}

}  // namespace deskview::browsing
