// The sound setup dialog: keys move through the two lists, Enter takes the
// choice, Esc keeps what was there; the box shows the host's devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sound/setup_dialog.h"

namespace {

constexpr uint16_t kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00;
constexpr uint16_t kTab = 0x0F09, kEnter = 0x1C0D, kEsc = 0x011B;

machine::AudioDeviceList twoDevices() {
  machine::AudioDeviceList list = {};
  list.count = 2;
  std::strcpy(list.names[0], "Built-in Audio");
  std::strcpy(list.names[1], "USB Headset");
  return list;
}

struct KeyCase {
  const char* what;
  std::vector<uint16_t> keys;
  SetupDialog::Outcome outcome;
  SetupChoice choice;
};

TEST(SoundSetup, KeysChooseDeviceAndRate) {
  const SetupChoice defaults = {-1, 44100};
  const KeyCase cases[] = {
      {"enter at once keeps the defaults", {kEnter}, SetupDialog::kAccepted, {-1, 44100}},
      {"down picks the first listed device", {kDown, kEnter}, SetupDialog::kAccepted, {0, 44100}},
      {"no sound is the last entry", {kDown, kDown, kDown, kEnter}, SetupDialog::kAccepted, {kNoSoundDevice, 44100}},
      {"down stops at the last entry",
       {kDown, kDown, kDown, kDown, kDown, kEnter},
       SetupDialog::kAccepted,
       {kNoSoundDevice, 44100}},
      {"up stops at the first entry", {kUp, kUp, kEnter}, SetupDialog::kAccepted, {-1, 44100}},
      {"tab moves to the rates", {kTab, kDown, kEnter}, SetupDialog::kAccepted, {-1, 48000}},
      {"right moves to the rates", {kRight, kUp, kUp, kEnter}, SetupDialog::kAccepted, {-1, 22050}},
      {"left comes back to the devices",
       {kRight, kUp, kLeft, kDown, kDown, kEnter},
       SetupDialog::kAccepted,
       {1, 32000}},
      {"tab twice comes back too", {kTab, kTab, kDown, kEnter}, SetupDialog::kAccepted, {0, 44100}},
      {"esc ends the dialog", {kDown, kTab, kDown, kEsc}, SetupDialog::kCancelled, {0, 48000}},
  };
  for (const KeyCase& c : cases) {
    SetupDialog dialog;
    dialog.begin(twoDevices(), defaults);
    SetupDialog::Outcome outcome = SetupDialog::kGoing;
    for (uint16_t key : c.keys) {
      ASSERT_EQ(outcome, SetupDialog::kGoing) << c.what << ": keys after the end";
      outcome = dialog.handleKey(key);
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(dialog.choice().deviceIndex, c.choice.deviceIndex) << c.what;
    EXPECT_EQ(dialog.choice().rate, c.choice.rate) << c.what;
  }
}

TEST(SoundSetup, StartsOnTheCurrentChoice) {
  SetupDialog dialog;
  dialog.begin(twoDevices(), {kNoSoundDevice, 22050});
  EXPECT_EQ(dialog.choice().deviceIndex, kNoSoundDevice);
  EXPECT_EQ(dialog.choice().rate, 22050);
  // A device index the host no longer lists, or an unknown rate: the defaults.
  dialog.begin(twoDevices(), {7, 11025});
  EXPECT_EQ(dialog.choice().deviceIndex, -1);
  EXPECT_EQ(dialog.choice().rate, 22050);
}

std::string pageText(const uint8_t* page) {
  std::string text;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) text += char(page[(row * 80 + column) * 2]);
    text += '\n';
  }
  return text;
}

// Attribute of the first cell of the first place the text appears.
uint8_t attributeAt(const uint8_t* page, const std::string& text, const char* what) {
  size_t at = pageText(page).find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at == std::string::npos) return 0;
  size_t row = at / 81, column = at % 81;
  return page[(row * 80 + column) * 2 + 1];
  (void)text;
}

TEST(SoundSetup, BoxShowsEveryDeviceAndMarksTheChoice) {
  std::vector<uint8_t> page(80 * 25 * 2, 0);
  SetupDialog dialog;
  dialog.begin(twoDevices(), {-1, 44100});
  dialog.handleKey(kDown);
  dialog.draw(page.data());
  std::string text = pageText(page.data());
  for (const char* entry : {"Sound setup", "default output", "Built-in Audio", "USB Headset", "no sound", "22050 Hz",
                            "32000 Hz", "44100 Hz", "48000 Hz"})
    EXPECT_NE(text.find(entry), std::string::npos) << entry;
  EXPECT_EQ(attributeAt(page.data(), text, "Built-in Audio"), 0x70);  // cursor of the active list
  EXPECT_EQ(attributeAt(page.data(), text, "44100 Hz"), 0x3F);        // choice in the other list
  EXPECT_EQ(attributeAt(page.data(), text, "USB Headset"), 0x17);
}

TEST(SoundSetup, FullDeviceListStillFitsThePage) {
  machine::AudioDeviceList list = {};
  list.count = machine::kMaxAudioDevices;
  for (int i = 0; i < list.count; ++i) std::snprintf(list.names[i], sizeof list.names[i], "Device %02d", i);
  // A name as long as the host allows, without its terminator: cut, not overrun.
  std::memset(list.names[3], 'x', sizeof list.names[3]);
  std::vector<uint8_t> page(80 * 25 * 2, 0);
  SetupDialog dialog;
  dialog.begin(list, {-1, 44100});
  dialog.draw(page.data());
  std::string text = pageText(page.data());
  EXPECT_NE(text.find("Device 15"), std::string::npos);
  EXPECT_NE(text.find("no sound"), std::string::npos);
  EXPECT_NE(text.find("Esc keep the defaults"), std::string::npos);
  // The frame closes on the last row at the latest.
  EXPECT_NE(text.find('\xC8'), std::string::npos);
}

}  // namespace

// Esc in the dialog keeps the defaults; its latched scan code must not then
// read as a request to end the show at the first frame.
TEST(SoundSetup, EscapeKeepsTheDefaultsAndIsForgotten) {
  machine::useVirtualClock(true);
  machine::resetMachine();
  machine::pressEscape();
  SetupChoice choice = {-1, 44100};
  EXPECT_FALSE(runSoundSetup(&choice));
  EXPECT_EQ(choice.deviceIndex, -1);
  EXPECT_EQ(choice.rate, 44100);
  EXPECT_NE(machine::inPort(0x60), 0x01);
  EXPECT_NE(machine::inPort(0x60), 0x81);

  // Any other key leaves the latch alone.
  machine::keyPressed(0x1C, 0x0D);
  machine::keyReleased(0x1C);
  EXPECT_TRUE(runSoundSetup(&choice));
  EXPECT_EQ(machine::inPort(0x60), 0x9C);
}

// No window and no terminal: no key can ever come, so the dialog keeps the
// defaults at once, with one line saying so, where it used to wait forever
// on the real clock. Keys already typed are still read first.
TEST(SoundSetup, WithoutAKeyboardTheDefaultsStand) {
  machine::useVirtualClock(false);
  machine::resetMachine();
  ASSERT_FALSE(machine::keyCanCome());
  SetupChoice choice = {-1, 44100};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runSoundSetup(&choice));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(choice.deviceIndex, -1);
  EXPECT_EQ(choice.rate, 44100);
  EXPECT_EQ(err, "kavro: no keyboard for the sound setup (no window, no terminal): keeping the defaults\n");

  machine::keyPressed(0x4D, 0);  // right: the rate list
  machine::keyPressed(0x50, 0);  // down: 48000 Hz
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runSoundSetup(&choice));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(choice.rate, 44100) << "keys without Enter choose nothing";
  machine::keyPressed(0x4D, 0);
  machine::keyPressed(0x50, 0);
  machine::keyPressed(0x1C, 0x0D);
  EXPECT_TRUE(runSoundSetup(&choice));
  EXPECT_EQ(choice.rate, 48000);
  machine::useVirtualClock(true);
}
