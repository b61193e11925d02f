/*
 * Checks deskview's URL helpers with table-driven tests. parse_url must yield a normalised href
 * and an origin serialisation, or fail on malformed text. parse_origin must accept only a bare
 * scheme, host and port, and compare origins by value. document_origin and url_belongs_to must map
 * blob:, data:, about: and other addresses to the origin a document belongs to, and is_web_address
 * must agree with a parsed URL's web(). Each row runs in a loop that streams its input into the
 * failure message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <utility>

#include "deskview/url.hpp"

// One row of the normalisation table: the raw input, the href expected after parsing, and the
// expected origin serialisation, where "null" means the URL has no tuple origin.
struct UrlCase {
  const char* input;
  const char* href;
  const char* origin;
};

TEST(ParseUrl, NormalisesAbsoluteUrls) {
  // Scheme and host are lower-cased, and a default port (443 for https, 80 for http) is dropped
  // while 8080 or 9000 stays. Surrounding spaces and a tab are trimmed, and backslashes become
  // slashes. Credentials stay in href but never reach the origin; mailto:, deskview: and
  // javascript: parse with origin "null".
  const UrlCase cases[] = {
      {"https://example.com", "https://example.com/", "https://example.com"},
      {"HTTPS://Example.COM/a?b#c", "https://example.com/a?b#c", "https://example.com"},
      {"https://example.com:443/x", "https://example.com/x", "https://example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost:80/", "http://localhost/", "http://localhost"},
      {"  https://example.com/p\t", "https://example.com/p", "https://example.com"},
      {"https:\\\\example.com\\a", "https://example.com/a", "https://example.com"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/", "https://example.com"},
      {"http://[::1]:9000/", "http://[::1]:9000/", "http://[::1]:9000"},
      {"mailto:someone@example.com", "mailto:someone@example.com", "null"},
      {"deskview://localhost/index.html", "deskview://localhost/index.html", "null"},
      {"javascript:alert(1)", "javascript:alert(1)", "null"},
  };
  for (const auto& c : cases) {
    auto url = deskview::parse_url(c.input);
    // ASSERT rather than EXPECT, because the lines below dereference url and must not run after a
    // failed parse; the error message goes into the failure output.
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(ParseUrl, RejectsWhatDoesNotParse) {
  // Each one fails for its own reason: empty text, a relative path, a scheme-relative address, no
  // scheme, a scheme starting with a digit, an empty host, a space in the host, a port above
  // 65535, a port with letters, and an unclosed IPv6 bracket.
  for (const char* input : {"", "/relative", "//host/x", "example.com", "1http://x", "https://",
                            "https://exa mple.com/", "http://host:99999/", "http://host:12a/", "http://[::1/"}) {
    EXPECT_FALSE(deskview::parse_url(input).ok()) << input;
  }
}

// Origins compare by scheme, host and port, whatever way their text was written.
TEST(ParseOrigin, OnlySerialisedTupleOriginsAndTheyCompareAsValues) {
  // The reference origin; every later parse in this test is compared with it as a value.
  const auto site = deskview::parse_origin("https://example.com");
  ASSERT_TRUE(site.ok()) << site.error().message;
  EXPECT_EQ(site->serialize(), "https://example.com");
  // Upper case, the explicit default port 443 and a lone "/" path all reduce to the same origin.
  for (const char* same : {"HTTPS://Example.COM", "https://example.com:443", "https://example.com/"}) {
    auto o = deskview::parse_origin(same);
    ASSERT_TRUE(o.ok()) << same;
    EXPECT_EQ(*o, *site) << same;
  }
  const auto local = deskview::parse_origin("http://127.0.0.1:47631");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->serialize(), "http://127.0.0.1:47631");
  // The port is kept as a number; 47631 is not the default for http, so it also stays in the
  // serialisation.
  EXPECT_EQ(local->port, 47631u);
  // Each differs from site in one part only: scheme, port, or host, where a subdomain counts as
  // another host.
  for (const char* other : {"http://example.com", "https://example.com:8443", "https://www.example.com"}) {
    auto o = deskview::parse_origin(other);
    ASSERT_TRUE(o.ok()) << other;
    EXPECT_NE(*o, *site) << other;
  }
  // The origin of a URL is the same value.
  EXPECT_EQ(deskview::parse_url("https://EXAMPLE.com/a?b#c")->tuple_origin(), *site);
  // mailto: parses, but its tuple_origin() is empty, so it tests false.
  EXPECT_FALSE(deskview::parse_url("mailto:a@example.com")->tuple_origin());

  // A path other than a lone "/", a query, a fragment or userinfo makes the text more than an
  // origin. "null", empty text, non-web schemes and scheme-less text are refused outright.
  for (const char* input :
       {"null", "", "https://example.com/path", "https://example.com?q", "https://example.com#f",
        "https://user@example.com", "deskview://localhost", "file:///etc", "example.com", "mailto:a@example.com"}) {
    EXPECT_FALSE(deskview::parse_origin(input).ok()) << input;
  }
}

// The origin a document belongs to: a blob: address carries its maker's origin; data:, about:
// and every other non-web address is opaque and belongs to no origin, the unset one included.
TEST(DocumentOrigin, BlobCarriesItsMakersOriginAndEverythingElseNonWebIsOpaque) {
  // value() is used directly, since this literal is known to parse.
  const auto site = deskview::parse_origin("https://example.com").value();
  struct Case {
    const char* url;
    const char* origin;  // serialised; "null" for opaque
  };
  const Case cases[] = {
      {"https://example.com/app", "https://example.com"},
      {"HTTPS://EXAMPLE.com:443/a?b#c", "https://example.com"},
      {"http://example.com/", "http://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"https://example.com.evil.net/", "https://example.com.evil.net"},
      {"https://evil.net/https://example.com/", "https://evil.net"},
      {"blob:https://example.com/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", "https://example.com"},
      {"BLOB:https://Example.com:443/0f1e2d3c?x#y", "https://example.com"},
      {"blob:http://127.0.0.1:8080/0f1e2d3c", "http://127.0.0.1:8080"},
      {"blob:https://evil.net/0f1e2d3c", "https://evil.net"},
      {"blob:null/0f1e2d3c", "null"},
      {"blob:blob:https://example.com/0f1e2d3c", "null"},
      {"blob:data:text/html,x", "null"},
      {"blob:ftp://example.com/0f1e2d3c", "null"},
      {"blob://example.com/0f1e2d3c", "null"},
      {"blob:", "null"},
      {"data:text/html,<h1>example.com</h1>", "null"},
      {"data:https://example.com/", "null"},
      {"about:blank", "null"},
      {"about:srcdoc", "null"},
      {"javascript:location='https://example.com/'", "null"},
      {"file:///home/user/example.com", "null"},
      {"deskview://localhost/index.html", "null"},
      {"not a url", "null"},
      {"", "null"},
  };
  for (const auto& c : cases) {
    const auto origin = deskview::document_origin(c.url);
    // An empty optional, meaning an opaque origin, is compared as the text "null".
    EXPECT_EQ(origin ? origin->serialize() : "null", c.origin) << c.url;
    // url_belongs_to must be true for exactly the rows whose origin serialises as the site's.
    EXPECT_EQ(deskview::url_belongs_to(c.url, site), std::string(c.origin) == "https://example.com") << c.url;
    // An opaque document never matches the unset origin.
    EXPECT_FALSE(deskview::url_belongs_to(c.url, std::nullopt)) << c.url;
  }
}

TEST(IsWebAddress, HttpAndHttpsOnlyInAnyCase) {
  // Only http and https count, in any letter case; ws, ftp, file, blob: wrapping https, "httpx"
  // and the app's own scheme do not.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true},  {"HTTP://example.com", true},          {"http://127.0.0.1:8080/a", true},
      {"ws://example.com/", false},    {"ftp://example.com/", false},         {"file:///tmp/x", false},
      {"mailto:a@example.com", false}, {"blob:https://example.com/1", false}, {"https:", false},
      {"httpx://example.com/", false}, {"deskview://localhost/", false},      {"", false},
  };
  for (const auto& [text, web] : cases) {
    EXPECT_EQ(deskview::is_web_address(text), web) << text;
    // Only for inputs that parse: the parsed URL's web() must give the same answer as the plain
    // string check.
    if (auto url = deskview::parse_url(text)) {
      EXPECT_EQ(url->web(), web) << text;
    }
  }
}

TEST(UrlBelongsTo, OnlyTheSitesOwnAddressesAndBlobs) {
  const auto site = deskview::parse_origin("https://example.com").value();
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/report.pdf", true},
      {"https://EXAMPLE.com:443/a?b#c", true},
      {"blob:https://example.com/0f1e2d3c-aaaa-bbbb-cccc-123456789abc", true},
      {"http://example.com/report.pdf", false},
      {"https://example.com.evil.net/x", false},
      {"https://example.com:8443/x", false},
      {"https://evil.net/https://example.com/x", false},
      {"blob:https://evil.net/0f1e2d3c", false},
      {"blob:null/0f1e2d3c", false},
      {"data:text/plain,hello", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  // Only the site's own http(s) addresses on its default port, and blob: addresses made by it,
  // belong to it.
  for (const auto& c : cases) EXPECT_EQ(deskview::url_belongs_to(c.url, site), c.ok) << c.url;
  // An unset origin owns no address, not even a well-formed https one.
  EXPECT_FALSE(deskview::url_belongs_to("https://example.com/x", std::nullopt));
}
