// Shared Key authorization of Blob service requests (service versions
// 2015-02-21 and later).
//
// Signature = Base64(HMAC-SHA256(account key, string to sign)), sent as
// "Authorization: SharedKey <account>:<signature>". The string to sign is
//   VERB \n Content-Encoding \n Content-Language \n Content-Length \n
//   Content-MD5 \n Content-Type \n Date \n If-Modified-Since \n If-Match \n
//   If-None-Match \n If-Unmodified-Since \n Range \n
//   CanonicalizedHeaders CanonicalizedResource
// with each standard header's value as sent (empty when absent), the
// Content-Length line empty for a length of 0, and the Date line empty since
// requests carry x-ms-date.
#ifndef CLOUD_AZURE_SHARED_KEY_H_
#define CLOUD_AZURE_SHARED_KEY_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cloud/azure/blob_url.h"
#include "cloud/http/http.h"

namespace cloud {
namespace azure {

// Every x-ms- header, name lower-cased, sorted by name, each as
// "name:value\n" with the value trimmed and inner runs of whitespace folded
// into one space.
std::string CanonicalizedHeaders(const http::Headers& headers);

// "/" + account + the encoded path exactly as sent, then per query parameter
// (name lower-cased, decoded, sorted by name) "\nname:value"; several values
// of one name are sorted and joined with ",".
std::string CanonicalizedResource(const std::string& account, const std::string& encoded_path,
                                  const QueryParams& query);

// content_length < 0: no body; 0 gives an empty line as well.
std::string StringToSign(const std::string& method, const http::Headers& headers,
                         std::int64_t content_length, const std::string& canonicalized_resource);

std::string SharedKeySignature(const std::vector<std::uint8_t>& key, const std::string& string_to_sign);

// RFC 1123 date in GMT, e.g. "Mon, 01 Jan 2024 00:00:00 GMT" (locale-independent).
std::string HttpDate(std::time_t when);

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_SHARED_KEY_H_
