// Scene pack loading speed: the embedded Frostmere.SSS, and a synthetic pack
// of about 200 MB (the size of the real packs) written by scenegen at start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Storage.h"

namespace {

// A file mapped into memory and served in place, as the resources are.
class MappedFile : public Storage::IStorageFile {
 public:
  // Holds a borrowed pointer into the mapping and never owns or unmaps the bytes, so the mapping
  // must outlive every open file; each file starts at position 0.
  MappedFile(const unsigned char *data, unsigned int size) : m_pData(data), m_uSize(size) {}
  unsigned int GetSize() override { return m_uSize; }
  unsigned int Read(void *destination, unsigned int count) override {
    // Read clamps the request to the bytes left: with size 100 and position 90, a request for 32
    // copies 10 bytes and moves to 100, and later reads return 0.
    unsigned int n = count < m_uSize - m_uPosition ? count : m_uSize - m_uPosition;
    std::memcpy(destination, m_pData + m_uPosition, n);
    m_uPosition += n;
    return n;
  }
  unsigned int Tell() override { return m_uPosition; }
  // A seek past the end stops at the size, so the next Read copies nothing instead of reading
  // beyond the mapping.
  void Seek(unsigned int position) override { m_uPosition = position < m_uSize ? position : m_uSize; }
  // The bytes are served in place at the current position with no copy, so ReleaseData has nothing
  // to free.
  const void *GetData(unsigned int) override { return m_pData + m_uPosition; }
  void ReleaseData() override {}

 private:
  const unsigned char *m_pData;
  unsigned int m_uSize;
  unsigned int m_uPosition = 0;
};

class MappedStorage : public Storage::IStorage {
 public:
  // Answers to one name only; each Open makes a new MappedFile with its own position over the same
  // bytes, and Close deletes it. List reports nothing.
  MappedStorage(const std::string &name, const unsigned char *data, unsigned int size)
      : m_sName(name), m_pData(data), m_uSize(size) {}
  Storage::IStorageFile *Open(const std::string &name) override {
    return name == m_sName ? new MappedFile(m_pData, m_uSize) : nullptr;
  }
  void Close(Storage::IStorageFile *file) override { delete file; }
  bool List(const std::string &, std::vector<std::string> *) override { return false; }

 private:
  std::string m_sName;
  const unsigned char *m_pData;
  unsigned int m_uSize;
};

// State of the generated pack, shared by all the synthetic benchmarks; ok becomes true only after
// every step succeeded, and otherwise the benchmarks pass a size of 0 so LoadNamed skips them.
struct SyntheticPack {
  std::string directory;
  std::string path;
  const unsigned char *data = nullptr;
  size_t size = 0;
  MappedStorage *storage = nullptr;
  // Rooted at the temporary directory, so "Synthetic.SSS" is read from the file on disk rather
  // than from the mapping.
  Storage::CDiskStorage disk;
  bool ok = false;
};

// Runs scenegen without a shell.
bool RunGenerator(const std::string &path) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl(SCENEGEN_PATH, SCENEGEN_PATH, "--synthetic", "200", path.c_str(), static_cast<char *>(nullptr));
    // Reached only when execl fails; _exit leaves without running the parent's exit handlers or
    // flushing its copied output buffers.
    _exit(127);
  }
  int status = 0;
  // Success needs all three: waitpid reaped this child, the child exited normally rather than by a
  // signal, and its status was 0.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SyntheticPack g_Synthetic;
bool g_bSyntheticMade = false;

SyntheticPack &Synthetic() {
  SyntheticPack &pack = g_Synthetic;
  if (g_bSyntheticMade) return pack;
  // Set before any step, so a failed generation is not retried by later benchmarks; they all get
  // the same pack with ok still false.
  g_bSyntheticMade = true;
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable array, not
  // a string literal.
  char pattern[] = "/tmp/frostmere-bench-XXXXXX";
  if (!mkdtemp(pattern)) return pack;
  pack.directory = pattern;
  pack.path = pack.directory + "/Synthetic.SSS";
  if (!RunGenerator(pack.path)) return pack;
  int fd = open(pack.path.c_str(), O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return pack;
  void *mapped =
      mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // The mapping stays valid after its descriptor is closed, so the descriptor is not kept.
  close(fd);
  if (mapped == MAP_FAILED) return pack;
  pack.data = static_cast<const unsigned char *>(mapped);
  pack.size = static_cast<size_t>(info.st_size);
  // Registered under a different name from the file on disk, so "SyntheticMapped.SSS" resolves to
  // this in-memory storage and "Synthetic.SSS" to the disk storage added below; about 200 MB fits
  // in unsigned int.
  pack.storage = new MappedStorage("SyntheticMapped.SSS", pack.data, static_cast<unsigned int>(pack.size));
  GetMainStorage()->AddStorage(pack.storage, false);
  pack.disk.SetRoot(pack.directory);
  GetMainStorage()->AddStorage(&pack.disk, false);
  pack.ok = true;
  return pack;
}

// Opens the pack only to read its size; returns 0 when no storage knows the name, which LoadNamed
// treats as a missing pack.
size_t PackSize(const char *name) {
  Storage::IStorageFile *file = GetMainStorage()->Open(name);
  if (!file) return 0;
  size_t size = file->GetSize();
  GetMainStorage()->Close(file);
  return size;
}

// CPU time of all the process's threads, in seconds.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Minor page faults of the whole process so far: fresh memory the kernel
// had to hand out (and zero) page by page.
double ProcessMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void Report(benchmark::State &state, size_t bytes) {
  // Bytes are iterations times pack size: 3 iterations of a 200,000,000-byte pack report
  // 600,000,000; the MB/s counter divides that by 1e6, and kIsRate divides by the elapsed time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["pack_MB"] = static_cast<double>(bytes) / 1e6;
}

void LoadNamed(benchmark::State &state, const char *name, size_t size, bool parseOnly) {
  if (size == 0) {
    state.SkipWithError("pack missing");
    return;
  }
  const double cpuStart = ProcessCpuSeconds();
  const double faultsStart = ProcessMinorFaults();
  for (auto _ : state) {
    // A fresh Scene every iteration, so each load starts empty, and its destruction at the end of
    // the iteration falls inside the timing.
    Scene scene;
    if (parseOnly) {
      // Only the pack parsing; DoNotOptimize keeps the result from being discarded.
      benchmark::DoNotOptimize(scene.LoadPack(name));
    } else if (!scene.Load(name)) {
      // A failed full load ends the benchmark here, before any counters are set.
      state.SkipWithError("load failed");
      return;
    }
  }
  // The loader's workers count too: the CPU column is the calling thread's.
  state.counters["process_cpu_ms"] = (ProcessCpuSeconds() - cpuStart) * 1000.0 / state.iterations();
  state.counters["minor_faults"] = (ProcessMinorFaults() - faultsStart) / state.iterations();
  Report(state, size);
}

void BM_ParseEmbeddedFrostmere(benchmark::State &state) {
  LoadNamed(state, "Frostmere.SSS", PackSize("Frostmere.SSS"), true);
}

void BM_LoadEmbeddedFrostmere(benchmark::State &state) {
  LoadNamed(state, "Frostmere.SSS", PackSize("Frostmere.SSS"), false);
}

// Runs first, in memory the process has not used yet: what the program's
// own single load costs.
void BM_FirstLoadSynthetic200MB_Mapped(benchmark::State &state) {
  // The pack is generated on the first call, before LoadNamed starts its loop, so generation stays
  // outside the timing.
  SyntheticPack &pack = Synthetic();
  LoadNamed(state, "SyntheticMapped.SSS", pack.ok ? pack.size : 0, false);
}

void BM_ParseSynthetic200MB_Mapped(benchmark::State &state) {
  SyntheticPack &pack = Synthetic();
  LoadNamed(state, "SyntheticMapped.SSS", pack.ok ? pack.size : 0, true);
}

void BM_LoadSynthetic200MB_Mapped(benchmark::State &state) {
  SyntheticPack &pack = Synthetic();
  LoadNamed(state, "SyntheticMapped.SSS", pack.ok ? pack.size : 0, false);
}

void BM_LoadSynthetic200MB_Disk(benchmark::State &state) {
  SyntheticPack &pack = Synthetic();
  LoadNamed(state, "Synthetic.SSS", pack.ok ? pack.size : 0, false);
}

}  // namespace

// Registered first so that it runs first, with a single iteration so only the load into untouched
// memory is measured.
BENCHMARK(BM_FirstLoadSynthetic200MB_Mapped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ParseEmbeddedFrostmere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEmbeddedFrostmere)->Unit(benchmark::kMillisecond);
// Three iterations each, every one a fresh load of the whole pack.
BENCHMARK(BM_ParseSynthetic200MB_Mapped)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSynthetic200MB_Mapped)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSynthetic200MB_Disk)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
  // The program loads its packs after Direct3DCreate9 has fixed the
  // allocator's thresholds; the loads here run under the same ones.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  // Free memory at the top of the heap is given back to the system only once it exceeds 128 MB.
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The target is only printed; nothing here compares the results against it.
  std::printf("Target: the synthetic 200 MB pack loads in under 1500 ms (Time column, wall clock).\n");
  // The path is set only once mkdtemp succeeded; rmdir succeeds only when the directory is empty
  // after the file is removed.
  if (!g_Synthetic.path.empty()) {
    std::remove(g_Synthetic.path.c_str());
    rmdir(g_Synthetic.directory.c_str());
  }
  return 0;
}
