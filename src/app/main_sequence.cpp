#include "app/main_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/file_library.h"
#include "machine/platform.h"
#include "pixel/blits.h"
#include "pixel/fade_table.h"
#include "sections/sections.h"
#include "show/options.h"
#include "show/show.h"
#include "show/shutdown.h"
#include "sound/sound_system.h"
#include "timing/frame_pacer.h"
#include "video/presenter.h"
#include "video/text_console.h"
#include "video/vbe.h"

const char kBannerLine[] = "<30>Kavro demo framework 1.0 for Linux - (c) 2026 Brenn Vaskor\n";
const char kSoundCreditLine[] = "<08>              Kavro sound 1.1.2 on libxmp, 2025-2026 Brenn Vaskor\n";
const char kHostCreditLine[] = "<08>      Kavro virtual PC, DPMI host 1.33, (c) 2025-2026 Skarn and Velvetine.\n\n";
const char kTitleLine[] = "Kavro - a Brenn Vaskor production, 2026\r\n";
const char kGreetingsLine[] = "Greetings to all visitors of the party place - see you at the next demo party!\r\n";

namespace {

// Both files are looked up by plain name in the current directory.
char moduleName[80];
char libraryName[80];

constexpr uint8_t kBarAttribute = 0x30;
constexpr uint8_t kBannerColumn = 13;
constexpr int kFadePasses = 32;

// Every log line after the banner continues at the cursor.
void say(const char* text) {
  uint8_t column = 0, row = 0;
  machine::readCursor(&column, &row);
  TextConsole::write(column, row, text);
}

template <typename... Values>
void sayFormatted(const char* format, Values... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  say(line);
}

int fatal(const char* message) {
  say(message);
  SoundSystem::shutdown();
  return 1;
}

void printBanner() {
  for (uint32_t column = 0; column < kTextColumns; ++column) putTextCell(column, ' ', kBarAttribute);
  TextConsole::write(kBannerColumn, 0, kBannerLine);
  say(kSoundCreditLine);
  say(kHostCreditLine);
}

// Nothing plays after a failed second load. Someone at the keyboard ends
// the waiting sections with Esc; an unattended run would wait forever, so
// it ends here the way Esc would.
void secondModuleMissing() {
  std::fprintf(stderr, "kavro: %s did not load; the show waits for music that never plays%s\n", moduleName,
               machine::unattended() ? ", and no one can press Esc in this run, so it ends here" : " until Esc");
  if (machine::unattended()) panicShutdown();
}

void changeModule() {
  SoundSystem::stopSong(currentPlay);
  currentPlay = nullptr;
  if (currentSong != nullptr) SoundSystem::freeSong(currentSong);
  std::snprintf(moduleName, sizeof moduleName, "%s", "kvpart2.xm");
  currentSong = SoundSystem::loadSong(machine::filePath(moduleName));
  if (currentSong == nullptr) secondModuleMissing();
}

// The show's last wait and the fade; what follows is kavroClose.
void endSequence() {
  machine::biosWait(1000000);
  SoundSystem::stopSong(currentPlay);
  // The passes compound: each darkens what the one before left.
  for (int level = kFadePasses; level >= 1; --level) {
    fadeBuffer(BackBuffer, uint8_t(level));
    Presenter::waitForRetrace();
    Presenter::present(BackBuffer);
  }
}

}  // namespace

int kavroStartUp(int argc, char** argv) {
  options = Options{};
  buildFadeTable();
  std::snprintf(moduleName, sizeof moduleName, "%s", "kvpart1.xm");
  std::snprintf(libraryName, sizeof libraryName, "%s", "kavro.flb");
  parseOptions(argc, argv, &options);
  lookUpSizes(options, &displayConfig);

  setTextMode();
  queryControllerInfo();
  SoundSystem::start();
  SoundSystem::expectPositions(kShowNeeds, int(sizeof kShowNeeds / sizeof kShowNeeds[0]));
  if (options.soundSetup) SoundSystem::runSetupDialog();
  SoundSystem::initDevice();

  printBanner();
  printControllerReport();
  if (vbeVersion() < 0x0200) return fatal("<0C>error: vbe 2.0 required!!!\n");

  sayFormatted("<03>display: <0B>%dx%dx%dbpp ", displayConfig.displayWidth, displayConfig.displayHeight,
               displayConfig.bitsPerPixel);
  // A size the presenter cannot draw is no better than a mode the card lacks.
  if (!Presenter::canDraw(options, displayConfig) ||
      !findMode(displayConfig.displayWidth, displayConfig.displayHeight, displayConfig.bitsPerPixel))
    return fatal("<0C>error: mode not supported!!!\n");
  sayFormatted("(0x%04X)\n", chosenMode);

  SoundDeviceInfo device = SoundSystem::deviceInfo();
  sayFormatted("<03>audio..: <0B>'%s', port %X, irq %i, dma %i\n\n", device.cardName ? device.cardName : "",
               device.port, int(device.irq), int(device.dma));

  say("<03>loading music...\n");
  currentSong = SoundSystem::loadSong(machine::filePath(moduleName));
  if (currentSong == nullptr) {
    // The log's line says only that; the viewer is told which file it was.
    std::fprintf(stderr, "kavro: %s did not load; the show cannot start without its music\n", moduleName);
    return fatal("<0C>error: unable to load!!!\n");
  }

  say("<03>opening file library...\n");
  library = FileLibrary::open(machine::filePath(libraryName), 0);
  int openFailure = errno;
  if (library->file == nullptr && (openFailure == EACCES || openFailure == EROFS || openFailure == EPERM)) {
    // The show only reads: an installed, read-only library plays as well.
    delete library;
    library = FileLibrary::openReadOnly(machine::filePath(libraryName), 0);
    openFailure = errno;
  }
  if (library == nullptr || library->file == nullptr) {
    if (openFailure != ENOENT) std::fprintf(stderr, "kavro: %s: %s\n", libraryName, FileLibrary::openError());
    delete library;
    library = nullptr;
    return fatal("<0C>error: unable to open!!!\n");
  }

  completeDisplayConfig(options, &displayConfig);
  FrameArea = static_cast<uint16_t*>(std::calloc(2, displayConfig.pictureBytes));
  if (FrameArea == nullptr) {
    say("<0C>error: not enough memory!!!\n");
    releaseAll();
    return 1;
  }
  BackBuffer = FrameArea;
  SecondBuffer = FrameArea + kPicturePixels;

  runCountdown();
  setMode(chosenMode);
  return -1;
}

void kavroShow() {
  runSectionOne();
  changeModule();
  runSectionTwo();
  runSectionThree();
  endSequence();
}

void kavroRewindShow() {
  SoundSystem::stopSong(currentPlay);
  currentPlay = nullptr;
  // The second module gives way to the first again.
  if (std::strcmp(moduleName, "kvpart1.xm") != 0) {
    if (currentSong != nullptr) SoundSystem::freeSong(currentSong);
    std::snprintf(moduleName, sizeof moduleName, "%s", "kvpart1.xm");
    currentSong = SoundSystem::loadSong(machine::filePath(moduleName));
  }
  // As the start-up left them: zeroed pictures, nothing drawn yet.
  if (FrameArea != nullptr) std::memset(FrameArea, 0, 2 * size_t(displayConfig.pictureBytes));
  playStatus = {};
  rewindShowState();
}

int kavroClose() {
  releaseAll();
  setTextMode();
  machine::writeStandardOutput(kTitleLine);
  machine::writeStandardOutput(kGreetingsLine);
  return 0;
}

int kavroMain(int argc, char** argv) {
  int code = kavroStartUp(argc, argv);
  if (code >= 0) return code;
  kavroShow();
  return kavroClose();
}
