#include "cloud/s3/s3_xml.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cloud/s3/sigv4.h"
#include "cloud/xml/xml.h"

namespace cloud {
namespace s3 {

namespace {

// Control bytes cannot appear in XML 1.0, raw or as character references,
// yet servers that write keys raw (s3rver, which ignores encoding-type=url)
// put them there. Before parsing, each one is carried as the private-use
// character U+E000 + byte, and turned back after. This is done only in the
// text of leaf elements (start tag, text, end tag), where keys and messages
// stand, and only when the body holds no such private-use character of its
// own. A raw carriage return is carried only inside a <Key>, where it is a
// byte of the key; anywhere else it is a line end, which XML reads as LF.
// Markup, the prolog and white space between elements are left to XML's own
// rules, so a body with CRLF line ends reads exactly as its LF twin.
constexpr unsigned char kPua0 = 0xEE;
constexpr unsigned char kPua1 = 0x80;

// Control characters XML 1.0 does not allow at all.
bool IsForbiddenControl(unsigned long c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

void AppendCarried(unsigned int c, std::string* out) {
  out->push_back(static_cast<char>(kPua0));
  out->push_back(static_cast<char>(kPua1));
  out->push_back(static_cast<char>(0x80 | c));
}

bool IsCarried(const std::string& text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == kPua0 &&
         static_cast<unsigned char>(text[i + 1]) == kPua1 &&
         (static_cast<unsigned char>(text[i + 2]) & 0xE0) == 0x80;
}

bool HoldsCarrierRange(const std::string& xml) {
  for (std::size_t i = 0; i + 2 < xml.size(); ++i) {
    if (IsCarried(xml, i)) return true;
  }
  return false;
}

// Copies the text run xml[begin, end) to out, carrying what XML would refuse
// or change. Returns true when something was carried.
bool CarryRun(const std::string& xml, std::size_t begin, std::size_t end, bool in_key, std::string* out) {
  bool changed = false;
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(xml[i]);
    if (IsForbiddenControl(c) || (c == '\r' && in_key)) {
      AppendCarried(c, out);
      changed = true;
      continue;
    }
    if (c == '&' && i + 2 < end && xml[i + 1] == '#') {
      // &#N; or &#xH; naming a control character XML does not allow.
      std::size_t j = i + 2;
      const bool hex = xml[j] == 'x' || xml[j] == 'X';
      if (hex) ++j;
      const std::size_t digits_start = j;
      while (j < end && j - digits_start < 8 &&
             (hex ? std::isxdigit(static_cast<unsigned char>(xml[j])) != 0 : (xml[j] >= '0' && xml[j] <= '9'))) {
        ++j;
      }
      if (j > digits_start && j < end && xml[j] == ';') {
        const unsigned long v =
            std::strtoul(xml.substr(digits_start, j - digits_start).c_str(), nullptr, hex ? 16 : 10);
        if (IsForbiddenControl(v)) {
          AppendCarried(static_cast<unsigned int>(v), out);
          changed = true;
          i = j;
          continue;
        }
      }
    }
    out->push_back(static_cast<char>(c));
  }
  return changed;
}

bool StartsWith(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The end (one past '>') of the tag that starts at `at`, quotes honoured;
// npos when it does not end.
std::size_t TagEnd(const std::string& xml, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// Whether the start tag at `at` names an element whose local name is Key.
bool IsKeyTag(const std::string& xml, std::size_t at, std::size_t end) {
  std::size_t name_end = at + 1;
  while (name_end < end && std::strchr(" \t\r\n/>", xml[name_end]) == nullptr) ++name_end;
  const std::string name = xml.substr(at + 1, name_end - at - 1);
  const std::size_t colon = name.rfind(':');
  return (colon == std::string::npos ? name : name.substr(colon + 1)) == "Key";
}

// Returns true when something was carried.
bool CarryControlBytes(const std::string& xml, std::string* out) {
  bool changed = false;
  out->clear();
  out->reserve(xml.size() + 64);
  bool after_start_tag = false;  // the last markup was a start tag of a non-empty element
  bool in_key = false;           // ... and that element is a Key
  std::size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      std::size_t end = xml.find('<', i);
      if (end == std::string::npos) end = xml.size();
      const bool leaf = after_start_tag && end + 1 < xml.size() && xml[end + 1] == '/';
      if (leaf) {
        changed = CarryRun(xml, i, end, in_key, out) || changed;
      } else {
        out->append(xml, i, end - i);
      }
      i = end;
      continue;
    }
    after_start_tag = false;
    std::size_t end;
    if (StartsWith(xml, i, "<!--")) {
      end = xml.find("-->", i + 4);
      if (end != std::string::npos) end += 3;
    } else if (StartsWith(xml, i, "<![CDATA[")) {
      end = xml.find("]]>", i + 9);
      if (end != std::string::npos) end += 3;
    } else if (StartsWith(xml, i, "<?")) {
      end = xml.find("?>", i + 2);
      if (end != std::string::npos) end += 2;
    } else if (StartsWith(xml, i, "<!")) {
      end = std::string::npos;  // a DTD: left as it is, for the parser to refuse
    } else {
      end = TagEnd(xml, i);
      if (end != std::string::npos && xml[i + 1] != '/' && xml[end - 2] != '/') {
        after_start_tag = true;
        in_key = IsKeyTag(xml, i, end);
      }
    }
    if (end == std::string::npos) {
      out->append(xml, i, std::string::npos);
      break;
    }
    out->append(xml, i, end - i);
    i = end;
  }
  return changed;
}

std::string UncarryControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsCarried(text, i)) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 2]) & 0x1F));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// A parsed body; remembers whether control bytes were carried.
struct Parsed {
  xml::Element root;
  bool carried = false;

  std::string Text(const xml::Element& element) const {
    return carried ? UncarryControlBytes(element.text) : element.text;
  }
  std::string ChildText(const xml::Element& parent, const char* name) const {
    const xml::Element* child = parent.Child(name);
    return child != nullptr ? Text(*child) : std::string();
  }
};

bool Parse(const std::string& body, const char* root_name, Parsed* parsed, std::string* why) {
  std::string carried_body;
  const std::string* input = &body;
  if (!HoldsCarrierRange(body) && CarryControlBytes(body, &carried_body)) {
    input = &carried_body;
    parsed->carried = true;
  }
  std::string reason;
  if (!xml::Parse(*input, &parsed->root, &reason)) {
    if (why != nullptr) *why = reason;
    return false;
  }
  if (parsed->root.name != root_name) {
    if (why != nullptr) *why = "the document is not a " + std::string(root_name);
    return false;
  }
  return true;
}

}  // namespace

bool ParseErrorBody(const std::string& xml, ErrorBody* out) {
  Parsed parsed;
  if (!Parse(xml, "Error", &parsed, nullptr)) return false;
  *out = ErrorBody();
  out->code = parsed.ChildText(parsed.root, "Code");
  out->message = parsed.ChildText(parsed.root, "Message");
  return true;
}

bool ParseListObjectsV2(const std::string& xml, ListObjectsV2Result* out, std::string* why) {
  Parsed parsed;
  if (!Parse(xml, "ListBucketResult", &parsed, why)) return false;
  *out = ListObjectsV2Result();
  const bool url_encoded = parsed.ChildText(parsed.root, "EncodingType") == "url";
  out->is_truncated = parsed.ChildText(parsed.root, "IsTruncated") == "true";
  out->next_continuation_token = parsed.ChildText(parsed.root, "NextContinuationToken");
  for (const xml::Element& n : parsed.root.children) {
    if (n.name != "Contents") continue;
    const xml::Element* key = n.Child("Key");
    if (key == nullptr) continue;
    const std::string text = parsed.Text(*key);
    out->keys.push_back(url_encoded ? sigv4::UriDecode(text, true) : text);
    std::int64_t bytes = -1;
    const xml::Element* size = n.Child("Size");
    if (size == nullptr || !http::ParseByteCount(size->text, &bytes)) bytes = -1;
    out->sizes.push_back(bytes);
  }
  return true;
}

}  // namespace s3
}  // namespace cloud
