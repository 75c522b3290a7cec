#include "tools/brunvik/azure_transfer.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include "tools/brunvik/messages.h"
#include "tools/brunvik/part_file.h"
#include "tools/brunvik/path_mapping.h"

namespace brunvik {

namespace {

// Downloads one blob into a part file in the checked folder, through its open
// descriptor, and renames it into place there: no path is resolved again, so
// a folder swapped for a link since the check cannot redirect the write.
// Errors name the checked path (the local path may hold "x/.." where x is a
// link). The file is complete only when as many bytes arrived as the listing
// gave; anything else throws and leaves no file.
void DownloadBlob(const cloud::azure::BlobContainerClient& container, const cloud::azure::BlobItem& blob,
                  const TargetFolder& folder) {
  const std::string& shown = folder.checked_path;
  PartFile part(folder.folder.get());
  switch (part.Create(folder.file_name)) {
    case PartFile::Status::kCreated:
      break;
    case PartFile::Status::kTargetIsFolder:
      throw std::runtime_error("cannot write '" + shown + "': it is a folder");
    case PartFile::Status::kFailed:
      throw std::runtime_error("cannot create '" + shown + "': " + std::strerror(part.error()));
  }
  const std::int64_t received = container.GetBlockBlobClient(blob.Name)
                                    .DownloadToOpenFile(part.fd(), cloud::azure::DownloadBlobToOptions{}, shown);
  if (blob.BlobSize >= 0 && received != blob.BlobSize) {
    throw std::runtime_error("blob '" + blob.Name + "': " + std::to_string(received) +
                             " bytes arrived of the " + std::to_string(blob.BlobSize) + " bytes listed");
  }
  if (!part.Commit()) {
    throw std::runtime_error("cannot replace '" + shown + "': " + std::strerror(part.error()));
  }
}

}  // namespace

int uploadToAzure(const cloud::azure::BlobContainerClient& container, const std::string& local,
                  const std::string& remote) {
  try {
    if (!IsFolderUpload(local)) {
      container.GetBlockBlobClient(remote).UploadFrom(local, cloud::azure::UploadBlockBlobFromOptions{});
      PrintLine("Uploaded: " + remote);
      return 0;
    }
    WalkFolder(local, remote, [&](const UploadItem& item) {
      container.GetBlockBlobClient(item.object_name)
          .UploadFrom(item.path, cloud::azure::UploadBlockBlobFromOptions{});
      PrintLine("Uploaded: " + item.object_name);
    });
    return 0;
  } catch (const std::exception& e) {
    PrintError(std::string("Azure upload error: ") + e.what());
    throw;
  }
}

int downloadFromAzure(const cloud::azure::BlobContainerClient& container,
                      const std::string& remote_prefix, const std::string& destination,
                      int page_size) {
  try {
    int refused = 0;
    cloud::azure::ListBlobsOptions options;
    options.Prefix = remote_prefix;
    options.PageSizeHint = page_size;
    std::set<std::string> markers_seen;
    // Page by page to the end of the listing, each page downloaded before
    // the next is asked for.
    while (true) {
      const auto page = container.ListBlobs(options);
      // A marker returned before would lead back to pages already seen,
      // round and round; this page is one of them, so nothing of it is fetched.
      if (!page.NextPageToken.empty() && !markers_seen.insert(page.NextPageToken).second) {
        throw std::runtime_error("the listing of container '" + container.ContainerName() +
                                 "' returned a continuation marker it had already returned");
      }
      for (const auto& blob : page.Blobs) {
        const DownloadTarget target = MapDownload(blob.Name, remote_prefix, destination);
        if (target.refused) {
          PrintError("Azure download refused: " + blob.Name + ": " + target.reason);
          ++refused;
          continue;
        }
        const TargetFolder folder = OpenTargetFolder(destination, target);
        if (!folder.through_link.empty()) {
          PrintError("Azure download refused: " + blob.Name + ": its local path passes through the link " +
                     folder.through_link);
          ++refused;
          continue;
        }
        if (target.names_folder) {
          throw std::runtime_error("cannot write " + target.local_path +
                                   ": the blob's name maps to a folder, not a file");
        }
        DownloadBlob(container, blob, folder);
        PrintLine("Downloaded: " + target.local_path);
      }
      if (page.NextPageToken.empty()) break;
      options.ContinuationToken = page.NextPageToken;
    }
    return refused;
  } catch (const std::exception& e) {
    PrintError(std::string("Azure download error: ") + e.what());
    throw;
  }
}

}  // namespace brunvik
