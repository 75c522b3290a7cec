#include "tools/cell_uploader/upload_run.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "cloud/base/terminal_text.h"
#include "tools/brunvik/ini_reader.h"
#ifdef _WIN32
#include "tools/brunvik/wide_names.h"
#endif
#include "tools/cell_uploader/cell_database.h"
#include "tools/cell_uploader/upload_worker.h"

using cloud::base::WriteEscapedLine;

namespace {

const char kVersion[] = "2.0.0.1";

// Decimal text to a signed 32-bit number: optional leading white space, an
// optional sign, then digits up to the first other character; no digits give
// 0. Values beyond the 32-bit range are clamped to it.
int32_t ParseNumberArgument(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The provider of a run. When it was initialised, Shutdown runs before it is
// deleted, also when the run leaves through an exception.
class ProviderHolder {
 public:
  ~ProviderHolder() {
    try {
      Release();
    } catch (...) {
      // Already on a failure path: the first failure is the one reported.
    }
  }
  void Reset(std::unique_ptr<IStorageProvider> provider) {
    provider_ = std::move(provider);
  }
  IStorageProvider* get() const { return provider_.get(); }
  void Initialize() {
    provider_->Initialize();
    initialized_ = true;
  }
  // Shutdown (when initialised), then delete.
  void Release() {
    if (provider_ && initialized_) {
      initialized_ = false;
      provider_->Shutdown();
    }
    provider_.reset();
  }

 private:
  std::unique_ptr<IStorageProvider> provider_;
  bool initialized_ = false;
};

// The worker records and their threads. Every thread that was started is
// stopped and joined before the records are freed, on every path.
class UploadThreads {
 public:
  ~UploadThreads() { StopAndJoin(); }

  void Start(IStorageProvider* provider, CCellDatabase* database) {
    workers_.reserve(kUploadThreadCount);
    threads_.reserve(kUploadThreadCount);
    for (int i = 0; i < kUploadThreadCount; ++i) {
      workers_.push_back(MakeUploadWorker(provider, database));
      threads_.emplace_back(UploadWorkerThread, workers_.back().get());
    }
  }

  // Sets every stop flag first, so that the threads wind down in parallel,
  // then joins them in creation order.
  void StopAndJoin() noexcept {
    for (auto& worker : workers_) worker->stop.store(true);
    for (auto& thread : threads_) {
      if (thread.joinable()) {
        try {
          thread.join();
        } catch (...) {
          // A thread that cannot be joined cannot be waited for either.
        }
      }
    }
  }

  const std::vector<std::unique_ptr<CUploadWorker>>& workers() const {
    return workers_;
  }

 private:
  std::vector<std::unique_ptr<CUploadWorker>> workers_;
  std::vector<std::thread> threads_;
};

class UploadRun {
 public:
  UploadRun(const char* configFile, int32_t swarmIndex, int32_t swarmSize,
            const ProviderFactory& makeProvider, const UploadRunOptions& options)
      : configFile_(configFile),
        swarmIndex_(swarmIndex),
        swarmSize_(swarmSize),
        makeProvider_(makeProvider),
        out_(*options.out),
        err_(*options.err),
        progressPeriod_(options.progressPeriod),
        sleep_(options.sleep) {}

  int Run();

 private:
  std::string Setting(const char* section, const char* key) const {
#ifdef _WIN32
    // UTF-8 inside; a configuration saved in the ANSI code page still reads
    // as what it says (see wide_names.h).
    return zorv::Utf8OrAnsi(zorv::GetPrivateProfileStringEnv(section, key, "", configFile_));
#else
    return zorv::GetPrivateProfileStringEnv(section, key, "", configFile_);
#endif
  }
  int64_t FillQueue();
  bool RunProgressLoop(int64_t total);

  const std::string configFile_;
  const int32_t swarmIndex_;
  const int32_t swarmSize_;
  const ProviderFactory& makeProvider_;
  std::ostream& out_;
  std::ostream& err_;
  const std::chrono::milliseconds progressPeriod_;
  const std::function<void(std::chrono::milliseconds)> sleep_;

  std::string dbTitle_;
  // Declared in the order of their creation: on every way out the threads are
  // joined first, then the provider is shut down and deleted, then the
  // database is released.
  CCellDatabase database_;
  ProviderHolder provider_;
  UploadThreads threads_;
};

int UploadRun::Run() {
  const std::string outputFolder = Setting("Configuration", "OutputFolder");
  const std::string organization = Setting("Configuration", "Organization");
  const std::string project = Setting("Configuration", "Project");
  const std::string instance = Setting("Configuration", "Instance");
  const std::string dbName = Setting("Configuration", "dbName");
  const std::string storageProvider =
      Setting("Configuration", "storage_provider");
  dbTitle_ = Setting("Configuration", "dbTitle");

  if (database_.Open(outputFolder.c_str()) != 0) {
    err_ << "Error initializing database..." << std::endl;
    return kRunDbNotOpened;
  }
  if (database_.CellCount() == 0) {
    err_ << "Empty database..." << std::endl;
    return kRunEmptyDatabase;
  }

  StoreKind kind;
  std::vector<std::string> settings;
  if (storageProvider == "AWS") {
    kind = StoreKind::kS3;
    const std::string region = Setting("AWS", "aws_region");
    const std::string bucket = Setting("AWS", "aws_bucket_name");
    const std::string keyId = Setting("AWS", "aws_access_key_id");
    const std::string secret = Setting("AWS", "aws_secret_access_key");
    const std::string bucketUrl = Setting("AWS", "aws_bucket_url");
    settings = {region,   bucket, organization, project,  instance,
                dbName,   keyId,  secret,       bucketUrl};
  } else if (storageProvider == "AZURE") {
    kind = StoreKind::kAzure;
    const std::string container = Setting("AZURE", "azure_container_name");
    const std::string connection =
        Setting("AZURE", "azure_storage_connection_string");
    settings = {container, organization, project, instance, dbName, connection};
  } else {
    WriteEscapedLine(err_, "Unknown or unsupported storage provider: " + storageProvider);
    return kRunUnknownProvider;
  }

  provider_.Reset(makeProvider_(kind, settings));
  if (provider_.get() == nullptr) {
    throw std::runtime_error("the storage provider could not be created");
  }
  provider_.Initialize();

  const int64_t queued = FillQueue();
  WriteEscapedLine(out_, std::to_string(queued) + " cells to process");

  threads_.Start(provider_.get(), &database_);
  const bool failed = RunProgressLoop(queued);

  threads_.StopAndJoin();
  provider_.Release();
  database_.Close();

  uint64_t unreadable = 0;
  uint64_t firstUnreadable = 0;
  for (const auto& worker : threads_.workers()) {
    if (worker->unreadableCells == 0) continue;
    if (unreadable == 0 || worker->firstUnreadableCell < firstUnreadable) {
      firstUnreadable = worker->firstUnreadableCell;
    }
    unreadable += worker->unreadableCells;
  }
  if (unreadable > 0) {
    WriteEscapedLine(err_, "Cells that could not be read from the database: " + std::to_string(unreadable) +
                               " (first cell id " + std::to_string(firstUnreadable) + ")");
  }
  WriteEscapedLine(out_, "Upload completed!");
  return failed || unreadable > 0 ? kRunFailed : kRunDone;
}

int64_t UploadRun::FillQueue() {
  // The queue and the counter live for the whole process; a run starts from
  // an empty queue and a zero count. No upload thread exists yet.
  std::queue<uint64_t>().swap(g_cellQueue);
  g_processedCells.store(0);

  const SwarmShare share =
      ComputeSwarmShare(database_.CellCount(), swarmIndex_, swarmSize_);
  uint64_t position = 0;
  int64_t queued = 0;
  for (const auto& cell : database_.Index()) {
    if (position >= share.start && position < share.end) {
      g_cellQueue.push(cell.first);
      ++queued;
    }
    ++position;
  }
  return queued;
}

bool UploadRun::RunProgressLoop(int64_t total) {
  int32_t lastPercentage = -1;
  bool failed = false;
  while (g_processedCells.load() < total && !failed) {
    const int64_t processed = g_processedCells.load();
    const int32_t percentage = static_cast<int32_t>(processed * 100 / total);
    if (percentage > lastPercentage) {
      lastPercentage = percentage;
      WriteEscapedLine(out_, "progress " + std::to_string(percentage) + " Committing " + dbTitle_ +
                                 " database...");
    }
    for (const auto& worker : threads_.workers()) {
      const int32_t code = worker->errorCode.load();
      if (code != 0) {
        failed = true;
        WriteEscapedLine(err_, "Upload error: " + std::to_string(code));
        break;
      }
    }
    // Also after the pass that found an error, before the loop ends.
    if (sleep_) {
      sleep_(progressPeriod_);
    } else {
      std::this_thread::sleep_for(progressPeriod_);
    }
  }
  return failed;
}

}  // namespace

std::string BuildDateFromCompilerDate(const char* compilerDate) {
  // "Nov  5 2025" -> "Nov 5 2025": one blank between the three fields.
  std::istringstream fields(compilerDate != nullptr ? compilerDate : "");
  std::string field;
  std::string date;
  while (fields >> field) {
    if (!date.empty()) date += ' ';
    date += field;
  }
  return date;
}

SwarmShare ComputeSwarmShare(uint64_t cellCount, int32_t swarmIndex,
                             int32_t swarmSize) {
  // Sign-extended to 64 bits, then taken as unsigned; products wrap.
  const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(swarmSize));
  const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(swarmIndex));
  const uint64_t quotient = cellCount / size;
  const uint64_t start = index * quotient;
  const bool last = static_cast<int64_t>(swarmIndex) ==
                    static_cast<int64_t>(swarmSize) - 1;
  return SwarmShare{start, last ? cellCount : start + quotient};
}

int RunUpload(int argc, char** argv, const ProviderFactory& makeProvider,
              const UploadRunOptions& options) {
  std::ostream& out = *options.out;
  std::ostream& err = *options.err;
  WriteEscapedLine(out, std::string("Quindle, Version: ") + kVersion + " [" +
                            BuildDateFromCompilerDate(__DATE__) + "]");
  if (argc < 4) {
    WriteEscapedLine(err, std::string("Usage: ") + (argc > 0 && argv[0] != nullptr ? argv[0] : "Quindle") +
                              " <config.ini> <swarmIndex> <swarmSize>");
    return kRunFailed;
  }
  const int32_t swarmIndex = ParseNumberArgument(argv[2]);
  const int32_t swarmSize = ParseNumberArgument(argv[3]);
  if (swarmSize == 0) {
    WriteEscapedLine(err, "The swarm size must be at least 1");
    return kRunFailed;
  }
  try {
    UploadRun run(argv[1], swarmIndex, swarmSize, makeProvider, options);
    return run.Run();
  } catch (const std::exception& e) {
    WriteEscapedLine(err, std::string("Upload run failed: ") + e.what());
  } catch (...) {
    WriteEscapedLine(err, "Upload run failed: unknown error");
  }
  return kRunFailed;
}
