// kavro-sync: measures how well the pictures of a run keep to its sound.
//
//   kavro-sync record RAW STAMPS
//     copies standard input (a sound recording, 16-bit stereo) to RAW and
//     writes one line per read to STAMPS: the bytes so far and the time the
//     read returned, in nanoseconds of CLOCK_MONOTONIC.
//   kavro-sync now
//     prints the time on CLOCK_MONOTONIC in nanoseconds.
//   kavro-sync measure --modules=A.xm,B.xm --frame-log=LOG --recording=RAW
//                      (--stamps=STAMPS | --video=- [--video-size=WxH] [--video-times=FILE])
//     finds libxmp's own rendering of each module in the recording, so the
//     moment every row was heard is known, and sets it against the moment
//     the first frame showing that row was presented (from the frame log
//     and its start time on CLOCK_MONOTONIC), or was seen in a recording's
//     picture (raw bgr0 frames on standard input, at the times FILE gives
//     in seconds, one a line, or 60 a second; their pictures are matched
//     with the frame log's hashes). Prints the offsets
//     (positive: the picture is late) and the frames held long.
#include <xmp.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kPictureWidth = 320, kPictureHeight = 200;
constexpr size_t kMatchFrames = 1024;  // frames of a row's sound that must match exactly

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kavro-sync: %s\n", message.c_str());
  std::exit(1);
}

uint64_t monotonicNs() {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return uint64_t(at.tv_sec) * 1000000000ull + uint64_t(at.tv_nsec);
}

int record(const char* rawPath, const char* stampPath) {
  FILE* raw = std::fopen(rawPath, "wb");
  if (!raw) die(std::string("cannot write ") + rawPath);
  std::vector<std::pair<uint64_t, uint64_t>> stamps;
  stamps.reserve(1 << 17);
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  for (;;) {
    ssize_t got = read(0, buffer.data(), buffer.size());
    uint64_t at = monotonicNs();
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (std::fwrite(buffer.data(), 1, size_t(got), raw) != size_t(got)) die("cannot write the recording");
    total += uint64_t(got);
    stamps.emplace_back(total, at);
  }
  std::fclose(raw);
  FILE* out = std::fopen(stampPath, "w");
  if (!out) die(std::string("cannot write ") + stampPath);
  for (auto& [bytes, at] : stamps) std::fprintf(out, "%" PRIu64 " %" PRIu64 "\n", bytes, at);
  std::fclose(out);
  return 0;
}

struct Row {
  int position, row;
  uint64_t frame;  // first frame of the row in the module's own rendering
};

struct Rendering {
  std::vector<int16_t> samples;  // stereo
  std::vector<Row> rows;
};

Rendering renderModule(const std::string& path) {
  xmp_context context = xmp_create_context();
  if (xmp_load_module(context, const_cast<char*>(path.c_str())) != 0) die("cannot load " + path);
  if (xmp_start_player(context, kRate, 0) != 0) die("cannot play " + path);
  Rendering out;
  while (xmp_play_frame(context) == 0) {
    xmp_frame_info info;
    xmp_get_frame_info(context, &info);
    if (info.loop_count > 0) break;
    uint64_t frame = out.samples.size() / 2;
    if (out.rows.empty() || out.rows.back().position != info.pos || out.rows.back().row != info.row)
      out.rows.push_back({info.pos, info.row, frame});
    const int16_t* buffer = static_cast<const int16_t*>(info.buffer);
    out.samples.insert(out.samples.end(), buffer, buffer + info.buffer_size / 2);
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return out;
}

std::vector<int16_t> readSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 4 * 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The recording frame at which the module's frame `at` was heard: frames
// from there on (silence skipped, it tells nothing) are looked for exactly,
// outward from `expected` within `reach` frames. -1 when not found.
int64_t findFrame(const Rendering& module, uint64_t at, const std::vector<int16_t>& recording, int64_t expected,
                  int64_t reach) {
  uint64_t frames = module.samples.size() / 2;
  uint64_t from = at;
  while (from < frames && module.samples[from * 2] == 0 && module.samples[from * 2 + 1] == 0) ++from;
  uint64_t length = std::min<uint64_t>(kMatchFrames, frames - std::min(from, frames));
  if (length < kMatchFrames / 4) return -1;
  int64_t skipped = int64_t(from - at);
  const int16_t* want = module.samples.data() + from * 2;
  int64_t have = int64_t(recording.size() / 2);
  auto matches = [&](int64_t start) {
    int64_t p = start + skipped;
    if (start < 0 || p + int64_t(length) > have) return false;
    const int16_t* got = recording.data() + p * 2;
    return got[0] == want[0] && got[1] == want[1] && std::memcmp(got, want, length * 4) == 0;
  };
  for (int64_t d = 0; d <= reach; ++d) {
    if (matches(expected + d)) return expected + d;
    if (d > 0 && matches(expected - d)) return expected - d;
  }
  return -1;
}

struct Present {
  uint64_t n;
  double ms;
  int position, row;
  uint64_t hash;
};

struct FrameLog {
  std::vector<Present> presents;
  bool haveStart = false;
  uint64_t startNs = 0;
};

FrameLog readFrameLog(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  FrameLog log;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      unsigned long long start;
      if (std::sscanf(line.c_str(), "# start-monotonic-ns %llu", &start) == 1) {
        log.haveStart = true;
        log.startNs = start;
      }
      continue;
    }
    Present p;
    unsigned long long n, ms, hash;
    if (std::sscanf(line.c_str(), "%llu %llu %d %d %llx", &n, &ms, &p.position, &p.row, &hash) != 5) continue;
    p.n = n;
    p.ms = double(ms);
    p.hash = hash;
    log.presents.push_back(p);
  }
  return log;
}

// The frame log's hash: XXH3-64 of the picture as RGB565, little-endian.
uint64_t hashPicture(const uint8_t* bgr0, int width, int top) {
  static std::vector<uint8_t> bytes(size_t(kPictureWidth) * kPictureHeight * 2);
  uint8_t* out = bytes.data();
  for (int y = 0; y < kPictureHeight; ++y) {
    const uint8_t* p = bgr0 + (size_t(top + y) * width) * 4;
    for (int x = 0; x < kPictureWidth; ++x, p += 4) {
      uint16_t v = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
      *out++ = uint8_t(v);
      *out++ = uint8_t(v >> 8);
    }
  }
  return XXH3_64bits(bytes.data(), bytes.size());
}

// Hash of the picture in every frame on standard input.
std::vector<uint64_t> readVideoHashes(int width, int height) {
  if (width < kPictureWidth || height < kPictureHeight) die("the video is smaller than the picture");
  size_t frameBytes = size_t(width) * height * 4;
  std::vector<uint8_t> frame(frameBytes);
  std::vector<uint64_t> hashes;
  int top = (height - kPictureHeight) / 2;
  for (;;) {
    size_t got = 0;
    while (got < frameBytes) {
      ssize_t n = read(0, frame.data() + got, frameBytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got < frameBytes) break;
    hashes.push_back(hashPicture(frame.data(), width, top));
  }
  return hashes;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = size_t(std::llround(p * double(values.size() - 1)));
  return values[at];
}

int measure(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) die("bad argument '" + a + "'");
    args[a.substr(2, eq - 2)] = a.substr(eq + 1);
  }
  for (const char* need : {"modules", "frame-log", "recording"})
    if (!args.count(need)) die(std::string("measure needs --") + need);
  bool fromVideo = args.count("video") > 0;
  if (!fromVideo && !args.count("stamps")) die("measure needs --stamps or --video");

  std::vector<std::string> modulePaths;
  std::stringstream list(args["modules"]);
  for (std::string path; std::getline(list, path, ',');) modulePaths.push_back(path);
  std::vector<int16_t> recording = readSamples(args["recording"]);
  FrameLog log = readFrameLog(args["frame-log"]);
  if (log.presents.empty()) die("no frame in the frame log");

  // Time of recording frame 0. A read returns after its last frame was
  // played, never before: the earliest bound over all reads is the best.
  // Per read: the frames so far and the time of frame 0 that read implies.
  // Lost reads (a busy recorder) move it; nearby reads agree.
  std::vector<std::pair<uint64_t, double>> frameZero;
  if (!fromVideo) {
    // A build that does not write its start: the time it was launched.
    if (!log.haveStart && args.count("start-ns")) {
      log.haveStart = true;
      log.startNs = std::strtoull(args["start-ns"].c_str(), nullptr, 10);
    }
    if (!log.haveStart) die("the frame log has no start-monotonic-ns line (a run on the real clock writes one)");
    std::ifstream in(args["stamps"]);
    if (!in) die("cannot read the stamps");
    unsigned long long bytes, at;
    while (in >> bytes >> at)
      frameZero.emplace_back(bytes / 4, (double(at) - double(log.startNs)) / 1e6 - double(bytes / 4) * 1000.0 / kRate);
    if (frameZero.empty()) die("no stamps");
  }
  // The program's time at which recording frame j was heard (video: the file's time).
  auto heardAt = [&](uint64_t j) {
    if (fromVideo) return double(j) * 1000.0 / kRate;
    constexpr uint64_t kNear = kRate;  // reads within a second
    auto lo = std::lower_bound(frameZero.begin(), frameZero.end(), std::make_pair(j > kNear ? j - kNear : 0, -1e300));
    double best = 1e300;
    for (auto it = lo; it != frameZero.end() && it->first <= j + kNear; ++it) best = std::min(best, it->second);
    if (best > 1e299) best = frameZero.back().second;
    return best + double(j) * 1000.0 / kRate;
  };

  // Picture times: presents on the program's clock, or frames of the file.
  std::vector<double> shownMs(log.presents.size(), -1);
  size_t unmatched = 0;
  if (fromVideo) {
    int width = 320, height = 240;
    if (args.count("video-size") && std::sscanf(args["video-size"].c_str(), "%dx%d", &width, &height) != 2)
      die("--video-size wants WxH");
    std::vector<uint64_t> hashes = readVideoHashes(width, height);
    // Each frame's time in the file (a recording keeps a picture once, for
    // as long as it lasts); without them, 60 frames a second.
    std::vector<double> times;
    if (args.count("video-times")) {
      std::ifstream in(args["video-times"]);
      if (!in) die("cannot read the frame times");
      for (double t; in >> t;) times.push_back(t * 1000.0);
      if (times.size() != hashes.size())
        die("the frame times (" + std::to_string(times.size()) + ") do not match the frames (" +
            std::to_string(hashes.size()) + ")");
    }
    size_t at = 0;
    uint64_t previous = 0;
    for (size_t i = 0; i < log.presents.size(); ++i) {
      uint64_t hash = log.presents[i].hash;
      if (i > 0 && hash == previous) continue;  // the same picture again: not to be told apart in the file
      previous = hash;
      size_t f = at;
      while (f < hashes.size() && hashes[f] != hash) ++f;
      if (f == hashes.size()) {
        ++unmatched;
        continue;
      }
      shownMs[i] = times.empty() ? double(f) * 1000.0 / 60.0 : times[f];
      at = f;
    }
  } else {
    for (size_t i = 0; i < log.presents.size(); ++i) shownMs[i] = log.presents[i].ms;
  }

  // Each present belongs to the module playing when it was made: the song
  // position goes back to 0 when the next one starts.
  std::vector<int> moduleOf(log.presents.size(), 0);
  int module = 0;
  for (size_t i = 1; i < log.presents.size(); ++i) {
    if (log.presents[i].position < log.presents[i - 1].position && log.presents[i - 1].position >= 2) ++module;
    moduleOf[i] = module;
  }

  // --rows=FILE: one line per row: module position row heard_ms shown_ms offset_ms.
  FILE* rowList = args.count("rows") ? std::fopen(args["rows"].c_str(), "w") : nullptr;
  std::vector<double> offsets;
  uint64_t searchFrom = 0;
  size_t rowsSkipped = 0, rowsUnheard = 0;
  for (size_t m = 0; m < modulePaths.size(); ++m) {
    Rendering rendering = renderModule(modulePaths[m]);
    // The module's start anywhere after the last one; then each row near
    // where the one before puts it (the server may have paused between).
    int64_t start = -1;
    for (size_t r = 0; r < rendering.rows.size() && r < 4 && start < 0; ++r) {
      const Row& row = rendering.rows[r];
      start = findFrame(rendering, row.frame, recording, int64_t(searchFrom), int64_t(recording.size() / 2));
      if (start >= 0) start -= int64_t(row.frame);
    }
    if (start < 0) {
      std::fprintf(stderr, "kavro-sync: %s is not in the recording (not reached?)\n", modulePaths[m].c_str());
      continue;
    }
    std::map<std::pair<int, int>, double> firstShown;
    for (size_t i = 0; i < log.presents.size(); ++i) {
      if (moduleOf[i] != int(m)) continue;
      // A still held a second or more (the warning before the music) shows no row.
      if (i + 1 < log.presents.size() && log.presents[i + 1].ms - log.presents[i].ms >= 1000.0) continue;
      auto key = std::make_pair(log.presents[i].position, log.presents[i].row);
      if (firstShown.count(key)) continue;
      firstShown[key] = shownMs[i];  // -1: seen only as a repeat of the frame before
    }
    int64_t shift = start;  // recording frame minus module frame, as far as known
    for (const Row& row : rendering.rows) {
      int64_t at = findFrame(rendering, row.frame, recording, shift + int64_t(row.frame), kRate / 2);
      if (at < 0) {
        if (shift + int64_t(row.frame) >= int64_t(recording.size() / 2)) break;  // the recording ended first
        ++rowsUnheard;
        continue;
      }
      shift = at - int64_t(row.frame);
      searchFrom = uint64_t(at);
      auto found = firstShown.find({row.position, row.row});
      if (found == firstShown.end()) continue;  // the show had moved on
      if (found->second < 0) {
        ++rowsSkipped;
        continue;
      }
      offsets.push_back(found->second - heardAt(uint64_t(at)));
      if (rowList)
        std::fprintf(rowList, "%zu %d %d %.1f %.1f %.1f\n", m, row.position, row.row, heardAt(uint64_t(at)),
                     found->second, offsets.back());
    }
  }
  if (rowList) std::fclose(rowList);
  if (offsets.empty()) die("no row of the music was both heard and shown");

  double median = percentile(offsets, 0.5);
  size_t within = 0;
  for (double o : offsets) within += std::fabs(o - median) <= 33.0;
  // Frames held long: presents further apart than 40 ms within a section
  // (a second or more is a section's own pause, not a held frame).
  size_t held = 0;
  for (size_t i = 1; i < log.presents.size(); ++i) {
    double gap = log.presents[i].ms - log.presents[i - 1].ms;
    if (gap > 40.0 && gap < 1000.0) ++held;
  }
  std::printf("rows %zu\nmedian_ms %.1f\nmin_ms %.1f\nmax_ms %.1f\nwithin33_pct %.1f\nheld40 %zu\n", offsets.size(),
              median, *std::min_element(offsets.begin(), offsets.end()),
              *std::max_element(offsets.begin(), offsets.end()), 100.0 * double(within) / double(offsets.size()), held);
  std::printf("rows_not_found %zu\n", rowsUnheard);
  if (fromVideo) std::printf("unmatched_pictures %zu\nrows_without_new_picture %zu\n", unmatched, rowsSkipped);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "record" && argc == 4) return record(argv[2], argv[3]);
  if (command == "measure") return measure(argc, argv);
  if (command == "now") {
    std::printf("%" PRIu64 "\n", monotonicNs());
    return 0;
  }
  std::fprintf(stderr,
               "usage: kavro-sync record RAW STAMPS\n"
               "       kavro-sync measure --modules=A,B --frame-log=LOG --recording=RAW\n"
               "                          (--stamps=STAMPS | --video=- [--video-size=WxH] [--video-times=FILE])\n");
  return 2;
}
