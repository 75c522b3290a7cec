// Quindle's twenty upload threads against a server that recycles most
// connections after a reply (closing them at once, a moment later, or
// resetting them when the client next sends): every cell must be stored
// once with its whole body, and the run must end as a clean success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/support.h"
#include "tools/cell_uploader/tests/provider_run_fixture.h"

namespace {

using provider_testing::Cell;

struct Store {
  const char* name;
  const char* provider;
};

class QuindleRecycledConnectionsTest : public ::testing::TestWithParam<Store> {};

TEST_P(QuindleRecycledConnectionsTest, EightThousandCellsAllStoredWhole) {
  const zorv_testing::Peers& peers = zorv_testing::GetPeers();
  const std::string tag = zorv_testing::UniqueName("qrecycle");
  const bool aws = std::string(GetParam().provider) == "AWS";
  // Both stores put the tag second in the path: S3 as the start of the key
  // (bucket "recycle"), Azure as the container (endpoint ".../recycle").
  const std::string organization = aws ? tag + "/org" : "org";
  const std::string object_prefix = tag + "/org@p1@i1@main@";

  // Mostly 16-byte cells, which go out with the request head; one in
  // sixteen large enough that a connection can die part way through it.
  constexpr int kCells = 8000;
  std::vector<Cell> cells;
  for (int i = 1; i <= kCells; ++i) {
    const std::uint64_t id = static_cast<std::uint64_t>(i);
    const std::size_t size = i % 16 == 0 ? 70000 : 16;
    cells.push_back({id, zorv_testing::FaultServerBytes(object_prefix + std::to_string(i) + ".cell", size)});
  }
  zorv_testing::TempDir tmp;
  provider_testing::WriteCellDatabase(tmp, cells);

  std::string section;
  if (aws) {
    section = "[AWS]\naws_region = us-east-1\naws_bucket_name = recycle\n"
              "aws_access_key_id = " + peers.s3_access_key_id + "\n"
              "aws_secret_access_key = " + peers.s3_secret_access_key + "\n"
              "aws_bucket_url = " + peers.fault_url + "\n";
  } else {
    section = "[AZURE]\nazure_container_name = " + tag + "\n"
              "azure_storage_connection_string = DefaultEndpointsProtocol=http;AccountName=" +
              peers.azure_account + ";AccountKey=" + peers.azure_key + ";BlobEndpoint=" + peers.fault_url +
              "/recycle;\n";
  }
  std::string config = "[Configuration]\nOutputFolder = " + tmp.path() + "\nOrganization = " + organization +
                       "\nProject = p1\nInstance = i1\ndbName = main\nstorage_provider = " +
                       GetParam().provider + "\ndbTitle = Cells\n" + section;
  const auto result = provider_testing::RunQuindle(
      tmp, config, {{"AWS_ENDPOINT_URL_S3", "\x01unset"}, {"AWS_ENDPOINT_URL", "\x01unset"}});

  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ("", result.err);
  provider_testing::ExpectRunOutput(result.out, cells.size(), provider_testing::Progress::kMayBeNone);
  auto counters = zorv_testing::FaultServerCounters("recycle", tag);
  EXPECT_EQ(kCells, counters["good_bodies"]);
  EXPECT_EQ(0, counters["bad_bodies"]);
  EXPECT_EQ(0, counters["incomplete_bodies"]);
  EXPECT_GT(counters["resets"] + counters["closes"], kCells / 2);
}

INSTANTIATE_TEST_SUITE_P(Stores, QuindleRecycledConnectionsTest,
                         ::testing::Values(Store{"S3", "AWS"}, Store{"Azure", "AZURE"}),
                         [](const ::testing::TestParamInfo<Store>& info) { return info.param.name; });

}  // namespace
