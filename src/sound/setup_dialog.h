// The interactive sound setup (/S): an output device and a mixing rate,
// chosen in a box on the text page.
#pragma once

#include <cstdint>

#include "machine/platform.h"

// Device index meaning "play nothing": the clock-driven silent output.
constexpr int kNoSoundDevice = -2;
constexpr int kSetupRates[] = {22050, 32000, 44100, 48000};
constexpr int kSetupRateCount = sizeof kSetupRates / sizeof kSetupRates[0];

struct SetupChoice {
  int deviceIndex;  // -1 the default device, kNoSoundDevice, or a listed device
  int rate;
};

// The dialog without its keyboard loop, so keys can be fed to it directly.
struct SetupDialog {
  enum Outcome { kGoing, kAccepted, kCancelled };
  enum List { kDeviceList, kRateList };

  machine::AudioDeviceList devices;
  int deviceRow;  // 0 the default device, 1..count the listed ones, count + 1 no sound
  int rateRow;
  List active;

  void begin(const machine::AudioDeviceList& list, SetupChoice current);
  // key: scan code << 8 | ASCII, as the BIOS keyboard service gives it.
  Outcome handleKey(uint16_t key);
  SetupChoice choice() const;
  int deviceRows() const { return devices.count + 2; }
  // Draws the box into an 80 x 25 text page (char, attribute byte pairs).
  void draw(uint8_t* page) const;
};

// Runs the dialog on the machine's text page and keyboard. Enter takes the
// choice; Esc keeps the one passed in. An unattended run reads the keys
// already typed, then keeps what it has; so does a run with no keyboard at
// all (no window, no terminal), saying so on standard error. The page is left blank.
bool runSoundSetup(SetupChoice* choice);
