/*
 * Builds Matroska elements by hand as nested strings, and patches chapters into a finished file.
 * The inner elements are made first, so an outer one knows its size when it is wrapped. A stream
 * is one rawMatroskaHeader, then a rawMatroskaBlock before each run of picture or sound bytes,
 * followed by exactly as many bytes as it announced. addMatroskaChapters stands apart: it works on
 * a file on disk and checks the layout through readHead before it writes anything.
 */
#include "host/capture/raw_matroska.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {

// Sizes as eight-byte numbers: always valid, never recounted.
std::string size8(uint64_t n) {
  std::string out(8, '\0');
  // The first 1 bit, in eighth place, says the size takes eight bytes; seven are left for the
  // value. 300 becomes 01 00 00 00 00 00 01 2C.
  out[0] = 0x01;
  for (int i = 7; i >= 1; --i, n >>= 8) out[size_t(i)] = char(n & 0xFF);
  return out;
}

std::string unsignedBytes(uint64_t v) {
  std::string out;
  // The body runs before the test so that zero still gives one byte; 300 gives 01 2C.
  do {
    out.insert(out.begin(), char(v & 0xFF));
    v >>= 8;
  } while (v);
  return out;
}

std::string element(const std::string& id, const std::string& data) { return id + size8(data.size()) + data; }
std::string number(const std::string& id, uint64_t v) { return element(id, unsignedBytes(v)); }

}  // namespace

std::string rawMatroskaHeader(int width, int height, const char fourcc[4], int soundRate) {
  std::string ebml = element("\x1A\x45\xDF\xA3", number("\x42\x86", 1) + number("\x42\xF7", 1) +
                                                     number("\x42\xF2", 4) + number("\x42\xF3", 8) +
                                                     element("\x42\x82", "matroska") + number("\x42\x87", 4) +
                                                     number("\x42\x85", 2));
  // A tick of 1000 nanoseconds makes the stream's unit the microsecond, so rawMatroskaBlock can
  // write its time unscaled.
  std::string info = element("\x15\x49\xA9\x66", number(std::string("\x2A\xD7\xB1", 3), 1000) +
                                                     element("\x4D\x80", "kavro") + element("\x57\x41", "kavro"));
  std::string video = element("\xE0", number("\xB0", uint64_t(width)) + number("\xBA", uint64_t(height)) +
                                           element("\x2E\xB5\x24", std::string(fourcc, 4)));
  std::string track = element("\xAE", number("\xD7", 1) + number("\x73\xC5", 1) + number("\x83", 1) +
                                          element("\x86", "V_UNCOMPRESSED") + number("\x9C", 0) + video);
  if (soundRate > 0) {
    double rate = soundRate;
    uint64_t bits;
    // Copies the bits of the double as they are; the loop then puts the highest byte first,
    // whatever the host's byte order.
    std::memcpy(&bits, &rate, 8);
    std::string big(8, '\0');
    for (int i = 7; i >= 0; --i, bits >>= 8) big[size_t(i)] = char(bits & 0xFF);
    std::string audio = element("\xB5", big) + number("\x9F", 2) + number("\x62\x64", 16);
    track += element("\xAE", number("\xD7", 2) + number("\x73\xC5", 2) + number("\x83", 2) +
                                   element("\x86", "A_PCM/INT/LIT") + number("\x9C", 0) + element("\xE1", audio));
  }
  std::string tracks = element("\x16\x54\xAE\x6B", track);
  // With its value bits all set the size means "unknown", so clusters can follow without end and
  // nothing is patched afterwards.
  return ebml + "\x18\x53\x80\x67" + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + info + tracks;
}

std::string rawMatroskaBlock(uint64_t microseconds, size_t bytes, int track) {
  std::string time = number("\xE7", microseconds);
  // The track, at the cluster's own time, a key frame.
  std::string blockHead = std::string("\x81\x00\x00\x80", 4);
  // The track is itself a variable-length number, 0x80 marking one byte: track 2 becomes 0x82.
  // This form holds for tracks 1 to 126.
  blockHead[0] = char(0x80 | track);
  uint64_t blockSize = blockHead.size() + bytes;
  std::string block = "\xA3" + size8(blockSize) + blockHead;
  // The size counts bytes the caller has yet to write. At time 300 with 6 bytes to come: 11 for
  // the time element, 9 for the block's id and size, 10 for its head and data, so 30.
  return "\x1F\x43\xB6\x75" + size8(time.size() + 1 + 8 + blockSize) + time + block;
}

namespace {

struct Element {
  uint64_t id = 0;
  uint64_t at = 0;          // where it starts
  uint64_t dataAt = 0;      // where its data starts
  uint64_t size = 0;        // of its data
  int sizeLength = 0;
};

// An element's head at `at` of the bytes; false past their end.
bool readHead(const std::string& bytes, uint64_t at, Element* out) {
  auto vint = [&](uint64_t& i, bool keepMarker, uint64_t* value, int* length) {
    if (i >= bytes.size()) return false;
    uint8_t first = uint8_t(bytes[i]);
    int n = 1;
    while (n <= 8 && !(first & (0x80 >> (n - 1)))) ++n;
    if (n > 8 || i + n > bytes.size()) return false;
    // The leading zeros of the first byte give the length: 0x1A means four bytes. An id keeps the
    // marker bit, as the ids compared below do; a size drops it, so 0x85 reads as 5.
    uint64_t v = keepMarker ? first : first & ((0x80 >> (n - 1)) - 1);
    for (int k = 1; k < n; ++k) v = v << 8 | uint8_t(bytes[i + k]);
    *value = v;
    *length = n;
    i += n;
    return true;
  };
  uint64_t i = at;
  int idLength = 0;
  out->at = at;
  if (!vint(i, true, &out->id, &idLength) || !vint(i, false, &out->size, &out->sizeLength)) return false;
  out->dataAt = i;
  return true;
}

std::string sizeOf(uint64_t n, int length) {
  std::string out(size_t(length), '\0');
  for (int i = length - 1; i >= 0; --i, n >>= 8) out[size_t(i)] = char(n & 0xFF);
  // The marker shares the first byte with the value, so n must fit in 7 bits for each byte of
  // length.
  out[0] = char(uint8_t(out[0]) | (0x80 >> (length - 1)));
  return out;
}

}  // namespace

bool addMatroskaChapters(const std::string& path, const std::vector<std::pair<uint64_t, std::string>>& chapters,
                         uint64_t endMicros) {
  if (chapters.empty()) return true;
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (!file) return false;
  // The head of the file: EBML header, segment, seek head, the room after it.
  std::string head(4096, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file));
  Element ebml, segment, seekHead, room;
  // Each element must start where the one before it ends. The segment's size must take eight bytes
  // because it is later overwritten in place.
  bool laidOut = readHead(head, 0, &ebml) && ebml.id == 0x1A45DFA3 &&
                 readHead(head, ebml.dataAt + ebml.size, &segment) && segment.id == 0x18538067 &&
                 segment.sizeLength == 8 && readHead(head, segment.dataAt, &seekHead) && seekHead.id == 0x114D9B74 &&
                 readHead(head, seekHead.dataAt + seekHead.size, &room) && room.id == 0xEC &&
                 room.dataAt + room.size <= head.size();
  // The seek also lets the stream turn from reading to writing, and leaves it at the end, where
  // the chapters are appended.
  if (!laidOut || std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return false;
  }
  long fileEnd = std::ftell(file);
  // Appended bytes join the segment only if it now ends exactly where the file does.
  if (fileEnd < 0 || uint64_t(fileEnd) != segment.dataAt + segment.size) {
    std::fclose(file);
    return false;
  }
  // The chapters, after everything else.
  std::string atoms;
  for (size_t i = 0; i < chapters.size(); ++i) {
    uint64_t start = chapters[i].first, stop = i + 1 < chapters.size() ? chapters[i + 1].first : endMicros;
    // A chapter without length is dropped: with starts 5, 5 and 9 the first goes and the second
    // runs from 5 to 9.
    if (stop <= start) continue;
    std::string display = element("\x85", chapters[i].second) + element("\x43\x7C", "eng");
    atoms += element("\xB6", number("\x73\xC4", i + 1) + number("\x91", start * 1000) + number("\x92", stop * 1000) +
                                  element("\x80", display));
  }
  std::string chaptersElement = element("\x10\x43\xA7\x70", element("\x45\xB9", number("\x45\xBC", 1) + atoms));
  // The seek head again with the chapters' place, in the room it had.
  std::string seeks = head.substr(seekHead.dataAt, seekHead.size);
  std::string position = std::string(8, '\0');
  // Seek positions count from the start of the segment's data, not of the file.
  uint64_t chaptersAt = uint64_t(fileEnd) - segment.dataAt;
  for (int i = 7; i >= 0; --i, chaptersAt >>= 8) position[size_t(i)] = char(chaptersAt & 0xFF);
  seeks += element("\x4D\xBB", element("\x53\xAB", "\x10\x43\xA7\x70") + element("\x53\xAC", position));
  std::string newHead = "\x11\x4D\x9B\x74" + sizeOf(seeks.size(), 8) + seeks;
  uint64_t roomEnd = room.dataAt + room.size;
  uint64_t space = roomEnd - seekHead.at;
  if (newHead.size() + 9 > space) {  // a Void of at least an id and an 8-byte size
    std::fclose(file);
    return false;
  }
  // The Void fills the space to its last byte, so what follows does not move: with 200 bytes of
  // space and a head of 120, 9 go to its id and size and 71 to zeros.
  newHead += "\xEC" + sizeOf(space - newHead.size() - 9, 8) + std::string(space - newHead.size() - 9, '\0');
  // The append comes first: if it falls short, the seek head and the segment's size are not
  // touched.
  bool ok = std::fwrite(chaptersElement.data(), 1, chaptersElement.size(), file) == chaptersElement.size();
  ok = ok && std::fseek(file, long(seekHead.at), SEEK_SET) == 0 &&
       std::fwrite(newHead.data(), 1, newHead.size(), file) == newHead.size();
  std::string segmentSize = sizeOf(segment.size + chaptersElement.size(), 8);
  ok = ok && std::fseek(file, long(segment.dataAt - 8), SEEK_SET) == 0 &&
       std::fwrite(segmentSize.data(), 1, 8, file) == 8;
  // fclose stands first so that it runs even after a failed write; its own result counts because
  // it flushes what is still buffered.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace host
