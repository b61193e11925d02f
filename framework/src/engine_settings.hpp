// Rules behind the engine settings that every view gets, kept free of platform headers so that
// they are unit-tested without a display. Some are the same on every platform (how soon a view
// whose web process died is reloaded); others are one platform's rules, named as such below: the
// data folder's layout and the desktop's appearance are the Linux backend's, the browser
// process's argument text is the Windows engine's. The backends read the platform's values and
// apply these rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "deskview/result.hpp"

namespace deskview::engine {

// The engine's folders for one application, all inside `root`.
struct DataFolder {
  std::string root;     // <user data folder>/<application identifier>
  std::string cache;    // the engine's cache, under root
  std::string cookies;  // the cookie database, under root
};

// Linux: the data folder for `identifier` under the user's data folder `base`. Gives no folder when
// `base` is empty or not absolute (the engine then keeps its own default folder), and an error
// when the identifier is not one (check_identifier).
Result<std::optional<DataFolder>> data_folder(std::string_view base, std::string_view identifier);

// Windows: the additional arguments of the engine's browser process (the Linux engine takes no
// such text): the features it disables and
// autoplay without a user gesture, then the proxy when one is set. A view that brings its own
// argument text gets that text instead.
std::string browser_arguments(const std::optional<std::string>& own, const std::optional<std::string>& proxy);

enum class ColorScheme { Light, Dark };

// Linux: what the desktop says about its appearance; a value is absent when its source did not
// answer. (The Windows backend reads the system's app theme from the registry instead.)
struct DesktopAppearance {
  // The settings portal, namespace org.freedesktop.appearance.
  std::optional<std::uint32_t> portal_color_scheme;  // "color-scheme": 0 no preference, 1 dark, 2 light
  std::optional<std::uint32_t> portal_contrast;      // "contrast": 0 normal, 1 high
  // GSettings: org.gnome.desktop.interface color-scheme ("default", "prefer-dark", "prefer-light")
  // and org.gnome.desktop.a11y.interface high-contrast.
  std::optional<std::string> gsettings_color_scheme;
  std::optional<bool> gsettings_high_contrast;
};

// Dark when the desktop prefers dark and high contrast is off; light otherwise. The portal's
// answer wins over GSettings, value by value.
ColorScheme color_scheme(const DesktopAppearance& appearance);

// Spaces the reloads of a view whose web process ended, so that a page that always brings the
// engine down is not reloaded in a tight loop.
class ReloadThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kDefaultInterval = std::chrono::seconds(5);

  explicit ReloadThrottle(Clock::duration interval = kDefaultInterval) : interval_(interval) {}

  // Called when the web process ended at `now`: how long to wait before reloading. The reload
  // is booked, so the next one comes at least `interval` after it.
  Clock::duration book(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
};

}  // namespace deskview::engine
