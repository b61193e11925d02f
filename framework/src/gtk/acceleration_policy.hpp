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

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <cstdint>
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
// of CPU before the network process even starts, for nothing.
//
// Both read their switch from the environment once and keep what they read: GTK reads GDK_GL
// when it parses its arguments, before any display is opened, and libglvnd reads
// __EGL_VENDOR_LIBRARY_FILENAMES when EGL is first used and keeps the vendor list it found for
// the life of the process. So the two variables are set, both libraries are made to read them
// at once (GTK's argument parsing; EGL's client extensions, which load the vendor list), and
// both are removed again, all in one step. That step runs on the main thread before the display
// opens, before the engine is constructed and before the backend starts a thread of its own.
// The only threads already running then are the framework's bridge workers, which wait for work
// that only a page can give, and the engine library's memory scavenger: nothing reads the
// environment while it changes, and every process started later (the engine's web process
// above all, which keeps its GL for WebGL) gets the environment exactly as it was. A variable
// the user has set is left alone.
class GlDriverKeptOut {
 public:
  // Call once, before gtk_init, and only when the page is painted in software.
  static void apply() {
    const bool gdk = hide("GDK_GL", "disable");
    const bool egl = hide("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
    if (gdk) gtk_parse_args(nullptr, nullptr);
    if (egl) load_egl_vendors();
    if (gdk) unsetenv("GDK_GL");
    if (egl) unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  }

 private:
  static bool hide(const char* name, const char* value) {
    if (std::getenv(name)) return false;
    return setenv(name, value, 0) == 0;
  }

  // Has libglvnd, which the engine links, load its vendor list now. The library is already
  // mapped; it is looked up, not loaded.
  static void load_egl_vendors() {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!egl) return;
    using QueryString = const char* (*)(void* display, std::int32_t name);
    constexpr std::int32_t kExtensions = 0x3055;  // EGL_EXTENSIONS; with no display: the client's
    if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) (void)query(nullptr, kExtensions);
    dlclose(egl);
  }
};

}  // namespace deskview::gtk
