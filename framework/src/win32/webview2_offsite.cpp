// The off-site bar on the Windows view: shown while the top document is not the site's, with a way
// back to the latest page of the site the window showed.
#include <windows.h>

#include <optional>
#include <string>

#include "../offsite.hpp"
#include "deskview/platform/win32.hpp"
#include "deskview/url.hpp"
#include "webview2_view.hpp"

namespace deskview::win32 {

using platform::widen;

namespace {

// Where the off-site bar says the window is when its top document is at `address`: as on the
// other platform (browsing::offsite_place), with the local start page counted as on the site.
std::optional<browsing::OffsitePlace> offsite_of(const std::optional<Origin>& site, std::string_view address) {
  if (is_local_address(address)) return std::nullopt;
  return browsing::offsite_place(site, address);
}

}  // namespace

void WebView2View::update_bar() {
  const auto& site = app_.config().site_origin;
  const std::string address = top_document();
  if (is_web_address(address) && url_belongs_to(address, site)) last_site_page_ = address;
  if (!bar_) return;
  const auto place = offsite_of(site, address);
  const bool was_visible = bar_->visible();
  if (place)
    bar_->show(*place);
  else
    bar_->hide();
  // The view's bounds change only when the bar comes or goes; a new host rearranges the bar.
  if (place || was_visible) apply_layout();
}

void WebView2View::apply_layout() {
  if (!controller_) return;
  controller_->put_Bounds(bar_ ? bar_->layout(area_) : area_);
}

// Back to the latest page of the site the window showed, else to the site's start.
void WebView2View::back_to_site() {
  const auto& site = app_.config().site_origin;
  if (!webview_ || !site) return;
  const std::string target = last_site_page_.empty() ? site->serialize() + "/" : last_site_page_;
  webview_->Navigate(widen(target).c_str());
}
}  // namespace deskview::win32
