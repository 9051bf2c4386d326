// kavro-art: draws every picture of the show, writes each as a raw RGB565
// file and a PNG preview, and packs the raw files into the file library in
// the order the sections read them.
//
//   kavro-art --output FILE [--preview DIR] [--raw DIR] [--icon PNG] [--icons DIR]
//
// --icon writes the program's 64 x 64 icon, --icons the desktop's larger
// ones (kavro-128.png, kavro-256.png) and the scalable kavro.svg (without
// --output, only those).
// --preview also puts every picture on one contact sheet, contact_sheet.png.
// The pictures under their effects are judged in the show itself
// (scripts/art-snapshots.sh).
// Without --raw the raw files go to a temporary folder that is removed
// afterwards. The output is the same byte for byte on every run.
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "art_icon.h"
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

// Every picture on one sheet, twice the size, keyed ones over a checker
// so their edges show: for looking at the set as a whole.
bool writeContactSheet(const std::vector<art::Artwork>& all, const fs::path& path) {
  const int sheetWidth = 1660, gap = 10;
  struct Place {
    const art::Artwork* art;
    int x, y, width, height;
  };
  std::vector<Place> places;
  int x = gap, y = gap, rowHeight = 0;
  for (const art::Artwork& a : all) {
    const int w = a.width * a.frames, h = a.height;
    if (x + w + gap > sheetWidth) x = gap, y += rowHeight + gap, rowHeight = 0;
    places.push_back({&a, x, y, w, h});
    x += w + gap;
    rowHeight = std::max(rowHeight, h);
  }
  const int sheetHeight = y + rowHeight + gap;
  std::vector<uint32_t> sheet(size_t(sheetWidth) * sheetHeight, 0xFF202028u);
  for (const Place& p : places)
    for (int j = 0; j < p.height; ++j)
      for (int i = 0; i < p.width; ++i) {
        const int frame = i / p.art->width, u = i % p.art->width;
        const uint16_t w = p.art->words[size_t(frame) * p.art->width * p.art->height + size_t(j) * p.art->width + u];
        uint32_t c;
        if (p.art->keyed && w == art::kKeyPixel) {
          c = ((i >> 2) + (j >> 2)) & 1 ? 0xFF686870u : 0xFF505058u;
        } else {
          const art::Rgb888 e = art::expandRgb565(w);
          c = 0xFF000000u | uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
        }
        sheet[size_t(p.y + j) * sheetWidth + p.x + i] = c;
      }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sheetWidth * 2, sheetHeight * 2);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int j = 0; j < sheetHeight * 2; ++j) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<long>(j) * stride);
    for (int i = 0; i < sheetWidth * 2; ++i) row[i] = sheet[size_t(j / 2) * sheetWidth + i / 2];
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

int usage() {
  std::fprintf(stderr, "usage: kavro-art --output FILE [--preview DIR] [--raw DIR] [--icon PNG] [--icons DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, preview, rawDir, icon, icons;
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
    } else if (arg == "--icon") {
      if (!value(icon)) return usage();
    } else if (arg == "--icons") {
      if (!value(icons)) return usage();
    } else {
      return usage();
    }
  }
  if (!icon.empty() && !art::writeIcon(icon)) {
    std::fprintf(stderr, "kavro-art: cannot write the icon %s\n", icon.c_str());
    return 1;
  }
  if (!icons.empty()) {
    std::error_code made;
    fs::create_directories(icons, made);
    const fs::path dir = icons;
    for (int size : {128, 256}) {
      const fs::path png = dir / ("kavro-" + std::to_string(size) + ".png");
      if (!art::writeIcon(png.string(), size)) {
        std::fprintf(stderr, "kavro-art: cannot write the icon %s\n", png.c_str());
        return 1;
      }
    }
    if (!art::writeIconSvg((dir / "kavro.svg").string())) {
      std::fprintf(stderr, "kavro-art: cannot write the icon %s\n", (dir / "kavro.svg").c_str());
      return 1;
    }
  }
  if (output.empty()) return icon.empty() && icons.empty() ? usage() : 0;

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
      if (!writePng(fs::path(preview) / png, a.words.data() + static_cast<size_t>(f) * a.width * a.height, a.width,
                    a.height, a.keyed)) {
        std::fprintf(stderr, "kavro-art: cannot write preview %s\n", png.c_str());
      }
    }
  }

  if (status == 0 && !preview.empty() && !writeContactSheet(artwork, fs::path(preview) / "contact_sheet.png"))
    std::fprintf(stderr, "kavro-art: cannot write the contact sheet\n");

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
  if (status == 0)
    std::printf("kavro-art: %zu entries, %ld bytes in %s\n", artwork.size(), expected, outputPath.c_str());
  return status;
}
