// Recording the show into a video file through the ffmpeg program.
//
// Each distinct picture goes to ffmpeg once, with its time, drawn at the
// recording's size in the chosen look and already in the encoder's own
// pixel format, over one socket (a Matroska stream of raw pictures); it
// encodes them into a hidden file beside the recording. The sound goes to
// a second hidden file. finish() then has ffmpeg put the two together with
// the show's stages as chapters (the video is copied, the sound encoded)
// and renames the result into place. One stream
// at a time means ffmpeg can never wait for the one we are not writing, and
// the recording appears under its name only once it is complete: a failed
// or abandoned one leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "files/safe_file.h"
#include "host/backend.h"
#include "host/capture/capture.h"
#include "host/notice.h"
#include "host/options.h"
#include "host/text_mirror.h"
#include "host/capture/raw_matroska.h"
#include "host/capture/yuv.h"
#include "host/text_screen.h"

extern char** environ;

namespace host {

using namespace machine;

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr const char* kPixelFormat = kLittleEndian ? "rgb565le" : "rgb565be";
constexpr const char* kSampleFormat = kLittleEndian ? "s16le" : "s16be";

struct Container {
  const char* format;                   // ffmpeg's muxer
  std::vector<std::string> videoCodec;  // pass one
  std::vector<std::string> audioCodec;  // pass two
  bool yuv;                             // pictures go as 4:2:0 Y'CbCr (else as 0x00RRGGBB words)
  // What the encoding makes of the show, measured on whole recordings of
  // it: the video takes videoBytes x pixels^pixelPower a second of show
  // (pixels of the recording's size) where the mode's pixels are blocks of
  // 1, 2 or 4 pixels a side, straddleBytes x pixels^straddlePower where
  // they are blocks of another size or of two sizes (3 x 3 or 6 x 6 blocks
  // straddle H.264's own), crtBytes x pixels^crtPower in the CRT look (no
  // blocks at all); the sound audioBytesPerSecond. The size said before a
  // recording comes from these; a change of encoding measures them again.
  double videoBytes;
  double pixelPower;
  double straddleBytes;
  double straddlePower;
  double crtBytes;
  double crtPower;
  double audioBytesPerSecond;
  // Whole recordings of the 320-wide modes measured at their sizes, which
  // the laws above miss most (H.264 likes some block sizes far better than
  // others): units of 320 x 240, CRT look or not, video bytes a second.
  std::vector<std::array<double, 3>> measured;
};

// The whole show on the virtual clock: its last picture, at the end of the
// closing fade.
constexpr double kShowSeconds = 154.5;
constexpr double kLargeRecording = 1e9;

std::string megabytes(double bytes) {
  char text[32];
  if (bytes >= 1e9)
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  else if (bytes >= 9.95e6)
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
  else
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);  // a short clip is not "0 MB"
  return text;
}

std::string minutes(double seconds) {
  char text[32];
  int whole = int(seconds + 0.5);
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

uint64_t fileBytes(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

double wallSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool endsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
  return true;
}

std::string findOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// ffmpeg reads "name:rest" as a protocol and "-x" as an option; the
// file: prefix makes any path just a local file.
std::string asFile(const std::string& path) { return "file:" + path; }

// Starts ffmpeg with the arguments; its standard input is `input` (-1:
// /dev/null). Returns the child's id, or -1.
pid_t spawnFfmpeg(const std::string& program, const std::vector<std::string>& args, int input) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // A process group of its own: Ctrl-C at the terminal is the show's Esc,
  // after which the recording is finished, so it must not stop ffmpeg.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// Exit status of the child, -1 when it did not end normally.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Recording;

// The ffmpeg that is running, for a terminating signal: it is stopped and
// reaped before its output is removed, so it cannot create the file again.
// Two at most: the pictures' encoder and the sound's.
std::atomic<pid_t> runningFfmpeg{-1};
std::atomic<pid_t> runningSoundFfmpeg{-1};

void stopFfmpegOnSignal() {
  for (std::atomic<pid_t>* running : {&runningFfmpeg, &runningSoundFfmpeg}) {
    pid_t pid = running->exchange(-1);
    if (pid <= 0) continue;
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Creates a hidden scratch file with O_EXCL under a name no one can guess
// in advance: stem + random + suffix. Empty when it cannot be made.
std::string makeTemporary(const std::string& stem, const std::string& suffix, int* fd, std::string* why) {
  std::string name = stem + ".XXXXXX" + suffix;
  *fd = mkostemps(name.data(), int(suffix.size()), O_CLOEXEC);
  if (*fd < 0) {
    *why = std::strerror(errno);
    return "";
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(*fd, 0666 & ~mask);
  return name;
}

// Recordings still open when the program exits without finishing them
// (a fatal exit) are removed with their hidden files.
std::mutex openRecordingsLock;
std::vector<Recording*> openRecordings;
void abandonOpenRecordings();

class Recording final : public CaptureSink {
 public:
  Recording(std::string ffmpeg, std::string path, Container container, const HostOptions& options,
            std::vector<std::string> temps, FILE* audioFile)
      : ffmpeg_(std::move(ffmpeg)),
        path_(std::move(path)),
        container_(std::move(container)),
        options_(options),
        videoTemp_(temps[1]),
        audioTemp_(temps[0]),
        muxTemp_(temps[2]),
        chaptersTemp_(temps[3]),
        audioFile_(audioFile),
        renderer_(options.look) {
    for (const std::string* temp : {&videoTemp_, &audioTemp_, &muxTemp_, &chaptersTemp_})
      scratchSlots_.push_back(files::registerScratch(*temp));
    std::lock_guard<std::mutex> guard(openRecordingsLock);
    static bool registered = false;
    if (!registered) {
      std::atexit(abandonOpenRecordings);
      registered = true;
    }
    openRecordings.push_back(this);
  }

  ~Recording() override {
    abandon();
    std::lock_guard<std::mutex> guard(openRecordingsLock);
    openRecordings.erase(std::remove(openRecordings.begin(), openRecordings.end(), this), openRecordings.end());
  }

  void expectLength(double seconds) override {
    seconds_ = seconds;
    if (sizeOwed_) {
      sizeOwed_ = false;
      sayExpectedSize();
    }
  }

  void expectLengthLater() override { lengthLater_ = true; }

  void begin(int modeWidth, int modeHeight) override {
    if (failed_ || finished_ || encoder_ >= 0 || modeWidth <= 0 || modeHeight <= 0) return;
    startEncoder(modeWidth, modeHeight);
  }

  void picture(const uint16_t* frame, int width, int height, uint64_t atMicros) override {
    if (failed_ || finished_ || !frame || width <= 0 || height <= 0) return;
    if (encoder_ < 0 && !startEncoder(width, height)) return;
    lastOffered_ = std::max(lastOffered_, atMicros);
    ++offered_;
    size_t pixels = size_t(width) * size_t(height);
    if (sent_ > 0 && width == lastWidth_ && height == lastHeight_ &&
        std::memcmp(last_.data(), frame, pixels * 2) == 0) {
      showProgress(false);
      return;
    }
    last_.assign(frame, frame + pixels);
    lastWidth_ = width;
    lastHeight_ = height;
    if (!sendPicture(atMicros)) return;
    showProgress(false);
  }

  void audio(const int16_t* stereoFrames, int frameCount, int rate) override {
    if (failed_ || finished_ || !stereoFrames || frameCount <= 0) return;
    if (rate_ == 0) rate_ = rate;
    if (rate != rate_ && !rateWarned_) {
      hostNoticef("capture: sound at %d Hz recorded as %d Hz", rate, rate_);
      rateWarned_ = true;
    }
    if (soundInPictures_ || (encoder_ < 0 && soundWithPictures())) {
      // In the pictures' own stream, at its time; kept until that starts.
      uint64_t at = audioFrames_ * 1000000 / uint64_t(rate_);
      if (encoder_ < 0) {
        if (heldSound_.empty()) heldSoundAt_ = at;
        heldSound_.insert(heldSound_.end(), stereoFrames, stereoFrames + size_t(frameCount) * 2);
      } else if (!sendSound(stereoFrames, frameCount, at)) {
        return;
      }
    } else if (!options_.syncScreen) {
      // Encoded as it comes, beside the pictures, by an ffmpeg of its own.
      if (soundEncoder_ < 0 && !startSoundEncoder()) return;
      if (!sendAll(soundInput_, stereoFrames, size_t(frameCount) * 4)) {
        fail("capture: ffmpeg stopped taking the sound");
        return;
      }
    } else if (std::fwrite(stereoFrames, 4, size_t(frameCount), audioFile_) != size_t(frameCount)) {
      fail("capture: cannot write the sound: " + std::string(std::strerror(errno)));
      return;
    }
    audioFrames_ += uint64_t(frameCount);
  }

  void chapter(uint64_t atMicros, const std::string& title) override {
    if (!chapters_.empty() && chapters_.back().first >= atMicros) chapters_.pop_back();
    chapters_.emplace_back(atMicros, title);
  }

  void delaySound(uint64_t microseconds) override { soundDelayMicros_ = microseconds; }

  bool finish() override {
    if (finished_) return !failed_;
    // The last picture lasts to the end: sent once more at the last time
    // offered, so the video is as long as the show.
    if (!failed_ && sent_ > 0 && lastOffered_ > lastSentAt_) sendPicture(lastOffered_);
    bool ok = !failed_ && finishVideo();
    if (!ok) stopEncoder();
    bool soundOk = finishAudio();  // the sound's encoder ends either way
    ok = ok && soundOk;
    // The sound in the pictures' file: the chapters go into it as it is;
    // failing that, a copy with them.
    bool inside = soundInPictures_ && ok &&
                  addMatroskaChapters(videoTemp_, chapters_, std::max(lastOffered_ + 1000000 / 60, soundEndMicros()));
    bool chapters = ok && !inside && writeChapters();
    if (ok && !inside && (audioFrames_ > 0 || chapters)) ok = mux(chapters);
    const std::string& result = inside || !(audioFrames_ > 0 || chapters) ? videoTemp_ : muxTemp_;
    if (ok && std::rename(result.c_str(), path_.c_str()) != 0) {
      fail("capture: cannot write " + path_ + ": " + std::strerror(errno));
      ok = false;
    }
    finished_ = true;
    removeTemporaries();
    if (!ok) failed_ = true;
    return ok;
  }

  // Stops ffmpeg and removes every file of an unfinished recording.
  void abandon() {
    if (finished_) return;
    finished_ = true;
    failed_ = true;
    stopEncoder();
    closeSoundInput();
    if (soundEncoder_ > 0) {
      kill(soundEncoder_, SIGKILL);
      waitFor(soundEncoder_);
      runningSoundFfmpeg = -1;
      soundEncoder_ = -1;
    }
    removeTemporaries();
  }

 private:
  // The recording's size from the mode: square pixels of the 4:3 screen.
  void chooseSize(int modeWidth, int modeHeight) {
    int units = options_.captureScale > 0   ? scaledUnits(modeWidth, options_.captureScale)
                : options_.captureLines > 0 ? uploadUnits(modeWidth, modeHeight, options_.captureLines)
                : options_.scale > 1        ? scaledUnits(modeWidth, options_.scale)
                                            : naturalUnits(modeWidth);
    width_ = units * kUnitWidth;
    height_ = units * kUnitHeight;
    modeWidth_ = modeWidth;
    modeHeight_ = modeHeight;
    if (options_.captureLines > 0 && height_ > options_.captureLines)
      hostNoticef("capture: %d x %d has whole square pixels at %d x %d at the smallest, taller than %d lines; "
                  "recording at that",
                  modeWidth, modeHeight, width_, height_, options_.captureLines);
    look_ = effectiveLook(options_.look, modeWidth, modeHeight, width_, height_);
    if (options_.look == Look::kCrt && look_ != Look::kCrt)
      hostNoticef("capture: --look=crt needs a whole scale of %d or more; %d x %d at %d x %d is drawn sharp",
                  kCrtMinimumScale, modeWidth, modeHeight, width_, height_);
  }

  // Before the first picture: how large the file will roughly be.
  void sayExpectedSize() {
    double pixels = double(width_) * double(height_);
    bool blocks = width_ % modeWidth_ == 0 && height_ % modeHeight_ == 0;
    int kx = width_ / modeWidth_, ky = height_ / modeHeight_;
    auto aligned = [](int k) { return k == 1 || k == 2 || k == 4 || k == 8; };
    bool straddle = blocks ? !aligned(kx) || !aligned(ky) : kx > 1 || ky > 1;
    double video = straddle ? container_.straddleBytes * std::pow(pixels, container_.straddlePower)
                            : container_.videoBytes * std::pow(pixels, container_.pixelPower);
    if (look_ == Look::kCrt) video = container_.crtBytes * std::pow(pixels, container_.crtPower);
    if (modeWidth_ == kUnitWidth)
      for (const auto& m : container_.measured)
        if (int(m[0]) * kUnitWidth == width_ && (m[1] != 0) == (look_ == Look::kCrt)) video = m[2];
    expectedBytes_ = seconds_ * (video + container_.audioBytesPerSecond);
    std::string base = path_.substr(path_.rfind('/') + 1);
    std::string line = "recording " + base + " at " + std::to_string(width_) + " x " + std::to_string(height_) +
                       ": about " + megabytes(expectedBytes_);
    if (expectedBytes_ > kLargeRecording)
      line +=
          " (over 1 GB" + std::string(std::strcmp(container_.format, "mp4") != 0 ? "; an .mp4 is far smaller)" : ")");
    // Beside the mirrored page it stands on the status row for a moment;
    // elsewhere it is a line of its own.
    if (progressShown() && textMirrorActive()) {
      showStatusLine("kavro: " + line);
    } else {
      std::fprintf(stderr, "kavro: %s\n", line.c_str());
    }
  }

  // The progress line: on a terminal's stderr only, a few times a second.
  static bool progressShown() { return isatty(STDERR_FILENO) == 1; }

  // Bytes so far, the sound counted as it will be once encoded.
  double bytesSoFar() const {
    double audioSeconds = rate_ > 0 && !soundInPictures_ ? double(audioFrames_) / rate_ : 0;
    return double(fileBytes(videoTemp_)) + audioSeconds * container_.audioBytesPerSecond;
  }

  void showProgress(bool last) {
    if (!progressShown()) return;
    double now = wallSeconds();
    if (!last && now - lastProgress_ < 0.25) return;
    lastProgress_ = now;
    double shown = double(lastOffered_) / 1e6;
    double done = std::min(shown / seconds_, last ? 1.0 : 0.99);
    double elapsed = now - started_;
    double left = done > 0.01 ? elapsed * (1 - done) / done : 0;
    char line[160];
    std::snprintf(line, sizeof line, "kavro: recording %3d%%  show %s  elapsed %s  left %s  %s of about %s",
                  int(done * 100), minutes(shown).c_str(), minutes(elapsed).c_str(),
                  done > 0.01 ? minutes(left).c_str() : "-:--", megabytes(bytesSoFar()).c_str(),
                  megabytes(expectedBytes_).c_str());
    showStatusLine(line);
  }

  bool startEncoder(int modeWidth, int modeHeight) {
    chooseSize(modeWidth, modeHeight);
    renderer_.setLook(options_.look);
    started_ = wallSeconds();
    lastProgress_ = started_ + 2;
    if (lengthLater_)
      sizeOwed_ = true;
    else
      sayExpectedSize();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      fail("capture: " + std::string(std::strerror(errno)));
      return false;
    }
    // Square pixels of a 4:3 picture, said so: video sites ignore any
    // other aspect.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostats", "-f", "matroska",
                                     "-i",           "pipe:0",    "-aspect", "4:3"};
    // The lossless file takes the sound in the same stream as the
    // pictures (when its rate is known by now), so nothing is copied at
    // the end.
    soundInPictures_ = soundWithPictures() && rate_ > 0;
    if (soundInPictures_) {
      args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0", "-write_crc32", "0"});
      args.insert(args.end(), container_.audioCodec.begin(), container_.audioCodec.end());
    }
    args.insert(args.end(), container_.videoCodec.begin(), container_.videoCodec.end());
    // Each picture keeps its own time, on the grid of the 60 a second.
    args.insert(args.end(), {"-fps_mode", "passthrough", "-enc_time_base:v", "1/60", "-f", container_.format, "-y",
                             asFile(videoTemp_)});
    encoder_ = spawnFfmpeg(ffmpeg_, args, sockets[1]);
    runningFfmpeg = encoder_;
    ::close(sockets[1]);
    if (encoder_ < 0) {
      ::close(sockets[0]);
      fail("capture: cannot start " + ffmpeg_);
      return false;
    }
    input_ = sockets[0];
    // Room for several pictures in the socket: the writer wakes less often.
    int room = 4 << 20;
    setsockopt(input_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    writer_ = std::thread([this] { writeQueued(); });
    const char* fourcc = container_.yuv ? "I420" : "BGR\0";
    std::string header = rawMatroskaHeader(width_, height_, fourcc, soundInPictures_ ? rate_ : 0);
    if (!sendAll(header.data(), header.size())) {
      fail("capture: ffmpeg stopped taking pictures");
      return false;
    }
    if (soundInPictures_ && !heldSound_.empty()) {
      std::vector<int16_t> held;
      held.swap(heldSound_);
      if (!sendSound(held.data(), int(held.size() / 2), heldSoundAt_)) return false;
    } else if (!heldSound_.empty()) {
      // No rate when the pictures began: the sound goes its own way.
      std::vector<int16_t> held;
      held.swap(heldSound_);
      if (!startSoundEncoder() || !sendAll(soundInput_, held.data(), held.size() * 2)) return false;
    }
    size_t pixels = size_t(width_) * height_;
    if (container_.yuv) yuv_.resize(pixels * 3 / 2);
    return true;
  }

  // The last picture at the recording's size, in the encoder's format.
  const void* drawLast(size_t* bytes) {
    const uint16_t* source = last_.data();
    int sw = lastWidth_, sh = lastHeight_;
    size_t pixels = size_t(width_) * height_;
    if (sw > width_ || sh > height_) {
      // Larger than the recording (the text screen in a small one): the
      // mean of what each pixel covers, so the text stays legible.
      shrunk_.resize(pixels);
      scalePicture565(source, sw, sh, shrunk_.data(), width_, height_);
      source = shrunk_.data();
      sw = width_;
      sh = height_;
    }
    I420 planes{yuv_.data(), yuv_.data() + pixels, yuv_.data() + pixels * 5 / 4, width_, height_};
    Look look = effectiveLook(options_.look, sw, sh, width_, height_);
    bool whole = width_ % sw == 0 && height_ % sh == 0;
    if (container_.yuv && whole && look != Look::kCrt) {
      // Pixel and sharp are the same blocks at whole scales: converted at
      // the picture's own size.
      blocks565ToI420(source, sw, sh, sw, width_ / sw, height_ / sh, planes);
      *bytes = yuv_.size();
      return yuv_.data();
    }
    xrgb_.resize(pixels);
    renderer_.draw(source, sw, sh, sw, xrgb_.data(), width_, height_, width_);
    if (!container_.yuv) {
      *bytes = pixels * 4;
      return xrgb_.data();
    }
    xrgbToI420(xrgb_.data(), width_, planes);
    *bytes = yuv_.size();
    return yuv_.data();
  }

  bool sendPicture(uint64_t atMicros) {
    size_t bytes = 0;
    const void* data = drawLast(&bytes);
    std::string head = rawMatroskaBlock(atMicros, bytes);
    if (!sendAll(head.data(), head.size()) || !sendAll(data, bytes)) {
      fail("capture: ffmpeg stopped taking pictures");
      return false;
    }
    ++sent_;
    lastSentAt_ = atMicros;
    return true;
  }

  // Matroska recordings whose sound is not delayed at the end.
  bool soundWithPictures() const { return !container_.yuv && !options_.syncScreen; }

  uint64_t soundEndMicros() const { return rate_ > 0 ? audioFrames_ * 1000000 / uint64_t(rate_) : 0; }

  bool sendSound(const int16_t* stereoFrames, int frameCount, uint64_t atMicros) {
    std::string head = rawMatroskaBlock(atMicros, size_t(frameCount) * 4, 2);
    if (!sendAll(head.data(), head.size()) || !sendAll(stereoFrames, size_t(frameCount) * 4)) {
      fail("capture: ffmpeg stopped taking the sound");
      return false;
    }
    return true;
  }

  // The stream to the encoder goes through a thread of its own, so the show
  // runs on while ffmpeg encodes rather than waiting for it to read. The
  // two take turns with two buffers: the show fills one while the writer
  // sends the other whole, so they wake each other once a buffer, not once
  // a picture.
  bool sendAll(const void* data, size_t bytes) {
    std::unique_lock<std::mutex> lock(queueLock_);
    queueSpace_.wait(lock, [&] { return pending_.size() < kQueuedBytes || writeFailed_; });
    if (writeFailed_) return false;
    bool wasEmpty = pending_.empty();
    const char* p = static_cast<const char*>(data);
    pending_.insert(pending_.end(), p, p + bytes);
    if (wasEmpty) queueFilled_.notify_one();  // the writer waits only for an empty buffer
    return true;
  }

  void writeQueued() {
    std::vector<char> sending;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(queueLock_);
        queueFilled_.wait(lock, [&] { return !pending_.empty() || writerEnds_; });
        if (pending_.empty()) return;
        sending.swap(pending_);
      }
      queueSpace_.notify_all();
      bool ok = sendAll(input_, sending.data(), sending.size());
      sending.clear();
      if (!ok) {
        {
          std::lock_guard<std::mutex> guard(queueLock_);
          writeFailed_ = true;
          pending_.clear();
        }
        queueSpace_.notify_all();
        return;
      }
    }
  }

  // Sends what is queued (or, abandoning, drops it); false when a send failed.
  bool stopWriter(bool drain) {
    if (!writer_.joinable()) return !writeFailed_;
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      writerEnds_ = true;
      if (!drain) pending_.clear();
    }
    queueFilled_.notify_all();
    if (!drain && input_ >= 0) shutdown(input_, SHUT_RDWR);  // a send under way returns
    writer_.join();
    return !writeFailed_;
  }

  static bool sendAll(int socket, const void* data, size_t bytes) {
    auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
      // A socket, so a vanished ffmpeg is an error here, not a SIGPIPE.
      ssize_t sent = send(socket, p, bytes, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += sent;
      bytes -= size_t(sent);
    }
    return true;
  }

  // The pictures' encoder stopped, its stream dropped.
  void stopEncoder() {
    closeEncoderInput(false);
    if (encoder_ > 0) {
      kill(encoder_, SIGKILL);
      waitFor(encoder_);
      runningFfmpeg = -1;
      encoder_ = -1;
    }
  }

  bool closeEncoderInput(bool drain = true) {
    bool sent = stopWriter(drain);
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    return sent;
  }

  void closeSoundInput() {
    if (soundInput_ >= 0) ::close(soundInput_);
    soundInput_ = -1;
  }

  // The sound's encoder, into its hidden file in the recording's own
  // container; the two come together at the end by copying.
  bool startSoundEncoder() {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      fail("capture: " + std::string(std::strerror(errno)));
      return false;
    }
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostats", "-f", kSampleFormat, "-ar",
                                     std::to_string(rate_), "-ac", "2", "-i", "pipe:0"};
    args.insert(args.end(), container_.audioCodec.begin(), container_.audioCodec.end());
    args.insert(args.end(), {"-f", container_.format, "-y", asFile(audioTemp_)});
    soundEncoder_ = spawnFfmpeg(ffmpeg_, args, sockets[1]);
    runningSoundFfmpeg = soundEncoder_;
    ::close(sockets[1]);
    if (soundEncoder_ < 0) {
      ::close(sockets[0]);
      fail("capture: cannot start " + ffmpeg_);
      return false;
    }
    soundInput_ = sockets[0];
    return true;
  }

  bool finishVideo() {
    if (encoder_ < 0) {
      fail("capture: no frame was recorded");
      return false;
    }
    bool sent = closeEncoderInput();
    int status = waitFor(encoder_);
    runningFfmpeg = -1;
    encoder_ = -1;
    if (!sent && status == 0) status = -1;
    showProgress(true);
    endStatusLine();
    if (status != 0) {
      fail("capture: ffmpeg failed to encode the video (exit " + std::to_string(status) + ")");
      return false;
    }
    return true;
  }

  bool finishAudio() {
    FILE* file = audioFile_;
    audioFile_ = nullptr;
    if (file && std::fclose(file) != 0) {
      fail("capture: cannot write the sound: " + std::string(std::strerror(errno)));
      return false;
    }
    if (soundEncoder_ < 0) return true;
    closeSoundInput();
    int status = waitFor(soundEncoder_);
    runningSoundFfmpeg = -1;
    soundEncoder_ = -1;
    if (status != 0) {
      fail("capture: ffmpeg failed to encode the sound (exit " + std::to_string(status) + ")");
      return false;
    }
    return true;
  }

  // The stages as ffmpeg's metadata file; false when there are none.
  bool writeChapters() {
    if (chapters_.empty()) return false;
    uint64_t end = std::max(lastOffered_ + 1000000 / 60, soundEndMicros());
    std::string text = ";FFMETADATA1\n";
    for (size_t i = 0; i < chapters_.size(); ++i) {
      uint64_t start = chapters_[i].first, stop = i + 1 < chapters_.size() ? chapters_[i + 1].first : end;
      if (stop <= start) continue;
      std::string title;
      for (char c : chapters_[i].second) {
        if (c == '=' || c == ';' || c == '#' || c == '\\') title += '\\';
        if (c != '\n') title += c;
      }
      text += "[CHAPTER]\nTIMEBASE=1/1000000\nSTART=" + std::to_string(start) + "\nEND=" + std::to_string(stop) +
              "\ntitle=" + title + "\n";
    }
    FILE* file = std::fopen(chaptersTemp_.c_str(), "w");
    if (!file) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    return ok;
  }

  bool mux(bool chapters) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-nostats", "-i",
                                     asFile(videoTemp_)};
    if (soundInPictures_) {
      // Everything is in the pictures' file: copied with the chapters.
      args.insert(args.end(), {"-f", "ffmetadata", "-i", asFile(chaptersTemp_), "-map", "0", "-map_chapters", "1",
                               "-c", "copy", "-f", container_.format, "-y", asFile(muxTemp_)});
      return runMux(args);
    }
    bool sound = audioFrames_ > 0;
    bool encoded = !options_.syncScreen;  // the sound is encoded already
    if (sound && encoded) args.insert(args.end(), {"-f", container_.format, "-i", asFile(audioTemp_)});
    if (sound && !encoded)
      args.insert(args.end(), {"-f", kSampleFormat, "-ar", std::to_string(rate_), "-ac", "2", "-i", asFile(audioTemp_)});
    if (chapters) args.insert(args.end(), {"-f", "ffmetadata", "-i", asFile(chaptersTemp_)});
    args.insert(args.end(), {"-map", "0:v:0"});
    if (sound) args.insert(args.end(), {"-map", "1:a:0"});
    if (chapters) args.insert(args.end(), {"-map_chapters", sound ? "2" : "1"});
    args.insert(args.end(), {"-c:v", "copy"});
    if (sound && encoded) args.insert(args.end(), {"-c:a", "copy"});
    if (sound && !encoded && soundDelayMicros_ > 0) {
      // Silence in front, to the sample: the sound starts that much later.
      uint64_t frames = soundDelayMicros_ * uint64_t(rate_) / 1000000;
      args.insert(args.end(), {"-af", "adelay=delays=" + std::to_string(frames) + "S:all=1"});
    }
    if (sound && !encoded) args.insert(args.end(), container_.audioCodec.begin(), container_.audioCodec.end());
    if (std::strcmp(container_.format, "mp4") == 0) args.insert(args.end(), {"-movflags", "+faststart"});
    args.insert(args.end(), {"-f", container_.format, "-y", asFile(muxTemp_)});
    return runMux(args);
  }

  bool runMux(const std::vector<std::string>& args) {
    pid_t pid = spawnFfmpeg(ffmpeg_, args, -1);
    runningFfmpeg = pid;
    int status = pid > 0 ? waitFor(pid) : -1;
    runningFfmpeg = -1;
    if (status != 0) {
      fail("capture: ffmpeg failed to add the sound (exit " + std::to_string(status) + ")");
      return false;
    }
    return true;
  }

  void fail(const std::string& message) {
    if (!failed_) hostNotice(message);
    failed_ = true;
  }

  void removeTemporaries() {
    if (audioFile_) std::fclose(audioFile_);
    audioFile_ = nullptr;
    for (const std::string* temp : {&videoTemp_, &audioTemp_, &muxTemp_, &chaptersTemp_}) unlink(temp->c_str());
    for (int slot : scratchSlots_) files::forgetScratch(slot);
    scratchSlots_.clear();
  }

  std::string ffmpeg_, path_;
  Container container_;
  HostOptions options_;
  std::string videoTemp_, audioTemp_, muxTemp_, chaptersTemp_;
  std::vector<int> scratchSlots_;  // for removal by a terminating signal
  FILE* audioFile_;
  pid_t encoder_ = -1, soundEncoder_ = -1;
  static constexpr size_t kQueuedBytes = 8 << 20;  // a buffer's worth; two ahead of the encoder at most
  std::thread writer_;
  std::mutex queueLock_;
  std::condition_variable queueSpace_, queueFilled_;
  std::vector<char> pending_;  // for the writer; under queueLock_, as the next two
  bool writeFailed_ = false, writerEnds_ = false;
  bool soundInPictures_ = false;     // the sound goes in the pictures' stream
  std::vector<int16_t> heldSound_;   // sound before the pictures' stream began
  uint64_t heldSoundAt_ = 0;
  int input_ = -1, soundInput_ = -1;
  int width_ = 0, height_ = 0;  // the recording's
  int modeWidth_ = 1, modeHeight_ = 1;
  Look look_ = Look::kSharp;    // drawn for the mode
  LookRenderer renderer_;
  std::vector<uint16_t> last_, shrunk_;
  int lastWidth_ = 0, lastHeight_ = 0;
  std::vector<uint32_t> xrgb_;
  std::vector<uint8_t> yuv_;
  std::vector<std::pair<uint64_t, std::string>> chapters_;
  int rate_ = 0;
  bool rateWarned_ = false;
  bool failed_ = false, finished_ = false;
  uint64_t offered_ = 0, sent_ = 0, audioFrames_ = 0;
  uint64_t lastOffered_ = 0, lastSentAt_ = 0;
  double expectedBytes_ = 0, started_ = 0, lastProgress_ = 0;
  bool lengthLater_ = false;  // expectLength comes after the start
  bool sizeOwed_ = false;     // the size is said when the length is known
  double seconds_ = kShowSeconds;  // how long the recording will be
  uint64_t soundDelayMicros_ = 0;
};

void abandonOpenRecordings() {
  std::vector<Recording*> recordings;
  {
    std::lock_guard<std::mutex> guard(openRecordingsLock);
    recordings = openRecordings;
  }
  for (Recording* recording : recordings) recording->abandon();
}

}  // namespace

std::unique_ptr<CaptureSink> makeCapture(const HostOptions& options, std::string* message) {
  auto refuse = [&](const std::string& why) -> std::unique_ptr<CaptureSink> {
    if (message) *message = why;
    return nullptr;
  };
  const std::string& path = options.capture;
  if (path.empty()) return refuse("no file named");
  Container container;
  if (endsWith(path, ".mkv")) {
    // Lossless: FFV1 keeps the 0x00RRGGBB words as they are sent. Slices
    // let it encode one picture on several cores.
    container = {"matroska", {"-c:v", "ffv1", "-level", "3", "-slices", "12", "-pix_fmt", "bgr0"}, {"-c:a", "flac"},
                 false, 293900, 0.193, 293900, 0.193, 22.1, 1.0, 100000, {}};
  } else if (endsWith(path, ".mp4")) {
    // For video sites: H.264 in 4:2:0 at the full size, colours said
    // (BT.709, limited range), the index in front, AAC at a high rate.
    container = {"mp4",
                 {"-c:v", "libx264", "-preset", "fast", "-crf", "16", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                  "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"},
                 {"-c:a", "aac", "-b:a", "256k", "-aac_coder", "fast"},
                 true,
                 1199,
                 0.481,
                 840.5,
                 0.545,
                 840.5 * 1.2,
                 0.545,
                 32000,
                 // show: 4,423 distinct pictures, 154.5 s
                 {{3, 1, 201.1e6 / 154.5}, {4, 1, 204.4e6 / 154.5}, {6, 1, 514.1e6 / 154.5}, {5, 0, 405.3e6 / 154.5}}};
  } else {
    return refuse("the file name must end in .mkv or .mp4");
  }
  std::string ffmpeg = findOnPath("ffmpeg");
  if (ffmpeg.empty()) return refuse("ffmpeg is not installed (not found on PATH)");

  // The hidden files live beside the recording, so the finished one can be
  // renamed into place. All three are made here, fresh (O_EXCL), so ffmpeg
  // only ever writes into files of this run, never through a planted link.
  files::atFatalSignal(stopFfmpegOnSignal);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string extension = base.substr(base.size() - 4);
  std::string stem = dir + "." + base;
  std::string why;
  int fds[4] = {-1, -1, -1, -1};
  std::vector<std::string> temps(4);
  const char* suffixes[4] = {".sound", ".video", ".mux", ".chapters"};
  for (int i = 0; i < 4; ++i) {
    temps[size_t(i)] = makeTemporary(stem, suffixes[i] + (i == 1 || i == 2 ? extension : std::string()), &fds[i], &why);
    if (temps[size_t(i)].empty()) {
      for (int j = 0; j < i; ++j) {
        ::close(fds[j]);
        unlink(temps[size_t(j)].c_str());
      }
      return refuse("cannot write there: " + why);
    }
  }
  for (int i = 1; i < 4; ++i) ::close(fds[i]);
  FILE* audioFile = fdopen(fds[0], "wb");
  if (!audioFile) {
    ::close(fds[0]);
    for (const std::string& temp : temps) unlink(temp.c_str());
    return refuse("cannot write there");
  }
  return std::make_unique<Recording>(ffmpeg, path, container, options, temps, audioFile);
}

}  // namespace host
