/*
 * Computes the engine settings that depend on desktop and user values as pure functions, plus one
 * small stateful throttle whose next result depends on the reload it booked last.
 */
#include "engine_settings.hpp"

#include "deskview/config.hpp"

namespace deskview::engine {

Result<std::optional<DataFolder>> data_folder(std::string_view base, std::string_view identifier) {
  // The identifier is checked first, so a bad one is an error even when base would give no folder.
  if (auto id = check_identifier(identifier); !id) return id.error();
  if (base.empty() || base.front() != '/') return std::optional<DataFolder>();
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  std::string root(base);
  if (root != "/") root += '/';
  root += identifier;
  return std::optional<DataFolder>(DataFolder{root, root + "/cache", root + "/cookies.sqlite"});
}

std::string browser_arguments(const std::optional<std::string>& own, const std::optional<std::string>& proxy) {
  // Own text replaces everything, including the proxy.
  if (own) return *own;
  std::string args = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  args += " --autoplay-policy=no-user-gesture-required";
  if (proxy) args += " --proxy-server=" + *proxy;
  return args;
}

ColorScheme color_scheme(const DesktopAppearance& a) {
  // A portal value decides even when it is 0: portal contrast 0 overrides a GSettings high
  // contrast of true.
  const bool high_contrast = a.portal_contrast ? *a.portal_contrast == 1 : a.gsettings_high_contrast.value_or(false);
  if (high_contrast) return ColorScheme::Light;
  const bool dark = a.portal_color_scheme ? *a.portal_color_scheme == 1 : a.gsettings_color_scheme == "prefer-dark";
  return dark ? ColorScheme::Dark : ColorScheme::Light;
}

ReloadThrottle::Clock::duration ReloadThrottle::book(Clock::time_point now) {
  Clock::time_point at = now;
  // Example with a 5 s interval: last reload booked at 10 s and now at 12 s → booked at 15 s, wait
  // 3 s; now at 20 s → wait 0. The booking is kept, so the next call is spaced from it, not from
  // now.
  if (last_ && *last_ + interval_ > now) at = *last_ + interval_;
  last_ = at;
  return at - now;
}

}  // namespace deskview::engine
