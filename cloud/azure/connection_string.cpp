/*
 * Turns a connection string into an AccountInfo. The string is split at ";" into a map of
 * lower-cased keys, where a later part overwrites an earlier one. The credentials are then
 * checked, with an AccountKey taking precedence over a SAS. Finally, either the given BlobEndpoint
 * or an endpoint derived from AccountName and EndpointSuffix goes through SplitEndpoint, which
 * runs the same URL checks on both. Every error goes through Fail, whose text names the setting
 * but never quotes its value.
 */
#include "cloud/azure/connection_string.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

#include "cloud/azure/blob_client.h"

namespace cloud {
namespace azure {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::invalid_argument("Azure connection string: " + what);
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// An empty string passes, so callers test for emptiness on their own, as with the host and the
// port below.
bool AllOf(const std::string& s, bool (*ok)(unsigned char)) {
  for (char c : s) {
    if (!ok(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool HostLabelChar(unsigned char c) { return std::isalnum(c) || c == '-'; }
bool HostChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }
// '%' and '/' are allowed, so an already encoded path with folders passes unchanged.
bool PathChar(unsigned char c) {
  // Printable ASCII that may stand in an encoded URL path.
  return c > 0x20 && c < 0x7F && c != '?' && c != '#' && c != '\\' && c != '"' && c != '<' &&
         c != '>' && c != '`' && c != '{' && c != '}' && c != '|' && c != '^';
}

// Splits "scheme://host[:port][/path]" into origin and path. `key` names the
// setting in error texts.
void SplitEndpoint(const std::string& url, const std::string& key, AccountInfo* out) {
  std::size_t sep = url.find("://");
  if (sep == std::string::npos) Fail(key + " is not an http or https URL");
  std::string scheme = Lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") Fail(key + " is not an http or https URL");
  // What would make the URL sent differ from the one signed, named plainly.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F) {
      Fail(key + " holds a blank or a control character");
    }
  }
  if (url.find('?') != std::string::npos) Fail(key + " holds a query (\"?\")");
  if (url.find('#') != std::string::npos) Fail(key + " holds a fragment (\"#\")");
  std::size_t host_begin = sep + 3;
  // When there is no '/', find returns npos and substr takes the rest of the URL, so only the
  // authority is searched for '@'.
  if (url.substr(host_begin, url.find('/', host_begin) - host_begin).find('@') != std::string::npos) {
    Fail(key + " holds a user part (\"@\")");
  }
  std::size_t path_begin = url.find('/', host_begin);
  if (path_begin == std::string::npos) path_begin = url.size();
  std::string authority = url.substr(host_begin, path_begin - host_begin);
  std::string path = url.substr(path_begin);

  std::string host = authority;
  std::string port;
  bool has_port = false;
  // The brackets stay part of host, so the colons inside an IPv6 address are not mistaken for the
  // port separator.
  if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
    std::size_t close = authority.find(']');
    if (close == std::string::npos) Fail(key + " has an unclosed [ in its host");
    host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') Fail(key + " has text after its host");
      port = rest.substr(1);
      has_port = true;
    }
    // For "[]" the inner text is empty and passes this loop; the empty-host check below catches
    // it.
    std::string inner = host.substr(1, host.size() - 2);
    for (char c : inner) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        Fail(key + " has an invalid IPv6 host");
      }
    }
  } else {
    // The last colon separates the port. "host:" gives an empty port that is rejected below, and
    // "a:b:c" leaves "a:b", which fails HostChar.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (!AllOf(host, HostChar)) Fail(key + " has an invalid host name");
  }
  if (host.empty() || host == "[]") Fail(key + " has no host");
  if (has_port) {
    bool digits = !port.empty() && port.size() <= 5 &&
                  AllOf(port, [](unsigned char c) { return std::isdigit(c) != 0; });
    // The limit of five digits keeps std::stol in range before the comparisons, which then refuse
    // 0 and values above 65535, such as "99999".
    if (!digits || std::stol(port) > 65535 || std::stol(port) == 0) Fail(key + " has an invalid port");
  }
  if (!AllOf(path, PathChar)) {
    Fail(key + " holds a query, a fragment or characters a URL path cannot carry");
  }
  while (!path.empty() && path.back() == '/') path.pop_back();

  // The scheme and host are lower-cased, but the port is kept as typed and the path keeps its
  // case.
  out->origin = scheme + "://" + Lower(host) + (port.empty() ? "" : ":" + port);
  out->base_path = path;
}

}  // namespace

AccountInfo ParseConnectionString(const std::string& connection_string) {
  AccountInfo info;
  // Only a truly empty string gives the placeholder; " " or ";" is parsed, finds no parts and
  // fails with "holds no settings".
  if (connection_string.empty()) {
    info.placeholder = true;
    return info;
  }

  std::map<std::string, std::string> parts;  // lower-cased key -> value
  std::size_t pos = 0;
  // The "<=" reads a last part that has no trailing ';', and a trailing ';' produces an empty part
  // that is skipped.
  while (pos <= connection_string.size()) {
    std::size_t end = connection_string.find(';', pos);
    if (end == std::string::npos) end = connection_string.size();
    std::string part = Trim(connection_string.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    // A part must have an '=' with a non-blank key before it, but its value may be empty.
    if (eq == std::string::npos || Trim(part.substr(0, eq)).empty()) {
      Fail("is not a list of Key=Value parts separated by ';'");
    }
    // Splitting at the first '=' keeps Base64 padding, so "AccountKey=abc==" stores "abc==".
    parts[Lower(Trim(part.substr(0, eq)))] = Trim(part.substr(eq + 1));
  }
  if (parts.empty()) Fail("holds no settings");

  // A missing key and a key with an empty value both give "", so every check below treats them
  // alike.
  auto get = [&parts](const char* key) -> std::string {
    auto it = parts.find(key);
    return it == parts.end() ? std::string() : it->second;
  };

  // The emulator shortcut would need its account key built into the program;
  // name the account, key and endpoint instead.
  if (parts.count("usedevelopmentstorage")) {
    Fail("UseDevelopmentStorage is not supported; give AccountName, AccountKey and BlobEndpoint");
  }

  // The protocol is checked even when a BlobEndpoint is given, although only the derived endpoint
  // uses it.
  std::string protocol = Lower(get("defaultendpointsprotocol"));
  if (protocol.empty()) protocol = "https";
  if (protocol != "http" && protocol != "https") {
    Fail("DefaultEndpointsProtocol must be 'http' or 'https'");
  }
  info.account_name = get("accountname");
  const std::string key = get("accountkey");
  std::string sas = get("sharedaccesssignature");
  // Only one leading '?' is removed.
  if (!sas.empty() && sas[0] == '?') sas.erase(0, 1);

  if (key.empty() && sas.empty()) Fail("has no AccountKey and no SharedAccessSignature");
  // When a key is present, info.sas stays empty and the SAS is not checked at all.
  if (!key.empty()) {
    if (info.account_name.empty()) Fail("has an AccountKey but no AccountName");
    try {
      // The decoder's own exception is replaced, so the text never carries the key.
      info.key = Base64Decode(key);
    } catch (const std::invalid_argument&) {
      Fail("AccountKey is not valid Base64");
    }
    // A value that decodes to no bytes would leave requests unsigned, so it is refused.
    if (info.key.empty()) Fail("AccountKey is empty");
  } else {
    for (char c : sas) {
      // Spaces, control characters, '#', DEL and non-ASCII bytes are refused; '&', '=' and '%'
      // pass, because a SAS is already an encoded query.
      if (static_cast<unsigned char>(c) <= 0x20 || c == '#' || static_cast<unsigned char>(c) >= 0x7F) {
        Fail("SharedAccessSignature holds characters a URL query cannot carry");
      }
    }
    info.sas = sas;
  }

  const std::string blob_endpoint = get("blobendpoint");
  if (!blob_endpoint.empty()) {
    SplitEndpoint(blob_endpoint, "BlobEndpoint", &info);
  } else {
    if (info.account_name.empty()) Fail("has neither BlobEndpoint nor AccountName");
    // The account name becomes one DNS label of the host, so dots are refused here.
    if (!AllOf(info.account_name, HostLabelChar)) {
      Fail("AccountName may hold only letters, digits and '-'");
    }
    std::string suffix = get("endpointsuffix");
    if (suffix.empty()) suffix = "core.windows.net";
    // A leading or trailing dot, as in "core.windows.net.", is refused.
    if (!AllOf(suffix, HostChar) || suffix.front() == '.' || suffix.back() == '.') {
      Fail("EndpointSuffix is not a host name");
    }
    SplitEndpoint(protocol + "://" + info.account_name + ".blob." + suffix, "the derived blob endpoint",
                  &info);
  }
  return info;
}

}  // namespace azure
}  // namespace cloud
