// How uploads are cut into blocks and how ranged replies are read.
#ifndef CLOUD_AZURE_TRANSFER_PLAN_H_
#define CLOUD_AZURE_TRANSFER_PLAN_H_

#include <cstdint>
#include <string>

#include "cloud/http/http.h"

namespace cloud {
namespace azure {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kMaxBlocks = 50000;                 // committed blocks per blob
constexpr std::int64_t kMaxBlockSize = 4000 * kMiB;        // one Put Block
constexpr std::int64_t kMaxSingleUploadSize = 5000 * kMiB;  // one Put Blob
// The largest blob the service can hold (50,000 blocks of 4000 MiB, about
// 190.7 TiB): a reply that claims more is refused.
constexpr std::int64_t kMaxBlobSize = kMaxBlocks * kMaxBlockSize;

// The block size for an upload of `size` bytes in blocks. requested > 0 is
// used as given; 0 chooses 4 MiB, or more (a whole number of MiB) when 4 MiB
// blocks would be more than 50,000. Throws std::invalid_argument when the
// blocks would be larger than 4000 MiB or more than 50,000, or requested < 0.
std::int64_t UploadChunkSize(std::int64_t size, std::int64_t requested);

// Block id of block `index` of an upload: Base64 of the decimal index,
// left-padded with '0' to 64 characters, so every id of a blob has the same
// length (88 characters).
std::string BlockIdFor(std::int64_t index);

// A decimal byte count (see http.h).
using http::ParseByteCount;

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_TRANSFER_PLAN_H_
