// The show's asset loading: one find and one read per asset, over the
// committed library (or one built here when it is missing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library/file_library.h"

namespace fs = std::filesystem;

namespace {

struct Wanted {
  const char* name;
  uint32_t words;
};
const Wanted kWanted[] = {
    {"p1_warn.raw", 64000},  {"p1_pres.raw", 8645},   {"p1_txtr.raw", 65536},
    {"p1_kavro.raw", 19788}, {"p2_tco~1.raw", 5328},  {"p2_aco~1.raw", 1541},
    {"p2_tmu~1.raw", 4182},  {"p2_amu~1.raw", 5211},  {"p2_agfx.raw", 15111},
    {"p2_tgfx.raw", 3040},   {"p2_bgpic.raw", 64000}, {"fluteboy.dat", 19 * 9374},
    {"p3_txtr.raw", 65536},  {"p3_bvklg.raw", 23320},
};

std::string libraryPath() {
  // CMake compiles this file by its full path: the data lies beside bench/.
  fs::path shipped = fs::path(__FILE__).parent_path().parent_path() / "data/kavro.flb";
  if (fs::exists(shipped)) return shipped;
  static std::string built;
  if (!built.empty()) return built;
  fs::path dir = fs::temp_directory_path() / ("kavro-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path here = fs::current_path();
  fs::current_path(dir);
  FileLibrary* library = FileLibrary::create("bench.flb", 0);
  for (const Wanted& w : kWanted) {
    std::vector<char> zeros(size_t(w.words) * 2);
    FILE* out = std::fopen(w.name, "wb");
    std::fwrite(zeros.data(), 1, zeros.size(), out);
    std::fclose(out);
    library->addFile(w.name);
  }
  library->close();
  delete library;
  fs::current_path(here);
  built = dir / "bench.flb";
  return built;
}

void BM_LoadAllAssets(benchmark::State& state) {
  FileLibrary* library = FileLibrary::openReadOnly(libraryPath().c_str(), 0);
  if (!library->file) {
    state.SkipWithError("no library");
    delete library;
    return;
  }
  static std::vector<uint16_t> buffer(19 * 9374);
  for (auto _ : state) {
    for (const Wanted& w : kWanted) {
      library->find(w.name);
      library->readWords(buffer.data(), w.words);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 1046688);
  library->close();
  delete library;
}
BENCHMARK(BM_LoadAllAssets);

void BM_FindMissing(benchmark::State& state) {
  FileLibrary* library = FileLibrary::openReadOnly(libraryPath().c_str(), 0);
  if (!library->file) {
    state.SkipWithError("no library");
    delete library;
    return;
  }
  for (auto _ : state) library->find("not_there");
  library->close();
  delete library;
}
BENCHMARK(BM_FindMissing);

}  // namespace
