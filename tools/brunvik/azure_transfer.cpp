#include "tools/brunvik/azure_transfer.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "tools/brunvik/path_mapping.h"

namespace brunvik {

int uploadToAzure(const cloud::azure::BlobContainerClient& container, const std::string& local,
                  const std::string& remote) {
  try {
    if (!IsFolderUpload(local)) {
      container.GetBlockBlobClient(remote).UploadFrom(local, cloud::azure::UploadBlockBlobFromOptions{});
      std::cout << "Uploaded: " << remote << std::endl;
      return 0;
    }
    WalkFolder(local, remote, [&](const UploadItem& item) {
      container.GetBlockBlobClient(item.object_name)
          .UploadFrom(item.path, cloud::azure::UploadBlockBlobFromOptions{});
      std::cout << "Uploaded: " << item.object_name << std::endl;
    });
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Azure upload error: " << e.what() << std::endl;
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
    // Page by page to the end of the listing, each page downloaded before
    // the next is asked for.
    while (true) {
      const auto page = container.ListBlobs(options);
      for (const auto& blob : page.Blobs) {
        const DownloadTarget target = MapDownload(blob.Name, remote_prefix, destination);
        if (target.refused) {
          std::cerr << "Azure download refused: " << blob.Name << ": " << target.reason
                    << std::endl;
          ++refused;
          continue;
        }
        const TargetFolder folder = OpenTargetFolder(destination, target);
        if (!folder.through_link.empty()) {
          std::cerr << "Azure download refused: " << blob.Name
                    << ": its local path passes through the link " << folder.through_link
                    << std::endl;
          ++refused;
          continue;
        }
        if (target.names_folder) {
          throw std::runtime_error("cannot write " + target.local_path +
                                   ": the blob's name maps to a folder, not a file");
        }
        // Written to a temporary file in the checked folder, through its open
        // descriptor, and renamed into place there: no path is resolved again,
        // so a folder swapped for a link since the check cannot redirect the
        // write. Errors name the checked path (the local path may hold "x/.."
        // where x is a link).
        container.GetBlockBlobClient(blob.Name)
            .DownloadTo(folder.folder.get(), folder.file_name, cloud::azure::DownloadBlobToOptions{},
                        folder.checked_path);
        std::cout << "Downloaded: " << target.local_path << std::endl;
      }
      if (page.NextPageToken.empty()) break;
      options.ContinuationToken = page.NextPageToken;
    }
    return refused;
  } catch (const std::exception& e) {
    std::cerr << "Azure download error: " << e.what() << std::endl;
    throw;
  }
}

}  // namespace brunvik
