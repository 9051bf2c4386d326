// Start-up (options, clock, card, outputs, data directory, back-ends) and
// the one way out.
#include "host/start.h"

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/safe_file.h"
#include "host/backends.h"
#include "host/display.h"
#include "host/flash_report.h"
#include "host/frame_log.h"
#include "host/notice.h"
#include "host/options.h"
#include "host/player_host.h"
#include "host/recording.h"
#include "host/signals.h"
#include "host/terminal_caps.h"
#include "host/terminal_input.h"
#include "host/terminal_write.h"
#include "host/text_mirror.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

const char* const kShowFiles[] = {"kavro.flb", "kvpart1.xm", "kvpart2.xm"};

bool isShowFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Anything under a show file's name makes the folder the user's: a FIFO
// or a folder there is named and refused, never passed over for the
// installed data.
bool holdsShowFile(const std::string& directory) {
  for (const char* name : kShowFiles) {
    struct stat info;
    if (lstat((directory + "/" + name).c_str(), &info) == 0) return true;
  }
  return false;
}

// A show file here that is there but is no regular file (a link is
// followed): why, or empty.
std::string showFileProblem(const std::string& directory) {
  for (const char* name : kShowFiles) {
    std::string path = directory + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) continue;
    std::string why;
    int fd = files::openRegular(path.c_str(), O_RDONLY, &why);
    if (fd >= 0) close(fd);
    return std::string(name) + ": " + (why.empty() ? "is not a regular file" : why);
  }
  return "";
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

std::string absolutePath(const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/') return path;
  return base + "/" + path;
}

// The display the options ask for, or the one that works here; an exit
// code when the choice cannot work (its one line already on stderr).
int chooseDisplay(HostOptions& options) {
  auto refuse = [](const std::string& why) {
    hostNotice(why);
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
    auto window = windowBackend(options, &message);
    if (!window) return refuse((options.fullscreen ? "--fullscreen: " : "--window: ") + message);
    useDisplay(std::move(window), false);
    return -1;
  }
  if (asked == DisplayChoice::kTerminal) {
    auto terminal = terminalBackend(options, &message);
    if (!terminal) return refuse("--terminal: " + message);
    useDisplay(std::move(terminal), true);
    return -1;
  }
  if (asked == DisplayChoice::kNone || hostUnattended()) return -1;
  // Nothing asked for: the window where there is a display, the terminal
  // where standard output is one, a headless run otherwise.
  if (auto window = windowBackend(options, &message)) {
    useDisplay(std::move(window), false);
    return -1;
  }
  if (terminalIsInteractive()) {
    if (auto terminal = terminalBackend(options, &message)) {
      useDisplay(std::move(terminal), true);
      return -1;
    }
    // A terminal without pictures (TERM=dumb) would watch minutes of nothing.
    options.headless = true;
    hostNoticef("%s: a headless run", message.c_str());
    return -1;
  }
  options.headless = true;
  // A server may answer while the window's module is what is missing.
  if (message.empty() || message.rfind("no display server", 0) == 0)
    hostNotice("no display server and no terminal: a headless run");
  else
    hostNotice("no window (" + message + ") and no terminal: a headless run");
  return -1;
}

// The terminal while the program runs: raw input, the mirrored page, the
// handlers that put it back on every way out.
void startTerminal() {
  openTerminalWriters();
  sendNoticesTo([](const std::string& text) { writeTerminal(STDERR_FILENO, text); });
  termios saved{}, raw{};
  bool input = startTerminalInput(&saved, &raw);
  bool mirror = terminalIsInteractive() && terminalShowsColour();
  installSignalHandlers(input ? &saved : nullptr, input ? &raw : nullptr, mirror);
  if (mirror)
    startTextMirror();
  else
    followTextPage(true);
}

}  // namespace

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

int startHost(int& argc, char** argv) {
  HostOptions& options = hostOptions();
  int code = parseHostOptions(argc, argv, &options);
  if (code >= 0) return code;
  // A data folder that is not there is a mistyped name: say so now, not
  // with the demo's error after the start-up log. One that lacks a file
  // gets the demo's own error.
  if (!options.dataDirectory.empty()) {
    struct stat info;
    bool found = stat(options.dataDirectory.c_str(), &info) == 0;
    if (!found || !S_ISDIR(info.st_mode)) {
      hostNoticef("--data: '%s' is not a folder%s", options.dataDirectory.c_str(),
                   found ? "" : ": there is nothing of that name");
      return kExitRefused;
    }
  }
  code = chooseDisplay(options);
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

  std::string message;
  // Paths the user gave mean the directory the program started in.
  std::string started = currentDirectory();
  options.frameLog = absolutePath(options.frameLog, started);
  options.capture = absolutePath(options.capture, started);
  for (auto& snapshot : options.snapshots) snapshot.second = absolutePath(snapshot.second, started);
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
  if (std::string problem = showFileProblem(dataDirectory); !problem.empty()) {
    hostNotice(files::printable(problem));
    return kExitRefused;
  }
  if (dataDirectory != started && chdir(dataDirectory.c_str()) != 0) {
    hostNoticef("cannot change into %s: %s", dataDirectory.c_str(), std::strerror(errno));
  }
  // Some of the files here, others not (a remixed kavro.flb alone): each
  // missing one comes from the data directory.
  std::vector<std::pair<std::string, std::string>> elsewhere;
  if (dataDirectory == started) elsewhere = findMissingShowFiles(started, dataDirectories);
  for (const auto& [name, path] : elsewhere) placeFile(name, path);

  // Outputs are checked before the show, like the other options: a
  // folder that is missing or cannot be written, or a device in the
  // file's place, is refused now rather than after minutes of show.
  for (const auto& snapshot : options.snapshots) {
    if (!files::checkOutputTarget(snapshot.second, false, &message)) {
      hostNoticef("cannot write the snapshot '%s': %s", snapshot.second.c_str(), message.c_str());
      return kExitRefused;
    }
  }
  if (!options.capture.empty() && !files::checkOutputTarget(options.capture, false, &message)) {
    hostNoticef("cannot record '%s': %s", options.capture.c_str(), message.c_str());
    return kExitRefused;
  }
  // Two outputs on one file: the later would replace the earlier's work.
  std::vector<std::pair<std::string, std::string>> outputs;  // option, path
  if (!options.capture.empty()) outputs.emplace_back("--capture", options.capture);
  if (!options.frameLog.empty()) outputs.emplace_back("--frame-log", options.frameLog);
  for (const auto& snapshot : options.snapshots) outputs.emplace_back("--snapshot", snapshot.second);
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!files::sameOutputFile(outputs[i].second, outputs[j].second)) continue;
      hostNoticef("%s and %s name the same file '%s': one would lose the other",
                   outputs[i].first.c_str(), outputs[j].first.c_str(), files::printable(outputs[j].second).c_str());
      return kExitRefused;
    }
  }
  if (!options.frameLog.empty() && !openFrameLog(options.frameLog, &message)) {
    hostNotice(message);
    return kExitRefused;
  }
  if (!options.capture.empty()) {
    auto capture = captureBackend(options, &message);
    if (!capture) {
      hostNoticef("cannot record '%s': %s", options.capture.c_str(), message.c_str());
      closeFrameLog();
      return kExitRefused;
    }
    useCapture(std::move(capture), options.start.given);
    nameSilentOutput("capture: " + options.capture.substr(options.capture.rfind('/') + 1));
  }

  if (!activeDisplay()) useDisplay(headlessBackend(), false);  // no one watches: the null display
  setRefreshRate(60.0);
  openTextScreen();
  startTerminal();
  for (const auto& [name, path] : elsewhere) hostNotice(name + " is not here: playing " + path);
  if (options.helpHint) hostNotice("'/?' is no switch of the show; kavro --help lists them");
  if (!virtualTime) startTimerService();
  return -1;
}

}  // namespace host

namespace machine {

using namespace host;

bool hostUnattended() {
  const HostOptions& options = hostOptions();
  return options.headless || !options.capture.empty();
}

void hostExitProgram(int code) {
  static bool exiting = false;
  if (exiting) _exit(code);
  exiting = true;
  terminalEnding();
  stopTimer();
  stopTimerService();
  releaseAudioDevice();
  useDisplay(nullptr, false);
  code = finishRecording(code);
  refreshTextMirror(false);
  finishTextPage();
  if (!finishFrameLog() && code == kExitShowEnded) code = kExitOutputFailed;
  restoreTerminal();
  std::fflush(stdout);
  if (hostOptions().flashReport) finishFlashReport();
  sayHeldNotices();
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace machine
