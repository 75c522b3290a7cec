/*
 * Turns a client configuration into a ResolvedEndpoint, and each request into a RequestTarget.
 * ResolveEndpoint picks the endpoint value from the configuration or the environment.
 * EndpointValueError vets that value, and ApplyEndpointValue splits it into scheme, authority,
 * host and base path; without a custom value, the host is built from the region. BuildTarget then
 * picks virtual-host or path-style addressing with IsVirtualHostableBucket and IsIpAddress. It
 * builds the Host header, the canonical path and the URL from the same pieces, so the request
 * matches what is signed.
 */
#include "cloud/s3/endpoint.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>  // inet_pton (ws2_32)
#else
#include <arpa/inet.h>
#endif

#include <cstdlib>
#include <string>

#include "cloud/base/wide_text.h"

namespace cloud {
namespace s3 {

namespace {

#ifdef _WIN32
// In UTF-16, as Windows keeps the environment: the ANSI copy getenv reads
// would turn a CA file's name beyond the code page into another.
std::string Env(const char* name) {
  std::string value;
  return cloud::base::GetEnvironmentUtf8(name, &value) ? value : std::string();
}
#else
std::string Env(const char* name) {
  // An unset variable and one set to "" both give "", so callers cannot tell them apart.
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}
#endif

// Only s is folded to lower case, so every prefix passed in must already be lower case; the
// folding is ASCII only and ignores the locale.
bool StartsWithIgnoreCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// min_len is at least 1 at every call, so the size test runs first and front()/back() never see an
// empty label. Example: "my-bucket" passes; "-abc" and "abc-" fail on their end characters.
bool IsLabel(const std::string& label, std::size_t min_len) {
  if (label.size() < min_len || label.size() > 63) return false;
  if (!IsLowerAlnum(label.front()) || !IsLowerAlnum(label.back())) return false;
  for (char c : label) {
    if (!IsLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

bool IsHexUpper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Why `value` cannot be an endpoint ("" when it can), in words that do not
// quote it. Checks the form described in endpoint.h.
std::string EndpointValueError(const std::string& value) {
  for (char ch : value) {
    // Converted to unsigned so that bytes of 0x80 and above fail the range test whatever the
    // signedness of char.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return "holds a blank, a control or a non-ASCII character";
  }
  if (value.find('?') != std::string::npos) return "holds a query (\"?\")";
  if (value.find('#') != std::string::npos) return "holds a fragment (\"#\")";
  std::string rest = value;
  // Any "://" must belong to an http or https prefix, matched without regard to case. Without
  // "://" the whole value is authority plus path, and the configuration's scheme applies.
  const std::size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    if (!StartsWithIgnoreCase(rest, "http://") && !StartsWithIgnoreCase(rest, "https://")) {
      return "is not an http or https URL";
    }
    rest = rest.substr(sep + 3);
  }
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  if (authority.find('@') != std::string::npos) return "holds a user part (\"@\")";
  std::string host = authority;
  std::string port;
  bool has_port = false;
  // In a bracketed IPv6 host, a port may only follow "]", because the address itself holds colons.
  // Example: "[::1]:9000" gives host "[::1]" and port "9000".
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return "has an unclosed \"[\" in its host";
    host = authority.substr(0, close + 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return "has text after its host";
      port = after.substr(1);
      has_port = true;
    }
    if (!IsIpAddress(host)) return "has an invalid IPv6 host";
  } else {
    // Otherwise the last colon starts the port. The host-name character test also admits digits
    // and dots, which is how an IPv4 address gets through.
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    for (char c : host) {
      if (!IsAlnum(c) && c != '-' && c != '.') return "has an invalid host name";
    }
  }
  if (host.empty() || host == "[]") return "has no host";
  if (has_port) {
    // At most five digits are allowed before atol, so the conversion cannot overflow; then the
    // 1..65535 range applies. Example: "0", "65536" and an empty port after a colon are all
    // refused.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::atol(port.c_str()) < 1 || std::atol(port.c_str()) > 65535) return "has an invalid port";
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') continue;
    // A percent escape needs two more characters, both upper-case hex: "%2F" passes, while "%2f"
    // and a trailing "%4" are refused.
    if (c == '%' && i + 2 < path.size() && IsHexUpper(path[i + 1]) && IsHexUpper(path[i + 2])) {
      i += 2;
      continue;
    }
    return "has a path that is not sent as it is signed (only letters, digits, \"-._~/\" and %XX "
           "with upper-case hex)";
  }
  return "";
}

// Splits "[scheme://]authority[/path]" and fills the endpoint's address parts.
void ApplyEndpointValue(const std::string& value, ResolvedEndpoint* endpoint) {
  // Runs only on a value that EndpointValueError accepted. Without a scheme prefix,
  // endpoint->scheme keeps the configuration's scheme, which ResolveEndpoint set beforehand.
  std::string rest = value;
  if (StartsWithIgnoreCase(rest, "http://")) {
    endpoint->scheme = Scheme::Http;
    rest = rest.substr(7);
  } else if (StartsWithIgnoreCase(rest, "https://")) {
    endpoint->scheme = Scheme::Https;
    rest = rest.substr(8);
  }
  std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  while (!path.empty() && path.back() == '/') path.pop_back();

  std::string host = authority;
  std::string port;
  // A colon counts as the port separator only after the last "]", so an IPv6 host keeps its own
  // colons.
  std::size_t colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const char* default_port = endpoint->scheme == Scheme::Http ? "80" : "443";
  if (port.empty() || port == default_port) {
    authority = host;
  }
  endpoint->authority = authority;
  endpoint->host = host;
  endpoint->base_path = path;
}

}  // namespace

bool IsIpAddress(const std::string& host) {
  unsigned char buf[16];
  // Brackets mark IPv6, which is checked without them; anything else must be an IPv4 dotted quad,
  // so a name or an unbracketed IPv6 address gives false.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
  }
  return inet_pton(AF_INET, host.c_str(), buf) == 1;
}

bool IsVirtualHostableBucket(const std::string& bucket, bool allow_dots) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (IsIpAddress(bucket)) return false;
  if (!allow_dots) return IsLabel(bucket, 3);
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = bucket.find('.', start);
    std::string label = bucket.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!IsLabel(label, 1)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

ResolvedEndpoint ResolveEndpoint(const ClientConfiguration& config) {
  ResolvedEndpoint endpoint;
  endpoint.scheme = config.scheme;
  // An empty region means us-east-1; "aws-global" gets its own host below but signs as us-east-1.
  std::string region = config.region.empty() ? "us-east-1" : config.region;
  endpoint.signing_region = region == "aws-global" ? "us-east-1" : region;
  endpoint.ca_file = !config.ca_file.empty() ? config.ca_file : Env("AWS_CA_BUNDLE");

  std::string custom = config.endpoint_override;
  const char* source = "the configured S3 endpoint";
  // The environment is read on every call. The ignore switch is a case-insensitive prefix test, so
  // "TRUE" counts, and it matters only when the configuration gives no override. source names the
  // setting the value came from, for the error text.
  std::string ignore = Env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  if (custom.empty() && !StartsWithIgnoreCase(ignore, "true")) {
    custom = Env("AWS_ENDPOINT_URL_S3");
    source = "the S3 endpoint AWS_ENDPOINT_URL_S3";
    if (custom.empty()) {
      custom = Env("AWS_ENDPOINT_URL");
      source = "the S3 endpoint AWS_ENDPOINT_URL";
    }
  }
  // An unusable custom value is reported as an error; it is never replaced by the region's
  // endpoint.
  if (!custom.empty()) {
    const std::string why = EndpointValueError(custom);
    if (!why.empty()) {
      endpoint.error = std::string(source) + " " + why + ": give http[s]://host[:port][/path]";
      return endpoint;
    }
    ApplyEndpointValue(custom, &endpoint);
    return endpoint;
  }
  std::string host;
  // Example: "cn-north-1" gives "s3.cn-north-1.amazonaws.com.cn" and "eu-west-1" gives
  // "s3.eu-west-1.amazonaws.com". There is no port and no base path, so authority and host are
  // equal.
  if (region == "aws-global") {
    host = "s3.amazonaws.com";
  } else if (region.compare(0, 3, "cn-") == 0) {
    host = "s3." + region + ".amazonaws.com.cn";
  } else {
    host = "s3." + region + ".amazonaws.com";
  }
  endpoint.authority = host;
  endpoint.host = host;
  return endpoint;
}

std::string EndpointError(const ClientConfiguration& config) { return ResolveEndpoint(config).error; }

RequestTarget BuildTarget(const ResolvedEndpoint& endpoint, bool use_virtual_addressing,
                          const std::string& bucket, const std::string& key,
                          const sigv4::Params& query) {
  // A dotted bucket may go into the host only over plain http. Over https, for an IP endpoint, or
  // when virtual addressing is off, the bucket becomes the first path segment.
  const bool virtual_host =
      use_virtual_addressing && !IsIpAddress(endpoint.host) &&
      IsVirtualHostableBucket(bucket, endpoint.scheme == Scheme::Http);
  RequestTarget target;
  target.host = virtual_host ? bucket + "." + endpoint.authority : endpoint.authority;
  std::string path = endpoint.base_path;
  // Example with base_path "", bucket "logs" and key "a": virtual style gives host
  // "logs.<authority>" and path "/a", while path style gives host "<authority>" and path
  // "/logs/a". With no key, the virtual path is "/" and the path-style one is "/logs".
  if (!virtual_host) path += "/" + sigv4::UriEncode(bucket, false);
  if (!key.empty()) {
    path += "/" + sigv4::UriEncode(key, true);
  } else if (virtual_host) {
    path += "/";
  }
  target.path = path;
  // The query is written in its canonical form; an empty one adds no "?".
  std::string q = sigv4::CanonicalQueryString(query);
  target.url = std::string(endpoint.scheme == Scheme::Http ? "http://" : "https://") + target.host +
               path + (q.empty() ? "" : "?" + q);
  return target;
}

}  // namespace s3
}  // namespace cloud
