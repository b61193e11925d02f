// The user's answers to the page's permission requests, remembered per origin and kind. The GTK
// backend keeps them in a small file in the data folder (gtk/permission_prompts.cpp); this part
// holds the rules and the file's text format, one answer a line:
//
//   <kind> <allow|block> <origin>
//
// Lines that do not parse are skipped, so a damaged file loses only what it cannot say.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace deskview::site_permissions {

enum class Kind { Notifications, Geolocation, Camera, Microphone };

std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);

enum class Answer { Allow, Block };

class Store {
 public:
  static Store parse(std::string_view text);
  std::string serialize() const;

  std::optional<Answer> get(std::string_view origin, Kind kind) const;
  void set(std::string origin, Kind kind, Answer answer);

 private:
  std::map<std::pair<std::string, Kind>, Answer, std::less<>> answers_;
};

// The file name of the store inside the data folder.
inline constexpr char kStoreFile[] = "permissions";

// How a prompt names the origin that asks (a serialised origin): its host, with the port when the
// port is not the scheme's default, so that two sites on one host are told apart.
std::string prompt_host(std::string_view origin);

// The question a prompt asks, e.g. "example.com wants to use your camera and microphone".
std::string prompt_text(std::string_view host, bool camera, bool microphone, bool notifications, bool geolocation);

// What the bar says when the site asks again for what the user blocked, e.g. "You blocked
// example.com from being able to show notifications".
std::string blocked_text(std::string_view host, bool camera, bool microphone, bool notifications, bool geolocation);

}  // namespace deskview::site_permissions
