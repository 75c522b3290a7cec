// brunvik -d over listings whose pages are as large as honest stores make
// them: a whole page at the service's own default size (5,000 blobs, 1,000
// keys) of names as long as a name can be, made of characters that take the
// most bytes in a reply (3-byte UTF-8, or characters XML escapes). Every
// object must arrive, byte for byte.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/azure/blob_client.h"
#include "cloud/s3/s3_client.h"
#include "testing/support.h"
#include "tools/brunvik/tests/e2e_support.h"

using brunvik_e2e::Describe;
using brunvik_e2e::Lines;
using brunvik_e2e::ReadTree;
using brunvik_e2e::WriteConfig;
using zorv_testing::RunResult;

namespace {

const std::string kEuro = "\xE2\x82\xAC";  // U+20AC, 3 bytes in UTF-8

// `count` characters of `pattern` (ASCII, or whole UTF-8 characters of
// `char_bytes` bytes each), repeated.
std::string Repeat(const std::string& pattern, std::size_t char_bytes, std::size_t count) {
  std::string out;
  while (out.size() < count * char_bytes) out += pattern;
  out.resize(count * char_bytes);
  return out;
}

// Cuts `chars` (characters of `char_bytes` bytes each) into path segments of
// at most `per_segment` characters joined by `separator`, so that each maps
// to a local file name under the system's 255 bytes. The last segment gets
// `index` in front of it, which keeps the names apart.
std::string Segmented(const std::string& chars, std::size_t char_bytes, std::size_t per_segment,
                      char separator, const std::string& index) {
  std::string out;
  const std::size_t step = per_segment * char_bytes;
  for (std::size_t at = 0; at < chars.size(); at += step) {
    const bool last = at + step >= chars.size();
    out += separator;
    if (last) out += index;
    out += chars.substr(at, step);
  }
  return out;
}

std::string Index(int i, int width = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, i);
  return text;
}

// An S3 key of exactly 1,024 bytes: `prefix`, then as many characters of
// `pattern` as fit, in segments of `per_segment` joined by "/", with the
// index, zero-padded to the bytes left over, before the last segment.
std::string KeyOf1024Bytes(const std::string& prefix, const std::string& pattern, std::size_t char_bytes,
                           std::size_t per_segment, int i) {
  std::size_t n = 0;
  auto fixed = [&](std::size_t chars) {
    return prefix.size() + chars * char_bytes + (chars + per_segment - 1) / per_segment;
  };
  while (fixed(n + 1) + 4 <= 1024) ++n;
  const int width = static_cast<int>(1024 - fixed(n));
  return prefix + Segmented(Repeat(pattern, char_bytes, n), char_bytes, per_segment, '/', Index(i, width));
}

// Runs make(i) for i in [0, count) on `threads` threads; returns how many threw.
int InParallel(int count, int threads, const std::function<void(int)>& make) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        try {
          make(i);
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  return failed.load();
}

// brunvik with a wide bound: 5,000 downloads on a busy machine under a
// sanitizer can pass the default two minutes.
RunResult LongBrunvik(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{zorv_testing::BuiltProgram("brunvik")};
  argv.insert(argv.end(), args.begin(), args.end());
  return zorv_testing::RunProgram(argv, env, "", 600);
}

struct Shape {
  const char* name;
  std::string prefix;                           // what brunvik -d is given
  std::function<std::string(int)> object_name;  // the whole name
};

// The local tree a download of `objects` gives: the prefix and one "@" after
// it go, and "@" and "/" make folders.
std::map<std::string, std::string> ExpectedTree(const std::map<std::string, std::string>& objects,
                                                const std::string& prefix) {
  std::map<std::string, std::string> tree;
  for (const auto& [name, bytes] : objects) {
    std::string relative = name.substr(prefix.size());
    if (!relative.empty() && relative[0] == '@') relative.erase(0, 1);
    for (char& c : relative) {
      if (c == '@') c = '/';
    }
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      tree[relative.substr(0, slash) + "/"] = "";
    }
    tree[relative] = bytes;
  }
  return tree;
}

// Azure: a name of 1,024 characters is the longest the service takes. Here
// 5,000 blobs (the service's default page), half of them named with 1,024
// characters of 3 bytes each and half with 1,024 characters XML escapes,
// cut into folders by "@", plus an index: Azurite does not hold names to
// 1,024 characters, so the separators come on top and each page is at least
// as large as the service's would be. Asking for no page size, the client
// got all of them in one page of 19 MB (either half alone passed 8 MiB).
// The container goes afterwards: Azurite looks blobs up by scanning them
// all, so five thousand long names left behind would slow every later test.
TEST(ListingPagesTest, AzureAWholeDefaultPageOfTheLongestNames) {
  constexpr int kBlobs = 5000;
  const std::string container_name = zorv_testing::UniqueName("bv-pages");
  zorv_testing::CreateContainer(container_name);
  struct Cleanup {
    std::string name;
    ~Cleanup() {
      try {
        zorv_testing::DeleteContainer(name);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  } cleanup{container_name};
  const auto container = cloud::azure::BlobContainerClient::CreateFromConnectionString(
      zorv_testing::GetPeers().AzureConnectionString(), container_name);
  zorv_testing::TempDir dir;
  const std::string config = WriteConfig(dir, {{"storage_provider", "AZURE"},
                                               {"connection_string", zorv_testing::GetPeers().AzureConnectionString()},
                                               {"container_name", container_name}});
  const std::string euros = Repeat(kEuro, 3, 1024);
  const std::string escaped = Repeat("&<\"", 1, 1024);
  std::map<std::string, std::string> objects;
  for (int i = 0; i < kBlobs; ++i) {
    const std::string name = i % 2 == 0 ? "pg@eu" + Segmented(euros, 3, 80, '@', Index(i))
                                        : "pg@amp" + Segmented(escaped, 1, 200, '@', Index(i));
    objects[name] = "blob " + std::to_string(i);
  }
  std::vector<const std::pair<const std::string, std::string>*> items;
  for (const auto& item : objects) items.push_back(&item);
  ASSERT_EQ(InParallel(kBlobs, 16,
                       [&](int i) {
                         const auto& item = *items[static_cast<std::size_t>(i)];
                         container.GetBlockBlobClient(item.first)
                             .UploadFrom(reinterpret_cast<const std::uint8_t*>(item.second.data()),
                                         item.second.size());
                       }),
            0);

  const std::string dest = dir.path() + "/pg";
  RunResult down = LongBrunvik({config, "-d", "pg", dest}, {{"HOME", dir.path()}});
  ASSERT_EQ(down.exit_code, 0) << Describe(down).substr(0, 2000);
  EXPECT_EQ(Lines(down.out).size(), static_cast<std::size_t>(kBlobs));
  EXPECT_TRUE(ReadTree(dest) == ExpectedTree(objects, "pg"));
}

// S3: a key is at most 1,024 bytes. These are exactly that long, of 3-byte
// characters (or of characters XML escapes) cut into folders by "/", 1,000
// of them: one page at the service's default size, sent as s3rver sends it,
// the keys raw and escaped (it ignores encoding-type=url).
TEST(ListingPagesTest, S3WholeDefaultPagesOfTheLongestKeys) {
  constexpr int kKeys = 1000;
  const auto& peers = zorv_testing::GetPeers();
  const std::string bucket = zorv_testing::UniqueName("bv-pages");
  zorv_testing::CreateBucket(bucket);
  cloud::s3::ClientConfiguration client_config;
  client_config.region = peers.s3_region;
  client_config.scheme = cloud::s3::Scheme::Http;
  client_config.endpoint_override = zorv_testing::HostPort(peers.s3_url);
  client_config.use_virtual_addressing = false;
  const cloud::s3::S3Client client(cloud::s3::Credentials{peers.s3_access_key_id, peers.s3_secret_access_key},
                                   client_config);
  zorv_testing::TempDir dir;
  const std::string config = WriteConfig(dir, {{"storage_provider", "AWS"},
                                               {"region", "us-east-1"},
                                               {"bucket_name", bucket},
                                               {"access_key_id", peers.s3_access_key_id},
                                               {"secret_access_key", peers.s3_secret_access_key}});
  const std::map<std::string, std::string> env{{"AWS_ENDPOINT_URL_S3", peers.s3_url},
                                               {"AWS_ENDPOINT_URL", "\x01unset"},
                                               {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "\x01unset"},
                                               {"HOME", dir.path()}};
  // Segments short enough for s3rver, which stores each key as folders and a
  // file named after its last segment with a suffix.
  const Shape shapes[] = {
      {"3-byte characters", "eu/", [&](int i) { return KeyOf1024Bytes("eu", kEuro, 3, 64, i); }},
      {"characters XML escapes", "amp/", [&](int i) { return KeyOf1024Bytes("amp", "&<\"", 1, 200, i); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::map<std::string, std::string> objects;
    for (int i = 0; i < kKeys; ++i) {
      objects[shape.object_name(i)] = "object " + std::to_string(i) + " of " + shape.prefix;
    }
    ASSERT_EQ(objects.begin()->first.size(), 1024u);
    std::vector<const std::pair<const std::string, std::string>*> items;
    for (const auto& item : objects) items.push_back(&item);
    ASSERT_EQ(InParallel(kKeys, 16,
                         [&](int i) {
                           const auto& item = *items[static_cast<std::size_t>(i)];
                           cloud::http::MemoryBody body(item.second.data(), item.second.size());
                           if (!client.PutObject(bucket, item.first, body).IsSuccess()) {
                             throw std::runtime_error("put failed");
                           }
                         }),
              0);

    const std::string dest = dir.path() + "/" + shape.prefix;
    RunResult down = LongBrunvik({config, "-d", shape.prefix, dest}, env);
    ASSERT_EQ(down.exit_code, 0) << Describe(down).substr(0, 2000);
    EXPECT_EQ(Lines(down.out).size(), static_cast<std::size_t>(kKeys));
    EXPECT_TRUE(ReadTree(dest) == ExpectedTree(objects, shape.prefix));
  }
}

}  // namespace
