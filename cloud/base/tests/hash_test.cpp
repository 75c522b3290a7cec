// SHA-256 (FIPS 180-2 examples) and HMAC-SHA256 (RFC 4231 test cases), the
// same table on every platform's implementation.
#include <gtest/gtest.h>

#include <string>

#include "cloud/base/hash.h"

namespace cloud {
namespace base {
namespace {

// Two lower-case digits a byte, for example 0x0b to "0b", so the result compares directly with the
// lower-case digests in the tables.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Reads two characters at a time in base 16, for example "1f" to byte 31; an odd trailing
// character is ignored, and std::stoi throws on a pair that is not hex.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(HashTest, Sha256MatchesThePublishedDigests) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  // The inputs reach an empty string, a million bytes, and std::string(3, '\0'), built with a
  // count because a literal would stop at its first NUL.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"NUL bytes", std::string(3, '\0'), "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case name to any failure, since every case shares one EXPECT line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Sha256(c.input)), c.digest);
  }
}

TEST(HashTest, HmacSha256MatchesRfc4231) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    const char* mac;
  };
  // These cover a key shorter than the digest, a 131-byte key longer than the 64-byte SHA-256
  // block (which HMAC hashes first), and an empty key with empty data, the case for which
  // hash_cng.cpp passes a dummy key pointer.
  const Case cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2, short key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6, key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"empty key and data", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the hex of the result is compared, so a digest of the wrong length fails too.
    EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.mac);
  }
}

}  // namespace
}  // namespace base
}  // namespace cloud
