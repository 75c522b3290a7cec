#include "cloud/s3/s3_xml.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/s3/sigv4.h"
#include "cloud/xml/xml.h"

namespace cloud {
namespace s3 {

namespace {

// Control bytes cannot appear in XML 1.0, raw or as character references,
// yet servers that write keys raw (s3rver, which ignores encoding-type=url)
// put them there. Before parsing, the character data inside elements (text
// and CDATA sections) is rewritten so that every such byte is carried as a
// private-use character, U+E000 + byte, and turned back after. A raw
// carriage return is carried only inside a <Key>, where it is a byte of the
// key; anywhere else it is a line end, which XML reads as LF. So that a
// carrier can never be mistaken for a character the body really holds,
// every character of U+E000..U+E020 the body holds (raw, as a reference or
// in CDATA) is escaped too: it goes as U+E020 followed by itself. This is
// decided character by character, never for the whole body, so any mix of
// the two reads back exactly. Markup, attribute values, the prolog and the
// white space between elements are left to XML's own rules, so a body with
// CRLF line ends reads exactly as its LF twin.
constexpr unsigned char kPua0 = 0xEE;  // U+E000..U+E03F are EE 80 80..BF
constexpr unsigned char kPua1 = 0x80;
constexpr unsigned char kEscapeLast = 0xA0;  // U+E020, the escape

// Control characters XML 1.0 does not allow at all.
bool IsForbiddenControl(unsigned long c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

void AppendPua(unsigned int low, std::string* out) {  // U+E000 + low, low < 0x40
  out->push_back(static_cast<char>(kPua0));
  out->push_back(static_cast<char>(kPua1));
  out->push_back(static_cast<char>(0x80 | low));
}

// Whether text[i..] is a character of U+E000..U+E020, raw.
bool IsCarrierRange(const std::string& text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == kPua0 &&
         static_cast<unsigned char>(text[i + 1]) == kPua1 &&
         static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= kEscapeLast;
}

// A character reference &#N; or &#xH; at xml[i] (before `end`): its value
// and the index of its ';'. False for anything else.
bool CharacterReference(const std::string& xml, std::size_t i, std::size_t end, unsigned long* value,
                        std::size_t* semicolon) {
  if (i + 2 >= end || xml[i] != '&' || xml[i + 1] != '#') return false;
  std::size_t j = i + 2;
  const bool hex = xml[j] == 'x';
  if (hex) ++j;
  const std::size_t digits_start = j;
  while (j < end && j - digits_start < 8 &&
         (hex ? std::isxdigit(static_cast<unsigned char>(xml[j])) != 0 : (xml[j] >= '0' && xml[j] <= '9'))) {
    ++j;
  }
  if (j == digits_start || j >= end || xml[j] != ';') return false;
  *value = std::strtoul(xml.substr(digits_start, j - digits_start).c_str(), nullptr, hex ? 16 : 10);
  *semicolon = j;
  return true;
}

// Copies character data xml[begin, end) to out, carrying what XML would
// refuse or change and escaping the carriers' own range. In a CDATA section
// (`cdata`) references are text, not references.
void CarryRun(const std::string& xml, std::size_t begin, std::size_t end, bool in_key, bool cdata,
              std::string* out) {
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(xml[i]);
    if (IsForbiddenControl(c) || (c == '\r' && in_key)) {
      AppendPua(c, out);
      continue;
    }
    if (c == kPua0 && IsCarrierRange(xml, i) && i + 2 < end) {
      AppendPua(0x20, out);
      out->append(xml, i, 3);
      i += 2;
      continue;
    }
    unsigned long value = 0;
    std::size_t semicolon = 0;
    if (!cdata && c == '&' && CharacterReference(xml, i, end, &value, &semicolon)) {
      if (IsForbiddenControl(value)) {
        AppendPua(static_cast<unsigned int>(value), out);
        i = semicolon;
        continue;
      }
      if (value >= 0xE000 && value <= 0xE020) {
        AppendPua(0x20, out);
        AppendPua(static_cast<unsigned int>(value - 0xE000), out);
        i = semicolon;
        continue;
      }
    }
    out->push_back(static_cast<char>(c));
  }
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

void CarryControlBytes(const std::string& xml, std::string* out) {
  out->clear();
  out->reserve(xml.size() + 64);
  // For each open element, whether it is a Key. Only its size and last entry
  // matter; a body nested deeper than the parser allows is refused there.
  std::vector<bool> open;
  std::size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] != '<') {
      std::size_t end = xml.find('<', i);
      if (end == std::string::npos) end = xml.size();
      if (!open.empty()) {
        CarryRun(xml, i, end, open.back(), false, out);
      } else {
        out->append(xml, i, end - i);
      }
      i = end;
      continue;
    }
    std::size_t end;
    if (StartsWith(xml, i, "<!--")) {
      end = xml.find("-->", i + 4);
      if (end != std::string::npos) end += 3;
    } else if (StartsWith(xml, i, "<![CDATA[")) {
      end = xml.find("]]>", i + 9);
      if (end != std::string::npos && !open.empty()) {
        out->append("<![CDATA[");
        CarryRun(xml, i + 9, end, open.back(), true, out);
        out->append("]]>");
        i = end + 3;
        continue;
      }
      if (end != std::string::npos) end += 3;
    } else if (StartsWith(xml, i, "<?")) {
      end = xml.find("?>", i + 2);
      if (end != std::string::npos) end += 2;
    } else if (StartsWith(xml, i, "<!")) {
      end = std::string::npos;  // a DTD: left as it is, for the parser to refuse
    } else {
      end = TagEnd(xml, i);
      if (end != std::string::npos) {
        if (xml[i + 1] == '/') {
          if (!open.empty()) open.pop_back();
        } else if (xml[end - 2] != '/') {
          open.push_back(IsKeyTag(xml, i, end));
        }
      }
    }
    if (end == std::string::npos) {
      out->append(xml, i, std::string::npos);
      break;
    }
    out->append(xml, i, end - i);
    i = end;
  }
}

// Turns carried bytes back and drops the escape before a character of the
// carriers' range.
std::string UncarryControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsCarrierRange(text, i)) {
      const unsigned char low = static_cast<unsigned char>(text[i + 2]) & 0x3F;
      if (low == 0x20 && IsCarrierRange(text, i + 3)) {
        out.append(text, i + 3, 3);  // an escaped character of the range, itself
        i += 5;
        continue;
      }
      if (low < 0x20) {
        out.push_back(static_cast<char>(low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A parsed body, its character data carried (see CarryControlBytes).
struct Parsed {
  xml::Element root;

  std::string Text(const xml::Element& element) const { return UncarryControlBytes(element.text); }
  std::string ChildText(const xml::Element& parent, const char* name) const {
    const xml::Element* child = parent.Child(name);
    return child != nullptr ? Text(*child) : std::string();
  }
};

bool Parse(const std::string& body, const char* root_name, Parsed* parsed, std::string* why) {
  std::string carried_body;
  CarryControlBytes(body, &carried_body);
  std::string reason;
  if (!xml::Parse(carried_body, &parsed->root, &reason)) {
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
