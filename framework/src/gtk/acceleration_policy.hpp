// Whether the engine composites the page with OpenGL (its accelerated mode) or paints it with the
// CPU alone.
//
// Compositing pays off when OpenGL runs on a GPU: the page's layers are then combined by the
// GPU, and scrolling and animations cost the CPU little. Without a GPU, OpenGL is Mesa's software
// rasteriser: every layer is painted by the CPU and then composited again by the CPU through a
// software GL stack. That costs start-up time (the GL driver is loaded and set up before the
// first frame), CPU time on every frame, and a quarter to a third of the memory of the engine's
// processes (the driver, its threads and its buffers), and it gains nothing: even WebGL still
// works without compositing, drawn by the same software GL. So:
//
//   - a GPU is present (the kernel has a DRM render node for it, the device through which
//     programs use a GPU): the engine's default, compositing always on;
//   - no GPU (virtual machines, servers, virtual displays), or the user has told Mesa to render
//     in software (LIBGL_ALWAYS_SOFTWARE): compositing off, the page painted by the CPU directly.
//
// The check reads one folder and so costs nothing noticeable at start-up; the GL stack itself is
// not touched, since loading it is exactly the cost being avoided.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace deskview::gtk {

// True when the kernel offers a DRM render node of a real GPU driver. "vgem" is a virtual
// driver that shares buffers but renders nothing.
inline bool has_gpu_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) != 0) continue;
    const auto driver =
        std::filesystem::read_symlink("/sys/class/drm/" + name + "/device/driver", ec).filename().string();
    ec.clear();
    if (driver != "vgem") return true;
  }
  return false;
}

inline bool gl_forced_to_software() {
  const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  return value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

inline WebKitHardwareAccelerationPolicy hardware_acceleration_policy() {
  return has_gpu_render_node() && !gl_forced_to_software() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                          : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// While the engine paints with the CPU, this process never draws with OpenGL, yet two parts of
// it would load and set up the GL driver all the same: GTK, to choose its visuals when it opens
// the display, and the engine, which sets up EGL while its web context is constructed. Without a
// GPU that driver is Mesa's software rasteriser and its compiler: about 25 MiB, and 100-200 ms
// of CPU before the network process even starts, for nothing. Both are told there is no GL to
// be had for as long as they look for it; the engine's other processes are started after that,
// with the environment as it was, so the web process keeps its GL for WebGL.
//
// A variable the user has set is left alone. Both are added at the end of the environment,
// after every other variable, so removing them moves no other one: a thread reading another
// variable meanwhile never misses it.
class GlForThisProcessOnly {
 public:
  // Before GTK opens the display.
  void begin(bool software) {
    if (!software) return;
    gdk_gl_ = hide("GDK_GL", "disable");
    egl_ = hide("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  }
  // After GTK has opened the display.
  void display_opened() { restore(gdk_gl_, "GDK_GL"); }
  // After the web context is constructed, before any view starts a web process.
  void engine_started() { restore(egl_, "__EGL_VENDOR_LIBRARY_FILENAMES"); }

 private:
  static bool hide(const char* name, const char* value) {
    if (std::getenv(name)) return false;
    return setenv(name, value, 0) == 0;
  }
  static void restore(bool& set, const char* name) {
    if (set) unsetenv(name);
    set = false;
  }

  bool gdk_gl_ = false;
  bool egl_ = false;
};

}  // namespace deskview::gtk
