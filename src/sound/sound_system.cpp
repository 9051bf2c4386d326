// Stand-in until the sound system lands.
#include "sound/sound_system.h"

bool SoundSystem::start() { return true; }
bool SoundSystem::runSetupDialog() { return true; }
bool SoundSystem::initDevice() { return true; }
SoundDeviceInfo SoundSystem::deviceInfo() { return {"no sound", 0, 0, 0}; }
SongHandle SoundSystem::loadSong(const char*) { return nullptr; }
PlayHandle SoundSystem::playSong(SongHandle, bool) { return nullptr; }
void SoundSystem::queryStatus(PlayHandle, PlayStatus* status) { *status = {}; }
void SoundSystem::stopSong(PlayHandle) {}
void SoundSystem::freeSong(SongHandle) {}
bool SoundSystem::installTickCallback(uint32_t, bool, TimerCallback, TimerCallback, TimerCallback) { return true; }
void SoundSystem::removeTickCallbacks() {}
void SoundSystem::shutdown() {}
