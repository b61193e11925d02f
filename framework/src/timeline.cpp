/*
 * Records named, timestamped steps in a process-wide list; a sink, once set, gets each step with
 * the first step's time, including steps kept before it was set.
 */
#include "deskview/timeline.hpp"

#include <mutex>

namespace deskview::timeline {
namespace {

std::mutex mutex;
std::vector<Step> kept;
Sink sink = nullptr;

}  // namespace

void mark(std::string_view name) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex);
  kept.push_back(Step{std::string(name), now});
  if (sink) sink(kept.back(), kept.front().at);
}

void set_sink(Sink s) {
  std::lock_guard lock(mutex);
  sink = s;
  if (sink) {
    for (const auto& step : kept) sink(step, kept.front().at);
  }
}

std::vector<Step> steps() {
  std::lock_guard lock(mutex);
  return kept;
}

}  // namespace deskview::timeline
