// CAzureBlobStorageProvider without a network: the staged-upload plan, the
// option records, the result codes, and the requests a save sends, with a
// fake transport standing in for the service.
#include "tools/cell_uploader/azure_storage_provider.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cell_uploader/tests/provider_fake_transport.h"

namespace {

using provider_testing::FakeTransport;
using provider_testing::QueryValue;
using std::chrono::milliseconds;

// The blob endpoint here becomes the prefix of every request URL the provider builds; the fake
// transport answers in place of the service, so the address is only checked as text.
const char kConnectionString[] =
    "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;"
    "AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/"
    "K1SZFPTOtr/KBHBeksoGMGw==;BlobEndpoint=http://127.0.0.1:9/devstoreaccount1;";

// Block ids travel base64-encoded; decoding them lets tests compare with BlockText.
std::string DecodeId(const std::string& id) {
  const std::vector<std::uint8_t> bytes = cloud::azure::Base64Decode(id);
  return std::string(bytes.begin(), bytes.end());
}

// "block" followed by the index padded to six digits, so 7 gives block000007 and 125 gives
// block000125; the fixed width keeps every id of one blob the same length.
std::string BlockText(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "block%06zu", i);
  return text;
}

// ---- the staged-upload plan --------------------------------------------------

struct PlanCase {
  // Payload length, expected number of blocks, and expected size of the final block.
  std::uint64_t length;
  std::size_t blocks;
  std::uint64_t last_length;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << "length " << c.length; }

class StagedPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Checks the plan's invariants: each id is the base64 of its BlockText, all ids share one length,
// offsets start at 0 and follow on without gaps, each block holds 1 to kBlockSize bytes, and the
// lengths sum to the payload length.
TEST_P(StagedPlanTest, CutsIntoFullBlocksAndOneRemainder) {
  const PlanCase& c = GetParam();
  const azure_cells::StagedPlan plan = azure_cells::PlanStagedBlocks(c.length);
  ASSERT_EQ(plan.ids.size(), c.blocks) << "length " << c.length;
  // A zero-length payload has no blocks, so last_length and the per-block checks do not apply.
  if (c.blocks == 0) return;
  EXPECT_EQ(plan.last_length, c.last_length) << "length " << c.length;
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < plan.ids.size(); ++i) {
    EXPECT_EQ(DecodeId(plan.ids[i]), BlockText(i)) << "block " << i;
    EXPECT_EQ(plan.ids[i].size(), plan.ids[0].size()) << "ids of one blob share one length";
    EXPECT_EQ(plan.Offset(i), next) << "block " << i;
    const std::uint64_t len = plan.Length(i);
    EXPECT_GE(len, 1u);
    EXPECT_LE(len, azure_cells::kBlockSize);
    next += len;
  }
  EXPECT_EQ(next, c.length) << "the blocks cover the payload exactly";
}

// With 4194304-byte blocks: 524288001 is 125 full blocks plus 1 byte; 629145600 is exactly 150
// full blocks; 524288000 + 4194304 is 126 full blocks; 4194305 is one full block plus 1 byte; 1 is
// a single 1-byte block; 0 has none.
INSTANTIATE_TEST_SUITE_P(Lengths, StagedPlanTest,
                         ::testing::Values(PlanCase{524288001, 126, 1},
                                           PlanCase{629145600, 150, 4194304},
                                           PlanCase{524288000 + 4194304, 126, 4194304},
                                           PlanCase{4194305, 2, 1}, PlanCase{1, 1, 1},
                                           PlanCase{0, 0, 0}));

TEST(StagedPlanTest, IdsAreTheBase64OfTheBlockTexts) {
  // 524288001 bytes make 126 blocks, so the last id belongs to index 125.
  const azure_cells::StagedPlan plan = azure_cells::PlanStagedBlocks(524288001);
  ASSERT_EQ(plan.ids.size(), 126u);
  EXPECT_EQ(plan.ids.front(), "YmxvY2swMDAwMDA=");  // block000000
  EXPECT_EQ(plan.ids.back(), "YmxvY2swMDAxMjU=");   // block000125
}

// ---- option records ----------------------------------------------------------

TEST(AzureOptionsTest, RetryPoliciesOfSaveAndLoad) {
  // Saves retry more often and wait longer than loads: 5 retries starting at 15 s and capped at 60
  // s, against 3 retries starting at 5 s and capped at 20 s.
  const cloud::azure::BlobClientOptions save = azure_cells::SaveClientOptions();
  EXPECT_EQ(save.Retry.MaxRetries, 5);
  EXPECT_EQ(save.Retry.RetryDelay, milliseconds(15000));
  EXPECT_EQ(save.Retry.MaxRetryDelay, milliseconds(60000));
  const cloud::azure::BlobClientOptions load = azure_cells::LoadClientOptions();
  EXPECT_EQ(load.Retry.MaxRetries, 3);
  EXPECT_EQ(load.Retry.RetryDelay, milliseconds(5000));
  EXPECT_EQ(load.Retry.MaxRetryDelay, milliseconds(20000));
  EXPECT_EQ(save.Transport, nullptr);
  EXPECT_EQ(load.Transport, nullptr);
}

// Up to one block (4194304 bytes) the chunk size stays 0; above it, it is set to 4194304;
// concurrency is 1 for every length, and the single-upload threshold keeps the library's default.
TEST(AzureOptionsTest, OneShotUploadSetsTheChunkSizeOnlyAboveOneBlock) {
  const cloud::azure::UploadBlockBlobFromOptions defaults;
  const struct {
    std::uint64_t length;
    std::int64_t chunk;
  } cases[] = {{0, 0}, {4194304, 0}, {4194305, 4194304}, {524288000, 4194304}};
  for (const auto& c : cases) {
    const auto options = azure_cells::OneShotUploadOptions(c.length);
    // Concurrency 1 sends chunks one request at a time, which the threshold test below confirms
    // through max_in_flight.
    EXPECT_EQ(options.TransferOptions.Concurrency, 1) << c.length;
    EXPECT_EQ(options.TransferOptions.ChunkSize, c.chunk) << c.length;
    EXPECT_EQ(options.TransferOptions.SingleUploadThreshold,
              defaults.TransferOptions.SingleUploadThreshold)
        << c.length;
  }
}

// ---- the provider over a fake service ----------------------------------------

void Created(cloud::http::Response* r) {
  // A minimal successful upload reply: status 201 with an ETag and a Last-Modified header.
  r->status = 201;
  r->reason = "Created";
  r->headers = {{"ETag", "\"0x1\""}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}};
}

// An error reply with the given status, its error code both in the x-ms-error-code header and in
// the XML body.
void Refused(cloud::http::Response* r, int status, const std::string& code) {
  r->status = status;
  r->reason = "Refused";
  r->headers = {{"x-ms-error-code", code}, {"Content-Type", "application/xml"}};
  r->body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code +
            "</Code><Message>fake</Message></Error>";
}

// A payload of `size` zero bytes that costs no memory until it is written:
// only the pages of marked bytes take memory.
class ZeroPages {
 public:
  // An anonymous private mapping, or committed VirtualAlloc pages on Windows, starts zero-filled,
  // and only pages written by Mark take memory, so a 500 MB payload with 126 marks costs about 126
  // pages.
  explicit ZeroPages(std::size_t size) : size_(size) {
#ifdef _WIN32
    // Committed pages are zero and take memory only once touched.
    data_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure data_ stays null; tests assert data() is not null before using it.
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
#endif
  }
  ~ZeroPages() {
#ifdef _WIN32
    if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
#else
    if (data_ != nullptr) munmap(data_, size_);
#endif
  }
  const unsigned char* data() const { return data_; }
  // Writes one byte, touching only the page that holds it; no bounds check is made, so offset must
  // be below size.
  void Mark(std::size_t offset, unsigned char value) { data_[offset] = value; }

 private:
  std::size_t size_;
  unsigned char* data_;
};

class AzureProviderTest : public ::testing::Test {
 protected:
  // Container cells and name parts acme, p1, i1 and main; the hooks route every request to the
  // fake store and record each requested wait in waits_, so tests can count retries and check
  // their lengths.
  CAzureBlobStorageProvider MakeProvider(FakeTransport* store) {
    CAzureBlobStorageProvider provider("cells", "acme", "p1", "i1", "main", kConnectionString);
    provider.SetTestHooks({store, [this](milliseconds d) { waits_.push_back(d); }});
    return provider;
  }
  std::vector<milliseconds> waits_;
};

TEST_F(AzureProviderTest, NotInitialisedSendsNothingAndPrintsNothing) {
  // Every request would succeed, so any failure below comes from the provider's state, not the
  // service.
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Created(r);
    return true;
  });
  CAzureBlobStorageProvider provider = MakeProvider(&store);
  const unsigned char byte = 1;
  unsigned char buffer[4] = {9, 9, 9, 9};

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(provider.SaveCell(1, &byte, 1), -2);
  EXPECT_EQ(provider.LoadCell(1, buffer), -2);
  // Initialize then Shutdown returns the provider to the state before Initialize, so the calls
  // after it fail in the same way.
  provider.Initialize();
  provider.Shutdown();
  EXPECT_EQ(provider.SaveCell(1, &byte, 1), -2);
  EXPECT_EQ(provider.LoadCell(1, buffer), -2);
  // Neither the failed calls nor Initialize and Shutdown write anything, send any request, or
  // touch the buffer.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(store.seen().empty());
  EXPECT_EQ(buffer[0], 9);
}

TEST_F(AzureProviderTest, RejectedConnectionStringIsReportedOnceAndSavesFail) {
  CAzureBlobStorageProvider provider("cells", "acme", "p1", "i1", "main",
                                     "this is not a connection string");
  ::testing::internal::CaptureStderr();
  provider.Initialize();
  const unsigned char byte = 1;
  const int32_t result = provider.SaveCell(1, &byte, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -2);
  // The bad string is reported once, as a single line starting with the setup prefix; the failing
  // save adds no line of its own.
  EXPECT_EQ(err.rfind("Error initializing Azure: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The account key from kConnectionString must not appear in the error text.
  EXPECT_EQ(err.find("Eby8vdM02x"), std::string::npos);
}

// The provider's own error lines show the cell's name (from the
// configuration's parts) and the layer's text with control characters
// escaped, on one line.
TEST_F(AzureProviderTest, ErrorLinesShowNamesEscapedOnOneLine) {
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    r->status = 200;
    r->reason = "OK";  // and no Content-Length: the properties cannot be used
    return true;
  });
  // Each name part carries something to escape or keep: ESC and BEL, a newline, DEL, and a
  // two-byte UTF-8 letter.
  CAzureBlobStorageProvider provider("cells", "ac\x1b]0;PWNED\x07me", "p\n1", "i\x7f" "1", "caf\xC3\xA9",
                                     kConnectionString);
  provider.SetTestHooks({&store, [this](milliseconds d) { waits_.push_back(d); }});
  provider.Initialize();
  unsigned char buffer[4] = {9, 9, 9, 9};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(provider.LoadCell(1, buffer), -2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The blob name joins the parts with '@' and ends with the id and .cell; control bytes appear as
  // \xHH or \n, while the UTF-8 letter passes through unchanged.
  EXPECT_EQ(err,
            "Error loading: the properties of blob 'ac\\x1B]0;PWNED\\x07me@p\\n1@i\\x7F1@caf\xC3\xA9@1.cell' "
            "carry no valid Content-Length\n");
}

TEST_F(AzureProviderTest, SmallCellIsOneUploadUnderItsName) {
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Created(r);
    return true;
  });
  CAzureBlobStorageProvider provider = MakeProvider(&store);
  provider.Initialize();
  const unsigned char payload[] = {'a', 0, 'b'};
  // UINT64_MAX appears as -1 in the blob name, the id read as a signed 64-bit value.
  EXPECT_EQ(provider.SaveCell(UINT64_MAX, payload, sizeof payload), 0);
  // SetDbName replaces only the fourth name part, for saves made after it.
  provider.SetDbName("archive");
  EXPECT_EQ(provider.SaveCell(42, payload, sizeof payload), 0);
  const auto seen = store.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  // PercentDecode undoes URL escaping so the expected name can be written as plain text.
  EXPECT_EQ(provider_testing::PercentDecode(seen[0].url),
            "http://127.0.0.1:9/devstoreaccount1/cells/acme@p1@i1@main@-1.cell");
  // Compared with an explicit length so the embedded zero byte counts.
  EXPECT_EQ(seen[0].body, std::string("a\0b", 3));
  EXPECT_EQ(provider_testing::PercentDecode(seen[1].url),
            "http://127.0.0.1:9/devstoreaccount1/cells/acme@p1@i1@archive@42.cell");
}

// Above the threshold: 126 blocks staged one at a time in index order under
// the ids block000000..block000125, each starting at its own offset of the
// payload, then one commit of those ids.
TEST_F(AzureProviderTest, PayloadAboveTheThresholdIsStagedInBlocks) {
  // One byte past 125 full 4194304-byte blocks, the first length staged in blocks (the next test
  // shows 524288000 uploaded from memory), giving 126 blocks, the last of 1 byte.
  const std::size_t length = 524288001;
  ZeroPages payload(length);
  ASSERT_NE(payload.data(), nullptr);
  // The first byte of block i is i + 1, so a block cut from the wrong place shows.
  for (std::size_t i = 0; i < 126; ++i) payload.Mark(i * 4194304, static_cast<unsigned char>(i + 1));
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Created(r);
    return true;
  });
  CAzureBlobStorageProvider provider = MakeProvider(&store);
  provider.Initialize();
  ASSERT_EQ(provider.SaveCell(7, payload.data(), length), 0);

  const auto seen = store.seen();
  // 126 stage requests followed by one commit.
  ASSERT_EQ(seen.size(), 127u);
  for (std::size_t i = 0; i < 126; ++i) {
    EXPECT_EQ(QueryValue(seen[i].url, "comp"), "block") << i;
    EXPECT_EQ(DecodeId(QueryValue(seen[i].url, "blockid")), BlockText(i)) << i;
    EXPECT_EQ(seen[i].body_size, i < 125 ? 4194304 : 1) << i;
    // For full blocks the check reads the recorded head, for the 1-byte last block the whole body;
    // either way its first byte must be the mark i + 1.
    const std::string& first = i < 125 ? seen[i].head : seen[i].body;
    ASSERT_FALSE(first.empty()) << i;
    EXPECT_EQ(static_cast<unsigned char>(first[0]), i + 1) << i;
  }
  EXPECT_EQ(QueryValue(seen[126].url, "comp"), "blocklist");
  std::string expected;
  for (const std::string& id : azure_cells::PlanStagedBlocks(length).ids) {
    expected += "<Latest>" + id + "</Latest>";
  }
  // The commit must list every planned id in block order, each as a Latest entry.
  EXPECT_NE(seen[126].body.find(expected), std::string::npos) << seen[126].body;
  // At most one request was ever in flight, so blocks were staged strictly one after another.
  EXPECT_EQ(store.max_in_flight(), 1);
}

// At the threshold the upload from memory is used: the client cuts it into
// chunks of the chunk size itself, one request at a time, with ids of its own.
TEST_F(AzureProviderTest, PayloadAtTheThresholdIsOneUploadFromMemory) {
  const std::size_t length = 524288000;
  ZeroPages payload(length);
  ASSERT_NE(payload.data(), nullptr);
  FakeTransport store([](const FakeTransport::Seen&, cloud::http::Response* r) {
    Created(r);
    return true;
  });
  CAzureBlobStorageProvider provider = MakeProvider(&store);
  provider.Initialize();
  ASSERT_EQ(provider.SaveCell(7, payload.data(), length), 0);

  const auto seen = store.seen();
  ASSERT_FALSE(seen.empty());
  std::int64_t staged = 0;
  for (const auto& s : seen) {
    if (QueryValue(s.url, "comp") != "block") continue;
    // The client's own ids must not start with "block", showing the provider's staged path was not
    // taken.
    EXPECT_EQ(DecodeId(QueryValue(s.url, "blockid")).rfind("block", 0), std::string::npos);
    EXPECT_EQ(s.body_size, 4194304);
    staged += s.body_size;
  }
  // The chunks add up to the payload: 125 chunks of 4194304 bytes make 524288000.
  EXPECT_EQ(staged, static_cast<std::int64_t>(length));
  EXPECT_EQ(store.max_in_flight(), 1);
}

struct FailureCase {
  const char* name;
  int status;  // 0: no reply at all
  // save_result and load_result are the expected return values of SaveCell and LoadCell.
  int32_t save_result;
  int64_t load_result;
  std::size_t save_waits;  // retries of a save
  std::size_t load_waits;  // retries of a load
  bool load_line;          // "Error loading: " written
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AzureFailureTest : public AzureProviderTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AzureFailureTest, ResultCodesAndRetries) {
  const FailureCase& c = GetParam();
  // Status 0 makes the transport return false, the case named "no reply at all"; any other status
  // is refused with a generic error code.
  FakeTransport store([&c](const FakeTransport::Seen&, cloud::http::Response* r) {
    if (c.status == 0) return false;
    Refused(r, c.status, "Whatever");
    return true;
  });
  CAzureBlobStorageProvider provider = MakeProvider(&store);
  provider.Initialize();
  const unsigned char byte = 1;
  unsigned char buffer[4] = {9, 9, 9, 9};

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(provider.SaveCell(1, &byte, 1), c.save_result) << c.name;
  // Copy and clear, so the load's waits are counted apart from the save's.
  const std::vector<milliseconds> save_waits = waits_;
  waits_.clear();
  EXPECT_EQ(provider.LoadCell(1, buffer), c.load_result) << c.name;
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(save_waits.size(), c.save_waits) << c.name;
  EXPECT_EQ(waits_.size(), c.load_waits) << c.name;
  // The bounds 12000 to 19500 ms are 0.8 to 1.3 times the 15000 ms first delay; the load bounds
  // below apply the same factors to 5000 ms.
  if (!save_waits.empty()) {
    // The save policy's first delay is 15000 ms give or take the jitter, the
    // load policy's 5000 ms; neither ever waits beyond its maximum.
    EXPECT_GE(save_waits[0], milliseconds(12000)) << c.name;
    EXPECT_LE(save_waits[0], milliseconds(19500)) << c.name;
    for (const auto& w : save_waits) EXPECT_LE(w, milliseconds(60000)) << c.name;
  }
  if (!waits_.empty()) {
    EXPECT_GE(waits_[0], milliseconds(4000)) << c.name;
    EXPECT_LE(waits_[0], milliseconds(6500)) << c.name;
    for (const auto& w : waits_) EXPECT_LE(w, milliseconds(20000)) << c.name;
  }
  // Only the no-reply case writes an "Error loading: " line; refused requests print nothing, and
  // no save prints "Error saving: ".
  EXPECT_EQ(err.rfind("Error loading: ", 0) == 0, c.load_line) << c.name << ": " << err;
  EXPECT_EQ(err.find("Error saving: "), std::string::npos) << c.name << ": " << err;
  // A failed load never writes into the buffer.
  EXPECT_EQ(buffer[0], 9) << c.name;
}

// 403 and 404 are not retried: the save returns the status and the load its negative; 503 is
// retried until each policy runs out, 5 times for the save and 3 for the load; with no reply the
// save returns -1 and the load -2 after the same retries.
INSTANTIATE_TEST_SUITE_P(
    Codes, AzureFailureTest,
    ::testing::Values(FailureCase{"refused credentials", 403, 403, -403, 0, 0, false},
                      FailureCase{"missing container or blob", 404, 404, -404, 0, 0, false},
                      FailureCase{"busy until the retries are spent", 503, 503, -503, 5, 3, false},
                      FailureCase{"no reply at all", 0, -1, -2, 5, 3, true}));

}  // namespace
