// Reproducible benchmark data: the same seed always gives the same bytes.
//
//   bench_datagen tree  <dir> <folders> <files> <size> <seed>
//       <files> files of <size> bytes spread evenly over <folders> folders:
//       <dir>/folderNN/fileNNNN.bin
//   bench_datagen cells <db_dir> <files_dir|-> <count> <size> <seed> <name_prefix>
//       a cell database (index.zorv + data.zorv) of <count> cells with ids
//       1..<count> and <size>-byte payloads; unless <files_dir> is "-", the same
//       payloads as files named "<name_prefix>@<id>.cell", the object names the
//       uploader gives the cells
//   bench_datagen file  <path> <size> <seed>
//       one file of <size> bytes
//
// Payloads are xoshiro256** output, so nothing compresses or deduplicates.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

class Random {
 public:
  explicit Random(std::uint64_t seed) {
    // splitmix64 spreads the seed over the state.
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

  void Fill(char* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t v = Next();
      std::memcpy(out + i, &v, 8);
    }
    if (i < n) {
      const std::uint64_t v = Next();
      std::memcpy(out + i, &v, n - i);
    }
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_datagen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot create " + path);
}

std::FILE* Create(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Die("cannot create " + path);
  return file;
}

void Write(std::FILE* file, const void* data, std::size_t n, const std::string& path) {
  if (n != 0 && std::fwrite(data, 1, n, file) != n) Die("cannot write " + path);
}

void Close(std::FILE* file, const std::string& path) {
  if (std::fclose(file) != 0) Die("cannot write " + path);
}

void PutLe64(unsigned char* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "bench_datagen: not a number: %s\n", text);
    std::exit(2);
  }
  return v;
}

// Streams `size` pseudo-random bytes to `file` in 1 MiB pieces.
void WriteRandom(std::FILE* file, Random& random, std::uint64_t size, const std::string& path) {
  std::vector<char> chunk(1 << 20);
  while (size > 0) {
    const std::size_t n = size < chunk.size() ? static_cast<std::size_t>(size) : chunk.size();
    random.Fill(chunk.data(), n);
    Write(file, chunk.data(), n, path);
    size -= n;
  }
}

int Tree(const std::string& dir, std::uint64_t folders, std::uint64_t files, std::uint64_t size,
         std::uint64_t seed) {
  if (folders == 0) folders = 1;
  MakeDir(dir);
  Random random(seed);
  std::vector<char> payload(size);
  char name[64];
  for (std::uint64_t f = 0; f < folders; ++f) {
    std::snprintf(name, sizeof name, "/folder%02llu", static_cast<unsigned long long>(f));
    MakeDir(dir + name);
  }
  for (std::uint64_t i = 0; i < files; ++i) {
    std::snprintf(name, sizeof name, "/folder%02llu/file%04llu.bin",
                  static_cast<unsigned long long>(i % folders), static_cast<unsigned long long>(i));
    const std::string path = dir + name;
    random.Fill(payload.data(), payload.size());
    std::FILE* file = Create(path);
    Write(file, payload.data(), payload.size(), path);
    Close(file, path);
  }
  return 0;
}

int Cells(const std::string& db_dir, const std::string& files_dir, std::uint64_t count,
          std::uint64_t size, std::uint64_t seed, const std::string& prefix) {
  MakeDir(db_dir);
  const bool with_files = files_dir != "-";
  if (with_files) MakeDir(files_dir);
  const std::string index_path = db_dir + "/index.zorv";
  const std::string data_path = db_dir + "/data.zorv";
  std::FILE* index = Create(index_path);
  std::FILE* data = Create(data_path);
  Random random(seed);
  // Small payloads are made whole; large ones are streamed so that a 600 MiB
  // cell needs no 600 MiB buffer (the same random stream feeds both copies).
  const bool stream = size > (64u << 20);
  std::vector<char> payload(stream ? 0 : size);
  std::uint64_t offset = 0;
  for (std::uint64_t id = 1; id <= count; ++id) {
    unsigned char record[24];
    PutLe64(record, id);
    PutLe64(record + 8, offset);
    PutLe64(record + 16, 8 + size);
    Write(index, record, sizeof record, index_path);
    Write(data, record, 8, data_path);  // the record starts with its id
    std::string file_path;
    if (with_files) file_path = files_dir + "/" + prefix + "@" + std::to_string(id) + ".cell";
    if (!stream) {
      random.Fill(payload.data(), payload.size());
      Write(data, payload.data(), payload.size(), data_path);
      if (with_files) {
        std::FILE* file = Create(file_path);
        Write(file, payload.data(), payload.size(), file_path);
        Close(file, file_path);
      }
    } else {
      Random copy = random;
      WriteRandom(data, random, size, data_path);
      if (with_files) {
        std::FILE* file = Create(file_path);
        WriteRandom(file, copy, size, file_path);
        Close(file, file_path);
      }
    }
    offset += 8 + size;
  }
  Close(index, index_path);
  Close(data, data_path);
  return 0;
}

int File(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  Random random(seed);
  std::FILE* file = Create(path);
  WriteRandom(file, random, size, path);
  Close(file, path);
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: bench_datagen tree <dir> <folders> <files> <size> <seed>\n"
               "       bench_datagen cells <db_dir> <files_dir|-> <count> <size> <seed> <name_prefix>\n"
               "       bench_datagen file <path> <size> <seed>\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string command = argv[1];
  if (command == "tree" && argc == 7) {
    return Tree(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), Number(argv[6]));
  }
  if (command == "cells" && argc == 8) {
    return Cells(argv[2], argv[3], Number(argv[4]), Number(argv[5]), Number(argv[6]), argv[7]);
  }
  if (command == "file" && argc == 5) return File(argv[2], Number(argv[3]), Number(argv[4]));
  Usage();
}
