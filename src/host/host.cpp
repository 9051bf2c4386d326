// The host: start-up (options, clock, card, data directory, back-ends),
// the housekeeping of every millisecond, and the one way out.
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "files/safe_file.h"
#include "host/host.h"
#include "host/player.h"
#include "host/player_host.h"
#include "host/text_screen.h"

namespace platform {

namespace {

const char* const kShowFiles[] = {"kavro.flb", "kvpart1.xm", "kvpart2.xm"};

struct Host {
  std::unique_ptr<DisplayBackend> display;
  bool displayIsTerminal = false;
  bool displayOpen = false;
  int displayWidth = 0, displayHeight = 0;
  std::unique_ptr<CaptureSink> capture;
  uint64_t captureFrames = 0;  // frames handed to the recording
  bool captureWaiting = false;      // a clip (--start): nothing is recorded before its start
  uint64_t captureSkipMicros = 0;   // sound before the clip's first picture, left out
  uint64_t captureSkipFrames = 0;   // ... in frames, once the sound's rate is known
  int captureRate = 0;              // of the sound recorded
  // Text-mode frames before the first mode gives the recording its size:
  // the page as it was, one entry for each run of frames that look alike.
  struct OwedText {
    std::vector<uint8_t> page;
    TextScreenState state;
    uint64_t frames;
  };
  std::vector<OwedText> captureTextOwed;
  int lastWidth = 0, lastHeight = 0;  // size of the last graphics mode
  std::vector<bool> snapshotsTaken;
  bool snapshotFailed = false;       // said when it happened; the exit status says it again
  std::vector<std::string> notices;  // said, or kept for the end
  std::vector<std::string> noticesLater;
  uint64_t lastPeriod = UINT64_MAX;
  std::vector<uint16_t> textScreen = std::vector<uint16_t>(size_t(kTextScreenWidth) * kTextScreenHeight);
  std::vector<uint16_t> scaled;  // the text screen at a recording's size
};

Host& host() {
  static Host state;
  return state;
}

bool isShowFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool holdsShowFile(const std::string& directory) {
  for (const char* name : kShowFiles) {
    if (isShowFile(directory + "/" + name)) return true;
  }
  return false;
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

std::string absolutePath(const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/') return path;
  return base + "/" + path;
}

// The text page as the monitor shows it now, 720 x 400.
const uint16_t* textScreenPicture(const TextScreenState& state) {
  Host& h = host();
  renderTextScreen(state, h.textScreen.data());
  return h.textScreen.data();
}

// The text screen filling a recording's frame, as a capture card would
// take the monitor's picture.
void captureTextFrames(const TextScreenState& state, uint64_t count, int width, int height) {
  Host& h = host();
  const uint16_t* screen = textScreenPicture(state);
  const uint16_t* frame = screen;
  if (width != kTextScreenWidth || height != kTextScreenHeight) {
    h.scaled.resize(size_t(width) * size_t(height));
    scalePicture565(screen, kTextScreenWidth, kTextScreenHeight, h.scaled.data(), width, height);
    frame = h.scaled.data();
  }
  for (uint64_t i = 0; i < count; ++i) h.capture->videoFrame(frame, width, height);
}

void payOwedTextFrames(int width, int height) {
  Host& h = host();
  for (const Host::OwedText& owed : h.captureTextOwed) {
    TextScreenState state = owed.state;
    state.page = owed.page.data();
    captureTextFrames(state, owed.frames, width, height);
  }
  h.captureTextOwed.clear();
}

void captureFrame(uint64_t nowMicros) {
  Host& h = host();
  int width = 0, height = 0;
  const uint16_t* frame = visibleFrame565(&width, &height);
  if (frame) {
    h.capture->videoFrame(frame, width, height);
    return;
  }
  TextScreenState state = machineTextScreen(nowMicros);
  if (h.lastWidth > 0) {
    captureTextFrames(state, 1, h.lastWidth, h.lastHeight);
    return;
  }
  // The size comes with the first graphics mode.
  size_t bytes = size_t(std::min(state.rows, kTextScreenRows)) * kTextScreenColumns * 2;
  if (!h.captureTextOwed.empty()) {
    Host::OwedText& last = h.captureTextOwed.back();
    if (last.page.size() == bytes && std::equal(last.page.begin(), last.page.end(), state.page) &&
        last.state.rows == state.rows && last.state.cursorColumn == state.cursorColumn &&
        last.state.cursorRow == state.cursorRow && last.state.cursorFirstLine == state.cursorFirstLine &&
        last.state.cursorLastLine == state.cursorLastLine && last.state.blinkFrame >> 3 == state.blinkFrame >> 3) {
      ++last.frames;
      return;
    }
  }
  h.captureTextOwed.push_back({std::vector<uint8_t>(state.page, state.page + bytes), state, 1});
}

void takeSnapshots(uint64_t nowMicros) {
  Host& h = host();
  const auto& wanted = hostOptions().snapshots;
  h.snapshotsTaken.resize(wanted.size(), false);
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (h.snapshotsTaken[i] || uint64_t(wanted[i].first) * 1000 > nowMicros) continue;
    h.snapshotsTaken[i] = true;
    int width = 0, height = 0;
    const uint16_t* frame = visibleFrame565(&width, &height);
    if (!frame) {  // text mode: the text screen
      width = kTextScreenWidth;
      height = kTextScreenHeight;
      frame = textScreenPicture(machineTextScreen(nowMicros));
    }
    std::string why;
    if (!writePng565(wanted[i].second, frame, width, height, width, &why)) {
      std::fprintf(stderr, "kavro: cannot write the snapshot '%s': %s\n", wanted[i].second.c_str(), why.c_str());
      h.snapshotFailed = true;
    }
  }
}

void closeDisplay() {
  Host& h = host();
  if (h.display && h.displayOpen) h.display->close();
  h.displayOpen = false;
}

void followDisplayRate() {
  Host& h = host();
  setRefreshRate(h.display ? h.display->refreshRate() : 60.0);
  // A new rate: the next hand-over is at the next blank of the new timing.
  h.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
}

// A display that shows the text page opens on it, and keeps its window
// from one mode to the next.
void openTextScreen() {
  Host& h = host();
  if (!h.display || !h.display->showsTextPage()) return;
  if (h.displayOpen && h.displayWidth == kTextScreenWidth && h.displayHeight == kTextScreenHeight) return;
  if (h.display->open(kTextScreenWidth, kTextScreenHeight)) {
    h.displayOpen = true;
    h.displayWidth = kTextScreenWidth;
    h.displayHeight = kTextScreenHeight;
  } else {
    std::fprintf(stderr, "kavro: the display did not open for the text screen; going on without it\n");
    closeDisplay();
    h.display.reset();
  }
  followDisplayRate();
}

}  // namespace

void hostNotice(const std::string& line) {
  static std::mutex lock;  // the sound libraries may speak from their own thread
  std::lock_guard<std::mutex> guard(lock);
  Host& h = host();
  for (const std::string& said : h.notices)
    if (said == line) return;
  h.notices.push_back(line);
  if (textMirrorActive() && isatty(STDERR_FILENO)) {
    h.noticesLater.push_back(line);
    return;
  }
  std::fprintf(stderr, "kavro: %s\n", line.c_str());
}

HostOptions& hostOptions() {
  static HostOptions options;
  return options;
}

DisplayBackend* activeDisplay() { return host().display.get(); }
CaptureSink* activeCapture() { return host().capture.get(); }

void useDisplay(std::unique_ptr<DisplayBackend> display, bool terminal) {
  Host& h = host();
  closeDisplay();
  h.display = std::move(display);
  h.displayIsTerminal = h.display && terminal;
  h.lastPeriod = UINT64_MAX;
}

void useCapture(std::unique_ptr<CaptureSink> capture) {
  Host& h = host();
  h.capture = std::move(capture);
  h.captureFrames = 0;
  h.captureTextOwed.clear();
  h.lastWidth = h.lastHeight = 0;
}

void displayModeChanged(bool graphics, int width, int height) {
  Host& h = host();
  if (!graphics) {
    if (h.display && h.display->showsTextPage())
      openTextScreen();
    else
      closeDisplay();
    if (h.displayIsTerminal) suspendTextMirror(false);
    refreshTextMirror(true);
    return;
  }
  h.lastWidth = width;
  h.lastHeight = height;
  if (h.capture && !h.captureWaiting) payOwedTextFrames(width, height);
  if (!h.display) {
    setRefreshRate(60.0);
    h.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
    return;
  }
  bool resize = h.displayOpen && (h.displayWidth != width || h.displayHeight != height);
  if (resize && !h.display->showsTextPage()) {
    closeDisplay();
    resize = false;
  }
  if (!h.displayOpen || resize) {
    if (h.displayIsTerminal) suspendTextMirror(true);
    if (h.display->open(width, height)) {
      h.displayOpen = true;
      h.displayWidth = width;
      h.displayHeight = height;
    } else {
      std::fprintf(stderr, "kavro: the display did not open at %dx%d; going on without it\n", width, height);
      if (h.displayIsTerminal) suspendTextMirror(false);
      h.display.reset();
    }
  }
  setRefreshRate(h.display ? h.display->refreshRate() : 60.0);
  // A new rate: the next hand-over is at the next blank of the new timing.
  h.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
}

void showPresentedFrame() {
  Host& h = host();
  noteFramePresented();
  // Shown at once, not at the next refresh boundary: a frame presented
  // just after the retrace would otherwise wait a whole refresh.
  if (h.display && h.displayOpen) {
    int width = 0, height = 0;
    if (const uint16_t* frame = visibleFrame565(&width, &height))
      h.display->refresh(playerOverlay(frame, width, height), width, height);
  }
  // A recording shows it at its next frame (hostHousekeeping); anything
  // else, now.
  if (!(h.capture && virtualClock())) noteFrameShown(hostMicroseconds());
}

void hostHousekeeping(uint64_t nowMicros) {
  Host& h = host();
  sampleRetrace(nowMicros);
  takePendingSignals();
  biosTickCount();
  // A show run quietly shows, records and takes nothing.
  if (player().quiet) {
    playerHousekeeping(nowMicros);
    return;
  }
  uint64_t period = nowMicros * 1000 / refreshPeriodNanoseconds();
  bool newPeriod = period != h.lastPeriod;
  if (newPeriod) {
    h.lastPeriod = period;
    if (h.display && h.displayOpen) {
      int width = 0, height = 0;
      if (const uint16_t* frame = visibleFrame565(&width, &height))
        h.display->refresh(playerOverlay(frame, width, height), width, height);
      else if (h.display->showsTextPage())
        h.display->refresh(textScreenPicture(machineTextScreen(nowMicros)), kTextScreenWidth, kTextScreenHeight);
      h.display->pumpEvents();
    }
  }
  if (h.capture && virtualClock() && !h.captureWaiting) {
    while (h.captureFrames * 1000000 / 60 <= nowMicros) {
      captureFrame(h.captureFrames * 1000000 / 60);
      // In the file a frame is seen at its own time, not at the present.
      if (frameShowPending()) noteFrameShown(h.captureFrames * 1000000 / 60);
      ++h.captureFrames;
    }
  }
  if (!hostOptions().snapshots.empty() && (virtualClock() || newPeriod)) takeSnapshots(nowMicros);
  refreshTextMirror(false);
  pollTerminalInput();
  playerHousekeeping(nowMicros);
}

void showFrameNow() {
  Host& h = host();
  h.lastPeriod = UINT64_MAX;
  if (!h.display || !h.displayOpen) return;
  int width = 0, height = 0;
  if (const uint16_t* frame = visibleFrame565(&width, &height))
    h.display->refresh(playerOverlay(frame, width, height), width, height);
  else if (h.display->showsTextPage())
    h.display->refresh(textScreenPicture(machineTextScreen(hostMicroseconds())), kTextScreenWidth, kTextScreenHeight);
}

void pumpDisplayEvents() {
  Host& h = host();
  if (h.display && h.displayOpen) h.display->pumpEvents();
}

void recordingStartsAt(uint64_t micros) {
  Host& h = host();
  if (!h.capture || !h.captureWaiting) return;
  h.captureWaiting = false;
  h.captureTextOwed.clear();
  h.captureFrames = (micros * 60 + 999999) / 1000000;
  // The sound from the first picture's own time, to the sample.
  uint64_t firstPicture = h.captureFrames * 1000000 / 60;
  h.captureSkipMicros = firstPicture - micros;
}

void recordSilence(uint64_t micros) {
  Host& h = host();
  if (!h.capture || h.captureWaiting || h.captureRate <= 0) return;
  std::vector<int16_t> zeros(size_t(h.captureRate / 100) * 2, 0);
  uint64_t frames = micros * uint64_t(h.captureRate) / 1000000;
  while (frames > 0) {
    int n = int(std::min<uint64_t>(frames, zeros.size() / 2));
    h.capture->audio(zeros.data(), n, h.captureRate);
    frames -= uint64_t(n);
  }
}

std::string chooseDataDirectory(const std::string& current, const std::vector<std::string>& candidates) {
  if (holdsShowFile(current)) return current;
  for (const std::string& candidate : candidates) {
    if (!candidate.empty() && holdsShowFile(candidate)) return candidate;
  }
  return current;
}

std::vector<std::pair<std::string, std::string>> findMissingShowFiles(const std::string& current,
                                                                      const std::vector<std::string>& candidates) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const char* name : kShowFiles) {
    // Anything of that name here is the user's (the demo says what is wrong with it).
    struct stat info;
    if (lstat((current + "/" + name).c_str(), &info) == 0) continue;
    for (const std::string& candidate : candidates) {
      if (candidate.empty() || !isShowFile(candidate + "/" + name)) continue;
      found.emplace_back(name, candidate + "/" + name);
      break;
    }
  }
  return found;
}

bool audioDevicesAllowed() {
  const HostOptions& options = hostOptions();
  // The virtual clock never plays through a device: its time is not the listener's.
  return !options.noAudio && !options.headless && options.capture.empty() && !virtualClock();
}

std::unique_ptr<AudioBackend> makeAudioBackend(std::string* message) { return soundBackend(message); }

void audioRendered(const int16_t* stereoFrames, int frameCount, int rate) {
  Host& h = host();
  if (!h.capture || h.captureWaiting || player().quiet) return;
  h.captureRate = rate;
  if (h.captureSkipMicros > 0) {
    h.captureSkipFrames = (h.captureSkipMicros * uint64_t(rate) + 500000) / 1000000;
    h.captureSkipMicros = 0;
  }
  if (h.captureSkipFrames > 0) {
    int skip = int(std::min<uint64_t>(h.captureSkipFrames, uint64_t(frameCount)));
    h.captureSkipFrames -= uint64_t(skip);
    stereoFrames += 2 * skip;
    frameCount -= skip;
  }
  if (frameCount > 0) h.capture->audio(stereoFrames, frameCount, rate);
}

bool unattended() {
  const HostOptions& options = hostOptions();
  return options.headless || !options.capture.empty();
}

bool keyCanCome() {
  Host& h = host();
  return terminalInputActive() || (h.display && h.displayOpen && h.display->takesKeys());
}

void writeStandardOutput(const char* text) {
  if (!text) return;
  if (textMirrorActive()) {
    // On a terminal the text page is the screen: DOS put stdout there too.
    teletypeText(text, 0x07);
    refreshTextMirror(false);
    return;
  }
  std::fputs(text, stdout);
}

// The display the options ask for, or the one that works here; an exit
// code when the choice cannot work (its one line already on stderr).
int chooseDisplay(HostOptions& options, Host& h) {
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "kavro: %s\n", why.c_str());
    return kExitRefused;
  };
  DisplayChoice asked = options.display;
  if (options.fullscreen && asked == DisplayChoice::kTerminal)
    return refuse("--fullscreen is for the window, not --terminal");
  if (options.fullscreen) asked = DisplayChoice::kWindow;
  if (options.headless && asked == DisplayChoice::kTerminal)
    return refuse("--headless shows nothing: it does not go with --terminal");
  if (options.headless && asked == DisplayChoice::kWindow)
    return refuse(std::string("--headless shows nothing: it does not go with ") +
                  (options.fullscreen ? "--fullscreen" : "--window"));
  std::string message;
  if (asked == DisplayChoice::kWindow) {
    h.display = windowBackend(options, &message);
    if (!h.display) return refuse((options.fullscreen ? "--fullscreen: " : "--window: ") + message);
    return -1;
  }
  if (asked == DisplayChoice::kTerminal) {
    h.display = terminalBackend(options, &message);
    if (!h.display) return refuse("--terminal: " + message);
    h.displayIsTerminal = true;
    return -1;
  }
  if (asked == DisplayChoice::kNone || unattended()) return -1;
  // Nothing asked for: the window where there is a display, the terminal
  // where standard output is one, a headless run otherwise.
  h.display = windowBackend(options, &message);
  if (h.display) return -1;
  if (terminalIsInteractive()) {
    h.display = terminalBackend(options, &message);
    h.displayIsTerminal = h.display != nullptr;
    return -1;
  }
  options.headless = true;
  std::fputs("kavro: no display server and no terminal: a headless run\n", stderr);
  return -1;
}

int startHost(int& argc, char** argv) {
  HostOptions& options = hostOptions();
  int code = parseHostOptions(argc, argv, &options);
  if (code >= 0) return code;
  Host& h = host();
  code = chooseDisplay(options, h);
  if (code >= 0) return code;
  bool virtualTime = options.headless || !options.capture.empty();
  useVirtualClock(virtualTime);
  conventionalMemory();
  if (options.vbeModesGiven || options.vbeVersion != 0x0200 || options.vbeMemoryUnits != 0) {
    AdapterConfig card = defaultAdapter();
    if (options.vbeModesGiven) card.modes = options.vbeModes;
    card.version = options.vbeVersion;
    if (options.vbeMemoryUnits != 0) card.memoryUnits = options.vbeMemoryUnits;
    configureAdapter(card);
  }

  // Paths the user gave mean the directory the program started in.
  std::string started = currentDirectory();
  options.frameLog = absolutePath(options.frameLog, started);
  options.capture = absolutePath(options.capture, started);
  for (auto& snapshot : options.snapshots) snapshot.second = absolutePath(snapshot.second, started);
  // Outputs are checked before the show, like the other options: a
  // folder that is missing or cannot be written, or a device in the
  // file's place, is refused now rather than after minutes of show.
  std::string message;
  for (const auto& snapshot : options.snapshots) {
    if (!files::checkOutputTarget(snapshot.second, false, &message)) {
      std::fprintf(stderr, "kavro: cannot write the snapshot '%s': %s\n", snapshot.second.c_str(), message.c_str());
      return kExitRefused;
    }
  }
  if (!options.capture.empty() && !files::checkOutputTarget(options.capture, false, &message)) {
    std::fprintf(stderr, "kavro: cannot record '%s': %s\n", options.capture.c_str(), message.c_str());
    return kExitRefused;
  }
  if (!options.frameLog.empty() && !openFrameLog(options.frameLog, &message)) {
    std::fprintf(stderr, "kavro: %s\n", message.c_str());
    return kExitRefused;
  }
  if (!options.capture.empty()) {
    h.capture = captureBackend(options, &message);
    if (!h.capture) {
      std::fprintf(stderr, "kavro: cannot record '%s': %s\n", options.capture.c_str(), message.c_str());
      closeFrameLog();
      return kExitRefused;
    }
    nameSilentOutput("capture: " + options.capture.substr(options.capture.rfind('/') + 1));
    h.captureWaiting = options.start.given;
  }

  // An installed program keeps its data at ../share/kavro beside bin/,
  // wherever the installation was put; the build tree has data/.
  std::string installedBeside;
  char exe[4096];
  ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (exeLength > 0) {
    std::string path(exe, size_t(exeLength));
    installedBeside = path.substr(0, path.find_last_of('/')) + "/../share/kavro";
  }
  std::vector<std::string> dataDirectories = {installedBeside, KAVRO_BUILD_DATA_DIR, KAVRO_INSTALL_DATA_DIR};
  if (!options.dataDirectory.empty()) dataDirectories = {absolutePath(options.dataDirectory, started)};
  std::string dataDirectory = chooseDataDirectory(started, dataDirectories);
  if (dataDirectory != started && chdir(dataDirectory.c_str()) != 0) {
    std::fprintf(stderr, "kavro: cannot change into %s: %s\n", dataDirectory.c_str(), std::strerror(errno));
  }
  // Some of the files here, others not (a remixed kavro.flb alone): each
  // missing one comes from the data directory.
  std::vector<std::pair<std::string, std::string>> elsewhere;
  if (dataDirectory == started) elsewhere = findMissingShowFiles(started, dataDirectories);
  for (const auto& [name, path] : elsewhere) placeFile(name, path);

  if (!h.display) h.display = headlessBackend();  // no one watches: the null display
  setRefreshRate(60.0);
  openTextScreen();
  startTerminal();
  for (const auto& [name, path] : elsewhere) hostNotice(name + " is not here: playing " + path);
  if (options.helpHint) hostNotice("'/?' is no switch of the show; kavro --help lists them");
  if (!virtualTime) startTimerThread();
  return -1;
}

void exitProgram(int code) {
  static bool exiting = false;
  if (exiting) _exit(code);
  exiting = true;
  Host& h = host();
  stopTimer();
  stopTimerThread();
  releaseAudioDevice();
  closeDisplay();
  h.display.reset();
  if (h.capture) {
    // No graphics mode came: the text screen at its own size.
    payOwedTextFrames(kTextScreenWidth, kTextScreenHeight);
    if (hostOptions().syncScreen) h.capture->delaySound(screenTimeOverallMicros());
    if (!h.capture->finish() && code == kExitShowEnded) code = kExitOutputFailed;
    h.capture.reset();
  }
  const auto& wanted = hostOptions().snapshots;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (i >= h.snapshotsTaken.size() || !h.snapshotsTaken[i]) {
      std::fprintf(stderr, "kavro: no snapshot '%s': the program ended at %llu ms, before %u ms\n",
                   wanted[i].second.c_str(), (unsigned long long)(hostMicroseconds() / 1000), wanted[i].first);
      h.snapshotFailed = true;
    }
  }
  if (h.snapshotFailed && code == kExitShowEnded) code = kExitOutputFailed;
  refreshTextMirror(false);
  finishTextPage();
  if (!finishFrameLog() && code == kExitShowEnded) code = kExitOutputFailed;
  restoreTerminal();
  std::fflush(stdout);
  for (const std::string& line : h.noticesLater) std::fprintf(stderr, "kavro: %s\n", line.c_str());
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace platform
