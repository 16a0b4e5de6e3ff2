#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace tzds {
namespace {

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A handle holding `url`, or null when it does not parse as an absolute
// address.
UrlHandle Parse(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), kParseFlags) != CURLUE_OK)
    return nullptr;
  return u;
}

std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::optional<std::string> ResolveUrl(const std::string& base, const std::string& relative) {
  if (UrlHandle absolute = Parse(relative)) return Part(absolute.get(), CURLUPART_URL);
  UrlHandle u = Parse(base);
  if (!u) return std::nullopt;
  // libcurl resolves a reference by replacing the last path segment, which
  // is wrong for the two references that keep the whole base: the empty one
  // and a bare fragment.
  if (relative.empty() || relative[0] == '#') {
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    if (relative.size() > 1 &&
        curl_url_set(u.get(), CURLUPART_FRAGMENT, relative.c_str() + 1, 0) != CURLUE_OK)
      return std::nullopt;
  } else if (curl_url_set(u.get(), CURLUPART_URL, relative.c_str(), kParseFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return Part(u.get(), CURLUPART_URL);
}

std::string UrlOrigin(const std::string& url) {
  UrlHandle u = Parse(url);
  if (!u) return std::string();
  std::optional<std::string> scheme = Part(u.get(), CURLUPART_SCHEME);
  if (!scheme) return std::string();
  std::string origin = AsciiLower(*scheme) + "://";
  if (std::optional<std::string> host = Part(u.get(), CURLUPART_HOST))
    origin += AsciiLower(*host);
  if (std::optional<std::string> port = Part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
    origin += ":" + *port;
  return origin;
}

std::string UrlHost(const std::string& url) {
  UrlHandle u = Parse(url);
  if (!u) return std::string();
  return AsciiLower(Part(u.get(), CURLUPART_HOST).value_or(std::string()));
}

std::string UrlScheme(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

}  // namespace tzds
