/*
 * Chooses the block size of a block upload and names its blocks. UploadChunkSize either uses the
 * requested size or derives one, then checks the result against the per-block and per-blob limits;
 * BlockIdFor turns an index into a fixed-length id.
 */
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
    // For example, 300 GiB (322122547200 bytes) needs 6442451 bytes a block, which is more than 4
    // MiB, so the chunk rounds up to 7 MiB.
    if (needed > chunk) chunk = (needed + kMiB - 1) / kMiB * kMiB;
  }
  if (chunk > kMaxBlockSize) {
    throw std::invalid_argument("the upload chunk size of " + std::to_string(chunk) +
                                " bytes is larger than a block may be (4000 MiB)");
  }
  // This also checks a requested size: 1 MiB chunks for 100 GiB make 102400 blocks, so the call
  // throws.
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

}  // namespace azure
}  // namespace cloud
