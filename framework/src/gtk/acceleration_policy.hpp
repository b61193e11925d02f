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

}  // namespace deskview::gtk
