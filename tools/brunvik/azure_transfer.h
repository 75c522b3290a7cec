// The two Azure Blob Storage transfers of brunvik: one file or a folder tree
// up, everything under a name prefix down. Blob names and local placement
// follow path_mapping.h.
//
// Files and blobs are handled one at a time. Each success prints
// "Uploaded: " + blob name or "Downloaded: " + local path (flushed). The first
// failure of any kind ends the transfer: "Azure upload error: " /
// "Azure download error: " + the exception's text goes to standard error and
// the same exception is rethrown. The one exception to that rule is a blob
// whose name the download refuses to place (it would land outside the
// destination folder): one line on standard error, and the download goes on.
// The result is the number of refused blobs (always 0 for an upload).
//
// An upload of a file that is not a regular file (a named pipe, a socket, a
// device) fails without waiting on its open; an empty blob name fails before
// anything is sent. A download writes each blob to a part file beside its
// final path (part_file.h), renamed into place only once exactly as many bytes
// arrived as the listing gave for the blob; anything else fails and leaves no
// file. A listing that returns a continuation marker it already returned (it
// would go round for ever) fails before that page is downloaded.
//
// The container client is borrowed for the call and not kept.
#ifndef TOOLS_BRUNVIK_AZURE_TRANSFER_H_
#define TOOLS_BRUNVIK_AZURE_TRANSFER_H_

#include <string>

#include "cloud/azure/blob_client.h"

namespace brunvik {

// Uploads `local` (a single file, or every regular file below a folder) under
// the remote name `remote`. Returns 0; every failure throws.
int uploadToAzure(const cloud::azure::BlobContainerClient& container, const std::string& local,
                  const std::string& remote);

// Downloads every blob whose name begins with `remote_prefix` into
// `destination`, following the listing to its end. Returns the number of
// blobs refused by the placement rule; every other failure throws.
// `page_size` 0 asks for the layer's page size (ListBlobsOptions::PageSizeHint).
int downloadFromAzure(const cloud::azure::BlobContainerClient& container,
                      const std::string& remote_prefix, const std::string& destination,
                      int page_size = 0);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_AZURE_TRANSFER_H_
