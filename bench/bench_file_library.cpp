// The show's asset loading: one find and one read per asset, over the
// committed library (or one built here when it is missing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "library/file_library.h"
#include "show/asset_table.h"

namespace fs = std::filesystem;

namespace {

// Times two uses of a library file: finding and reading each entry of kShowAssets, and finding a
// name that is not an asset's. Both benchmarks take their path from here. The data file beside
// bench/ comes first; without it, a library of zero-filled assets, each words() long, is built in
// a per-process temporary directory, and the static path hands it to later calls.
std::string libraryPath() {
  // CMake compiles this file by its full path: the data lies beside bench/.
  fs::path shipped = fs::path(__FILE__).parent_path().parent_path() / "data/kavro.flb";
  if (fs::exists(shipped)) return shipped;
  static std::string built;
  if (!built.empty()) return built;
  fs::path dir = fs::temp_directory_path() / ("kavro-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The assets are written and added by bare name, so the working directory moves for the build
  // and is put back afterwards.
  fs::path here = fs::current_path();
  fs::current_path(dir);
  FileLibrary* library = FileLibrary::create("bench.flb", 0);
  for (const ShowAsset& w : kShowAssets) {
    std::vector<char> zeros(size_t(w.words()) * 2);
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
  // A failed open shows as a null file in an object that still has to be deleted.
  if (!library->file) {
    state.SkipWithError("no library");
    delete library;
    return;
  }
  static std::vector<uint16_t> buffer(19 * 9374);
  for (auto _ : state) {
    for (const ShowAsset& w : kShowAssets) {
      // readWords takes no name: it depends on the find just before it. Each asset overwrites the
      // last, so the buffer needs room for the largest, not for their sum.
      library->find(w.name);
      library->readWords(buffer.data(), w.words());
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
