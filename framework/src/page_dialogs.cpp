/*
 * Opens a site's script dialogs unless more than three come within ten seconds; after a drop,
 * further dialogs stay dropped until fifteen quiet seconds pass.
 */
#include "page_dialogs.hpp"

namespace deskview::browsing {

bool PageDialogGate::may_open(bool asked_by_site, Clock::time_point now) {
  if (!asked_by_site) return false;
  if (dropped_ && now - *dropped_ < kQuiet) {
    dropped_ = now;  // still at it: the quiet time starts again
    return false;
  }
  dropped_.reset();
  while (!opened_.empty() && now - opened_.front() >= kRowTime) opened_.pop_front();
  if (opened_.size() >= kInRow) {
    opened_.clear();
    dropped_ = now;
    return false;
  }
  opened_.push_back(now);
  return true;
}

}  // namespace deskview::browsing
