#include "tools/brunvik/store_run.h"

#include <exception>
#include <memory>

#include "cloud/azure/blob_client.h"
#include "cloud/s3/endpoint.h"
#include "cloud/s3/s3_client.h"
#include "tools/brunvik/azure_transfer.h"
#include "tools/brunvik/messages.h"
#include "tools/brunvik/s3_transfer.h"

namespace brunvik {

int RunAzure(const AzureSettings& settings, const TransferJob& job) {
  try {
    cloud::azure::BlobClientOptions options;
    auto container = cloud::azure::BlobContainerClient::CreateFromConnectionString(
        settings.connection_string, settings.container_name, options);
    int failed = job.direction == Direction::Upload
                     ? uploadToAzure(container, job.local, job.remote)
                     : downloadFromAzure(container, job.remote, job.local);
    return failed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    PrintError(std::string("Azure error: ") + e.what());
    return 1;
  }
}

namespace {

// Everything between starting and stopping the store layer. Returns the exit
// status; exceptions leave it only after everything built here is released.
int AwsTransfer(const AwsSettings& settings, const TransferJob& job) {
  auto config = std::make_unique<cloud::s3::ClientConfiguration>();
  config->region = settings.region;
  // The endpoint stays empty: the layer takes AWS_ENDPOINT_URL_S3, then
  // AWS_ENDPOINT_URL, then the region's endpoint. Payloads are never signed.
  config->use_virtual_addressing = true;

  // An endpoint that cannot be sent as signed is refused before anything
  // is sent, in one line.
  const std::string endpoint_error = cloud::s3::EndpointError(*config);
  if (!endpoint_error.empty()) {
    PrintError("Error: " + endpoint_error);
    return 1;
  }

  if (settings.access_key_id.empty() || settings.secret_access_key.empty()) {
    PrintError("Error: AWS credentials not found in configuration.");
    PrintError("Please configure them using 'zorv-setup' tool.");
    return 1;
  }

  auto credentials = std::make_unique<cloud::s3::Credentials>(
      cloud::s3::Credentials{settings.access_key_id, settings.secret_access_key});
  std::unique_ptr<cloud::s3::S3Client> client;
  try {
    client = std::make_unique<cloud::s3::S3Client>(*credentials, *config);
  } catch (const std::exception& e) {
    // Nothing else reports a client that cannot be built.
    PrintError(std::string("Error: ") + e.what());
    return 1;
  }

  int failed = 0;
  try {
    failed = job.direction == Direction::Upload
                 ? uploadToS3(*client, settings.bucket_name, job.local, job.remote)
                 : downloadFromS3(*client, settings.bucket_name, job.remote, job.local);
  } catch (const std::exception&) {
    // The transfer has reported it on its own line.
    failed = 1;
  }
  client.reset();
  credentials.reset();
  config.reset();
  return failed == 0 ? 0 : 1;
}

}  // namespace

int RunAws(const AwsSettings& settings, const TransferJob& job) {
  cloud::s3::SDKOptions options;
  cloud::s3::InitAPI(options);
  int status = 1;
  try {
    status = AwsTransfer(settings, job);
  } catch (...) {
    // Not of the standard family: no text to show, but the layer still stops.
    status = 1;
  }
  cloud::s3::ShutdownAPI(options);
  return status;
}

}  // namespace brunvik
