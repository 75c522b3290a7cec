// brunvik against S3 stores whose XML bodies are unusual but well-formed
// (CRLF or CR line ends) or hostile (a DTD whose entities expand to
// gigabytes): modes xml-crlf and xml-dtd of the misbehaving server.
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support.h"
#include "tools/brunvik/tests/e2e_support.h"

using brunvik_e2e::Brunvik;
using brunvik_e2e::Describe;
using brunvik_e2e::Lines;
using brunvik_e2e::ReadTree;
using brunvik_e2e::WriteConfig;
using zorv_testing::RunResult;

namespace {

// What the modes serve under `key`: "<key>|" repeated to `size` bytes.
std::string ObjectBytes(const std::string& key, std::size_t size) {
  const std::string unit = key + "|";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(unit[i % unit.size()]);
  return out;
}

// The largest resident size of the programs this test ran (and waited for).
long ChildrenPeakRssKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

class XmlBodiesTest : public ::testing::Test {
 protected:
  RunResult RunMode(const std::string& mode, const std::vector<std::string>& args) {
    const auto& peers = zorv_testing::GetPeers();
    std::vector<std::string> all{WriteConfig(dir_,
                                             {{"storage_provider", "AWS"},
                                              {"region", "us-east-1"},
                                              {"bucket_name", mode},
                                              {"access_key_id", peers.s3_access_key_id},
                                              {"secret_access_key", peers.s3_secret_access_key}},
                                             mode + ".ini")};
    all.insert(all.end(), args.begin(), args.end());
    return Brunvik(all, {{"AWS_ENDPOINT_URL_S3", peers.fault_url},
                         {"AWS_ENDPOINT_URL", "\x01unset"},
                         {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "\x01unset"},
                         {"HOME", dir_.path()}});
  }

  zorv_testing::TempDir dir_;
};

// A listing (two pages) and an error body written with CRLF or CR line ends
// read as their LF twins: every object is downloaded, the RequestTimeout is
// recognised by its code and retried, and a key that holds a carriage return
// keeps it.
TEST_F(XmlBodiesTest, DownloadsEveryObjectOfAListingWithCrlfLineEnds) {
  const char* const kCases[] = {"crlf-url", "crlf-raw", "cr-raw"};
  struct Object {
    std::string name;  // below the prefix
    std::size_t size;
    std::string local;  // below the destination
    std::string shown;  // as the progress line shows it: control characters escaped
  };
  const std::vector<Object> objects = {{"a.txt", 11, "a.txt", "a.txt"},
                                       {"sub@b.bin", 5000, "sub/b.bin", "sub/b.bin"},
                                       {"empty", 0, "empty", "empty"},
                                       {"line\rend", 7, "line\rend", "line\\rend"},
                                       {"retry-once", 20, "retry-once", "retry-once"}};
  for (const char* c : kCases) {
    SCOPED_TRACE(c);
    const std::string tag = zorv_testing::UniqueName("xml-crlf");
    const std::string prefix = tag + "/" + c + "/";
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode("xml-crlf", {"-d", prefix, dest});
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> downloaded;
    std::map<std::string, std::string> tree{{"sub/", ""}};
    for (const Object& o : objects) {
      downloaded.push_back("Downloaded: " + dest + "/" + o.shown);
      tree[o.local] = ObjectBytes(prefix + o.name, o.size);
    }
    EXPECT_EQ(Lines(r.out), downloaded);
    EXPECT_EQ(ReadTree(dest), tree);
    const auto counters = zorv_testing::FaultServerCounters("xml-crlf", tag);
    EXPECT_EQ(counters.count("list_requests") ? counters.at("list_requests") : 0, 2);
    EXPECT_EQ(counters.count("request_timeouts") ? counters.at("request_timeouts") : 0, 1);
    EXPECT_EQ(counters.count("get_requests") ? counters.at("get_requests") : 0,
              static_cast<long long>(objects.size()) + 1);
  }
}

// A DTD whose entities would expand to 150 MB (a key of the listing) or
// 300 MB (an error message) is refused at once: the run fails cleanly, says why in one
// short line, and stays small.
TEST_F(XmlBodiesTest, ABodyWithAnEntityDtdFailsCleanlyAndSmall) {
  constexpr long kMaxPeakKiB = 200 * 1024;  // the run needs a few MiB; expanded, gigabytes
  struct Case {
    const char* name;
    std::string err;
    long long gets;
  } cases[] = {
      // The smaller first: the peak read is the largest of every run so far.
      {"error", "S3 download failed: Unreadable error response (HTTP 403 Forbidden)", 1},
      {"listing", "S3 list failed: Unreadable ListObjectsV2 response: the document has a DTD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = zorv_testing::UniqueName("xml-dtd");
    const std::string dest = dir_.path() + "/" + tag;
    RunResult r = RunMode("xml-dtd", {"-d", tag + "/" + c.name + "/", dest});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{c.err});
    EXPECT_LT(ChildrenPeakRssKiB(), kMaxPeakKiB);
    const auto counters = zorv_testing::FaultServerCounters("xml-dtd", tag);
    EXPECT_EQ(counters.count("list_requests") ? counters.at("list_requests") : 0, 1);
    EXPECT_EQ(counters.count("get_requests") ? counters.at("get_requests") : 0, c.gets);
  }
}

}  // namespace
