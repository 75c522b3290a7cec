#include "cloud/azure/blob_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/azure/blob_url.h"
#include "cloud/azure/transfer_plan.h"

namespace cloud {
namespace azure {
namespace {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr Parse(const std::string& body) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  if (body.empty() || body.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  // No network, no entity substitution, no DTD loading, silent.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
  DocPtr doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), "reply.xml", nullptr, options));
  // The service never sends a DTD; a document with one is not a reply of it.
  if (doc && (doc->intSubset || doc->extSubset)) return nullptr;
  return doc;
}

bool Is(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* Child(const xmlNode* parent, const char* name) {
  for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
    if (Is(n, name)) return n;
  }
  return nullptr;
}

std::string Text(const xmlNode* node) {
  if (!node) return "";
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return "";
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool ParseListBlobs(const std::string& body, ListBlobsPagedResponse* out) {
  DocPtr doc = Parse(body);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!Is(root, "EnumerationResults")) return false;
  ListBlobsPagedResponse result;
  for (const xmlNode* n = Child(root, "Blobs") ? Child(root, "Blobs")->children : nullptr; n; n = n->next) {
    if (!Is(n, "Blob")) continue;
    const xmlNode* name_node = Child(n, "Name");
    if (!name_node) return false;
    BlobItem item;
    item.Name = Text(name_node);
    xmlChar* encoded = xmlGetProp(name_node, reinterpret_cast<const xmlChar*>("Encoded"));
    if (encoded) {
      if (std::strcmp(reinterpret_cast<const char*>(encoded), "true") == 0) item.Name = PercentDecode(item.Name);
      xmlFree(encoded);
    }
    const std::string length = Text(Child(Child(n, "Properties"), "Content-Length"));
    if (!length.empty() && !ParseByteCount(length, &item.BlobSize)) return false;
    result.Blobs.push_back(std::move(item));
  }
  result.NextPageToken = Text(Child(root, "NextMarker"));
  *out = std::move(result);
  return true;
}

bool ParseErrorBody(const std::string& body, std::string* code, std::string* message) {
  code->clear();
  message->clear();
  DocPtr doc = Parse(body);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!Is(root, "Error")) return false;
  *code = Text(Child(root, "Code"));
  *message = Text(Child(root, "Message"));
  return true;
}

std::string BlockListXml(const std::vector<std::string>& block_ids_base64) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  for (const auto& id : block_ids_base64) {
    out += "<Latest>";
    out += EscapeXml(id);
    out += "</Latest>";
  }
  out += "</BlockList>";
  return out;
}

}  // namespace azure
}  // namespace cloud
