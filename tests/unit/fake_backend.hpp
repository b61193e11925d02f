// A backend without a display for tests of the bridge: windows are plain records whose state the
// test sets, tasks posted to the main thread run at once, and delivered events are kept.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deskview/app.hpp"

namespace fake {

// Both the Window and the Backend's states list share this record, so a test can set the flags and
// monitors, and read the delivered events, while the window object itself is owned by the bridge.
struct WindowState {
  bool maximized = false;
  bool resizable = true;
  std::vector<deskview::Monitor> monitors;
  std::vector<std::string> events;  // delivered event texts
};

// Every query returns a fixed value except four: maximized, resizable, the monitor list and the
// events, which come from the shared state. The geometry is fixed at an inner 1280x820 at (11,40),
// an outer 1282x850 at (10,10) and a scale factor of 2.
class Window final : public deskview::NativeWindow {
 public:
  Window(std::string label, std::shared_ptr<WindowState> state) : label_(std::move(label)), state_(std::move(state)) {}
  const std::string& label() const override { return label_; }
  deskview::Result<void> unminimize() override { return {}; }
  deskview::Result<void> set_focus() override { return {}; }
  // Flipping the shared flag makes is_maximized report the toggle, and lets the test read it
  // through states.
  deskview::Result<void> toggle_maximize() override {
    state_->maximized = !state_->maximized;
    return {};
  }
  std::string title() const override { return "Title of " + label_; }
  double scale_factor() const override { return 2; }
  deskview::PhysicalSize inner_size() const override { return {1280, 820}; }
  deskview::PhysicalSize outer_size() const override { return {1282, 850}; }
  deskview::PhysicalPosition inner_position() const override { return {11, 40}; }
  deskview::PhysicalPosition outer_position() const override { return {10, 10}; }
  bool is_maximized() const override { return state_->maximized; }
  bool is_minimized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_decorated() const override { return true; }
  bool is_resizable() const override { return state_->resizable; }
  bool is_visible() const override { return true; }
  bool is_always_on_top() const override { return false; }
  std::string theme() const override { return "dark"; }
  deskview::PhysicalPosition view_position() const override { return {0, 0}; }
  deskview::PhysicalSize view_size() const override { return {1280, 820}; }
  std::string url() const override { return "deskview://localhost/"; }
  std::vector<deskview::Monitor> available_monitors() const override { return state_->monitors; }
  // The text is stored exactly as given, without parsing, for tests to compare.
  void deliver_event(const std::string& json_text) override { state_->events.push_back(json_text); }

 private:
  std::string label_;
  std::shared_ptr<WindowState> state_;
};

class Backend final : public deskview::Backend {
 public:
  deskview::Result<void> init(deskview::App&) override { return {}; }
  // There is no event loop: on_start runs synchronously on the caller's thread, and run returns 0
  // once it finishes.
  int run(std::function<void()> on_start) override {
    on_start();
    return 0;
  }
  void quit(int) override {}
  // The task runs immediately on the calling thread while mutex_ is held. Because std::mutex is
  // not recursive, a task must not itself call post.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    task();
  }
  deskview::Result<std::unique_ptr<deskview::NativeWindow>> create_window(
      const deskview::WindowSpec& spec, const std::vector<deskview::InitScript>&) override {
    // The state is appended before the window is returned, so states[i] belongs to the i-th window
    // created.
    auto state = std::make_shared<WindowState>();
    states.push_back(state);
    return std::unique_ptr<deskview::NativeWindow>(std::make_unique<Window>(spec.label, state));
  }
  // Nothing is removed here, so a window's state stays readable in states after it is destroyed.
  void destroy_window(deskview::NativeWindow&) override {}

  std::vector<std::shared_ptr<WindowState>> states;  // in creation order

 private:
  std::mutex mutex_;
};

}  // namespace fake
