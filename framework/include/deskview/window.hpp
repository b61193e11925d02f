// Window-with-view description and the native window interface the backends implement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deskview/result.hpp"

namespace deskview {

// A script run in each new document after its global object exists and before any of the
// document's own scripts.
struct InitScript {
  std::string source;
  bool main_frame_only = false;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A display as the window module reports it; position and size in physical pixels.
struct Monitor {
  std::string name;  // the display's model name; empty when the system gives none
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
};

// What a window and its single embedded view are built from.
struct WindowSpec {
  std::string label;
  std::string url;  // an external address, loaded from the network
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool center = false;
  std::vector<InitScript> init_scripts;  // the window's own scripts, after the framework's
};

// RGBA pixels, 8 bits per channel, row-major, no padding.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A live native window with its view. Methods run on the main thread.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> unminimize() = 0;
  // Raises and focuses the window when it is visible, not minimised and not already in front.
  virtual Result<void> set_focus() = 0;
  // Takes the startup id of a launch this window answers for (a later launch handed over to this
  // process): the window completes that launch's startup notification, and the next set_focus
  // raises it under that launch. Platforms without startup notification ignore it.
  virtual Result<void> take_startup_id(const std::string& startup_id) {
    (void)startup_id;
    return {};
  }
  virtual Result<void> toggle_maximize() = 0;

  virtual std::string title() const = 0;
  virtual double scale_factor() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual std::string theme() const = 0;  // "light" or "dark"

  // The view's own position and size inside the window.
  virtual PhysicalPosition view_position() const = 0;
  virtual PhysicalSize view_size() const = 0;
  virtual std::string url() const = 0;

  // Display queries of the window module. The defaults suit a platform that cannot answer.
  virtual std::vector<Monitor> available_monitors() const { return {}; }
  virtual std::optional<Monitor> current_monitor() const { return std::nullopt; }
  virtual std::optional<Monitor> primary_monitor() const { return std::nullopt; }
  virtual std::optional<PhysicalPosition> cursor_position() const { return std::nullopt; }

  // Hands a page-bridge event (the JSON text the page API expects) to the page API of the
  // view's top document. Does nothing where the page bridge is not injected.
  virtual void deliver_event(const std::string& json_text) { (void)json_text; }
};

}  // namespace deskview
