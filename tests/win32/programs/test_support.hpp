// Shared pieces of the Windows test programs.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "deskview/app.hpp"
#include "engine.hpp"

namespace wintest {

// An engine whose runtime is present and whose view is a plain child window.
std::unique_ptr<deskview::win32::Engine> make_fake_engine();

// Builds an application on the Win32 backend with the fake engine.
deskview::Result<std::unique_ptr<deskview::App>> build_app(deskview::Config config,
                                                           std::vector<std::unique_ptr<deskview::Plugin>> plugins);

// Runs the thread's messages until none is left.
void pump_messages();

// Hex text of bytes, so that any payload survives a console.
std::string hex(std::string_view bytes);

}  // namespace wintest
