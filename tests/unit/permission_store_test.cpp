// The site's permission answers remembered per origin and kind, and the question a prompt asks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "permission_store.hpp"

namespace site_permissions = deskview::site_permissions;

namespace {

// Each entry is set, written out with serialize(), and the text is read back by parse() with extra
// lines appended after it. Entries that parse come back as they were set. Entries that cannot be
// kept are absent. A second serialize/parse pass changes nothing.
TEST(PermissionStore, RoundTripsAndSkipsWhatDoesNotParse) {
  site_permissions::Store store;
  store.set("https://example.com", site_permissions::Kind::Camera, site_permissions::Answer::Allow);
  store.set("https://example.com", site_permissions::Kind::Notifications, site_permissions::Answer::Block);
  store.set("http://127.0.0.1:8080", site_permissions::Kind::Geolocation, site_permissions::Answer::Allow);
  store.set("bad origin", site_permissions::Kind::Camera, site_permissions::Answer::Allow);  // cannot be kept
  // An empty origin is given like the bad one above, and none of the reads below finds an entry
  // under it.
  store.set("", site_permissions::Kind::Camera, site_permissions::Answer::Allow);

  // Each appended line breaks a rule: an origin is missing, the kind is unknown, the answer is
  // unknown, or a fourth word is added. Only the last line is well formed, and it is still read
  // although no newline ends it.
  auto again = site_permissions::Store::parse(store.serialize() +
                                              "camera allow\n"
                                              "telepathy allow https://example.com\n"
                                              "camera maybe https://example.com\n"
                                              "microphone allow https://example.com trailing\n"
                                              "microphone block https://example.com");  // no final newline
  EXPECT_EQ(again.get("https://example.com", site_permissions::Kind::Camera), site_permissions::Answer::Allow);
  EXPECT_EQ(again.get("https://example.com", site_permissions::Kind::Notifications), site_permissions::Answer::Block);
  // Block is what the unterminated last line sets. The earlier microphone line with a trailing
  // word would say Allow, so this holds only if that line is skipped or overridden by the later
  // one.
  EXPECT_EQ(again.get("https://example.com", site_permissions::Kind::Microphone), site_permissions::Answer::Block);
  EXPECT_EQ(again.get("http://127.0.0.1:8080", site_permissions::Kind::Geolocation), site_permissions::Answer::Allow);
  EXPECT_EQ(again.get("https://example.com", site_permissions::Kind::Geolocation), std::nullopt);
  EXPECT_EQ(again.get("bad", site_permissions::Kind::Camera), std::nullopt);
  // After one round the text is stable: parsing what serialize() wrote and writing it again yields
  // the same string.
  EXPECT_EQ(again.serialize(), site_permissions::Store::parse(again.serialize()).serialize());
}

// The four flags after the host are, in order, camera, microphone, notifications and location.
// Camera and microphone share one "use your", and every named part is joined with "and".
TEST(PermissionStore, PromptNamesTheHostAndWhatIsAsked) {
  EXPECT_EQ(site_permissions::prompt_text("example.com", true, true, false, false),
            "example.com wants to use your camera and microphone");
  EXPECT_EQ(site_permissions::prompt_text("example.com", false, false, true, false),
            "example.com wants to show notifications");
  EXPECT_EQ(site_permissions::prompt_text("example.com", false, true, false, true),
            "example.com wants to use your microphone and know your location");
}

// The blocked bar uses the same flag order and joining; the second case shows three parts chained
// with "and", and a host that carries a port.
TEST(PermissionStore, BlockedBarNamesTheHostAndWhatIsBlocked) {
  EXPECT_EQ(site_permissions::blocked_text("example.com", false, false, true, false),
            "You blocked example.com from being able to show notifications");
  EXPECT_EQ(site_permissions::blocked_text("127.0.0.1:47623", true, true, false, true),
            "You blocked 127.0.0.1:47623 from being able to use your camera and microphone and know your location");
}

// prompt_host drops the scheme, and drops the port only when it is the scheme's default: 443 for
// https and 80 for http. http on 443 keeps its port, and an IPv6 host keeps its brackets.
TEST(PermissionStore, PromptNamesTheHostWithItsPortWhenItIsNotTheDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com", "example.com"},        {"https://example.com:443", "example.com"},
      {"http://example.com:80", "example.com"},      {"https://example.com:8443", "example.com:8443"},
      {"http://127.0.0.1:47623", "127.0.0.1:47623"}, {"http://example.com:443", "example.com:443"},
      {"http://[::1]:9000", "[::1]:9000"},
  };
  for (const auto& [origin, host] : cases) EXPECT_EQ(site_permissions::prompt_host(origin), host) << origin;
  // prompt_host's output is what prompt_text is given as its host, so a non-default port shows in
  // the prompt.
  EXPECT_EQ(
      site_permissions::prompt_text(site_permissions::prompt_host("http://127.0.0.1:47623"), true, false, false, false),
      "127.0.0.1:47623 wants to use your camera");
}

}  // namespace
