#include "startup_timeline.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "deskview/timeline.hpp"
#include "first_dcl_js.hpp"
#include "toolkit_owners.hpp"

namespace deskview::gtk {
namespace {

constexpr char kTimelineWorld[] = "deskview-timeline";
constexpr char kTimelineHandler[] = "deskviewTimeline";

// Only the first view's first document is followed.
bool first_load_watched = false;

void to_debug_output(const timeline::Step& step, timeline::Clock::time_point first) {
  using Ms = std::chrono::duration<double, std::milli>;
  // The monotonic stamp lets a caller that started the process put the steps on its own clock.
  g_debug("start-up: %s at +%.1f ms (monotonic %.3f ms)", step.name.c_str(), Ms(step.at - first).count(),
          Ms(step.at.time_since_epoch()).count());
}

// The engine starts its network and web processes, and the sandbox's bwrap and D-Bus proxy,
// without a word to the application: the kernel's process table tells when each of this
// process's descendants began, to its clock's tick (10 ms).
void write_engine_processes() {
  struct Entry {
    long parent;
    unsigned long long started;  // clock ticks since boot
    std::string name;
  };
  std::map<long, Entry> table;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (!end || *end) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, parent, ... and the start time as the 20th field.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    Entry e{};
    for (int i = 1; i <= 20 && fields >> field; ++i) {
      if (i == 2) e.parent = std::strtol(field.c_str(), nullptr, 10);
      if (i == 20) e.started = std::strtoull(field.c_str(), nullptr, 10);
    }
    std::ifstream cmdline(entry.path() / "cmdline");
    std::getline(cmdline, e.name, '\0');
    e.name = e.name.substr(e.name.rfind('/') + 1);
    table[pid] = e;
  }
  // The offset between the boot clock of the start times and the monotonic one.
  timespec boot{}, mono{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const double boot_minus_mono_ms = (boot.tv_sec - mono.tv_sec) * 1e3 + (boot.tv_nsec - mono.tv_nsec) / 1e6;
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto steps = timeline::steps();
  const double first_ms = std::chrono::duration<double, std::milli>(steps.front().at.time_since_epoch()).count();

  std::set<long> ours{static_cast<long>(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, e] : table) {
      if (ours.count(e.parent) && ours.insert(pid).second) grew = true;
    }
  }
  std::multimap<unsigned long long, const Entry*> by_start;
  for (long pid : ours) {
    if (auto it = table.find(pid); it != table.end() && pid != getpid())
      by_start.emplace(it->second.started, &it->second);
  }
  for (const auto& [started, e] : by_start) {
    const double at = static_cast<double>(started) * tick_ms - boot_minus_mono_ms;
    g_debug("start-up: %s started at +%.0f ms (monotonic %.3f ms)", e->name.c_str(), at - first_ms, at);
  }
}

bool timeline_written() { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN); }

}  // namespace

void write_timeline_to_debug_output() {
  if (timeline_written()) timeline::set_sink(to_debug_output);
}

void watch_first_load(WebKitWebView* view, WebKitUserContentManager* content) {
  if (first_load_watched || !timeline_written()) return;
  first_load_watched = true;

  const auto script = UserScriptPtr::adopt(webkit_user_script_new_for_world(
      std::string(embedded::first_dcl_js).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kTimelineWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  // Later documents and loads leave the timeline alone.
  g_signal_connect(content, (std::string("script-message-received::") + kTimelineHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer) {
                     static bool marked = false;
                     if (!std::exchange(marked, true)) timeline::mark("DOMContentLoaded");
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kTimelineHandler, kTimelineWorld);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     static bool started = false;
                     static bool committed = false;
                     if (event == WEBKIT_LOAD_STARTED && !std::exchange(started, true))
                       timeline::mark("first request on its way (load started)");
                     else if (event == WEBKIT_LOAD_COMMITTED && !std::exchange(committed, true)) {
                       timeline::mark("first response received (load committed)");
                       write_engine_processes();
                     }
                   }),
                   nullptr);
}

}  // namespace deskview::gtk
