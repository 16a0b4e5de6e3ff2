#include "platform/url.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tzds {
namespace {

TEST(Url, ResolveAgainstBase) {
  const std::string base = "http://a.example/b/c/d.asp?q=1#top";
  struct Case {
    const char* base;
    const char* relative;
    std::optional<std::string> resolved;
  } cases[] = {
      {base.c_str(), "data.asp?id=7", "http://a.example/b/c/data.asp?id=7"},
      {base.c_str(), "../e", "http://a.example/b/e"},
      {base.c_str(), "/root", "http://a.example/root"},
      {base.c_str(), "?z", "http://a.example/b/c/d.asp?z"},
      {base.c_str(), "//other.example/x", "http://other.example/x"},
      {base.c_str(), "", "http://a.example/b/c/d.asp?q=1"},
      {base.c_str(), "#sec", "http://a.example/b/c/d.asp?q=1#sec"},
      {base.c_str(), "x y.asp", "http://a.example/b/c/x%20y.asp"},
      {base.c_str(), "HTTPS://B.example:8443/p", "https://B.example:8443/p"},
      {"not an address", "https://b.example/p", "https://b.example/p"},
      {"file:///srv/page.html", "rows.txt", "file:///srv/rows.txt"},
      {"not an address", "rows.txt", std::nullopt},
      {base.c_str(), "http://", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveUrl(c.base, c.relative), c.resolved) << c.base << " + " << c.relative;
}

TEST(Url, OriginHostAndScheme) {
  struct Case {
    const char* url;
    const char* origin;
    const char* host;
    const char* scheme;
  } cases[] = {
      {"http://Ex.Example/a/b?c", "http://ex.example", "ex.example", "http"},
      {"HTTP://ex.example:80/", "http://ex.example", "ex.example", "HTTP"},
      {"http://ex.example:8080/", "http://ex.example:8080", "ex.example", "http"},
      {"https://u:pw@Ex.Example:443/x", "https://ex.example", "ex.example", "https"},
      {"https://ex.example:80/", "https://ex.example:80", "ex.example", "https"},
      {"http://[::1]:9000/", "http://[::1]:9000", "[::1]", "http"},
      {"file:///tmp/rows.txt", "file://", "", "file"},
      {"app://Host:77/x", "app://host:77", "host", "app"},
      {"http://ex.example:99999/", "", "", "http"},
      {"rows.txt", "", "", ""},
      {"about:blank", "", "", "about"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
    EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
    EXPECT_EQ(UrlScheme(c.url), c.scheme) << c.url;
  }
}

}  // namespace
}  // namespace tzds
