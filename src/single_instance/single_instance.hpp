// The single-instance guard: at most one instance runs in a user's session.
//
// The guard is a plug-in, registered before any other. Its setup hook decides at build time:
//  - the first instance takes the instance lock, which it keeps in the application's resource
//    table until the clean-up before exit, and listens for later launches;
//  - a later launch hands its working directory and command line to the first instance (see
//    single_instance_codec.hpp for the message), runs the clean-up and ends with exit status 0
//    inside the setup hook, before any window, view or other plug-in exists.
// The first instance calls the second-launch callback on the main thread, once per forwarded
// launch.
//
// Each platform has its own transport (single_instance_<platform>.cpp), which defines
// make_single_instance. The names, limits and warning texts below are shared by all of them.
//
// The guard reports trouble as warning-level diagnostics with no receiver attached: by default
// nothing is written anywhere. A transport may route them to a log that is off by default, and
// write at the default level the failures that leave a launch without a hand-over.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deskview/app.hpp"

namespace quillon {

// Called in the running instance with the forwarded arguments (program path first), the
// forwarded working directory and the launch's startup id: the id the desktop gave the later
// launch for its startup notification (Linux), empty when it had none and on Windows.
using SecondLaunchCallback =
    std::function<void(deskview::App&, std::vector<std::string> args, std::string cwd, std::string startup_id)>;

std::unique_ptr<deskview::Plugin> make_single_instance(SecondLaunchCallback on_second_launch);

namespace single_instance {

// The named objects are the application identifier followed by these suffixes.
inline constexpr char kLockSuffix[] = "-sim";      // instance lock
inline constexpr char kClassSuffix[] = "-sic";     // the hidden window's class (Windows)
inline constexpr char kListenerSuffix[] = "-siw";  // the listening end: hidden window or socket

// A later launch looks for the first instance this many times, sleeping after each miss.
inline constexpr int kSearchAttempts = 40;
inline constexpr int kSearchSleepMs = 25;
// ... and waits at most this long for it to take the message.
inline constexpr int kForwardTimeoutMs = 10000;

inline constexpr char kNotFoundWarning[] =
    "single_instance detected an existing instance mutex, but the target window was not found within 1000ms";

// The warning when the first instance did not take the message; `error` is the system's code.
inline std::string forward_failed_warning(unsigned long error) {
  return "single_instance failed to forward arguments to the running instance within " +
         std::to_string(kForwardTimeoutMs) + "ms (error " + std::to_string(error) + ")";
}

}  // namespace single_instance
}  // namespace quillon
