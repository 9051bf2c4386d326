// A small reader of SoundFont 2 files: enough to find the sample a preset
// plays for one key, with its loop and tuning, so the generator can take
// recorded instruments from a freely licensed sound font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace music {

struct SoundFontSample {
  std::string name;
  std::vector<int16_t> data;  // mono frames (the left one of a stereo pair)
  uint32_t rate = 0;          // frames per second as recorded
  bool looped = false;
  uint32_t loopStart = 0;     // frames into data
  uint32_t loopEnd = 0;       // one past the loop's last frame
  // What playing the key asks of the data: semitones above its recorded
  // pitch (root key, tuning and the zone's corrections folded in).
  double semitonesForKey = 0;
};

class SoundFont {
 public:
  // Reads the whole file; false with the reason in *why.
  bool load(const std::string& path, std::string* why);
  // The sample that `preset` of `bank` plays for `key` at velocity 100;
  // false with the reason when there is none.
  bool sampleFor(int bank, int preset, int key, SoundFontSample* out, std::string* why) const;

 private:
  struct Generator {
    uint16_t op;
    uint16_t amount;
  };
  struct Zone {
    std::vector<Generator> generators;
  };
  struct Header {
    std::string name;
    uint32_t start, end, loopStart, loopEnd, rate;
    uint8_t pitch;
    int8_t correction;
    uint16_t type;
  };
  std::vector<uint8_t> samples_;  // the smpl chunk, 16-bit little-endian
  struct PresetRecord {
    uint16_t preset, bank, bag;
  };
  std::vector<PresetRecord> presets_;
  std::vector<uint16_t> presetBags_, instrumentBags_;  // generator index per bag
  std::vector<Generator> presetGenerators_, instrumentGenerators_;
  std::vector<uint16_t> instrumentFirstBag_;
  std::vector<Header> headers_;

  std::vector<Zone> zones(const std::vector<uint16_t>& bags, const std::vector<Generator>& generators, size_t first,
                          size_t last) const;
};

// The Debian package fluid-soundfont-gm's General MIDI font.
constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

}  // namespace music
