// brunvik -u over a slow uplink, with the program's own rate floor (1 KiB/s
// over 30 s): the pacing proxy (testing/peers/pacing_proxy.js) takes the
// whole request at once and passes it on at a few KiB a second, so the
// program's socket reports the body sent long before the store has it. Each
// upload must land in one attempt, whole. The four uploads run at once:
// each takes about two minutes.
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"
#include "tools/brunvik/tests/e2e_support.h"

namespace {

using brunvik_e2e::BackgroundBrunvik;
using brunvik_e2e::Describe;
using brunvik_e2e::WriteConfig;

struct Upload {
  const char* store = "";  // "AWS" or "AZURE"
  std::size_t size = 0;
  int pace = 0;            // bytes a second from the program to the store
  std::string place;  // bucket or container, named so the proxy paces it
  std::string key;
  std::string bytes;
  std::unique_ptr<zorv_testing::TempDir> dir;
  std::unique_ptr<BackgroundBrunvik> run;
  double seconds = 0;
};

TEST(SlowLinkTest, UploadsPacedBelowWhatTheKernelHoldsLandInOneAttempt) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  std::vector<Upload> uploads;
  // Waited for in the order they should end.
  const auto add = [&uploads](const char* store, std::size_t size, int pace) {
    uploads.emplace_back();
    uploads.back().store = store;
    uploads.back().size = size;
    uploads.back().pace = pace;
  };
  for (const char* store : {"AWS", "AZURE"}) add(store, 200 << 10, 2048);
  for (const char* store : {"AWS", "AZURE"}) add(store, 1 << 20, 8192);
  const auto start = std::chrono::steady_clock::now();
  for (Upload& u : uploads) {
    const bool aws = std::string(u.store) == "AWS";
    u.place = zorv_testing::UniqueName("pace-" + std::to_string(u.pace) + (aws ? "-s3" : "-az"));
    u.key = "slow/" + std::to_string(u.size) + ".bin";
    u.bytes.resize(u.size);
    for (std::size_t i = 0; i < u.size; ++i) u.bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    u.dir = std::make_unique<zorv_testing::TempDir>();
    const std::string file = u.dir->Write("up/" + std::to_string(u.size) + ".bin", u.bytes);
    std::map<std::string, std::string> env{{"HOME", u.dir->path()}};
    std::string config;
    if (aws) {
      zorv_testing::CreateBucket(u.place);
      config = WriteConfig(*u.dir, {{"storage_provider", "AWS"},
                                    {"region", "us-east-1"},
                                    {"bucket_name", u.place},
                                    {"access_key_id", peers.s3_access_key_id},
                                    {"secret_access_key", peers.s3_secret_access_key}});
      env["AWS_ENDPOINT_URL_S3"] = peers.paced_s3_url;
      env["AWS_ENDPOINT_URL"] = "\x01unset";
      env["AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"] = "\x01unset";
    } else {
      zorv_testing::CreateContainer(u.place);
      const std::string connection = "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                                     ";AccountKey=" + peers.azure_key +
                                     ";BlobEndpoint=" + peers.paced_azure_endpoint + ";";
      config = WriteConfig(*u.dir, {{"storage_provider", "AZURE"},
                                    {"connection_string", connection},
                                    {"container_name", u.place}});
    }
    u.run = std::make_unique<BackgroundBrunvik>(std::vector<std::string>{config, "-u", file, u.key}, env);
  }
  for (Upload& u : uploads) {
    SCOPED_TRACE(std::string(u.store) + " " + std::to_string(u.size) + " bytes at " + std::to_string(u.pace) +
                 " bytes/s");
    // The upload itself takes size / pace seconds (128 s at most here).
    const zorv_testing::RunResult r = u.run->Wait(900);
    u.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    const bool aws = std::string(u.store) == "AWS";
    std::string stored;
    try {
      stored = aws ? zorv_testing::ReadS3Object(u.place, u.key) : zorv_testing::ReadBlob(u.place, u.key);
      EXPECT_TRUE(stored == u.bytes) << "stored " << stored.size() << " bytes";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "nothing stored: " << e.what();
    }
    // One attempt: the body went to the store once.
    const int sent = aws ? zorv_testing::S3FrontRequestCount(u.place + "/" + u.key)
                         : zorv_testing::AzureFrontRequestCount(u.place + "/" + u.key);
    EXPECT_EQ(sent, 1);
  }
  for (const Upload& u : uploads) {
    std::printf("%s %zu bytes at %d bytes/s: done %.1f s after the start\n", u.store, u.size, u.pace, u.seconds);
  }
}

}  // namespace
