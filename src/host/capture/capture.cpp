// Recording the show into a video file through the ffmpeg program.
//
// Frames go to ffmpeg as they come, over one socket, and it encodes them
// into a hidden file beside the recording; the sound goes to a second
// hidden file. finish() then has ffmpeg put the two together (the video is
// copied, the sound encoded) and renames the result into place. One stream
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
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "files/safe_file.h"
#include "host/backend.h"
#include "host/capture/capture.h"
#include "host/options.h"
#include "host/text_mirror.h"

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
  // What the encoding makes of the show, measured on whole recordings of
  // it at /240 and /400I: a frame takes videoBytes x pixels^pixelPower
  // (lossless grows with the pixels; H.264 with little more than the
  // picture's edges), the sound audioBytesPerSecond. The size said before
  // a recording comes from these; a change of encoding measures them again.
  double videoBytes;
  double pixelPower;
  double audioBytesPerSecond;
  bool dropRepeats;  // repeated pictures left out, times kept (variable frame timing)
};

// The whole show on the virtual clock: its last picture, at the end of the
// closing fade.
constexpr double kShowSeconds = 154.5;
constexpr double kFramesPerSecond = 60;
constexpr double kLargeRecording = 1e9;

std::string megabytes(double bytes) {
  char text[32];
  if (bytes >= 1e9)
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  else
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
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
std::atomic<pid_t> runningFfmpeg{-1};

void stopFfmpegOnSignal() {
  pid_t pid = runningFfmpeg.exchange(-1);
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
  Recording(std::string ffmpeg, std::string path, Container container, int scale, std::string videoTemp,
            std::string audioTemp, std::string muxTemp, FILE* audioFile)
      : ffmpeg_(std::move(ffmpeg)),
        path_(std::move(path)),
        container_(std::move(container)),
        scale_(scale),
        videoTemp_(std::move(videoTemp)),
        audioTemp_(std::move(audioTemp)),
        muxTemp_(std::move(muxTemp)),
        audioFile_(audioFile) {
    for (const std::string* temp : {&videoTemp_, &audioTemp_, &muxTemp_})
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

  void videoFrame(const uint16_t* frame, int width, int height) override {
    if (failed_ || finished_ || !frame || width <= 0 || height <= 0) return;
    if (encoder_ < 0 && !startEncoder(width, height)) return;
    const uint16_t* pixels = frame;
    if (width != width_ || height != height_) {
      // A mode of another size: fitted to the recording's, nearest pixel.
      resized_.resize(size_t(width_) * height_);
      for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
          resized_[size_t(y) * width_ + x] = frame[size_t(y * height / height_) * width + x * width / width_];
      pixels = resized_.data();
    }
    if (!sendAll(pixels, size_t(width_) * height_ * 2)) {
      fail("capture: ffmpeg stopped taking frames");
      return;
    }
    ++frames_;
    showProgress(false);
  }

  void audio(const int16_t* stereoFrames, int frameCount, int rate) override {
    if (failed_ || finished_ || !stereoFrames || frameCount <= 0) return;
    if (rate_ == 0) rate_ = rate;
    if (rate != rate_ && !rateWarned_) {
      std::fprintf(stderr, "kavro: capture: sound at %d Hz recorded as %d Hz\n", rate, rate_);
      rateWarned_ = true;
    }
    if (std::fwrite(stereoFrames, 4, size_t(frameCount), audioFile_) != size_t(frameCount)) {
      fail("capture: cannot write the sound: " + std::string(std::strerror(errno)));
      return;
    }
    audioFrames_ += uint64_t(frameCount);
  }

  void delaySound(uint64_t microseconds) override { soundDelayMicros_ = microseconds; }

  bool finish() override {
    if (finished_) return !failed_;
    bool ok = !failed_ && finishVideo();
    if (ok) ok = finishAudio();
    if (ok && audioFrames_ > 0) ok = mux();
    const std::string& result = audioFrames_ > 0 ? muxTemp_ : videoTemp_;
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
    closeEncoderInput();
    if (encoder_ > 0) {
      kill(encoder_, SIGKILL);
      waitFor(encoder_);
      runningFfmpeg = -1;
      encoder_ = -1;
    }
    removeTemporaries();
  }

 private:
  // Before the first frame: how large the file will roughly be.
  void sayExpectedSize() {
    int scale = std::max(scale_, 1);
    double pixels = double(width_) * scale * double(height_) * scale;
    expectedBytes_ =
        kShowSeconds * (kFramesPerSecond * container_.videoBytes * std::pow(pixels, container_.pixelPower) +
                        container_.audioBytesPerSecond);
    std::string base = path_.substr(path_.rfind('/') + 1);
    std::string line = "recording " + base + " at " + std::to_string(width_ * scale) + " x " +
                       std::to_string(height_ * scale) + ": about " + megabytes(expectedBytes_);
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
    started_ = wallSeconds();
    lastProgress_ = started_ + 2;
  }

  // The progress line: on a terminal's stderr only, a few times a second.
  static bool progressShown() { return isatty(STDERR_FILENO) == 1; }

  void showProgress(bool last) {
    if (!progressShown()) return;
    double now = wallSeconds();
    if (!last && now - lastProgress_ < 0.25) return;
    lastProgress_ = now;
    double shown = double(frames_) / kFramesPerSecond;
    double done = std::min(shown / kShowSeconds, last ? 1.0 : 0.99);
    double elapsed = now - started_;
    double left = done > 0.01 ? elapsed * (1 - done) / done : 0;
    uint64_t written = fileBytes(videoTemp_) + fileBytes(audioTemp_);
    char line[160];
    std::snprintf(line, sizeof line, "kavro: recording %3d%%  show %s  elapsed %s  left %s  %s of about %s",
                  int(done * 100), minutes(shown).c_str(), minutes(elapsed).c_str(),
                  done > 0.01 ? minutes(left).c_str() : "-:--", megabytes(double(written)).c_str(),
                  megabytes(expectedBytes_).c_str());
    showStatusLine(line);
  }

  bool startEncoder(int width, int height) {
    width_ = width;
    height_ = height;
    sayExpectedSize();
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      fail("capture: " + std::string(std::strerror(errno)));
      return false;
    }
    // 320 x 200 and 640 x 400 were seen at 4:3: the pixels are not square.
    std::string filters = "setsar=" + std::to_string(4 * height) + "/" + std::to_string(3 * width);
    if (scale_ > 1)
      // Widened to 8 bits a channel first: scaling straight from RGB565
      // drops the low bits that the plain conversion fills.
      filters = "format=bgr0,scale=iw*" + std::to_string(scale_) + ":ih*" + std::to_string(scale_) +
                ":flags=neighbor," + filters;
    // The show draws at most every other frame of the 60. FFV1 encodes
    // every picture on its own, so for it a picture equal to the one
    // before is dropped before the encoder, and the ones kept
    // keep their own times (variable frame timing, passed through). Equal
    // means every bit: no block may differ at all, compared on 8-bit
    // planes (widened as before, so the stored pixels stay the same), with
    // 8 columns of margin because the comparison leaves out the first 8 of
    // a picture. Repeats at the very end go too: the last picture then
    // lasts to the end of the sound. H.264 codes a repeat as a skipped
    // picture at little cost, less than the comparison's.
    if (container_.dropRepeats)
      filters =
          "format=bgr0,format=gbrp,pad=w=iw+16:h=ih:x=8:y=0,mpdecimate=hi=0:lo=0:frac=0:max=0,"
          "crop=w=iw-16:h=ih:x=8:y=0," +
          filters;
    // Our own progress line, not ffmpeg's: it knows the show's length.
    std::vector<std::string> args = {"-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostats",
                                     "-f",
                                     "rawvideo",
                                     "-pixel_format",
                                     kPixelFormat,
                                     "-video_size",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate",
                                     "60",
                                     "-i",
                                     "pipe:0",
                                     "-vf",
                                     filters};
    args.insert(args.end(), container_.videoCodec.begin(), container_.videoCodec.end());
    args.insert(args.end(), {"-fps_mode", "passthrough", "-f", container_.format, "-y", asFile(videoTemp_)});
    encoder_ = spawnFfmpeg(ffmpeg_, args, sockets[1]);
    runningFfmpeg = encoder_;
    ::close(sockets[1]);
    if (encoder_ < 0) {
      ::close(sockets[0]);
      fail("capture: cannot start " + ffmpeg_);
      return false;
    }
    input_ = sockets[0];
    return true;
  }

  bool sendAll(const void* data, size_t bytes) {
    auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
      // A socket, so a vanished ffmpeg is an error here, not a SIGPIPE.
      ssize_t sent = send(input_, p, bytes, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += sent;
      bytes -= size_t(sent);
    }
    return true;
  }

  void closeEncoderInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  bool finishVideo() {
    if (encoder_ < 0) {
      fail("capture: no frame was recorded");
      return false;
    }
    closeEncoderInput();
    int status = waitFor(encoder_);
    runningFfmpeg = -1;
    encoder_ = -1;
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
    return true;
  }

  bool mux() {
    std::vector<std::string> args = {"-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-nostats",
                                     "-i",
                                     asFile(videoTemp_),
                                     "-f",
                                     kSampleFormat,
                                     "-ar",
                                     std::to_string(rate_),
                                     "-ac",
                                     "2",
                                     "-i",
                                     asFile(audioTemp_),
                                     "-map",
                                     "0:v:0",
                                     "-map",
                                     "1:a:0",
                                     "-c:v",
                                     "copy"};
    if (soundDelayMicros_ > 0) {
      // Silence in front, to the sample: the sound starts that much later.
      uint64_t frames = soundDelayMicros_ * uint64_t(rate_) / 1000000;
      args.insert(args.end(), {"-af", "adelay=delays=" + std::to_string(frames) + "S:all=1"});
    }
    args.insert(args.end(), container_.audioCodec.begin(), container_.audioCodec.end());
    args.insert(args.end(), {"-f", container_.format, "-y", asFile(muxTemp_)});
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
    if (!failed_) std::fprintf(stderr, "kavro: %s\n", message.c_str());
    failed_ = true;
  }

  void removeTemporaries() {
    if (audioFile_) std::fclose(audioFile_);
    audioFile_ = nullptr;
    for (const std::string* temp : {&videoTemp_, &audioTemp_, &muxTemp_}) unlink(temp->c_str());
    for (int slot : scratchSlots_) files::forgetScratch(slot);
    scratchSlots_.clear();
  }

  std::string ffmpeg_, path_;
  Container container_;
  int scale_;
  std::string videoTemp_, audioTemp_, muxTemp_;
  std::vector<int> scratchSlots_;  // for removal by a terminating signal
  FILE* audioFile_;
  pid_t encoder_ = -1;
  int input_ = -1;
  int width_ = 0, height_ = 0;
  int rate_ = 0;
  bool rateWarned_ = false;
  bool failed_ = false, finished_ = false;
  uint64_t frames_ = 0, audioFrames_ = 0;
  double expectedBytes_ = 0, started_ = 0, lastProgress_ = 0;
  uint64_t soundDelayMicros_ = 0;
  std::vector<uint16_t> resized_;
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
    // Slices let FFV1 encode one picture on several cores.
    container = {"matroska",
                 {"-c:v", "ffv1", "-level", "3", "-slices", "12", "-pix_fmt", "bgr0"},
                 {"-c:a", "flac"},
                 0.53,
                 1.0,
                 100000,
                 true};
  } else if (endsWith(path, ".mp4")) {
    container = {"mp4",
                 {"-c:v", "libx264", "-preset", "fast", "-crf", "16", "-pix_fmt", "yuv420p"},
                 {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"},
                 13.4,
                 0.5,
                 24000,
                 false};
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
  int fds[3] = {-1, -1, -1};
  std::string temps[3];
  const char* suffixes[3] = {".sound", ".video", ".mux"};
  for (int i = 0; i < 3; ++i) {
    temps[i] = makeTemporary(stem, suffixes[i] + (i ? extension : std::string()), &fds[i], &why);
    if (temps[i].empty()) {
      for (int j = 0; j < i; ++j) {
        ::close(fds[j]);
        unlink(temps[j].c_str());
      }
      return refuse("cannot write there: " + why);
    }
  }
  ::close(fds[1]);
  ::close(fds[2]);
  FILE* audioFile = fdopen(fds[0], "wb");
  if (!audioFile) {
    ::close(fds[0]);
    for (const std::string& temp : temps) unlink(temp.c_str());
    return refuse("cannot write there");
  }
  return std::make_unique<Recording>(ffmpeg, path, container, options.scale, temps[1], temps[0], temps[2], audioFile);
}

}  // namespace host
