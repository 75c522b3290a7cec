/*
 * Reads the List Blobs and Error replies from the element tree built by xml::Parse, and writes the
 * Put Block List body. ParseListBlobs fills a local result and assigns *out only after the whole
 * document has been read, so a failed parse leaves the caller's value unchanged. BlockListXml
 * passes each id through EscapeXml before placing it between Latest tags.
 */
#include "cloud/azure/blob_xml.h"

#include <string>

#include "cloud/azure/blob_url.h"
#include "cloud/azure/transfer_plan.h"
#include "cloud/xml/xml.h"

namespace cloud {
namespace azure {
namespace {

// Replaces the five characters that are special in XML text and attributes. Base64 ids contain
// none of them, so those ids pass through unchanged.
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
  xml::Element root;
  if (!xml::Parse(body, &root, nullptr) || root.name != "EnumerationResults") return false;
  ListBlobsPagedResponse result;
  if (const xml::Element* blobs = root.Child("Blobs")) {
    for (const xml::Element& blob : blobs->children) {
      // Children of Blobs with any other name are skipped, not rejected.
      if (blob.name != "Blob") continue;
      const xml::Element* name = blob.Child("Name");
      // A Blob without a Name fails the whole parse rather than giving a nameless item.
      if (name == nullptr) return false;
      BlobItem item;
      item.Name = name->text;
      const std::string* encoded = name->Attribute("Encoded");
      if (encoded != nullptr && *encoded == "true") item.Name = PercentDecode(item.Name);
      const xml::Element* properties = blob.Child("Properties");
      // When Properties or Content-Length is missing, BlobSize keeps its default. A length that
      // ParseByteCount rejects fails the parse.
      const std::string length = properties != nullptr ? properties->ChildText("Content-Length") : "";
      if (!length.empty() && !ParseByteCount(length, &item.BlobSize)) return false;
      result.Blobs.push_back(std::move(item));
    }
  }
  result.NextPageToken = root.ChildText("NextMarker");
  *out = std::move(result);
  return true;
}

bool ParseErrorBody(const std::string& body, std::string* code, std::string* message) {
  // The outputs are cleared first, so every false return leaves both of them empty.
  code->clear();
  message->clear();
  xml::Element root;
  if (!xml::Parse(body, &root, nullptr) || root.name != "Error") return false;
  *code = root.ChildText("Code");
  *message = root.ChildText("Message");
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
