// The start-up timeline: named steps stamped on the monotonic clock as start-up passes them, from
// the entry point to the first page's DOMContentLoaded. The backend writes them to its debug
// output; until it has one, the steps are kept and handed to it first, in order.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace deskview::timeline {

using Clock = std::chrono::steady_clock;

struct Step {
  std::string name;
  Clock::time_point at;
};

// Receives every step: those kept so far at once, in order, then each new one as it is marked.
// `first` is the stamp of the first step of the process. Called on the marking thread.
using Sink = void (*)(const Step& step, Clock::time_point first);

// Stamps a step now. Safe from any thread.
void mark(std::string_view name);

// Installs the sink (null: keep the steps again); the steps kept so far go to it first.
void set_sink(Sink sink);

// The steps marked so far, in order.
std::vector<Step> steps();

}  // namespace deskview::timeline
