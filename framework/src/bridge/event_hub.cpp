/*
 * Keeps one mutex-guarded map from listener id to window label and event name: listen() adds
 * entries, unlisten() and forget_window() remove them, and listeners() groups an event's entries
 * by window for delivery. Each public method takes the same lock, so the hub may be used from any
 * thread.
 */
#include "event_hub.hpp"

#include <algorithm>

namespace deskview {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::uint64_t EventHub::listen(std::string window, std::string event) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so one hub never hands out the same id twice.
  const std::uint64_t id = next_++;
  listeners_.emplace(id, Listener{std::move(window), std::move(event)});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // An id that belongs to another event is left in place and reported as not found.
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

std::vector<EventHub::Delivery> EventHub::listeners(std::string_view event, const std::string* target) const {
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> by_window;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : listeners_) {
      if (l.event != event || (target && l.window != *target)) continue;
      // The map is walked in id order, so each window's ids come out ascending; by_window orders
      // the windows by label.
      by_window[l.window].push_back(id);
    }
  }
  std::vector<Delivery> out;
  for (auto& [window, ids] : by_window) out.push_back(Delivery{window, std::move(ids)});
  return out;
}

void EventHub::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window == window; });
}

std::size_t EventHub::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

}  // namespace deskview
