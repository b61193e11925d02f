// The site's permission answers remembered per origin and kind, and the question a prompt asks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "permission_store.hpp"

namespace permissions = deskview::permissions;

namespace {

TEST(PermissionStore, RoundTripsAndSkipsWhatDoesNotParse) {
  permissions::Store store;
  store.set("https://example.com", permissions::Kind::Camera, permissions::Answer::Allow);
  store.set("https://example.com", permissions::Kind::Notifications, permissions::Answer::Block);
  store.set("http://127.0.0.1:8080", permissions::Kind::Geolocation, permissions::Answer::Allow);
  store.set("bad origin", permissions::Kind::Camera, permissions::Answer::Allow);  // cannot be kept
  store.set("", permissions::Kind::Camera, permissions::Answer::Allow);

  auto again = permissions::Store::parse(store.serialize() +
                                         "camera allow\n"
                                         "telepathy allow https://example.com\n"
                                         "camera maybe https://example.com\n"
                                         "microphone allow https://example.com trailing\n"
                                         "microphone block https://example.com");  // no final newline
  EXPECT_EQ(again.get("https://example.com", permissions::Kind::Camera), permissions::Answer::Allow);
  EXPECT_EQ(again.get("https://example.com", permissions::Kind::Notifications), permissions::Answer::Block);
  EXPECT_EQ(again.get("https://example.com", permissions::Kind::Microphone), permissions::Answer::Block);
  EXPECT_EQ(again.get("http://127.0.0.1:8080", permissions::Kind::Geolocation), permissions::Answer::Allow);
  EXPECT_EQ(again.get("https://example.com", permissions::Kind::Geolocation), std::nullopt);
  EXPECT_EQ(again.get("bad", permissions::Kind::Camera), std::nullopt);
  EXPECT_EQ(again.serialize(), permissions::Store::parse(again.serialize()).serialize());
}

TEST(PermissionStore, PromptNamesTheHostAndWhatIsAsked) {
  EXPECT_EQ(permissions::prompt_text("example.com", true, true, false, false),
            "example.com wants to use your camera and microphone");
  EXPECT_EQ(permissions::prompt_text("example.com", false, false, true, false),
            "example.com wants to show notifications");
  EXPECT_EQ(permissions::prompt_text("example.com", false, true, false, true),
            "example.com wants to use your microphone and know your location");
}

}  // namespace
