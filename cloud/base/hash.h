// SHA-256 and HMAC-SHA256, the hashing both request signers use (Signature
// Version 4 for S3, Shared Key for Azure). The build picks the platform's
// implementation: OpenSSL on Linux (hash_openssl.cpp), CNG on Windows
// (hash_cng.cpp). Both give the same bytes.
//
// Failure: these cannot fail on valid input; a platform library that refuses
// to hash (out of memory, no provider) throws std::runtime_error.
// Thread-safety: safe to call from any number of threads at once.
#ifndef CLOUD_BASE_HASH_H_
#define CLOUD_BASE_HASH_H_

#include <string>

namespace cloud {
namespace base {

// The raw 32-byte SHA-256 digest of `data`.
std::string Sha256(const std::string& data);

// The raw 32-byte HMAC-SHA256 of `data` under `key` (a key of any length).
std::string HmacSha256(const std::string& key, const std::string& data);

}  // namespace base
}  // namespace cloud

#endif  // CLOUD_BASE_HASH_H_
