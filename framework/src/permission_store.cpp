#include "permission_store.hpp"

#include "deskview/url.hpp"

#include <sstream>
#include <vector>

#include "i18n.hpp"

namespace deskview::site_permissions {

namespace {
constexpr std::pair<Kind, std::string_view> kNames[] = {
    {Kind::Notifications, "notifications"},
    {Kind::Geolocation, "geolocation"},
    {Kind::Camera, "camera"},
    {Kind::Microphone, "microphone"},
};
}  // namespace

std::string_view kind_name(Kind kind) {
  for (const auto& [k, name] : kNames)
    if (k == kind) return name;
  return {};
}

std::optional<Kind> kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kNames)
    if (n == name) return k;
  return std::nullopt;
}

Store Store::parse(std::string_view text) {
  Store store;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind, answer, origin, extra;
    if (!(fields >> kind >> answer >> origin) || (fields >> extra)) continue;
    auto k = kind_from_name(kind);
    if (!k || (answer != "allow" && answer != "block")) continue;
    store.set(origin, *k, answer == "allow" ? Answer::Allow : Answer::Block);
  }
  return store;
}

std::string Store::serialize() const {
  std::string out;
  for (const auto& [key, answer] : answers_) {
    out += std::string(kind_name(key.second)) + (answer == Answer::Allow ? " allow " : " block ") + key.first + "\n";
  }
  return out;
}

std::optional<Answer> Store::get(std::string_view origin, Kind kind) const {
  auto it = answers_.find(std::make_pair(std::string(origin), kind));
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string origin, Kind kind, Answer answer) {
  // An origin never holds white space; one that did could not be read back.
  if (origin.empty() || origin.find_first_of(" \t\r\n") != std::string::npos) return;
  answers_[std::make_pair(std::move(origin), kind)] = answer;
}

std::string prompt_host(std::string_view origin) {
  auto parsed = parse_origin(origin);
  if (!parsed) return std::string(origin);
  std::string host = parsed->host;
  if (parsed->port) host += ":" + std::to_string(*parsed->port);
  return host;
}

namespace {

// What is asked for, e.g. "use your camera and know your location".
std::string asked_text(bool camera, bool microphone, bool notifications, bool geolocation) {
  std::vector<std::string> asks;
  if (camera && microphone)
    asks.push_back(_("use your camera and microphone"));
  else if (camera)
    asks.push_back(_("use your camera"));
  else if (microphone)
    asks.push_back(_("use your microphone"));
  if (notifications) asks.push_back(_("show notifications"));
  if (geolocation) asks.push_back(_("know your location"));
  std::string what;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    // TRANSLATORS: joins the last two things a site asks for ("use your camera and know your location").
    if (i) what += i + 1 == asks.size() ? _(" and ") : _(", ");
    what += asks[i];
  }
  return what;
}

}  // namespace

std::string prompt_text(std::string_view host, bool camera, bool microphone, bool notifications, bool geolocation) {
  // TRANSLATORS: the first %s is the site's host name, the second what it asks for.
  return i18n::fill(_("%s wants to %s"), {host, asked_text(camera, microphone, notifications, geolocation)});
}

std::string blocked_text(std::string_view host, bool camera, bool microphone, bool notifications, bool geolocation) {
  // TRANSLATORS: the bar shown when the site asks again for something the user blocked; the
  // first %s is the site's host name, the second what it asks for ("show notifications").
  return i18n::fill(_("You blocked %s from being able to %s"),
                    {host, asked_text(camera, microphone, notifications, geolocation)});
}

}  // namespace deskview::site_permissions
