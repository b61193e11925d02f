/*
 * Builds the page shown when a site cannot be reached, and tracks its retries:
 * unreachable_page_html fills an HTML template with escaped texts, RetryBackoff doubles the wait
 * between automatic retries, and UnreachableState follows the error page from loading to shown,
 * telling its hooks to start or cancel the timer and to reload the failed address.
 */
#include "unreachable_page.hpp"

#include <algorithm>
#include <utility>

#include "deskview/url.hpp"
#include "i18n.hpp"

namespace deskview::browsing {

std::string_view unreachable_reason(Unreachable why) {
  switch (why) {
    case Unreachable::Offline: return _("This computer is not connected to the network.");
    case Unreachable::HostNotFound:
      return _(
          "The site's address could not be found. The network may be down, or the name service cannot be "
          "reached.");
    case Unreachable::Refused: return _("The site refused the connection. It may be down for maintenance.");
    case Unreachable::TimedOut: return _("The site took too long to answer.");
    case Unreachable::Tls:
      return _("The site's identity could not be verified, so no secure connection was made. Nothing was sent to it.");
    case Unreachable::Other: break;
  }
  // Other, and any value outside the enum, get the general sentence.
  return _("The site could not be reached.");
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unreachable_page_html(std::string_view html_template, std::string_view css, const UnreachablePage& page) {
  std::string host;
  // An address that does not parse leaves the host empty; a port, when the URL has one, is kept so
  // that sites on one host differ.
  if (auto url = parse_url(page.failed_uri)) {
    host = url->host;
    if (url->port) host += ":" + std::to_string(*url->port);
  }
  // The CSS goes in unescaped, as the template's style text; every other value is HTML-escaped.
  const std::pair<std::string_view, std::string> values[] = {
      {"{{style}}", std::string(css)},
      {"{{product}}", html_escape(page.product_name)},
      {"{{icon}}", html_escape(page.icon_uri)},
      {"{{host}}", html_escape(host)},
      {"{{reason}}", html_escape(unreachable_reason(page.why))},
      {"{{retry}}", html_escape(kRetryUri)},
      {"{{lang}}", html_escape(i18n::language_tag())},
      {"{{heading}}", html_escape(_("The site cannot be reached"))},
      {"{{retry_label}}", html_escape(_("Retry"))},
      {"{{note}}", html_escape(i18n::fill(_("%s tries again by itself, and at once when the network comes back."),
                                          {page.product_name}))},
  };
  // One pass over the template, so that no value is itself searched for placeholders.
  std::string out;
  std::size_t at = 0;
  while (at < html_template.size()) {
    const std::size_t open = html_template.find("{{", at);
    if (open == std::string_view::npos) break;
    out.append(html_template.substr(at, open - at));
    const auto* hit = std::find_if(std::begin(values), std::end(values),
                                   [&](const auto& v) { return html_template.substr(open).starts_with(v.first); });
    // An unknown "{{" is copied as is and scanning resumes after it, so "{{x}}" stays in the page.
    if (hit == std::end(values)) {
      out += "{{";
      at = open + 2;
      continue;
    }
    out += hit->second;
    at = open + hit->first.size();
  }
  if (at < html_template.size()) out.append(html_template.substr(at));
  return out;
}

RetryBackoff::Duration RetryBackoff::next() {
  const Duration wait = next_;
  // Each call returns the current wait and doubles the next, up to kLongest: starting from 1 s,
  // the waits run 1, 2, 4, and so on, then kLongest on every later call.
  next_ = std::min(next_ * 2, kLongest);
  return wait;
}

void UnreachableState::page_loading(std::string failed_uri) {
  hooks_.cancel_timer();
  failed_uri_ = std::move(failed_uri);
  showing_ = false;
  loading_ = true;
}

// A commit while the error page is loading means that page is now shown, and the timer starts; any
// other commit leaves the error state and resets the backoff.
void UnreachableState::committed() {
  if (loading_) {
    loading_ = false;
    showing_ = true;
    hooks_.start_timer(backoff_.next());
    return;
  }
  showing_ = false;
  backoff_.reset();
  hooks_.cancel_timer();
}

void UnreachableState::retry(Cause cause, bool load_under_way) {
  // Timer and network retries are dropped while a load is under way, and the timer is left as is;
  // button and reload retries always cancel the timer, and reload only while the error page is
  // showing.
  if (load_under_way && (cause == Cause::Timer || cause == Cause::Network)) return;
  hooks_.cancel_timer();
  if (showing_) hooks_.retry(failed_uri_, cause);
}

std::string_view cause_name(UnreachableState::Cause cause) {
  switch (cause) {
    case UnreachableState::Cause::Button: return "button";
    case UnreachableState::Cause::Timer: return "timer";
    case UnreachableState::Cause::Network: return "network";
    case UnreachableState::Cause::Reload: return "reload";
  }
  return "";
}

}  // namespace deskview::browsing
