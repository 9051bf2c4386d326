/*
 * Lets the user pick an output device and a mixing rate in a text-mode box. runSoundSetup lists
 * the devices, hands them to a SetupDialog with the current choice, and then feeds it one key at a
 * time, redrawing after each, until a key accepts or cancels or no key can be expected. The dialog
 * itself touches no hardware: its state is two row numbers and the active list, and draw writes
 * into whatever page it is given. The caller's choice changes only on accept.
 */
#include "sound/setup_dialog.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kBoxWidth = 64;
constexpr int kListWidth = 34;

constexpr uint8_t kFrameAttribute = 0x1F;    // white on blue
constexpr uint8_t kHeadingAttribute = 0x1E;  // yellow on blue
constexpr uint8_t kEntryAttribute = 0x17;
constexpr uint8_t kActiveMark = 0x70;    // the cursor in the list being chosen from
constexpr uint8_t kInactiveMark = 0x3F;  // the other list's choice

constexpr uint16_t kKeyUp = 0x48, kKeyDown = 0x50, kKeyLeft = 0x4B, kKeyRight = 0x4D;
constexpr uint16_t kKeyTab = 0x0F, kKeyEnter = 0x1C, kKeyEscape = 0x01;

void putCell(uint8_t* page, int column, int row, uint8_t character, uint8_t attribute) {
  // Cells off the page are dropped here, so callers may draw a box taller than the page without
  // writing past its 4000 bytes.
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return;
  page[(row * kColumns + column) * 2] = character;
  page[(row * kColumns + column) * 2 + 1] = attribute;
}

// Text padded or cut to width.
void putText(uint8_t* page, int column, int row, const char* text, int width, uint8_t attribute) {
  int length = int(std::strlen(text));
  for (int i = 0; i < width; ++i) putCell(page, column + i, row, i < length ? uint8_t(text[i]) : ' ', attribute);
}

void clearPage(uint8_t* page) {
  for (int i = 0; i < kColumns * kRows; ++i) {
    page[i * 2] = ' ';
    page[i * 2 + 1] = 0x07;
  }
}

}  // namespace

void SetupDialog::begin(const machine::AudioDeviceList& list, SetupChoice current) {
  devices = list;
  // The list is a copy, so it can be corrected in place: the count is held to 0..kMaxAudioDevices
  // because it bounds the indexing of names, and each name gets a final zero because putText runs
  // strlen on it.
  if (devices.count < 0) devices.count = 0;
  if (devices.count > machine::kMaxAudioDevices) devices.count = machine::kMaxAudioDevices;
  for (int i = 0; i < devices.count; ++i) devices.names[i][sizeof devices.names[i] - 1] = 0;
  // Row 0 is the default output, rows 1 to count are the devices, and row count + 1 is no sound.
  // With three devices, index 2 lands on row 3 and no sound on row 4. An index that no longer fits
  // the list falls back to row 0.
  if (current.deviceIndex == kNoSoundDevice)
    deviceRow = devices.count + 1;
  else if (current.deviceIndex >= 0 && current.deviceIndex < devices.count)
    deviceRow = current.deviceIndex + 1;
  else
    deviceRow = 0;
  // A rate that is not offered leaves the cursor on the first one.
  rateRow = 0;
  for (int i = 0; i < kSetupRateCount; ++i)
    if (kSetupRates[i] == current.rate) rateRow = i;
  active = kDeviceList;
}

SetupDialog::Outcome SetupDialog::handleKey(uint16_t key) {
  // The scan code is in the high byte and the character in the low. Esc, Enter and Tab are
  // accepted by either, the arrows by scan code only.
  uint16_t scan = key >> 8;
  uint8_t ascii = key & 0xFF;
  // A reference, so the up and down keys move the active list's own cursor; the other list keeps
  // its row. The cursor stops at both ends and does not wrap.
  int& row = active == kDeviceList ? deviceRow : rateRow;
  int rows = active == kDeviceList ? deviceRows() : kSetupRateCount;
  if (scan == kKeyEscape || ascii == 27) return kCancelled;
  if (scan == kKeyEnter || ascii == 13) return kAccepted;
  if (scan == kKeyUp && row > 0) --row;
  if (scan == kKeyDown && row + 1 < rows) ++row;
  if (scan == kKeyLeft) active = kDeviceList;
  if (scan == kKeyRight) active = kRateList;
  if (scan == kKeyTab || ascii == 9) active = active == kDeviceList ? kRateList : kDeviceList;
  return kGoing;
}

SetupChoice SetupDialog::choice() const {
  // The inverse of begin's mapping: row 0 gives -1, a device row its index, and the row after the
  // devices kNoSoundDevice.
  int device = deviceRow == 0 ? -1 : deviceRow <= devices.count ? deviceRow - 1 : kNoSoundDevice;
  return {device, kSetupRates[rateRow]};
}

void SetupDialog::draw(uint8_t* page) const {
  int listRows = deviceRows() > kSetupRateCount ? deviceRows() : kSetupRateCount;
  // Seven rows besides the lists: the two edges, the headings, two lines of key hints, and a blank
  // row above the headings and above the hints.
  int height = listRows + 7;
  int top = (kRows - height) / 2;
  // More than 18 list rows make the box taller than the page; its top then stays at row 0 and
  // putCell cuts the rest.
  if (top < 0) top = 0;
  int left = (kColumns - kBoxWidth) / 2;
  int right = left + kBoxWidth - 1;
  int bottom = top + height - 1;

  for (int i = 0; i < kColumns * kRows; ++i) {
    page[i * 2] = 0xB0;  // light shade behind the box
    page[i * 2 + 1] = 0x08;
  }
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) {
      uint8_t character = ' ';
      bool edgeRow = row == top || row == bottom;
      bool edgeColumn = column == left || column == right;
      if (edgeRow && edgeColumn)
        character = row == top ? (column == left ? 0xC9 : 0xBB) : (column == left ? 0xC8 : 0xBC);
      else if (edgeRow)
        character = 0xCD;
      else if (edgeColumn)
        character = 0xBA;
      putCell(page, column, row, character, kFrameAttribute);
    }
  const char kTitle[] = " Sound setup ";
  putText(page, left + (kBoxWidth - int(sizeof kTitle - 1)) / 2, top, kTitle, sizeof kTitle - 1, kHeadingAttribute);

  int deviceColumn = left + 3;
  int rateColumn = left + 3 + kListWidth + 4;
  putText(page, deviceColumn, top + 2, "Output device", kListWidth, kHeadingAttribute);
  putText(page, rateColumn, top + 2, "Mixing rate", 16, kHeadingAttribute);
  for (int i = 0; i < deviceRows(); ++i) {
    const char* name = i == 0 ? "default output" : i <= devices.count ? devices.names[i - 1] : "no sound";
    uint8_t attribute = i != deviceRow ? kEntryAttribute : active == kDeviceList ? kActiveMark : kInactiveMark;
    // One extra cell on the left, so the cursor bar starts a column before the text.
    putCell(page, deviceColumn - 1, top + 3 + i, ' ', attribute);
    putText(page, deviceColumn, top + 3 + i, name, kListWidth, attribute);
  }
  for (int i = 0; i < kSetupRateCount; ++i) {
    char text[16];
    int rate = kSetupRates[i];
    // "44100 Hz" without printf: five digits are enough for every rate offered.
    std::memset(text, 0, sizeof text);
    // Digits are filled from the right: 44100 puts 0 in text[4], then 0, 1, 4 and 4. The zeros
    // from memset end the string after the unit.
    for (int d = 4; d >= 0; --d, rate /= 10) text[d] = char('0' + rate % 10);
    std::memcpy(text + 5, " Hz", 3);
    uint8_t attribute = i != rateRow ? kEntryAttribute : active == kRateList ? kActiveMark : kInactiveMark;
    putCell(page, rateColumn - 1, top + 3 + i, ' ', attribute);
    putText(page, rateColumn, top + 3 + i, text, 16, attribute);
  }
  // The space after \x19 is needed: a hex escape takes in every hex digit that follows, and the c
  // of "choose" is one.
  putText(page, left + 3, bottom - 2, "\x18\x19 choose   Tab or \x1B\x1A other list", kBoxWidth - 6, kFrameAttribute);
  putText(page, left + 3, bottom - 1, "Enter accept   Esc keep the defaults", kBoxWidth - 6, kFrameAttribute);
}

// Esc here means "keep the defaults", not "end the show": once it is
// released, replace its latched scan code so the first frame's panic test
// does not take it for a request to quit.
static void forgetEscape() {
  // The turn limit keeps a key that is held down, or a port that never changes, from hanging the
  // program.
  for (int turn = 0; turn < 1000 && machine::inPort(0x60) == kKeyEscape; ++turn) machine::idle();
  // 0x81 is the release code of Esc. With anything else in the port there is no released Esc to
  // replace.
  if (machine::inPort(0x60) != (kKeyEscape | 0x80)) return;
  // Keyboard controller command 0xD2 makes the next byte written to port 0x60 appear there as if
  // the keyboard had sent it.
  machine::outPort(0x64, 0xD2);
  machine::outPort(0x60, 0x00);
}

bool runSoundSetup(SetupChoice* choice) {
  uint8_t* page = machine::flatPointer(machine::kTextPageAddress, kColumns * kRows * 2);
  if (!page || !choice) return false;
  machine::AudioDeviceList list = {};
  machine::listAudioDevices(&list);
  SetupDialog dialog;
  dialog.begin(list, *choice);
  dialog.draw(page);
  machine::setCursor(0, kRows);  // off the page: no cursor blinks over the box
  SetupDialog::Outcome outcome = SetupDialog::kGoing;
  while (outcome == SetupDialog::kGoing) {
    if (machine::keyWaiting()) {
      outcome = dialog.handleKey(machine::readKey());
      dialog.draw(page);
    } else if (!machine::keyCanCome()) {
      // Waiting would never end here. Leaving the loop with kGoing counts as neither accept nor
      // cancel, so the choice stays as it was and the result is false.
      std::fprintf(stderr, "kavro: no keyboard for the sound setup (no window, no terminal): keeping the defaults\n");
      break;
    } else if (machine::unattended()) {
      break;
    } else {
      machine::idle();
    }
  }
  if (outcome == SetupDialog::kAccepted) *choice = dialog.choice();
  if (outcome == SetupDialog::kCancelled) forgetEscape();
  clearPage(page);
  machine::setCursor(0, 0);
  return outcome == SetupDialog::kAccepted;
}
