// brunvik -d against a store whose replies show they are not the whole
// object: a Content-Length the body falls short of, a Content-Range that
// claims more than arrived or an impossible size, a body without any length.
// Each must fail the object (status 1, one error report) and leave no file,
// never print "Downloaded". The listing is honest, so it is the store
// layer's checks of the reply itself that must catch these. And names with
// "." and ".." segments, stored as they are, that must not lead a download
// out of its destination folder.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"
#include "tools/brunvik/tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using brunvik_e2e::Brunvik;
using brunvik_e2e::Describe;
using brunvik_e2e::WriteConfig;

// The regular files below `root` (none when it does not exist).
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!fs::exists(root, ec)) return files;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (!fs::is_directory(it->symlink_status())) files.push_back(fs::relative(it->path(), root).string());
  }
  return files;
}

struct Row {
  const char* name;
  const char* mode;     // fault-server mode
  const char* variant;  // a word of the object name that picks the mode's variant ("" for none)
  const char* s3_text;     // in the "S3 download failed: " line; nullptr: no S3 row
  const char* azure_text;  // in the "Azure download error: " line; nullptr: no Azure row
};

const Row kRows[] = {
    {"half of the Content-Length, then closed", "cl-mismatch", "", "curlCode: 18",
     "transfer closed with 2048 bytes remaining"},
    {"a 206 whose Content-Range claims more than arrived", "range-mismatch", "",
     "does not match the 2048 bytes that arrived", "holds 2048 bytes where it declared 4096"},
    {"a 206 claiming a total of 2^63-1", "range-overflow", "",
     "holds bytes 0-2 of 9223372036854775807, not the whole object",
     "claims a blob of 9223372036854775807 bytes, more than a blob can hold"},
    {"no length, not chunked", "no-length", "", "declares no length", "declares no length"},
    {"a chunked body cut before its last chunk", "short-chunked", "cut", "curlCode: 18", "transfer closed"},
    {"a chunked 200 to a range request", "short-chunked", "status-200", nullptr,
     "declares no length (HTTP 200 without Content-Length)"},
};

class HostileDownloadTest : public ::testing::Test {
 protected:
  zorv_testing::TempDir dir_;
};

TEST_F(HostileDownloadTest, S3ObjectsThatAreNotWholeFailAndLeaveNoFile) {
  const auto& peers = zorv_testing::GetPeers();
  for (const Row& row : kRows) {
    if (row.s3_text == nullptr) continue;
    SCOPED_TRACE(row.name);
    const std::string tag = zorv_testing::UniqueName("bv-h");
    // The listing under the prefix names "<prefix>@object.bin", which maps to
    // the file object.bin.
    const std::string prefix = std::string(row.variant).empty() ? tag : tag + "@" + row.variant;
    const std::string config = WriteConfig(dir_,
                                           {{"storage_provider", "AWS"},
                                            {"region", "us-east-1"},
                                            {"bucket_name", row.mode},
                                            {"access_key_id", peers.s3_access_key_id},
                                            {"secret_access_key", peers.s3_secret_access_key}},
                                           tag + ".ini");
    const std::string dest = dir_.path() + "/" + tag;
    const zorv_testing::RunResult r = Brunvik({config, "-d", prefix, dest},
                                              {{"AWS_ENDPOINT_URL_S3", peers.fault_url},
                                               {"AWS_ENDPOINT_URL", "\x01unset"},
                                               {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "\x01unset"},
                                               {"HOME", dir_.path()}});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "") << Describe(r);
    EXPECT_EQ(r.err.rfind("S3 download failed: ", 0), 0u) << Describe(r);
    EXPECT_NE(r.err.find(row.s3_text), std::string::npos) << Describe(r);
    EXPECT_EQ(FilesBelow(dest), std::vector<std::string>()) << Describe(r);
  }
}

TEST_F(HostileDownloadTest, AzureBlobsThatAreNotWholeFailAndLeaveNoFile) {
  const auto& peers = zorv_testing::GetPeers();
  for (const Row& row : kRows) {
    if (row.azure_text == nullptr) continue;
    SCOPED_TRACE(row.name);
    const std::string tag = zorv_testing::UniqueName("bv-h");
    const std::string prefix = std::string(row.variant).empty() ? "x" : row.variant;
    const std::string config =
        WriteConfig(dir_,
                    {{"storage_provider", "AZURE"},
                     {"connection_string", "DefaultEndpointsProtocol=http;AccountName=" + peers.azure_account +
                                               ";AccountKey=" + peers.azure_key + ";BlobEndpoint=" +
                                               peers.fault_url + "/" + row.mode + ";"},
                     {"container_name", tag}},
                    tag + ".ini");
    const std::string dest = dir_.path() + "/" + tag;
    const zorv_testing::RunResult r = Brunvik({config, "-d", prefix, dest}, {{"HOME", dir_.path()}});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "") << Describe(r);
    EXPECT_EQ(r.err.rfind("Azure download error: ", 0), 0u) << Describe(r);
    EXPECT_NE(r.err.find(row.azure_text), std::string::npos) << Describe(r);
    EXPECT_EQ(FilesBelow(dest), std::vector<std::string>()) << Describe(r);
  }
}

// A name with ".." segments is stored as it is (the path goes out as
// signed), and a download still refuses to follow it out of the destination
// folder, while a "." segment stays inside.
TEST_F(HostileDownloadTest, DotSegmentNamesAreStoredAsTheyAreAndStayInside) {
  const auto& peers = zorv_testing::GetPeers();
  const std::string file = dir_.Write("f", "dot bytes");
  struct Store {
    const char* name;
    const char* refused;  // the line's beginning
  } stores[] = {{"AWS", "S3 download refused: "}, {"AZURE", "Azure download refused: "}};
  for (const Store& store : stores) {
    SCOPED_TRACE(store.name);
    const std::string where = zorv_testing::UniqueName("bv-dots");
    std::map<std::string, std::string> keys{{"storage_provider", store.name}};
    std::map<std::string, std::string> env{{"HOME", dir_.path()}};
    const bool s3 = std::string(store.name) == "AWS";
    if (s3) {
      zorv_testing::CreateBucket(where);
      keys.insert({{"region", "us-east-1"},
                   {"bucket_name", where},
                   {"access_key_id", peers.s3_access_key_id},
                   {"secret_access_key", peers.s3_secret_access_key}});
      env.insert({{"AWS_ENDPOINT_URL_S3", peers.s3_url},
                  {"AWS_ENDPOINT_URL", "\x01unset"},
                  {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "\x01unset"}});
    } else {
      zorv_testing::CreateContainer(where);
      keys.insert({{"connection_string", peers.AzureConnectionString()}, {"container_name", where}});
    }
    const std::string config = WriteConfig(dir_, keys, where + ".ini");
    for (const std::string name : {"r/../escape", "r/./in"}) {
      const zorv_testing::RunResult up = Brunvik({config, "-u", file, name}, env);
      EXPECT_EQ(up.exit_code, 0) << Describe(up);
      EXPECT_EQ(up.out, "Uploaded: " + name + "\n") << Describe(up);
    }
    // Two objects, neither stored under the name its path would fold to.
    std::vector<std::string> stored = s3 ? zorv_testing::ListS3Keys(where) : zorv_testing::ListBlobs(where);
    EXPECT_EQ(stored.size(), 2u);
    for (const std::string& name : stored) {
      EXPECT_NE(name, "escape");
      EXPECT_NE(name, "r/in");
    }

    const std::string dest = dir_.path() + "/" + where + "/dest";
    const zorv_testing::RunResult down = Brunvik({config, "-d", "r/", dest}, env);
    EXPECT_EQ(down.exit_code, 1) << Describe(down);
    EXPECT_EQ(down.out, "Downloaded: " + dest + "/./in\n") << Describe(down);
    EXPECT_EQ(down.err, std::string(store.refused) +
                            "r/../escape: its local path ../escape climbs out of the destination folder\n")
        << Describe(down);
    EXPECT_EQ(FilesBelow(dir_.path() + "/" + where), std::vector<std::string>{"dest/in"});
    EXPECT_EQ(zorv_testing::ReadFile(dest + "/in"), "dot bytes");
  }
}

}  // namespace
