// kavro-art: draws every picture of the show, writes each as a raw RGB565
// file and a PNG preview, and packs the raw files into the file library in
// the order the sections read them.
//
//   kavro-art --output FILE [--preview DIR] [--raw DIR]
//
// Without --raw the raw files go to a temporary folder that is removed
// afterwards. The output is the same byte for byte on every run.
#include <cairo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "art_pictures.h"
#include "library/file_library.h"
#include "rgb565.h"

namespace fs = std::filesystem;

namespace {

bool writeRaw(const fs::path& path, const std::vector<uint16_t>& words) {
  std::vector<unsigned char> bytes;
  bytes.reserve(words.size() * 2);
  for (uint16_t w : words) {
    bytes.push_back(static_cast<unsigned char>(w & 0xFF));
    bytes.push_back(static_cast<unsigned char>(w >> 8));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Writes width x height words starting at first as a PNG; key pixels of
// keyed pictures become fully transparent.
bool writePng(const fs::path& path, const uint16_t* first, int width, int height, bool keyed) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<long>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint16_t p = first[y * width + x];
      if (keyed && p == art::kKeyPixel) {
        row[x] = 0;
        continue;
      }
      const art::Rgb888 c = art::expandRgb565(p);
      row[x] = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    }
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

int usage() {
  std::fprintf(stderr, "usage: kavro-art --output FILE [--preview DIR] [--raw DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, preview, rawDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--output") {
      if (!value(output)) return usage();
    } else if (arg == "--preview") {
      if (!value(preview)) return usage();
    } else if (arg == "--raw") {
      if (!value(rawDir)) return usage();
    } else {
      return usage();
    }
  }
  if (output.empty()) return usage();

  std::error_code error;
  const fs::path outputPath = fs::absolute(output);
  bool temporary = false;
  fs::path raw;
  if (rawDir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "kavro-art-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "kavro-art: cannot make a temporary folder: %s\n", std::strerror(errno));
      return 1;
    }
    raw = pattern;
    temporary = true;
  } else {
    raw = fs::absolute(rawDir);
    fs::create_directories(raw, error);
  }
  if (!preview.empty()) fs::create_directories(preview, error);

  const std::vector<art::Artwork> artwork = art::drawAllArtwork();
  int status = 0;
  for (const art::Artwork& a : artwork) {
    if (!writeRaw(raw / a.name, a.words)) {
      std::fprintf(stderr, "kavro-art: cannot write %s\n", (raw / a.name).c_str());
      status = 1;
      break;
    }
    if (preview.empty()) continue;
    const std::string stem = fs::path(a.name).stem().string();
    for (int f = 0; f < a.frames; ++f) {
      const std::string png = a.frames == 1 ? stem + ".png" : stem + "_" + std::to_string(f) + ".png";
      if (!writePng(fs::path(preview) / png, a.words.data() + static_cast<size_t>(f) * a.width * a.height,
                    a.width, a.height, a.keyed)) {
        std::fprintf(stderr, "kavro-art: cannot write preview %s\n", png.c_str());
      }
    }
  }

  // addFile names an entry after the path as given, so add plain names from
  // inside the raw folder.
  long expected = kLibraryHeaderBytes;
  if (status == 0) {
    const fs::path here = fs::current_path();
    fs::current_path(raw);
    FileLibrary* library = FileLibrary::create(outputPath.c_str(), 0);
    if (!library->file) {
      std::fprintf(stderr, "kavro-art: cannot create %s\n", outputPath.c_str());
      status = 1;
    } else {
      for (const art::Artwork& a : artwork) {
        library->addFile(a.name.c_str());
        expected += kLibraryEntryBytes + static_cast<long>(a.words.size()) * 2;
      }
      library->close();
    }
    delete library;
    fs::current_path(here);
    if (status == 0 && fs::file_size(outputPath, error) != static_cast<uintmax_t>(expected)) {
      std::fprintf(stderr, "kavro-art: %s came out at the wrong size\n", outputPath.c_str());
      status = 1;
    }
  }
  if (temporary) fs::remove_all(raw, error);
  if (status == 0) std::printf("kavro-art: %zu entries, %ld bytes in %s\n", artwork.size(), expected, outputPath.c_str());
  return status;
}
