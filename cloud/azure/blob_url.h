// Percent-encoding of blob names and query values, and the request targets
// of the Blob service.
//
// Blob names go on the wire with only A-Z a-z 0-9 "-" "." "_" "~" and "/"
// left as they are; every other byte (also "@", "+", "%", space and each
// byte of a non-ASCII UTF-8 character) becomes %XX with upper-case hex. "/"
// stays so that virtual folders look as the service shows them. A path
// segment that is exactly "." or ".." is sent as %2E / %2E%2E so that no
// HTTP layer folds it away. Query values are encoded the same way, "/" too.
// The service decodes both, so any name round-trips.
#ifndef CLOUD_AZURE_BLOB_URL_H_
#define CLOUD_AZURE_BLOB_URL_H_

#include <string>
#include <utility>
#include <vector>

namespace cloud {
namespace azure {

using QueryParams = std::vector<std::pair<std::string, std::string>>;  // decoded

std::string EncodeBlobPath(const std::string& blob_name);
std::string EncodeQueryValue(const std::string& value);
// Decodes %XX sequences; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(const std::string& text);

// "name=value&..." of the decoded parameters, each part encoded.
std::string BuildQuery(const QueryParams& params);

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_BLOB_URL_H_
