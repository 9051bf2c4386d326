// kavro-remix: turns the file library into PNG pictures people can edit,
// and builds a library back from such a folder.
//
//   kavro-remix export LIB DIR
//   kavro-remix import DIR LIB
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/safe_file.h"
#include "library/file_library.h"
#include "png_import.h"
#include "rgb565.h"
#include "show/asset_table.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// Every picture of the show, in the order the sections read them.
using Asset = ShowAsset;
// A reference keeps the table's element count available to std::size.
constexpr auto& kAssets = kShowAssets;

const char kUsage[] =
    "usage: kavro-remix export LIB DIR\n"
    "       kavro-remix import DIR LIB\n"
    "       kavro-remix --help | --version\n"
    "\n"
    "  export  writes every picture of the library LIB as a PNG into DIR\n"
    "          (created when missing); the sprite frames come as one strip\n"
    "          and as single frames\n"
    "  import  builds the library LIB from the PNGs in DIR; every picture\n"
    "          must be there at its exact size, or nothing is written\n"
    "\n"
    "Transparent pixels of keyed pictures are fully transparent in the PNGs;\n"
    "on import, alpha below one half is transparent. Colours are reduced to\n"
    "RGB565 with ordered dithering; pixels that already are RGB565 colours\n"
    "come back unchanged, so an untouched export rebuilds the same library.\n"
    "\n"
    "Every file is written under a new name and renamed into place when it\n"
    "is complete: links in DIR are replaced, never written through, and a\n"
    "failed import leaves LIB as it was. LIB and the PNGs must be regular\n"
    "files.\n"
    "\n"
    "Exit status: 0 when everything was written; 1 when a file could not be\n"
    "read or written, or a picture is missing or does not fit; 2 for a usage\n"
    "error.\n";

// The entry name without its extension; the PNG names are built from it, so entries need stems
// that differ.
std::string stem(const Asset& asset) { return fs::path(asset.name).stem().string(); }

std::string stripName(const Asset& asset) { return stem(asset) + ".png"; }

// Frame 3 gets the suffix "_03"; numbers from 100 up simply grow longer.
std::string frameName(const Asset& asset, int frame) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%02d", frame);
  return stem(asset) + suffix + ".png";
}

// The width is widened first, so the product is computed as size_t.
size_t framePixels(const Asset& asset) { return size_t(asset.width) * asset.height; }
size_t assetBytes(const Asset& asset) { return framePixels(asset) * asset.frames * 2; }

// Words for the error messages, telling the user which size an asset needs.
std::string describe(const Asset& asset) {
  char text[96];
  if (asset.frames == 1) {
    std::snprintf(text, sizeof text, "a %d x %d picture (%zu bytes)", asset.width, asset.height, assetBytes(asset));
  } else {
    std::snprintf(text, sizeof text, "%d frames of %d x %d (%zu bytes)", asset.frames, asset.width, asset.height,
                  assetBytes(asset));
  }
  return text;
}

// ---- PNG files ----

// Writes a fresh file renamed into place; false with *why on failure.
bool writePng(const fs::path& path, const uint16_t* words, int width, int height, int wordStride, bool keyed,
              std::string* why) {
  // Opaque pictures are written without an alpha channel.
  const int channels = keyed ? 4 : 3;
  std::vector<png_byte> pixels(size_t(width) * height * channels);
  png_byte* out = pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // wordStride counts words, not bytes, and may exceed width when a part of a wider picture is
      // written.
      uint16_t word = words[size_t(y) * wordStride + x];
      art::Rgb888 colour = art::expandRgb565(word);
      // A key pixel keeps its expanded colour and just gets alpha 0.
      bool clear = keyed && word == art::kKeyPixel;
      *out++ = colour.r;
      *out++ = colour.g;
      *out++ = colour.b;
      if (keyed) *out++ = clear ? 0 : 255;
    }
  }
  files::OutputFile file;
  if (!file.begin(path.string(), why)) return false;
  std::FILE* stream = file.stream();
  if (!stream) {
    *why = file.error();
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = keyed ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  int ok = png_image_write_to_stdio(&image, stream, 0, pixels.data(), 0, nullptr);
  std::string message = image.message;
  png_image_free(&image);
  // A write error shows in the stream; libpng's own words come otherwise.
  if (!file.commit(why)) return false;
  if (!ok) {
    *why = message;
    return false;
  }
  return true;
}

using remix::Picture;

// Reads the PNG at path as straight 8-bit RGBA; only a regular file is
// opened. Empty message on success.
std::string readPng(const fs::path& path, int width, int height, Picture* picture) {
  std::string why;
  // The stream belongs to this function and is closed below whether or not the decoding worked. An
  // empty message does not promise pixels: a picture of another size also returns one.
  std::FILE* stream = files::openRegularStream(path.c_str(), "rb", &why);
  if (!stream) return why;
  why = remix::readPng(stream, width, height, picture);
  std::fclose(stream);
  return why;
}

// ---- export ----

int exportLibrary(const char* libraryPath, const fs::path& folder) {
  FileLibrary* library = FileLibrary::openReadOnly(libraryPath, 0);
  // A failed open still hands back an object, with file unset, and it has to be deleted.
  if (!library->file) {
    std::fprintf(stderr, "kavro-remix: %s: %s\n", libraryPath, FileLibrary::openError());
    delete library;
    return kExitError;
  }
  std::vector<LibraryEntry> entries;
  LibraryDamage damage;
  // The callback captures nothing and gets the vector through its context pointer. The walk both
  // collects the entries and checks the library, so a damaged one is refused before a picture is
  // read.
  bool whole = library->check([](const LibraryEntry& entry, long,
                                 void* context) { static_cast<std::vector<LibraryEntry>*>(context)->push_back(entry); },
                              &entries, &damage);
  if (!whole) {
    std::fprintf(stderr, "kavro-remix: %s: damaged at entry %u (offset %ld): %s\n", libraryPath, damage.entryIndex,
                 damage.offset, damage.problem);
    library->close();
    delete library;
    return kExitError;
  }

  // Everything is read and checked before the first PNG is written.
  int status = 0;
  // words[i] belongs to kAssets[i]; the writing loop further down relies on the same index.
  std::vector<std::vector<uint16_t>> words(std::size(kAssets));
  for (size_t i = 0; i < std::size(kAssets); ++i) {
    const Asset& asset = kAssets[i];
    const LibraryEntry* entry = nullptr;
    // The first entry of that name is the one whose size is checked.
    for (const auto& candidate : entries) {
      if (std::strcmp(candidate.name, asset.name) == 0) {
        entry = &candidate;
        break;
      }
    }
    if (!entry) {
      std::fprintf(stderr, "kavro-remix: %s: no entry %s, %s\n", libraryPath, asset.name, describe(asset).c_str());
      // The loop goes on after a missing or misfit entry, so one run reports them all; the status
      // stops the export afterwards.
      status = kExitError;
      continue;
    }
    if (entry->size != assetBytes(asset)) {
      std::fprintf(stderr, "kavro-remix: %s: entry %s holds %u bytes, expected %s\n", libraryPath, asset.name,
                   entry->size, describe(asset).c_str());
      status = kExitError;
      continue;
    }
    std::vector<unsigned char> bytes(assetBytes(asset));
    // find picks the entry and readWords fills the buffer. The count is in words, half the number
    // of bytes, and the size check above has made entry and buffer equal in length.
    library->find(asset.name);
    library->readWords(bytes.data(), uint32_t(bytes.size() / 2));
    words[i].resize(bytes.size() / 2);
    size_t keyPixels = 0;
    for (size_t w = 0; w < words[i].size(); ++w) {
      // Words are stored low byte first: 0xE0, 0x07 is 0x07E0.
      words[i][w] = uint16_t(bytes[2 * w] | bytes[2 * w + 1] << 8);
      keyPixels += words[i][w] == art::kKeyPixel;
    }
    // The converter never makes the key in an opaque picture, so such a
    // pixel cannot come back as it was.
    if (!asset.keyed && keyPixels > 0) {
      std::fprintf(stderr,
                   "kavro-remix: warning: %s: %zu pixels of pure green 0x07E0; an "
                   "import stores them as 0x07C0\n",
                   asset.name, keyPixels);
    }
  }
  // The opposite check: entries that are no asset get a warning, but they do not change the
  // status.
  for (const auto& entry : entries) {
    bool known = false;
    for (const Asset& asset : kAssets) known = known || std::strcmp(entry.name, asset.name) == 0;
    if (!known) {
      std::fprintf(stderr,
                   "kavro-remix: warning: %s: entry %s is not a picture of the show; "
                   "not exported\n",
                   libraryPath, files::printable(entry.name).c_str());
    }
  }
  library->close();
  delete library;
  // Leaving here means that the output folder has not even been created.
  if (status != 0) return status;

  std::error_code error;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "kavro-remix: %s: %s\n", folder.c_str(), error.message().c_str());
    return kExitError;
  }
  // The first file that cannot be written ends the export: on a full disk
  // one line says why, not one line per picture.
  int written = 0;
  // Writes one picture into the folder and counts it; the message is printed here, so callers just
  // return.
  auto put = [&](const std::string& name, const uint16_t* data, int width, int height, int stride, bool keyed) {
    std::string why;
    if (!writePng(folder / name, data, width, height, stride, keyed, &why)) {
      std::fprintf(stderr, "kavro-remix: %s: %s\n", (folder / name).c_str(), why.c_str());
      return false;
    }
    ++written;
    return true;
  };
  for (size_t i = 0; i < std::size(kAssets); ++i) {
    const Asset& asset = kAssets[i];
    const uint16_t* data = words[i].data();
    if (asset.frames == 1) {
      if (!put(stripName(asset), data, asset.width, asset.height, asset.width, asset.keyed)) return kExitError;
      continue;
    }
    // The strip lays the frames side by side, frame 0 at the left.
    std::vector<uint16_t> strip(framePixels(asset) * asset.frames);
    // With 4 frames of 32 pixels a strip row is 128 words, so row 1 of frame 2 starts at 128 + 64
    // = 192. In the library data each frame is contiguous, so the rows must be copied one by one.
    int stripWidth = asset.width * asset.frames;
    for (int f = 0; f < asset.frames; ++f)
      for (int y = 0; y < asset.height; ++y)
        std::memcpy(&strip[size_t(y) * stripWidth + size_t(f) * asset.width],
                    data + f * framePixels(asset) + size_t(y) * asset.width, asset.width * 2);
    if (!put(stripName(asset), strip.data(), stripWidth, asset.height, stripWidth, true)) return kExitError;
    for (int f = 0; f < asset.frames; ++f) {
      // A frame is already contiguous in data, so its own width serves as the stride.
      if (!put(frameName(asset, f), data + f * framePixels(asset), asset.width, asset.height, asset.width, true))
        return kExitError;
    }
  }
  std::printf("kavro-remix: %d pictures written to %s\n", written, folder.c_str());
  return 0;
}

// ---- import ----

// Converts one frame out of a picture, dithered from the frame's own corner.
void packFrame(const Picture& picture, int left, const Asset& asset, uint16_t* out) {
  // Passes the asset's frame size, not the picture's, so one call converts one frame even from a
  // strip.
  remix::packFrame(picture, left, asset.width, asset.height, asset.keyed, out);
}

// Loads a picture of exactly width x height; a message naming the file and
// what the asset needs otherwise.
bool loadPicture(const fs::path& folder, const std::string& file, const Asset& asset, int width, int height,
                 Picture* picture, bool* missing) {
  fs::path path = folder / file;
  // lstat does not follow links, so a link whose target is gone counts as present and gets an
  // error when it is opened. A file that really is absent returns false without a message, because
  // only the caller knows whether it was needed.
  struct stat info;
  *missing = lstat(path.c_str(), &info) != 0 && errno == ENOENT;
  if (*missing) return false;
  std::string why = readPng(path, width, height, picture);
  if (!why.empty()) {
    std::fprintf(stderr, "kavro-remix: %s: cannot be read as PNG (%s); %s needs %s\n", path.c_str(), why.c_str(),
                 asset.name, describe(asset).c_str());
    return false;
  }
  // readPng reports no error for a wrong size and leaves the pixels undecoded, so this check must
  // come before they are used.
  if (picture->width != width || picture->height != height) {
    std::fprintf(stderr, "kavro-remix: %s: is %d x %d, %s needs %d x %d\n", path.c_str(), picture->width,
                 picture->height, asset.name, width, height);
    return false;
  }
  return true;
}

// The words of one asset from its PNG (or, for the sprite, its strip and/or
// its single frames, which must agree when both are there).
bool convertAsset(const fs::path& folder, const Asset& asset, std::vector<uint16_t>* words) {
  words->assign(framePixels(asset) * asset.frames, 0);
  Picture picture;
  bool missing = false;
  if (asset.frames == 1) {
    if (loadPicture(folder, stripName(asset), asset, asset.width, asset.height, &picture, &missing)) {
      packFrame(picture, 0, asset, words->data());
      return true;
    }
    // Other failures have already been reported by loadPicture.
    if (missing) {
      std::fprintf(stderr, "kavro-remix: %s: missing; %s needs %s\n", (folder / stripName(asset)).c_str(), asset.name,
                   describe(asset).c_str());
    }
    return false;
  }

  bool haveStrip =
      loadPicture(folder, stripName(asset), asset, asset.width * asset.frames, asset.height, &picture, &missing);
  // A strip that is there but unusable ends the conversion, even if the single frames are
  // complete.
  if (!haveStrip && !missing) return false;
  if (haveStrip) {
    // Each frame is packed on its own rather than the strip as a whole. The dither then starts
    // afresh at every frame, as it does for a single-frame file, and equal pixels give equal words
    // in the comparison below.
    for (int f = 0; f < asset.frames; ++f)
      packFrame(picture, f * asset.width, asset, words->data() + f * framePixels(asset));
  }
  std::vector<uint16_t> frame(framePixels(asset));
  bool good = true;
  int framesFound = 0;
  for (int f = 0; f < asset.frames; ++f) {
    bool frameMissing = false;
    Picture single;
    if (!loadPicture(folder, frameName(asset, f), asset, asset.width, asset.height, &single, &frameMissing)) {
      // A single frame that exists but cannot be used fails the asset even when the strip is good.
      if (!frameMissing) good = false;
      // With a strip at hand a missing frame file is fine; without one, every frame is required
      // and each missing one is named.
      if (frameMissing && !haveStrip) {
        std::fprintf(stderr,
                     "kavro-remix: %s: missing; %s needs %s, as the strip %s (%d x %d) "
                     "or as single frames\n",
                     (folder / frameName(asset, f)).c_str(), asset.name, describe(asset).c_str(),
                     stripName(asset).c_str(), asset.width * asset.frames, asset.height);
        good = false;
      }
      continue;
    }
    ++framesFound;
    packFrame(single, 0, asset, frame.data());
    uint16_t* target = words->data() + f * framePixels(asset);
    // The packed words are compared, not the PNG pixels, so two files that reduce to the same
    // RGB565 words count as equal.
    if (haveStrip && std::memcmp(frame.data(), target, frame.size() * 2) != 0) {
      std::fprintf(stderr,
                   "kavro-remix: %s differs from frame %d of %s: edit one of them and "
                   "remove the other\n",
                   frameName(asset, f).c_str(), f, stripName(asset).c_str());
      good = false;
    }
    // Without a strip this is what fills the frame; with one the words are equal, or good is
    // already false.
    std::memcpy(target, frame.data(), frame.size() * 2);
  }
  return good && (haveStrip || framesFound == asset.frames);
}

// Stores the words low byte first, the order in which the export reads them.
bool writeRaw(const fs::path& path, const std::vector<uint16_t>& words) {
  std::vector<unsigned char> bytes(words.size() * 2);
  for (size_t i = 0; i < words.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(words[i]);
    bytes[2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered data may fail to reach the disk only then.
  return std::fclose(file) == 0 && ok;
}

// Converts every picture in memory, writes the words as raw files into a scratch folder, builds a
// library from those under a scratch name, and commits it over LIB at the end. A failure before
// the commit leaves LIB alone.
int importFolder(const fs::path& folder, const char* libraryPath) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    struct stat info;
    // is_directory is false both for a missing path and for a plain file; stat tells them apart
    // for the message.
    bool missing = stat(folder.c_str(), &info) != 0 && errno == ENOENT;
    std::fprintf(stderr, "kavro-remix: %s: %s\n", files::printable(folder.string()).c_str(),
                 missing ? "no such folder: it does not exist" : "not a folder");
    return kExitError;
  }
  // LIB must be a place a library can go before any work is done.
  fs::path target = fs::absolute(libraryPath, error);
  std::string why;
  if (!files::checkOutputTarget(target.string(), false, &why)) {
    std::fprintf(stderr, "kavro-remix: %s: %s\n", libraryPath, why.c_str());
    return kExitError;
  }
  std::vector<std::vector<uint16_t>> words(std::size(kAssets));
  bool good = true;
  for (size_t i = 0; i < std::size(kAssets); ++i) {
    // convertAsset stands left of the && so that it runs for every asset even after one has
    // failed, and the user sees all the problems at once.
    good = convertAsset(folder, kAssets[i], &words[i]) && good;
  }
  if (!good) {
    std::fprintf(stderr, "kavro-remix: %s not written\n", libraryPath);
    return kExitError;
  }

  // addFile names an entry after the path as given: the raw files are
  // written under their entry names into a scratch folder and added from
  // there. The library goes to a scratch name beside LIB and is renamed
  // over it only when complete.
  std::string scratchPattern = (fs::temp_directory_path(error) / "kavro-remix-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so scratchPattern holds the real folder name afterwards.
  if (!mkdtemp(scratchPattern.data())) {
    std::fprintf(stderr, "kavro-remix: cannot make a scratch folder: %s\n", std::strerror(errno));
    return kExitError;
  }
  fs::path scratch = scratchPattern;
  files::OutputFile output;
  // The scratch folder exists by now, and this early return does not reach the cleanup at the end,
  // so it removes the folder itself.
  if (!output.begin(target.string(), &why)) {
    std::fprintf(stderr, "kavro-remix: %s: %s\n", libraryPath, why.c_str());
    fs::remove_all(scratch, error);
    return kExitError;
  }

  int status = 0;
  // Stops at the first raw file that fails; the later steps are then skipped because status is
  // set.
  for (size_t i = 0; i < std::size(kAssets) && status == 0; ++i) {
    if (!writeRaw(scratch / kAssets[i].name, words[i])) {
      std::fprintf(stderr, "kavro-remix: %s: %s\n", (scratch / kAssets[i].name).c_str(), std::strerror(errno));
      status = kExitError;
    }
  }
  // The size reported at the end is added up from the header, the entry records and the picture
  // bytes, not measured on the file.
  long expected = kLibraryHeaderBytes;
  if (status == 0) {
    // Working inside the scratch folder lets addFile take the bare entry names as paths. target
    // was made absolute earlier, so the move does not change where the library goes. The old
    // folder is remembered for the way back.
    fs::path here = fs::current_path(error);
    fs::current_path(scratch, error);
    FileLibrary* library = FileLibrary::create(output.scratchPath().c_str(), 0);
    if (!library->file) {
      why = FileLibrary::openError();
      status = kExitError;
    } else {
      for (const Asset& asset : kAssets) {
        bool sourceFault = false;
        // Once one entry has failed, the status test skips the rest, so why keeps the first
        // reason. sourceFault tells that the raw file was at fault and not the library, and its
        // path is then put in front.
        if (status == 0 && !library->addFile(asset.name, &why, &sourceFault)) {
          if (sourceFault) why = (scratch / asset.name).string() + ": " + why;
          status = kExitError;
        }
        expected += kLibraryEntryBytes + long(assetBytes(asset));
      }
      // close is called even after a failure, but its own error is reported only if nothing went
      // wrong before.
      if (!library->close() && status == 0) {
        why = std::strerror(errno);
        status = kExitError;
      }
    }
    delete library;
    // Going back comes before the cleanup, so the process is not left standing in a folder that is
    // removed.
    fs::current_path(here, error);
    if (status != 0) std::fprintf(stderr, "kavro-remix: %s: %s\n", libraryPath, why.c_str());
  }
  // Only a library that was built and closed without error is renamed over LIB.
  if (status == 0 && !output.commit(&why)) {
    std::fprintf(stderr, "kavro-remix: %s: %s\n", libraryPath, why.c_str());
    status = kExitError;
  }
  // Reached after success and failure alike, so the raw files do not stay behind.
  fs::remove_all(scratch, error);
  if (status == 0) {
    std::printf("kavro-remix: %zu entries, %ld bytes in %s\n", std::size(kAssets), expected, libraryPath);
  }
  return status;
}

// Returns the exit status, so main can report and leave in one statement.
int usageError(const char* message) {
  std::fprintf(stderr, "kavro-remix: %s\nTry 'kavro-remix --help' for more information.\n", message);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version are answered before the arguments are counted, so anything after them is
  // ignored.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kavro-remix %s\n", KAVRO_VERSION);
    return 0;
  }
  if (argc < 2) return usageError("no command given");
  std::string command = argv[1];
  // The command is checked before the number of arguments, so a misspelt one is named as such even
  // when the count is wrong too.
  if (command != "export" && command != "import") {
    return usageError(("unknown command " + command).c_str());
  }
  // Program name, command and two paths make four.
  if (argc != 4) return usageError((command + " takes two arguments").c_str());
  // The order of the paths depends on the direction: export takes the library first, import the
  // folder first.
  if (command == "export") return exportLibrary(argv[2], argv[3]);
  return importFolder(argv[2], argv[3]);
}
