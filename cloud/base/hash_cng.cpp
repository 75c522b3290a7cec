// The hashing of hash.h over CNG (bcrypt), Windows.
//
// The two algorithm providers (plain and HMAC) are opened once per process
// and kept: opening one is costly, and a provider handle may be used from
// several threads at once. Each call makes its own hash object.
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>
#include <string>

#include "cloud/base/hash.h"

namespace cloud {
namespace base {

namespace {

constexpr ULONG kDigestSize = 32;

bool Ok(NTSTATUS status) { return status >= 0; }

BCRYPT_ALG_HANDLE OpenProvider(ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, flags))) {
    throw std::runtime_error("the SHA-256 provider of CNG cannot be opened");
  }
  return handle;
}

// Never closed: the process keeps the providers until it exits.
BCRYPT_ALG_HANDLE Provider(bool hmac) {
  static const BCRYPT_ALG_HANDLE plain = OpenProvider(0);
  static const BCRYPT_ALG_HANDLE keyed = OpenProvider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return hmac ? keyed : plain;
}

std::string Digest(bool hmac, const std::string& key, const std::string& data) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Without an object buffer CNG allocates the hash object itself.
  // An empty HMAC key is valid; CNG still wants a pointer for it.
  static UCHAR no_key = 0;
  PUCHAR secret = nullptr;
  if (hmac) secret = key.empty() ? &no_key : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  const ULONG secret_size = hmac ? static_cast<ULONG>(key.size()) : 0;
  if (!Ok(BCryptCreateHash(Provider(hmac), &hash, nullptr, 0, secret, secret_size, 0))) {
    throw std::runtime_error("a CNG hash object cannot be created");
  }
  unsigned char digest[kDigestSize];
  bool ok = true;
  // BCryptHashData takes at most ULONG bytes a call.
  std::size_t done = 0;
  while (ok && done < data.size()) {
    const std::size_t left = data.size() - done;
    const ULONG n = left > 0x40000000u ? 0x40000000u : static_cast<ULONG>(left);
    ok = Ok(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done)), n, 0));
    done += n;
  }
  ok = ok && Ok(BCryptFinishHash(hash, digest, kDigestSize, 0));
  BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("CNG failed to hash");
  return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
}

}  // namespace

std::string Sha256(const std::string& data) { return Digest(false, std::string(), data); }

std::string HmacSha256(const std::string& key, const std::string& data) { return Digest(true, key, data); }

}  // namespace base
}  // namespace cloud
