// Where an S3 request goes: the endpoint a client configuration resolves to,
// and the URL, Host header and signed path of one request.
//
// Endpoint, in order: the configuration's endpoint_override; the environment
// variable AWS_ENDPOINT_URL_S3; AWS_ENDPOINT_URL (both skipped when
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is "true"); the region's endpoint
// s3.<region>.amazonaws.com. A value with an "http://" or "https://" prefix
// sets the scheme; otherwise the configuration's scheme applies.
//
// An endpoint value is "[http://|https://]host[:port][/path]": a host name
// (letters, digits, "-", "."), an IPv4 address or a bracketed IPv6 one, a
// port of 1..65535, and a path of unreserved characters, "/" and %XX
// escapes (upper-case hex), which is sent and signed as it stands. Anything
// else, such as a query ("?"), a fragment ("#"), a user part ("@"), a blank
// or another scheme, makes the endpoint unusable: ResolvedEndpoint::error
// says why, and every call fails with that text before anything is sent.
// The text names the setting, never its value (a user part may hold a
// password).
//
// Addressing: virtual host (bucket in the host name) when the configuration
// asks for it, unless the endpoint host is an IP address or the bucket is not
// a DNS-compatible label; then path style (bucket as the first path segment).
#ifndef CLOUD_S3_ENDPOINT_H_
#define CLOUD_S3_ENDPOINT_H_

#include <string>

#include "cloud/s3/s3_client.h"
#include "cloud/s3/sigv4.h"

namespace cloud {
namespace s3 {

struct ResolvedEndpoint {
  Scheme scheme = Scheme::Https;
  std::string authority;       // host[:port], the scheme's default port left out
  std::string host;            // without port; IPv6 keeps its brackets
  std::string base_path;       // "" or "/path" without a trailing "/"
  std::string signing_region;  // never empty
  std::string ca_file;         // configuration's ca_file, else AWS_CA_BUNDLE, else ""
  std::string error;           // why the endpoint value cannot be used; "" when it can
};

// Reads the environment variables named above.
ResolvedEndpoint ResolveEndpoint(const ClientConfiguration& config);

// ResolveEndpoint(config).error: "" when the endpoint can be used, else one
// line saying why not, e.g. "the S3 endpoint AWS_ENDPOINT_URL holds a query
// (\"?\"): give http[s]://host[:port][/path]". For programs to check
// before they start.
std::string EndpointError(const ClientConfiguration& config);

struct RequestTarget {
  std::string url;    // absolute URL as sent
  std::string host;   // the Host header, as signed
  std::string path;   // the encoded path, also the canonical URI
};

RequestTarget BuildTarget(const ResolvedEndpoint& endpoint, bool use_virtual_addressing,
                          const std::string& bucket, const std::string& key,
                          const sigv4::Params& query);

// A single DNS label of 3..63 lower-case letters, digits and "-", starting and
// ending with a letter or digit, not shaped like an IP address. With
// allow_dots, several such labels (each at least 1 long) joined by ".".
bool IsVirtualHostableBucket(const std::string& bucket, bool allow_dots);

// An IPv4 dotted quad or a bracketed IPv6 address.
bool IsIpAddress(const std::string& host);

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_ENDPOINT_H_
