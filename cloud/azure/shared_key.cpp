/*
 * Builds the text a Shared Key signature covers and signs it. CanonicalizedHeaders and
 * CanonicalizedResource turn the x-ms- headers and the query into sorted, normalized lines.
 * StringToSign lays out the verb, the standard header values, the content length, the canonical
 * headers and the canonical resource, one per line. SharedKeySignature computes an HMAC-SHA256 of
 * that text with the raw key bytes and Base64-encodes the result. HttpDate formats a time for date
 * headers. Any change to order, case or separators changes the signature.
 */
#include "cloud/azure/shared_key.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>

#include "cloud/azure/blob_client.h"
#include "cloud/base/hash.h"
#include "cloud/base/utc_time.h"

namespace cloud {
namespace azure {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading whitespace is dropped because pending_space is set only once out has text. Trailing
// whitespace is dropped because a pending space is written only before the next non-blank. For
// example, "  a \t b  " becomes "a b".
std::string FoldWhitespace(const std::string& value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (IsSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Value of a standard header, or "" when it is not sent.
std::string HeaderValue(const http::Headers& headers, const char* name) {
  // Names are compared without regard to case, and the first match wins, so a repeated standard
  // header contributes only its first value.
  const std::string wanted = Lower(name);
  for (const auto& h : headers) {
    if (Lower(h.first) == wanted) return h.second;
  }
  return "";
}

}  // namespace

std::string CanonicalizedHeaders(const http::Headers& headers) {
  std::map<std::string, std::string> ms;  // sorted by lower-cased name
  for (const auto& h : headers) {
    std::string name = Lower(h.first);
    // The match runs on the lower-cased name, so "X-MS-Date" counts. Names shorter than five
    // characters simply compare unequal.
    if (name.compare(0, 5, "x-ms-") != 0) continue;
    std::string value = FoldWhitespace(h.second);
    auto it = ms.find(name);
    if (it == ms.end()) {
      ms.emplace(std::move(name), std::move(value));
    } else {
      // Repeats of one x-ms- header, in any case, merge into a single line, with their values
      // joined by commas in the order sent.
      it->second += "," + value;
    }
  }
  std::string out;
  for (const auto& h : ms) {
    out += h.first;
    out.push_back(':');
    out += h.second;
    out.push_back('\n');
  }
  return out;
}

std::string CanonicalizedResource(const std::string& account, const std::string& encoded_path,
                                  const QueryParams& query) {
  std::map<std::string, std::vector<std::string>> params;
  // Names are lower-cased before grouping, so "Comp=a&comp=b" gives one "comp" entry holding both
  // values. The values keep their case.
  for (const auto& p : query) params[Lower(p.first)].push_back(p.second);
  std::string out = "/" + account + encoded_path;
  for (auto& p : params) {
    // The values of one name are sorted bytewise, so "comp=list&comp=block" becomes
    // "comp:block,list".
    std::sort(p.second.begin(), p.second.end());
    out.push_back('\n');
    out += p.first;
    out.push_back(':');
    for (std::size_t i = 0; i < p.second.size(); ++i) {
      if (i) out.push_back(',');
      out += p.second[i];
    }
  }
  return out;
}

std::string StringToSign(const std::string& method, const http::Headers& headers,
                         std::int64_t content_length, const std::string& canonicalized_resource) {
  std::string out = method + "\n";
  out += HeaderValue(headers, "Content-Encoding") + "\n";
  out += HeaderValue(headers, "Content-Language") + "\n";
  // A length of 0 and a negative length (no body) both give an empty line; a length of 5 gives
  // "5".
  out += (content_length > 0 ? std::to_string(content_length) : std::string()) + "\n";
  out += HeaderValue(headers, "Content-MD5") + "\n";
  out += HeaderValue(headers, "Content-Type") + "\n";
  out += HeaderValue(headers, "Date") + "\n";
  out += HeaderValue(headers, "If-Modified-Since") + "\n";
  out += HeaderValue(headers, "If-Match") + "\n";
  out += HeaderValue(headers, "If-None-Match") + "\n";
  out += HeaderValue(headers, "If-Unmodified-Since") + "\n";
  out += HeaderValue(headers, "Range") + "\n";
  // Every canonical header line ends in "\n", which separates the last one from the resource. With
  // no x-ms- header, the resource directly follows the Range line's newline.
  out += CanonicalizedHeaders(headers);
  out += canonicalized_resource;
  return out;
}

std::string SharedKeySignature(const std::vector<std::uint8_t>& key, const std::string& string_to_sign) {
  // The key goes into the HMAC as raw bytes. The signature is the Base64 of the HMAC result.
  const std::string mac = base::HmacSha256(std::string(key.begin(), key.end()), string_to_sign);
  return Base64Encode(mac);
}

std::string HttpDate(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day and month names come from the fixed English tables, indexed by tm_wday and tm_mon, so the
  // output does not depend on the locale. The usual 29-character result fits the 40-byte buffer.
  const std::tm tm = base::UtcCalendar(when);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace azure
}  // namespace cloud
