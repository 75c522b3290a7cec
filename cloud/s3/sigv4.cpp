#include "cloud/s3/sigv4.h"

#include <algorithm>
#include <cstdio>

#include "cloud/base/hash.h"
#include "cloud/base/utc_time.h"

namespace cloud {
namespace s3 {
namespace sigv4 {

const char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
const char kEmptyPayloadHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Trims the value and collapses runs of spaces into one.
std::string CanonicalValue(const std::string& value) {
  std::string out;
  bool in_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out += c;
  }
  return out;
}

// Lower-cased, sorted headers; repeated names joined with ",".
std::vector<std::pair<std::string, std::string>> CanonicalHeaders(const SigningInput& input) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& kv : input.headers) headers.emplace_back(Lower(kv.first), CanonicalValue(kv.second));
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> merged;
  for (auto& kv : headers) {
    if (!merged.empty() && merged.back().first == kv.first) {
      merged.back().second += "," + kv.second;
    } else {
      merged.push_back(std::move(kv));
    }
  }
  return merged;
}

}  // namespace

std::string UriEncode(const std::string& bytes, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || (keep_slash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string UriDecode(const std::string& text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::string CanonicalQueryString(const Params& decoded_params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(decoded_params.size());
  for (const auto& kv : decoded_params) {
    encoded.emplace_back(UriEncode(kv.first, false), UriEncode(kv.second, false));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& kv : encoded) {
    if (!out.empty()) out += '&';
    out += kv.first;
    out += '=';
    out += kv.second;
  }
  return out;
}

std::string SignedHeaders(const SigningInput& input) {
  std::string out;
  for (const auto& kv : CanonicalHeaders(input)) {
    if (!out.empty()) out += ';';
    out += kv.first;
  }
  return out;
}

std::string CanonicalRequest(const SigningInput& input) {
  std::string out = input.method + "\n" + input.canonical_uri + "\n" +
                    CanonicalQueryString(input.query) + "\n";
  for (const auto& kv : CanonicalHeaders(input)) out += kv.first + ":" + kv.second + "\n";
  out += "\n" + SignedHeaders(input) + "\n" + input.payload_hash;
  return out;
}

std::string CredentialScope(const SigningInput& input) {
  return input.amz_date.substr(0, 8) + "/" + input.region + "/" + input.service + "/aws4_request";
}

std::string StringToSign(const SigningInput& input) {
  return "AWS4-HMAC-SHA256\n" + input.amz_date + "\n" + CredentialScope(input) + "\n" +
         Sha256Hex(CanonicalRequest(input));
}

std::string SigningKey(const std::string& secret, const std::string& date,
                       const std::string& region, const std::string& service) {
  std::string k_date = HmacSha256("AWS4" + secret, date);
  std::string k_region = HmacSha256(k_date, region);
  std::string k_service = HmacSha256(k_region, service);
  return HmacSha256(k_service, "aws4_request");
}

std::string Signature(const std::string& secret, const SigningInput& input) {
  std::string key = SigningKey(secret, input.amz_date.substr(0, 8), input.region, input.service);
  return HexEncode(HmacSha256(key, StringToSign(input)));
}

std::string AuthorizationHeader(const std::string& access_key_id, const std::string& secret,
                                const SigningInput& input) {
  return "AWS4-HMAC-SHA256 Credential=" + access_key_id + "/" + CredentialScope(input) +
         ", SignedHeaders=" + SignedHeaders(input) + ", Signature=" + Signature(secret, input);
}

std::string HexEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string Sha256Hex(const std::string& data) { return HexEncode(base::Sha256(data)); }

std::string HmacSha256(const std::string& key, const std::string& data) {
  return base::HmacSha256(key, data);
}

std::string AmzDate(std::time_t t) {
  const std::tm tm = base::UtcCalendar(t);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace sigv4
}  // namespace s3
}  // namespace cloud
