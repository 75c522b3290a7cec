// A storage provider that keeps what it was given in memory, for tests of the
// upload threads and the run. The state lives in a FakeStore that outlives the
// provider (the run deletes its provider).
#ifndef TOOLS_CELL_UPLOADER_TESTS_FAKE_PROVIDER_H_
#define TOOLS_CELL_UPLOADER_TESTS_FAKE_PROVIDER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cell_uploader/storage_provider.h"

struct FakeStore {
  std::mutex mu;
  std::condition_variable changed;

  // Behaviour.
  std::map<uint64_t, int32_t> failWith;  // cell id -> SaveCell result
  std::set<uint64_t> throwOn;            // cells whose SaveCell throws
  bool throwOnInitialize = false;
  // While set, SaveCell waits until it is cleared (a slow store that the
  // test releases without sleeping).
  bool holdSaves = false;
  // When not negative, the number of SaveCell calls still allowed to finish;
  // the others wait until AllowSaves lets them.
  int saveBudget = -1;

  // What happened.
  std::map<uint64_t, std::string> saved;
  std::vector<uint64_t> saveOrder;  // every SaveCell call, failed ones too
  std::vector<std::string> events;  // "Initialize", "Shutdown", "Delete"
  int savesWaiting = 0;
  int inFlight = 0;
  int inFlightAtShutdown = -1;
  int savesOutsideInitialized = 0;
  bool initialized = false;

  void ReleaseSaves() {
    std::lock_guard<std::mutex> lock(mu);
    holdSaves = false;
    changed.notify_all();
  }
  void AllowSaves(int count) {
    std::lock_guard<std::mutex> lock(mu);
    saveBudget += count;
    changed.notify_all();
  }
  // Waits until `count` SaveCell calls are held.
  void WaitForHeldSaves(int count) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return savesWaiting >= count; });
  }
};

class FakeProvider : public IStorageProvider {
 public:
  explicit FakeProvider(std::shared_ptr<FakeStore> store)
      : store_(std::move(store)) {}
  ~FakeProvider() override {
    std::lock_guard<std::mutex> lock(store_->mu);
    store_->events.push_back("Delete");
  }

  void Initialize() override {
    std::lock_guard<std::mutex> lock(store_->mu);
    store_->events.push_back("Initialize");
    if (store_->throwOnInitialize) throw std::runtime_error("no store today");
    store_->initialized = true;
  }
  void Shutdown() override {
    std::lock_guard<std::mutex> lock(store_->mu);
    store_->events.push_back("Shutdown");
    store_->inFlightAtShutdown = store_->inFlight;
    store_->initialized = false;
  }
  void SetDbName(std::string) override {}

  int32_t SaveCell(uint64_t cellId, const unsigned char* data,
                   uint64_t length) override {
    std::unique_lock<std::mutex> lock(store_->mu);
    if (!store_->initialized) ++store_->savesOutsideInitialized;
    store_->saveOrder.push_back(cellId);
    ++store_->inFlight;
    ++store_->savesWaiting;
    store_->changed.notify_all();
    store_->changed.wait(
        lock, [&] { return !store_->holdSaves && store_->saveBudget != 0; });
    if (store_->saveBudget > 0) --store_->saveBudget;
    --store_->savesWaiting;
    --store_->inFlight;
    if (store_->throwOn.count(cellId) != 0) throw std::runtime_error("boom");
    const auto failure = store_->failWith.find(cellId);
    if (failure != store_->failWith.end()) return failure->second;
    store_->saved[cellId].assign(reinterpret_cast<const char*>(data),
                                 static_cast<std::size_t>(length));
    return 0;
  }
  int64_t LoadCell(uint64_t, unsigned char*) override { return 0; }

 private:
  std::shared_ptr<FakeStore> store_;
};

#endif  // TOOLS_CELL_UPLOADER_TESTS_FAKE_PROVIDER_H_
