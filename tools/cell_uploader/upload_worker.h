// The upload threads: each takes cell ids from the process-wide cell queue,
// reads the cell from the database and stores it through the provider.
#ifndef TOOLS_CELL_UPLOADER_UPLOAD_WORKER_H_
#define TOOLS_CELL_UPLOADER_UPLOAD_WORKER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>

#include "tools/cell_uploader/cell_database.h"
#include "tools/cell_uploader/storage_provider.h"

// Initial size of every thread's payload buffer.
constexpr uint64_t kInitialCellBufferSize = 1048576;
// Extra room added when the buffer grows for a larger payload.
constexpr uint64_t kCellBufferSlack = 1024;

// The record of one upload thread. The upload run sets every field before the
// thread starts and frees the record after the thread has been joined. While
// the thread runs, only the thread changes the buffer, its capacity, the error
// code and the unreadable-cell fields; the run reads the error code and sets
// the stop flag.
struct CUploadWorker {
  IStorageProvider* provider = nullptr;  // not owned
  CCellDatabase* database = nullptr;     // not owned
  std::atomic<bool> stop{false};
  uint64_t bufferCapacity = 0;
  std::unique_ptr<unsigned char[]> buffer;
  std::atomic<int32_t> errorCode{0};  // 0 until the thread fails
  // Cells this thread skipped because the database could not deliver them
  // (ReadCell status other than 0), and the lowest such id.
  uint64_t unreadableCells = 0;
  uint64_t firstUnreadableCell = 0;
};

// Creates a record with the initial buffer. Throws std::bad_alloc.
std::unique_ptr<CUploadWorker> MakeUploadWorker(IStorageProvider* provider,
                                                CCellDatabase* database);

// Process-wide state shared by the upload threads. The queue is filled before
// the first thread starts and is guarded by g_queueMutex from then on; the
// counter grows by one for every cell a thread has finished (stored, skipped
// or empty) and is read by the upload run without a lock.
extern std::queue<uint64_t> g_cellQueue;
extern std::mutex g_queueMutex;
extern std::atomic<int64_t> g_processedCells;

// The body of an upload thread. Ends when the queue is empty, when the stop
// flag is set, or at the first failed upload, whose code it leaves in the
// record's error code (-1 for an exception). A failed cell, and a cell in
// hand when the stop flag is seen, is not counted.
void UploadWorkerThread(CUploadWorker* worker);

#endif  // TOOLS_CELL_UPLOADER_UPLOAD_WORKER_H_
