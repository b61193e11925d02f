// Listeners of page-bridge events: which window listens to which event under which id.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace deskview {

// Event names are non-empty runs of letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  // The listeners of one event in one window.
  struct Delivery {
    std::string window;
    std::vector<std::uint64_t> ids;
  };

  std::uint64_t listen(std::string window, std::string event);
  // False when no listener of that event has that id.
  bool unlisten(std::string_view event, std::uint64_t id);
  // The listeners of `event`, grouped by window in label order; only `target`'s when given.
  std::vector<Delivery> listeners(std::string_view event, const std::string* target = nullptr) const;
  // Drops every listener of a window that no longer exists.
  void forget_window(std::string_view window);
  std::size_t size() const;

 private:
  struct Listener {
    std::string window;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace deskview
