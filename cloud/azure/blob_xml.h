// XML bodies of the Blob service, read with the XML reader of cloud/xml: the
// List Blobs reply and the Error body; and the Put Block List body. The
// parsers refuse any DTD, expand no entity, fetch nothing, print nothing,
// and report garbage as failure.
#ifndef CLOUD_AZURE_BLOB_XML_H_
#define CLOUD_AZURE_BLOB_XML_H_

#include <string>
#include <vector>

#include "cloud/azure/blob_client.h"

namespace cloud {
namespace azure {

// Reads <EnumerationResults>: each Blobs/Blob's Name (percent-decoded when
// marked Encoded="true") and Properties/Content-Length, and NextMarker.
// Returns false when the body is not such a document.
bool ParseListBlobs(const std::string& body, ListBlobsPagedResponse* out);

// Reads <Error><Code>..</Code><Message>..</Message></Error>. Returns false
// (leaving the outputs empty) when the body is not such a document. The
// texts come back whole: whoever shows them bounds them.
bool ParseErrorBody(const std::string& body, std::string* code, std::string* message);

// <?xml ...?><BlockList><Latest>id</Latest>...</BlockList>
std::string BlockListXml(const std::vector<std::string>& block_ids_base64);

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_BLOB_XML_H_
