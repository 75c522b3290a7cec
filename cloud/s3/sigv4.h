// Signature Version 4 for S3, Authorization-header form, as pure functions.
//
// Paths are encoded the S3 way: every byte outside A-Z a-z 0-9 - . _ ~ becomes
// %XX (upper-case hex) exactly once, "/" is kept in object keys, and the path
// is neither normalised nor encoded twice. The same encoded path is sent and
// signed.
#ifndef CLOUD_S3_SIGV4_H_
#define CLOUD_S3_SIGV4_H_

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace cloud {
namespace s3 {
namespace sigv4 {

// The payload hash S3 accepts for a body the signature does not cover.
extern const char kUnsignedPayload[];
// Lower-case hex SHA-256 of the empty string.
extern const char kEmptyPayloadHash[];

// Percent-encodes every byte outside the unreserved set; "/" is kept when
// keep_slash is true (object keys in a path) and encoded otherwise.
std::string UriEncode(const std::string& bytes, bool keep_slash);

// Decodes %XX sequences; with plus_is_space, "+" becomes " ". Malformed
// sequences are kept as they are.
std::string UriDecode(const std::string& text, bool plus_is_space);

using Params = std::vector<std::pair<std::string, std::string>>;

// Names and values encoded separately, sorted by name then value, joined with
// "&"; a parameter without a value keeps its "=". Also the query to send.
std::string CanonicalQueryString(const Params& decoded_params);

// What one request's signature covers.
struct SigningInput {
  std::string method;          // upper case
  std::string canonical_uri;   // the encoded path exactly as sent
  Params query;                // decoded names and values
  std::vector<std::pair<std::string, std::string>> headers;  // the signed ones, any case
  std::string payload_hash;    // the x-amz-content-sha256 value
  std::string amz_date;        // YYYYMMDD'T'HHMMSS'Z'
  std::string region;
  std::string service = "s3";
};

std::string CanonicalRequest(const SigningInput& input);
// "host;range;x-amz-date": the lower-case names, sorted.
std::string SignedHeaders(const SigningInput& input);
std::string CredentialScope(const SigningInput& input);
std::string StringToSign(const SigningInput& input);
// The raw 32-byte signing key, derived from the secret, date, region, service.
std::string SigningKey(const std::string& secret, const std::string& date,
                       const std::string& region, const std::string& service);
// 64 lower-case hex digits.
std::string Signature(const std::string& secret, const SigningInput& input);
std::string AuthorizationHeader(const std::string& access_key_id, const std::string& secret,
                                const SigningInput& input);

std::string HexEncode(const std::string& bytes);
std::string Sha256Hex(const std::string& data);
std::string HmacSha256(const std::string& key, const std::string& data);

// "20130524T000000Z" for a time in UTC.
std::string AmzDate(std::time_t t);

}  // namespace sigv4
}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_SIGV4_H_
