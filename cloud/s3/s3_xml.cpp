#include "cloud/s3/s3_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cloud/s3/sigv4.h"

namespace cloud {
namespace s3 {

namespace {

// Control bytes cannot appear in XML 1.0, raw or as character references,
// yet servers put them into keys. Before parsing, each one is carried as the
// private-use character U+E000 + byte, and turned back after. This is done
// only when the body holds no such private-use character of its own.
constexpr unsigned char kPua0 = 0xEE;
constexpr unsigned char kPua1 = 0x80;

bool NeedsCarrying(unsigned int c) { return c < 0x20 && c != '\t' && c != '\n'; }

void AppendCarried(unsigned int c, std::string* out) {
  out->push_back(static_cast<char>(kPua0));
  out->push_back(static_cast<char>(kPua1));
  out->push_back(static_cast<char>(0x80 | c));
}

bool HoldsCarrierRange(const std::string& xml) {
  for (std::size_t i = 0; i + 2 < xml.size(); ++i) {
    if (static_cast<unsigned char>(xml[i]) == kPua0 && static_cast<unsigned char>(xml[i + 1]) == kPua1 &&
        (static_cast<unsigned char>(xml[i + 2]) & 0xE0) == 0x80) {
      return true;
    }
  }
  return false;
}

// Returns true when something was carried.
bool CarryControlBytes(const std::string& xml, std::string* out) {
  bool changed = false;
  out->clear();
  out->reserve(xml.size());
  for (std::size_t i = 0; i < xml.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(xml[i]);
    if (NeedsCarrying(c)) {
      AppendCarried(c, out);
      changed = true;
      continue;
    }
    if (c == '&' && i + 2 < xml.size() && xml[i + 1] == '#') {
      // &#N; or &#xH; naming a control character.
      std::size_t j = i + 2;
      bool hex = j < xml.size() && (xml[j] == 'x' || xml[j] == 'X');
      if (hex) ++j;
      std::size_t digits_start = j;
      while (j < xml.size() && j - digits_start < 8 &&
             (hex ? std::isxdigit(static_cast<unsigned char>(xml[j])) != 0
                  : (xml[j] >= '0' && xml[j] <= '9'))) {
        ++j;
      }
      if (j > digits_start && j < xml.size() && xml[j] == ';') {
        unsigned long v = std::strtoul(xml.substr(digits_start, j - digits_start).c_str(), nullptr,
                                       hex ? 16 : 10);
        if (NeedsCarrying(static_cast<unsigned int>(v))) {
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

std::string UncarryControlBytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == kPua0 &&
        static_cast<unsigned char>(text[i + 1]) == kPua1 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xE0) == 0x80) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 2]) & 0x1F));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// A parsed body; remembers whether control bytes were carried.
struct Parsed {
  DocPtr doc;
  bool carried = false;
};

Parsed Parse(const std::string& xml) {
  Parsed parsed;
  if (xml.empty() || xml.size() > static_cast<std::size_t>(INT32_MAX / 2)) return parsed;
  std::string carried_xml;
  const std::string* input = &xml;
  if (!HoldsCarrierRange(xml) && CarryControlBytes(xml, &carried_xml)) {
    input = &carried_xml;
    parsed.carried = true;
  }
  // No entity substitution, no DTD loading, no network, no messages on stderr.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  parsed.doc.reset(xmlReadMemory(input->data(), static_cast<int>(input->size()), "response.xml",
                                 nullptr, options));
  return parsed;
}

bool NameIs(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string Text(const xmlNode* node, bool carried) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return carried ? UncarryControlBytes(text) : text;
}

const xmlNode* Root(const Parsed& parsed, const char* name) {
  if (!parsed.doc) return nullptr;
  const xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
  if (root == nullptr || !NameIs(root, name)) return nullptr;
  return root;
}

}  // namespace

bool ParseErrorBody(const std::string& xml, ErrorBody* out) {
  Parsed parsed = Parse(xml);
  const xmlNode* root = Root(parsed, "Error");
  if (root == nullptr) return false;
  *out = ErrorBody();
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (NameIs(n, "Code")) out->code = Text(n, parsed.carried);
    if (NameIs(n, "Message")) out->message = Text(n, parsed.carried);
  }
  return true;
}

bool ParseListObjectsV2(const std::string& xml, ListObjectsV2Result* out) {
  Parsed parsed = Parse(xml);
  const xmlNode* root = Root(parsed, "ListBucketResult");
  if (root == nullptr) return false;
  *out = ListObjectsV2Result();
  bool url_encoded = false;
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (NameIs(n, "EncodingType")) url_encoded = Text(n, parsed.carried) == "url";
  }
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (NameIs(n, "IsTruncated")) {
      out->is_truncated = Text(n, parsed.carried) == "true";
    } else if (NameIs(n, "NextContinuationToken")) {
      out->next_continuation_token = Text(n, parsed.carried);
    } else if (NameIs(n, "Contents")) {
      const xmlNode* key = nullptr;
      const xmlNode* size = nullptr;
      for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if (key == nullptr && NameIs(c, "Key")) key = c;
        if (size == nullptr && NameIs(c, "Size")) size = c;
      }
      if (key == nullptr) continue;
      std::string text = Text(key, parsed.carried);
      out->keys.push_back(url_encoded ? sigv4::UriDecode(text, true) : text);
      std::int64_t bytes = -1;
      if (size == nullptr || !http::ParseByteCount(Text(size, false), &bytes)) bytes = -1;
      out->sizes.push_back(bytes);
    }
  }
  return true;
}

}  // namespace s3
}  // namespace cloud
