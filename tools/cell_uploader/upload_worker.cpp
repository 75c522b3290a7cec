#include "tools/cell_uploader/upload_worker.h"

#include <cstddef>
#include <limits>
#include <new>

std::queue<uint64_t> g_cellQueue;
std::mutex g_queueMutex;
std::atomic<int64_t> g_processedCells{0};

namespace {

// A buffer of `capacity` bytes, left uninitialised.
std::unique_ptr<unsigned char[]> AllocateBuffer(uint64_t capacity) {
  if (capacity > std::numeric_limits<std::size_t>::max()) {
    throw std::bad_alloc();
  }
  return std::unique_ptr<unsigned char[]>(
      new unsigned char[static_cast<std::size_t>(capacity)]);
}

// Reads one cell into the worker's buffer, growing the buffer once when the
// payload does not fit. Returns the ReadCell status; `size` is the payload
// length after status 0.
int ReadIntoBuffer(CUploadWorker* worker, uint64_t cellId, uint64_t& size) {
  size = worker->bufferCapacity;
  int status = worker->database->ReadCell(cellId, worker->buffer.get(), size);
  if (status != kCellBufferTooSmall) return status;

  // Release the old buffer first so that a thread never holds two.
  worker->buffer.reset();
  worker->bufferCapacity = 0;
  const uint64_t needed = size;
  if (needed > std::numeric_limits<uint64_t>::max() - kCellBufferSlack) {
    throw std::bad_alloc();
  }
  const uint64_t capacity = needed + kCellBufferSlack;
  worker->buffer = AllocateBuffer(capacity);
  worker->bufferCapacity = capacity;
  size = capacity;
  return worker->database->ReadCell(cellId, worker->buffer.get(), size);
}

}  // namespace

std::unique_ptr<CUploadWorker> MakeUploadWorker(IStorageProvider* provider,
                                                CCellDatabase* database) {
  auto worker = std::make_unique<CUploadWorker>();
  worker->provider = provider;
  worker->database = database;
  worker->buffer = AllocateBuffer(kInitialCellBufferSize);
  worker->bufferCapacity = kInitialCellBufferSize;
  return worker;
}

void UploadWorkerThread(CUploadWorker* worker) {
  bool cellInHand = false;
  try {
    for (;;) {
      uint64_t cellId = 0;
      {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        // The previous cell is finished: count it now.
        if (cellInHand) {
          g_processedCells.fetch_add(1);
          cellInHand = false;
        }
        if (worker->stop.load() || g_cellQueue.empty()) return;
        cellId = g_cellQueue.front();
        g_cellQueue.pop();
        cellInHand = true;
      }
      if (worker->stop.load()) return;

      uint64_t size = 0;
      const int status = ReadIntoBuffer(worker, cellId, size);
      if (status != kCellRead) {
        if (worker->unreadableCells == 0 ||
            cellId < worker->firstUnreadableCell) {
          worker->firstUnreadableCell = cellId;
        }
        ++worker->unreadableCells;
      } else if (size > 0) {
        const int32_t result =
            worker->provider->SaveCell(cellId, worker->buffer.get(), size);
        if (result != 0) {
          worker->errorCode.store(result);
          return;
        }
      }
      if (worker->stop.load()) return;
    }
  } catch (...) {
    // Whatever failed (the database mutex, the buffer, the upload), the cell
    // in hand is not counted and the run learns of it through the code.
    worker->errorCode.store(-1);
  }
}
