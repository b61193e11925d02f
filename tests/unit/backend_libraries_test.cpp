// The list of the GTK backend module's libraries that the executable loads before the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend_libraries.hpp"

namespace {

// Each library must load by itself, in the list's order, or the executable stops loading them one
// by one there and the start loses the time it was meant to save.
TEST(BackendLibraries, EachLoadsByItselfInTheListedOrder) {
  bool engine = false;
  for (const char* name : deskview::gtk::kBackendLibraries) {
    const std::string_view n = name;
    EXPECT_EQ(n.find('/'), std::string_view::npos) << n << ": a name the dynamic linker looks up, not a path";
    engine = engine || n.starts_with("libwebkit2gtk-");
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << n << ": " << dlerror();
  }
  EXPECT_TRUE(engine) << "the engine's library is missing from the list";
}

}  // namespace
