#ifndef TZDS_PLATFORM_URL_H_
#define TZDS_PLATFORM_URL_H_

// Address helpers on libcurl's URL parser.  Parsing is lenient the way a
// browser is: spaces are accepted and percent-encoded, schemes libcurl does
// not fetch are still parsed.  Safe to call from any thread.

#include <optional>
#include <string>

namespace tzds {

// `relative` resolved against `base` (RFC 3986 reference resolution), in
// libcurl's normalized form.  An absolute `relative` stands alone (it is
// only normalized) even when `base` is unusable.  Nothing when neither
// gives an address.
std::optional<std::string> ResolveUrl(const std::string& base, const std::string& relative);

// The serialized origin "scheme://host[:port]": scheme and host in lower
// case, the port only when it is not the scheme's default.  A file address
// without a host gives "file://".  Empty when `url` does not parse.
std::string UrlOrigin(const std::string& url);

// The host part of `url` in lower case (IPv6 literals keep their
// brackets); empty when there is none or `url` does not parse.
std::string UrlHost(const std::string& url);

// The text before the first ':' exactly as written; empty without a ':'.
std::string UrlScheme(const std::string& url);

}  // namespace tzds

#endif  // TZDS_PLATFORM_URL_H_
