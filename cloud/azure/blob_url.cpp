/*
 * Percent-encodes blob names and query values, and decodes %XX sequences back to bytes.
 * EncodeBlobPath walks the name one "/"-separated segment at a time, so the slashes stay literal
 * and each segment is escaped byte by byte. EncodeQueryValue escapes every byte that is not
 * unreserved, "/" included. BuildQuery joins encoded pairs into a query string. Both encoders
 * share Unreserved and AppendEscaped, so paths and queries keep exactly the same set of bytes as
 * they are.
 */
#include "cloud/azure/blob_url.h"

#include <string>

namespace cloud {
namespace azure {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendEscaped(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  // The high nibble comes first and then the low one, in upper-case hex; for example '@' (0x40)
  // becomes "%40" and a space becomes "%20".
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeBlobPath(const std::string& blob_name) {
  std::string out;
  out.reserve(blob_name.size() * 3 / 2);
  std::size_t start = 0;
  // The "<=" also visits the empty segment after a final "/", so "a/" gives "a" then "", and
  // yields "a/"; an empty name makes one empty segment and returns "".
  while (start <= blob_name.size()) {
    std::size_t end = blob_name.find('/', start);
    if (end == std::string::npos) end = blob_name.size();
    const std::string segment = blob_name.substr(start, end - start);
    // Only a whole segment of one or two dots is escaped, one "%2E" per dot; "..." and "a.b" keep
    // their dots because '.' is unreserved.
    if (segment == "." || segment == "..") {
      for (std::size_t i = 0; i < segment.size(); ++i) out += "%2E";
    } else {
      for (char ch : segment) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
          out.push_back(ch);
        } else {
          AppendEscaped(c, &out);
        }
      }
    }
    // A slash is written only where the input had one, so "a//b" keeps its empty middle segment.
    if (end < blob_name.size()) out.push_back('/');
    start = end + 1;
  }
  return out;
}

std::string EncodeQueryValue(const std::string& value) {
  std::string out;
  out.reserve(value.size() * 3 / 2);
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else {
      AppendEscaped(c, &out);
    }
  }
  return out;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both following characters must exist and be hex digits; otherwise the '%' is copied as it
    // is. A decoded byte is never decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Keys and values are encoded separately, so an '=' or '&' inside them becomes %3D or %26. Pair
// order is kept, and an empty list gives "".
std::string BuildQuery(const QueryParams& params) {
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out.push_back('&');
    out += EncodeQueryValue(p.first);
    out.push_back('=');
    out += EncodeQueryValue(p.second);
  }
  return out;
}

}  // namespace azure
}  // namespace cloud
