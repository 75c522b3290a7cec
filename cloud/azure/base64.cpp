// Standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /, with
// "=" padding to a multiple of four characters.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/azure/blob_client.h"

namespace cloud {
namespace azure {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(const unsigned char* data, std::size_t size) {
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Packs three bytes into 24 bits and emits four 6-bit indexes, highest first: "Man" is
    // 0x4D616E, whose indexes 19, 22, 5 and 46 spell "TWFu".
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte fills two characters (its 8 bits plus 4 zero bits) and two padding signs;
  // two leftover bytes fill three characters and one sign.
  if (size - i == 1) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (size - i == 2) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// Maps a character back to its 6-bit index; -1 marks anything outside the alphabet, the padding
// sign included.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const std::vector<std::uint8_t>& data) {
  return Encode(data.data(), data.size());
}

std::string Base64Encode(const std::string& data) {
  return Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// The error texts never quote the input: it is often a secret key.
std::vector<std::uint8_t> Base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) {
    throw std::invalid_argument("not Base64: the length is not a multiple of 4");
  }
  std::size_t padding = 0;
  // Only the last two characters can count as padding; a "=" earlier on is refused by the loop
  // below.
  if (!text.empty() && text[text.size() - 1] == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_chars = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  // Each character adds 6 bits and a byte is emitted once 8 are held, so "TWFu" yields 77, 97,
  // 110, and the bits still held at the end (4 before "==", 2 before "=") are dropped.
  for (std::size_t i = 0; i < data_chars; ++i) {
    int v = Value(text[i]);
    if (v < 0) {
      throw std::invalid_argument(text[i] == '=' ? "not Base64: padding inside the text"
                                                 : "not Base64: a character outside the alphabet");
    }
    // Only the pending low bits are read; older bits shift out of the 32-bit accumulator without
    // changing the emitted bytes.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace azure
}  // namespace cloud
