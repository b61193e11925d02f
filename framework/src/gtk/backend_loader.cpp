// The executable's side of the GTK backend. The backend itself (GTK windows and WebKitGTK views)
// is built as a module of its own, deskview-gtk.so, and loaded here when the application starts
// its backend -- after the plug-ins have been set up. A process that ends during plug-in setup,
// such as a later launch handing itself to the running instance, therefore never maps GTK,
// WebKitGTK and the libraries below them: loading and relocating those takes tens of
// milliseconds, far more than the hand-over itself. A first launch loads the same libraries a
// moment later, so it pays nothing extra.
//
// The module's libraries are loaded one by one before it, the deepest first
// (backend_libraries.hpp, listed when the module is built). Those libraries are bound at once,
// and for every reference the dynamic linker searches the libraries in the order of the load
// that brought them: loaded with the module, that is all of its ~170 libraries, in which a
// library deep down, such as a speech voice with thirty thousand references to its own data,
// comes late. Loaded by itself, a library's search covers only the executable's libraries and
// its own, so the same references bind several times faster (about a third of the module's
// load). Each library binds to what its own dependencies provide, as it would if loaded alone.
// The first that cannot be loaded ends this; the module then loads the rest itself.
//
// The module is looked for beside the executable, then in the module folder of an installed
// tree (the install rule's <libdir>/deskview beside bin/), then -- only for an executable that
// runs from inside the build tree it was built in -- at its place in that tree. A build for a
// package has no such fallback; an installed or copied executable of another build never loads
// code from a build folder named at compile time, which may be anybody's by now.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../path_ops.hpp"
#include "backend_libraries.hpp"
#include "backend_module.hpp"
#include "deskview/app.hpp"
#include "deskview/platform/glib.hpp"
#include "deskview/timeline.hpp"

namespace deskview {
namespace {

// The loaded module, once the backend has been started; never unloaded.
std::atomic<void*> loaded_module{nullptr};

#ifdef DESKVIEW_GTK_MODULE_BUILT
// Whether `dir` (a resolved path) is the build tree or lies inside it.
bool inside_build_tree(const std::string& dir) {
  char resolved[PATH_MAX];
  if (!realpath(DESKVIEW_BUILD_TREE, resolved)) return false;
  const std::string tree = resolved;
  return dir == tree || (dir.size() > tree.size() && dir.compare(0, tree.size(), tree) == 0 &&
                         (tree.back() == '/' || dir[tree.size()] == '/'));
}
#endif

// The handles are never closed: the module holds the same libraries for the life of the process.
void load_backend_libraries() {
  for (const char* name : gtk::kBackendLibraries) {
    if (!dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
      const char* e = dlerror();
      g_debug("the backend's libraries are left to the module from %s on: %s", name, e ? e : "not loaded");
      return;
    }
  }
}

Result<std::unique_ptr<Backend>> load_backend() {
  std::vector<std::string> candidates;
  if (auto dir = paths::executable_dir(); !dir.empty()) {
    candidates.push_back(dir + "/" + gtk::kBackendModuleFile);
    candidates.push_back(dir + "/../" + DESKVIEW_GTK_MODULE_INSTALLED_DIR + "/" + gtk::kBackendModuleFile);
#ifdef DESKVIEW_GTK_MODULE_BUILT
    if (inside_build_tree(dir)) candidates.emplace_back(DESKVIEW_GTK_MODULE_BUILT);
#endif
  }

  std::string errors;
  for (const auto& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    static std::once_flag libraries_loaded;
    std::call_once(libraries_loaded, load_backend_libraries);
    // RTLD_NOW: a module that cannot be bound fails here, with a message, not later in a call.
    // The handle is never closed: GTK and the engine keep threads and type registrations for
    // the life of the process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* e = dlerror();
      errors += std::string(errors.empty() ? "" : "; ") + (e ? e : path);
      continue;
    }
    auto create = reinterpret_cast<gtk::CreateBackendFn>(dlsym(module, gtk::kBackendEntryPoint));
    if (!create) return Error{"the GTK backend module " + path + " has no entry point"};
    std::unique_ptr<Backend> backend(create());
    if (!backend) return Error{"the GTK backend module " + path + " made no backend"};
    loaded_module.store(module);
    timeline::mark("GTK backend module loaded");
    return backend;
  }
  if (errors.empty()) errors = "no " + std::string(gtk::kBackendModuleFile) + " beside the executable or installed";
  return Error{"cannot load the GTK backend: " + errors};
}

// Stands in for the GTK backend until the application starts it; from then on every call goes
// to the loaded backend. Tasks posted before that (a plug-in may post while it is set up) wait
// here and go to the backend, in order, when it is loaded, so that posting never loads the
// module early. Any other call that needs the backend earlier loads it then.
class LoadingBackend final : public Backend {
 public:
  Result<void> init(App& app) override {
    if (auto r = ensure_loaded(); !r) return r.error();
    return backend_->init(app);
  }
  int run(std::function<void()> on_start) override { return loaded().run(std::move(on_start)); }
  void quit(int code) override { loaded().quit(code); }
  void post(std::function<void()> task) override {
    // Safe from any thread, like the backend's own post.
    std::lock_guard<std::mutex> lock(mutex_);
    if (backend_)
      backend_->post(std::move(task));
    else
      pending_.push_back(std::move(task));
  }
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowSpec& spec,
                                                      const std::vector<InitScript>& scripts) override {
    return loaded().create_window(spec, scripts);
  }
  void destroy_window(NativeWindow& window) override { loaded().destroy_window(window); }

 private:
  Result<void> ensure_loaded() {
    if (backend_) return {};
    auto backend = load_backend();
    if (!backend) return backend.error();
    std::lock_guard<std::mutex> lock(mutex_);
    backend_ = std::move(backend).value();
    for (auto& task : pending_) backend_->post(std::move(task));
    pending_.clear();
    return {};
  }
  Backend& loaded() {
    if (auto r = ensure_loaded(); !r) App::fatal("failed to start the GTK backend", r.error().message);
    return *backend_;
  }

  std::mutex mutex_;  // guards backend_ against posting threads, and pending_
  std::unique_ptr<Backend> backend_;
  std::vector<std::function<void()>> pending_;
};

}  // namespace

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<LoadingBackend>(); }

namespace gtk {

std::string locale_folder() {
  const std::string dir = paths::executable_dir();
#if defined(DESKVIEW_GTK_MODULE_BUILT) && defined(DESKVIEW_BUILD_LOCALE_DIR)
  if (!dir.empty() && inside_build_tree(dir)) return DESKVIEW_BUILD_LOCALE_DIR;
#endif
  // The catalogs of an installed tree lie beside bin/, under share/locale.
  return dir.empty() ? std::string(DESKVIEW_INSTALLED_LOCALE_DIR) : dir + "/" + DESKVIEW_LOCALE_DIR_FROM_BIN;
}

}  // namespace gtk

namespace platform {

GObjectPtr<GAppLaunchContext> new_app_launch_context() {
  void* module = loaded_module.load();
  if (!module) return {};
  auto make = reinterpret_cast<gtk::NewLaunchContextFn>(dlsym(module, gtk::kLaunchContextEntryPoint));
  return make ? GObjectPtr<GAppLaunchContext>::adopt(make()) : GObjectPtr<GAppLaunchContext>{};
}

}  // namespace platform

}  // namespace deskview
