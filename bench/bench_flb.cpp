// flb on a library of 65,535 empty entries (1.4 MB): extracting every entry
// against listing them, the same walk plus one file per entry. Both should
// grow with the number of entries, not with its square.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Writes a library of empty entries to a temporary directory, then times the flb program as a
// child process that lists it or extracts it. Both benchmarks share one Scratch, made on first use
// and removed at normal exit. Both go through runFlb, and any result but 0 marks the run as
// failed.
extern char** environ;

namespace {

constexpr int kEntries = 65535;

struct Scratch {
  fs::path dir;
  fs::path library;
  Scratch() {
    dir = fs::temp_directory_path() / ("kavro-bench-flb-" + std::to_string(getpid()));
    fs::create_directories(dir);
    library = dir / "empty.flb";
    std::FILE* out = std::fopen(library.c_str(), "wb");
    // Eight signature bytes, then the entry count in two bytes, low byte first: 65,535 gives FF
    // FF, the most they can hold.
    const unsigned char header[10] = {'K', 'e', 's', 'T', 'W', 'R', 'n', 0x1A, kEntries & 0xFF, kEntries >> 8};
    std::fwrite(header, 1, sizeof header, out);
    uint32_t offset = 10;
    for (int i = 0; i < kEntries; ++i) {
      unsigned char record[21] = {};
      std::snprintf(reinterpret_cast<char*>(record), 13, "e%05d", i);
      // With no data to skip, an entry's data offset is also where the next record starts: the
      // record at 10 stores 31, as 1F 00 00 00.
      uint32_t data = offset + 21;
      for (int b = 0; b < 4; ++b) record[17 + b] = static_cast<unsigned char>(data >> (8 * b));
      std::fwrite(record, 1, sizeof record, out);
      offset = data;
    }
    std::fclose(out);
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(dir, error);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Returns the exit code, or -1 when the child could not be started or was ended by a signal. argv
// borrows its strings from program and args, so both must stay alive through the spawn.
int runFlb(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = KAVRO_FLB;
  argv.push_back(program.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_FlbList(benchmark::State& state) {
  for (auto _ : state) {
    if (runFlb({"list", scratch().library}) != 0) state.SkipWithError("flb list failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
// The work is done in the child, outside this process's own processor time, so the measure is wall
// time.
BENCHMARK(BM_FlbList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlbExtract(benchmark::State& state) {
  fs::path into = scratch().dir / "out";
  for (auto _ : state) {
    // Clearing the last pass's files stays out of the timing, and each pass extracts into an empty
    // directory.
    state.PauseTiming();
    fs::remove_all(into);
    fs::create_directories(into);
    state.ResumeTiming();
    if (runFlb({"-C", into, "extract", scratch().library}) != 0) state.SkipWithError("flb extract failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_FlbExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
