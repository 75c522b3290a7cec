#include "cloud/azure/transfer_plan.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cloud/azure/blob_client.h"

namespace cloud {
namespace azure {

std::int64_t UploadChunkSize(std::int64_t size, std::int64_t requested) {
  if (requested < 0) throw std::invalid_argument("the upload chunk size is negative");
  std::int64_t chunk = requested;
  if (chunk == 0) {
    chunk = 4 * kMiB;
    const std::int64_t needed = (size + kMaxBlocks - 1) / kMaxBlocks;
    if (needed > chunk) chunk = (needed + kMiB - 1) / kMiB * kMiB;
  }
  if (chunk > kMaxBlockSize) {
    throw std::invalid_argument("the upload chunk size of " + std::to_string(chunk) +
                                " bytes is larger than a block may be (4000 MiB)");
  }
  if ((size + chunk - 1) / chunk > kMaxBlocks) {
    throw std::invalid_argument("an upload of " + std::to_string(size) + " bytes in chunks of " +
                                std::to_string(chunk) + " bytes needs more than 50000 blocks");
  }
  return chunk;
}

std::string BlockIdFor(std::int64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 64) digits.insert(0, 64 - digits.size(), '0');
  return Base64Encode(digits);
}

bool ParseContentRange(const std::string& value, std::int64_t* first, std::int64_t* last,
                       std::int64_t* total) {
  if (value.compare(0, 6, "bytes ") != 0) return false;
  const std::size_t slash = value.find('/', 6);
  if (slash == std::string::npos) return false;
  const std::string range = value.substr(6, slash - 6);
  if (!ParseByteCount(value.substr(slash + 1), total)) return false;
  if (range == "*") {
    *first = *last = -1;
    return true;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  if (!ParseByteCount(range.substr(0, dash), first) || !ParseByteCount(range.substr(dash + 1), last)) return false;
  return *first <= *last && *last < *total;
}

}  // namespace azure
}  // namespace cloud
