// Modules in the FastTracker 2 XM 1.04 layout, built in memory and written
// out byte for byte the same on every run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace music {

// Notes: 1..96 are C-0..B-7, 97 releases the note.
constexpr uint8_t kNoteOff = 97;

// Effect numbers as FastTracker shows them (0..9, A=10 .. Z=35).
enum Effect : uint8_t {
  kFxArpeggio = 0x0,
  kFxPortaUp = 0x1,
  kFxPortaDown = 0x2,
  kFxTonePorta = 0x3,
  kFxVibrato = 0x4,
  kFxPortaVolumeSlide = 0x5,
  kFxVibratoVolumeSlide = 0x6,
  kFxSampleOffset = 0x9,  // xx x 256 frames into the sample
  kFxVolumeSlide = 0xA,
  kFxPositionJump = 0xB,
  kFxSetVolume = 0xC,
  kFxPatternBreak = 0xD,
  kFxExtended = 0xE,  // the parameter's high nibble names it: see below
  kFxSetPanning = 0x8,
  kFxSetSpeedTempo = 0xF,  // below 0x20: ticks per row; from 0x20: BPM
  kFxGlobalVolume = 0x10,  // G
};

// Exx parameters: high nibble the command, low nibble its value.
constexpr uint8_t kExRetrigger = 0x90, kExNoteCut = 0xC0, kExNoteDelay = 0xD0;

// Volume column: 0x10..0x50 set volume 0..64, 0xC0..0xCF set panning.
constexpr uint8_t volumeColumn(int volume) {
  return static_cast<uint8_t>(0x10 + (volume < 0 ? 0 : volume > 64 ? 64 : volume));
}
constexpr uint8_t volumeColumnPanning(int panning) {
  return static_cast<uint8_t>(0xC0 | ((panning < 0 ? 0 : panning > 255 ? 255 : panning) >> 4));
}
constexpr bool isVolumeColumnLevel(uint8_t volume) { return volume >= 0x10 && volume <= 0x50; }

struct XmCell {
  uint8_t note = 0;
  uint8_t instrument = 0;  // 1-based; 0 keeps the channel's instrument
  uint8_t volume = 0;      // volume column byte, 0 = empty
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct XmPattern {
  int rows = 64;
  int channels = 0;
  std::vector<XmCell> cells;  // row-major, rows x channels

  XmPattern() = default;
  XmPattern(int rowCount, int channelCount)
      : rows(rowCount),
        channels(channelCount),
        cells(static_cast<size_t>(rowCount) * static_cast<size_t>(channelCount)) {}
  XmCell& at(int row, int channel) { return cells.at(static_cast<size_t>(row * channels + channel)); }
  const XmCell& at(int row, int channel) const { return cells.at(static_cast<size_t>(row * channels + channel)); }
};

struct XmEnvelopePoint {
  uint16_t tick = 0;
  uint16_t value = 0;  // 0..64
};

struct XmEnvelope {
  std::vector<XmEnvelopePoint> points;  // at most 12, ticks rising
  bool sustain = false;
  uint8_t sustainPoint = 0;
  bool loop = false;
  uint8_t loopStart = 0;
  uint8_t loopEnd = 0;
  bool enabled() const { return !points.empty(); }
};

enum class LoopKind : uint8_t { kNone = 0, kForward = 1, kPingPong = 2 };

struct XmSample {
  std::string name;
  std::vector<int16_t> data;  // 16-bit frames
  uint32_t loopStart = 0;     // in frames
  uint32_t loopLength = 0;    // in frames; 0 with kNone
  LoopKind loop = LoopKind::kNone;
  uint8_t volume = 64;
  int8_t finetune = 0;  // 1/128 semitone
  uint8_t panning = 128;
  int8_t relativeNote = 0;
};

struct XmInstrument {
  std::string name;
  std::vector<XmSample> samples;
  std::array<uint8_t, 96> noteMap{};  // sample index per note
  XmEnvelope volumeEnvelope;
  XmEnvelope panningEnvelope;
  uint8_t vibratoType = 0;
  uint8_t vibratoSweep = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoRate = 0;
  uint16_t fadeout = 0;
};

struct XmModule {
  std::string name;
  std::string tracker = "kavro music tools";
  int channels = 8;  // even, 2..32
  int defaultSpeed = 6;
  int defaultBpm = 125;
  int restartPosition = 0;
  bool linearFrequencies = true;
  std::vector<uint8_t> orders;  // pattern per song position
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
};

// The whole file. Throws std::invalid_argument when the module cannot be
// expressed in the format (too many orders, oversize pattern, bad channel
// count, a cell naming an instrument that is not there, ...).
std::vector<uint8_t> writeXm(const XmModule& module);

// writeXm to a file; false when it cannot be written.
bool saveXm(const XmModule& module, const std::string& path);

}  // namespace music
