// The sound kit over libxmp: one module plays at a time, rendered tick by
// tick into the machine's audio output. The render side leaves a mark at the
// first frame of every row it renders, so the status can answer for the
// frame the listener hears, not for what has been mixed ahead.
#include "sound/sound_system.h"

#include <xmp.h>

#include <strings.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/safe_file.h"
#include "machine/platform.h"
#include "sound/setup_dialog.h"
#include "sound/sound_render.h"
#include "sound/xm_check.h"

struct Song {
  xmp_context context;
  char name[80];
  int positions;
};

struct Playback {
  Song* song;
};

namespace {

constexpr int kDefaultRate = 44100;
constexpr int kMarkCount = 1024;  // row marks kept: seconds of music between mixing and hearing
constexpr long kMaxModuleBytes = 64L << 20;

struct StatusMark {
  uint64_t frame;  // first frame of the row, counted from the output's start
  PlayStatus status;
};

// What the setup dialog chose; initDevice opens it.
int chosenDevice = -1;
int chosenRate = kDefaultRate;

machine::AudioOutputInfo output = {"no sound", kDefaultRate, false};
bool outputOpen = false;
bool muted = false;  // "no sound" chosen but the host opened a device anyway
char cardName[96] = "no sound, 44100 Hz";

// Render side. Guarded by machine::lockAudio once the output is open.
Playback playback = {nullptr};
Song* playing = nullptr;
bool looping = false;
bool ended = false;
uint64_t endFrame = 0;
uint64_t renderedFrames = 0;
const int16_t* pendingSamples = nullptr;
int pendingFrames = 0;
StatusMark marks[kMarkCount];
uint64_t markTotal = 0;
PlayStatus lastStatus = {};  // what the last query answered; kept once the song stops
bool endReported = false;

// Timer service: the machine calls the trampoline once per millisecond.
std::atomic<TimerCallback> tickTarget{nullptr};
std::atomic<uint32_t> tickRateMilliHertz{1000000};
uint64_t tickAccumulator = 0;  // timer side only
bool timerRunning = false;

const ModuleNeed* moduleNeeds = nullptr;  // the sections' (kShowNeeds)
int moduleNeedCount = 0;

void tickTrampoline() {
  tickAccumulator += tickRateMilliHertz.load(std::memory_order_relaxed);
  while (tickAccumulator >= 1000000) {
    tickAccumulator -= 1000000;
    if (TimerCallback callback = tickTarget.load(std::memory_order_acquire)) callback();
  }
}

void pushMark(const PlayStatus& status) {
  if (markTotal > 0) {
    const PlayStatus& last = marks[(markTotal - 1) % kMarkCount].status;
    if (last.position == status.position && last.row == status.row && last.pattern == status.pattern &&
        last.loopCount == status.loopCount)
      return;  // same row: the earlier mark already says where it begins
  }
  marks[markTotal % kMarkCount] = {renderedFrames, status};
  ++markTotal;
}

// Mixes the next tick of the playing module into the pending buffer. At the
// natural end libxmp wraps to the restart position and counts a loop: that
// tick is not played, and the status stays where the music ended.
void renderTick() {
  pendingFrames = 0;
  if (!playing || ended) return;
  xmp_frame_info info;
  bool failed = xmp_play_frame(playing->context) != 0;
  if (!failed) xmp_get_frame_info(playing->context, &info);
  if (failed || (info.loop_count > 0 && !looping)) {
    ended = true;
    endFrame = renderedFrames;
    PlayStatus status = markTotal > 0 ? marks[(markTotal - 1) % kMarkCount].status : PlayStatus{};
    status.loopCount = 1;
    pushMark(status);
    return;
  }
  PlayStatus status = {uint32_t(info.pos), uint32_t(info.pattern), uint32_t(info.row), 0, uint32_t(info.loop_count)};
  pushMark(status);
  pendingSamples = static_cast<const int16_t*>(info.buffer);
  pendingFrames = info.buffer_size / 4;
}

}  // namespace

void renderSoundFrames(int16_t* stereoFrames, int frameCount, void*) {
  while (frameCount > 0) {
    if (pendingFrames == 0) renderTick();
    if (pendingFrames == 0) {
      std::memset(stereoFrames, 0, size_t(frameCount) * 4);
      renderedFrames += uint64_t(frameCount);
      return;
    }
    int n = frameCount < pendingFrames ? frameCount : pendingFrames;
    if (muted)
      std::memset(stereoFrames, 0, size_t(n) * 4);
    else
      std::memcpy(stereoFrames, pendingSamples, size_t(n) * 4);
    stereoFrames += 2 * n;
    pendingSamples += 2 * n;
    pendingFrames -= n;
    frameCount -= n;
    renderedFrames += uint64_t(n);
  }
  // Mix the next tick now, so its mark is there the moment its first frame
  // is due: a row change shows at its boundary, not a millisecond late.
  if (pendingFrames == 0) renderTick();
}

namespace {

// Latest mark at or before the frame the listener hears; the oldest one
// kept when everything kept is still ahead.
PlayStatus heardStatus(uint64_t heard) {
  uint64_t kept = markTotal < kMarkCount ? markTotal : kMarkCount;
  for (uint64_t i = 0; i < kept; ++i) {
    const StatusMark& mark = marks[(markTotal - 1 - i) % kMarkCount];
    if (mark.frame <= heard || i + 1 == kept) return mark.status;
  }
  return lastStatus;
}

void stopPlaying() {
  if (!playing) return;
  xmp_end_player(playing->context);
  playing = nullptr;
  pendingFrames = 0;
  pendingSamples = nullptr;
  ended = false;
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A show waiting at a threshold this module never reaches waits for Esc;
// say so now rather than leave the screen still.
void warnShortModule(const Song& song) {
  for (int i = 0; i < moduleNeedCount; ++i) {
    const ModuleNeed& need = moduleNeeds[i];
    if (strcasecmp(baseName(song.name), need.fileName) != 0 || song.positions >= need.positions) continue;
    std::fprintf(stderr,
                 "kavro: %s has %d order positions, the show needs %d (0 to %d); "
                 "it will wait at the end of the music until Esc ends the show%s\n",
                 song.name, song.positions, need.positions, need.positions - 1,
                 machine::unattended() ? " (unattended: it ends a second after the music)" : "");
  }
}

bool readWholeFile(const char* fileName, std::vector<uint8_t>* bytes) {
  std::string why;
  FILE* file = files::openRegularStream(fileName, "rb", &why);
  if (!file) {
    // A FIFO or a device in the module's place: say what it is.
    if (errno != ENOENT) std::fprintf(stderr, "kavro: %s: %s\n", fileName, why.c_str());
    return false;
  }
  // Room for the whole file at once: growing by blocks copies it over and over.
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0 && info.st_size <= kMaxModuleBytes)
    bytes->reserve(size_t(info.st_size));
  uint8_t block[65536];
  size_t got;
  bool ok = true;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    if (bytes->size() + got > size_t(kMaxModuleBytes)) {
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), block, block + got);
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok && !bytes->empty();
}

}  // namespace

bool SoundSystem::start() {
  chosenDevice = -1;
  chosenRate = kDefaultRate;
  return true;
}

bool SoundSystem::runSetupDialog() {
  SetupChoice choice = {chosenDevice, chosenRate};
  bool accepted = runSoundSetup(&choice);
  chosenDevice = choice.deviceIndex;
  chosenRate = choice.rate;
  return accepted;
}

bool SoundSystem::initDevice() {
  if (outputOpen) {
    SoundSystem::stopSong(&playback);
    machine::closeAudio();
    outputOpen = false;
  }
  renderedFrames = 0;
  markTotal = 0;
  muted = false;
  machine::openAudio(chosenDevice, chosenRate, renderSoundFrames, nullptr, &output);
  outputOpen = true;
  output.name[sizeof output.name - 1] = 0;
  // The music must still be mixed to keep time; the listener hears none.
  if (output.device && chosenDevice == kNoSoundDevice) muted = true;
  if (output.device && !muted)
    std::snprintf(cardName, sizeof cardName, "%s, %d Hz", output.name, output.rate);
  else if (!output.device && output.name[0])
    std::snprintf(cardName, sizeof cardName, "%s, %d Hz", output.name, output.rate);  // who takes the silent mix
  else
    std::snprintf(cardName, sizeof cardName, "no sound, %d Hz", output.rate);
  return output.device && !muted;
}

SoundDeviceInfo SoundSystem::deviceInfo() { return {cardName, 0, 0, 0}; }

void SoundSystem::expectPositions(const ModuleNeed* needs, int count) {
  moduleNeeds = needs;
  moduleNeedCount = count;
}

SongHandle SoundSystem::loadSong(const char* fileName) {
  if (!fileName) return nullptr;
  std::vector<uint8_t> bytes;
  if (!readWholeFile(fileName, &bytes)) return nullptr;
  // libxmp plays a module whose sample data was cut short; we do not.
  if (!xmCompleteOrForeign(bytes.data(), bytes.size())) return nullptr;
  xmp_context context = xmp_create_context();
  if (!context) return nullptr;
  if (xmp_load_module_from_memory(context, bytes.data(), long(bytes.size())) != 0) {
    xmp_free_context(context);
    return nullptr;
  }
  Song* song = new Song{context, {}, 0};
  std::snprintf(song->name, sizeof song->name, "%s", fileName);
  xmp_module_info info;
  xmp_get_module_info(context, &info);
  song->positions = info.mod ? info.mod->len : 0;
  warnShortModule(*song);
  return song;
}

PlayHandle SoundSystem::playSong(SongHandle song, bool loop) {
  if (!song) return nullptr;
  machine::lockAudio();
  stopPlaying();
  PlayHandle handle = nullptr;
  if (xmp_start_player(song->context, output.rate, 0) == 0) {
    // The card's mixer as it was set up; its own defaults otherwise.
    machine::MixSettings mix = machine::mixSettings();
    if (mix.stereoPercent >= 0) xmp_set_player(song->context, XMP_PLAYER_MIX, mix.stereoPercent);
    if (mix.interpolation >= 0) xmp_set_player(song->context, XMP_PLAYER_INTERP, mix.interpolation);
    playing = song;
    looping = loop;
    ended = false;
    endReported = false;
    lastStatus = {};
    playback.song = song;
    handle = &playback;
    // Marks of an earlier song must not answer while this one is still in
    // the device's buffer.
    markTotal = 0;
    // The first row's mark goes in at once: the song begins with the next
    // frame rendered.
    renderTick();
  }
  machine::unlockAudio();
  return handle;
}

void SoundSystem::queryStatus(PlayHandle play, PlayStatus* status) {
  if (!status) return;
  if (!play || play != &playback) {
    *status = {};  // no song plays under that handle
    return;
  }
  uint64_t heard = machine::audioFramesHeard();
  machine::lockAudio();
  bool current = playing && playing == play->song;
  if (current) lastStatus = heardStatus(heard);
  PlayStatus answer = lastStatus;
  machine::unlockAudio();
  *status = answer;
}

bool SoundSystem::watchForEnd() {
  if (!machine::unattended() || endReported) return endReported;
  uint64_t heard = machine::audioFramesHeard();
  machine::lockAudio();
  bool over = playing && ended && heard >= endFrame + uint64_t(output.rate);
  PlayStatus status = over ? heardStatus(heard) : PlayStatus{};
  char name[80] = {};
  if (over) std::snprintf(name, sizeof name, "%s", playing->name);
  machine::unlockAudio();
  if (!over) return false;
  endReported = true;
  std::fprintf(stderr,
               "kavro: the music of %s ended at position %u, row %u, before the show reached the "
               "position it waits for; no one can press Esc in this run, so the show ends here\n",
               name, status.position, status.row);
  return true;
}

void SoundSystem::stopSong(PlayHandle play) {
  if (!play || play != &playback) return;
  machine::lockAudio();
  if (playing == play->song) stopPlaying();
  machine::unlockAudio();
}

void SoundSystem::freeSong(SongHandle song) {
  if (!song) return;
  machine::lockAudio();
  if (playing == song) stopPlaying();
  if (playback.song == song) playback.song = nullptr;
  machine::unlockAudio();
  xmp_release_module(song->context);
  xmp_free_context(song->context);
  delete song;
}

bool SoundSystem::installTickCallback(uint32_t rateMilliHertz, bool, TimerCallback first, TimerCallback,
                                      TimerCallback) {
  if (rateMilliHertz == 0 || !first) return false;
  if (timerRunning) SoundSystem::removeTickCallbacks();
  tickAccumulator = 0;
  tickRateMilliHertz.store(rateMilliHertz, std::memory_order_relaxed);
  tickTarget.store(first, std::memory_order_release);
  machine::startTimer(tickTrampoline);
  timerRunning = true;
  return true;
}

void SoundSystem::removeTickCallbacks() {
  machine::stopTimer();
  tickTarget.store(nullptr, std::memory_order_release);
  timerRunning = false;
}

void SoundSystem::shutdown() {
  if (timerRunning) SoundSystem::removeTickCallbacks();
  if (!outputOpen) return;
  machine::lockAudio();
  stopPlaying();
  machine::unlockAudio();
  machine::closeAudio();
  outputOpen = false;
}
