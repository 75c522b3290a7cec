// The store half of a brunvik run: builds the client of the chosen store,
// calls one transfer, releases the client, and returns the exit status.
// The command-line half (run.cpp) calls one of these once the provider is
// chosen and the store's settings have been read.
#ifndef TOOLS_BRUNVIK_STORE_RUN_H_
#define TOOLS_BRUNVIK_STORE_RUN_H_

#include <string>

namespace brunvik {

enum class Direction { Upload, Download };

// What a transfer works on. For an upload, local is the file or folder and
// remote the object name; for a download, remote is the name prefix and
// local the destination folder.
struct TransferJob {
  Direction direction = Direction::Upload;
  std::string local;
  std::string remote;
};

struct AzureSettings {
  std::string connection_string;  // not empty
  std::string container_name;     // not empty
};

struct AwsSettings {
  std::string region;             // not empty
  std::string bucket_name;        // not empty
  std::string access_key_id;      // may be empty: reported as missing credentials
  std::string secret_access_key;  // may be empty: reported as missing credentials
};

// Container client, transfer, "Azure error: " on an exception. Returns 0 or 1.
int RunAzure(const AzureSettings& settings, const TransferJob& job);

// Starts the store layer, checks the credentials, builds the S3 client,
// transfers, releases and stops the layer on every path. Returns 0 or 1.
int RunAws(const AwsSettings& settings, const TransferJob& job);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_STORE_RUN_H_
