/*
 * Loads a SoundFont 2 file into flat tables and answers which sample a preset plays for one key.
 * load comes first: it checks the RIFF structure and copies the records and raw sample bytes into
 * the members. sampleFor then goes from the preset through its bags and generators to an
 * instrument, takes the same steps again to reach a sample header, and folds the offsets, loop and
 * tuning met on the way into its result. Indices stored in the file are checked during this
 * lookup, not while loading.
 */
#include "sf2_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace music {
namespace {

// Bytes are joined low byte first, so neither the host's byte order nor the alignment of p
// matters.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); }

// Generator numbers of the format that this reader acts on.
enum : uint16_t {
  kStartOffset = 0,
  kEndOffset = 1,
  kLoopStartOffset = 2,
  kLoopEndOffset = 3,
  kStartCoarse = 4,
  kEndCoarse = 12,
  kInstrument = 41,
  kKeyRange = 43,
  kVelocityRange = 44,
  kLoopStartCoarse = 45,
  kLoopEndCoarse = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleId = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kRootKey = 58,
};

struct Chunk {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The sub-chunks of a LIST body, by id; false when one runs past the end.
bool findChunk(const uint8_t* body, uint32_t size, const char* id, Chunk* out) {
  uint32_t at = 0;
  while (at + 8 <= size) {
    const uint32_t length = u32(body + at + 4);
    // The loop condition guarantees at + 8 <= size, so this subtraction cannot wrap; comparing at
    // + 8 + length with size could.
    if (length > size - at - 8) return false;
    if (std::memcmp(body + at, id, 4) == 0) {
      *out = {body + at + 8, length};
      return true;
    }
    // RIFF pads odd chunks to an even length without counting the pad byte: a length of 5 moves on
    // by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  return false;
}

// A LIST chunk of the given type at the top of the RIFF form.
bool findList(const std::vector<uint8_t>& file, const char* type, Chunk* out) {
  // The first 12 bytes are "RIFF", the form's size and "sfbk"; the top-level chunks follow them.
  uint32_t at = 12;
  while (at + 12 <= file.size()) {
    const uint32_t length = u32(&file[at + 4]);
    if (length > file.size() - at - 8) return false;
    // A LIST's length includes its four-byte type, so the body starts 12 bytes in and is 4 shorter
    // than the length says.
    if (std::memcmp(&file[at], "LIST", 4) == 0 && std::memcmp(&file[at + 8], type, 4) == 0) {
      *out = {&file[at + 12], length - 4};
      return true;
    }
    at += 8 + length + (length & 1);
  }
  return false;
}

// The low byte is the lowest value and the high byte the highest, both included: 0x7F00 accepts
// 0..127.
bool inRange(uint16_t range, int value) { return value >= (range & 0xFF) && value <= (range >> 8); }

}  // namespace

bool SoundFont::load(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = path + ": cannot be read (Debian's fluid-soundfont-gm installs it)";
    return false;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(&file[8], "sfbk", 4) != 0) {
    *why = path + ": not a SoundFont 2 file";
    return false;
  }
  // These chunks point into the local file buffer, so what is needed later has to be copied into
  // the members before load returns.
  Chunk sdta, pdta, smpl, phdr, pbag, pgen, inst, ibag, igen, shdr;
  if (!findList(file, "sdta", &sdta) || !findList(file, "pdta", &pdta) ||
      !findChunk(sdta.data, sdta.size, "smpl", &smpl) || !findChunk(pdta.data, pdta.size, "phdr", &phdr) ||
      !findChunk(pdta.data, pdta.size, "pbag", &pbag) || !findChunk(pdta.data, pdta.size, "pgen", &pgen) ||
      !findChunk(pdta.data, pdta.size, "inst", &inst) || !findChunk(pdta.data, pdta.size, "ibag", &ibag) ||
      !findChunk(pdta.data, pdta.size, "igen", &igen) || !findChunk(pdta.data, pdta.size, "shdr", &shdr)) {
    *why = path + ": a chunk of the sound font is missing or damaged";
    return false;
  }
  samples_.assign(smpl.data, smpl.data + smpl.size);
  // The closing record of the table is kept too: its bag index tells where the last real preset
  // ends.
  for (uint32_t at = 0; at + 38 <= phdr.size; at += 38)
    presets_.push_back({u16(phdr.data + at + 20), u16(phdr.data + at + 22), u16(phdr.data + at + 24)});
  // A bag record holds two 16-bit indices; the second one, for modulators, is skipped.
  for (uint32_t at = 0; at + 4 <= pbag.size; at += 4) presetBags_.push_back(u16(pbag.data + at));
  for (uint32_t at = 0; at + 4 <= pgen.size; at += 4)
    presetGenerators_.push_back({u16(pgen.data + at), u16(pgen.data + at + 2)});
  for (uint32_t at = 0; at + 22 <= inst.size; at += 22) instrumentFirstBag_.push_back(u16(inst.data + at + 20));
  for (uint32_t at = 0; at + 4 <= ibag.size; at += 4) instrumentBags_.push_back(u16(ibag.data + at));
  for (uint32_t at = 0; at + 4 <= igen.size; at += 4)
    instrumentGenerators_.push_back({u16(igen.data + at), u16(igen.data + at + 2)});
  for (uint32_t at = 0; at + 46 <= shdr.size; at += 46) {
    const uint8_t* p = shdr.data + at;
    Header h;
    // A name that fills its 20 bytes has no terminating zero, so the search for one is bounded.
    h.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 20));
    h.start = u32(p + 20), h.end = u32(p + 24), h.loopStart = u32(p + 28), h.loopEnd = u32(p + 32);
    h.rate = u32(p + 36), h.pitch = p[40], h.correction = static_cast<int8_t>(p[41]), h.type = u16(p + 44);
    headers_.push_back(h);
  }
  return true;
}

// Cuts the bags first..last-1 into zones, copying the generators that belong to each.
std::vector<SoundFont::Zone> SoundFont::zones(const std::vector<uint16_t>& bags,
                                              const std::vector<Generator>& generators, size_t first,
                                              size_t last) const {
  std::vector<Zone> out;
  // A zone ends where the next bag begins, so a bag with no successor cannot form one.
  for (size_t b = first; b < last && b + 1 < bags.size(); ++b) {
    Zone zone;
    // Bags holding 3 and 7 give generators 3..6. Equal or falling indices give an empty zone, and
    // indices past the table are cut off.
    for (size_t g = bags[b]; g < bags[b + 1] && g < generators.size(); ++g) zone.generators.push_back(generators[g]);
    out.push_back(zone);
  }
  return out;
}

bool SoundFont::sampleFor(int bank, int preset, int key, SoundFontSample* out, std::string* why) const {
  constexpr int kVelocity = 100;
  // The generators that apply: the global zone's, then the matching zone's.
  // The generators that apply: the global zone's, then those of the
  // `skip`-th zone that plays the key.
  auto pick = [&](const std::vector<Zone>& list, uint16_t terminal, int skip, int* target, int values[64],
                  bool set[64]) {
    const Zone* global = nullptr;
    // A first zone that does not end in the terminal generator (an instrument or a sample) is the
    // global one: it plays nothing itself but supplies defaults to the others.
    if (!list.empty() && (list[0].generators.empty() || list[0].generators.back().op != terminal)) global = &list[0];
    for (const Zone& zone : list) {
      if (zone.generators.empty() || zone.generators.back().op != terminal) continue;
      // Without a range generator a zone covers 0..127.
      uint16_t keys = 0x7F00, velocities = 0x7F00;
      if (global)
        for (const Generator& g : global->generators) {
          if (g.op == kKeyRange) keys = g.amount;
          if (g.op == kVelocityRange) velocities = g.amount;
        }
      // The zone's own ranges replace the global ones rather than narrowing them.
      for (const Generator& g : zone.generators) {
        if (g.op == kKeyRange) keys = g.amount;
        if (g.op == kVelocityRange) velocities = g.amount;
      }
      if (!inRange(keys, key) || !inRange(velocities, kVelocity)) continue;
      // Only zones that match key and velocity use up a skip, so skip 1 means the second match.
      if (skip-- > 0) continue;
      // The global values go in first so that the zone's own overwrite them. Amounts are read as
      // signed, and numbers from 64 up are dropped because the arrays end there.
      for (const Zone* z : {global, &zone}) {
        if (!z) continue;
        for (const Generator& g : z->generators)
          if (g.op < 64) values[g.op] = static_cast<int16_t>(g.amount), set[g.op] = true;
      }
      *target = zone.generators.back().amount;
      return true;
    }
    return false;
  };
  // The last record serves just as the end marker for the one before it, hence p + 1.
  for (size_t p = 0; p + 1 < presets_.size(); ++p) {
    if (presets_[p].bank != bank || presets_[p].preset != preset) continue;
    int presetValues[64] = {}, instrumentValues[64] = {};
    bool presetSet[64] = {}, instrumentSet[64] = {};
    int instrument = -1, sample = -1;
    // A kit's preset may hold several instruments: the first whose zones
    // play the key.
    const std::vector<Zone> presetZones = zones(presetBags_, presetGenerators_, presets_[p].bag, presets_[p + 1].bag);
    bool found = false;
    // Each round passes over one more matching preset zone. The search ends with a usable sample
    // or when pick runs out of matches.
    for (int skip = 0; !found; ++skip) {
      // A failed round leaves its generators behind, so both sets are cleared before they are
      // filled again.
      std::fill(std::begin(presetValues), std::end(presetValues), 0);
      std::fill(std::begin(presetSet), std::end(presetSet), false);
      if (!pick(presetZones, kInstrument, skip, &instrument, presetValues, presetSet)) break;
      // The instrument's last bag comes from the following record, so that record must exist as
      // well.
      if (instrument < 0 || static_cast<size_t>(instrument) + 1 >= instrumentFirstBag_.size()) continue;
      std::fill(std::begin(instrumentValues), std::end(instrumentValues), 0);
      std::fill(std::begin(instrumentSet), std::end(instrumentSet), false);
      found = pick(zones(instrumentBags_, instrumentGenerators_, instrumentFirstBag_[static_cast<size_t>(instrument)],
                         instrumentFirstBag_[static_cast<size_t>(instrument) + 1]),
                   kSampleId, 0, &sample, instrumentValues, instrumentSet) &&
              sample >= 0 && static_cast<size_t>(sample) < headers_.size();
    }
    if (!found) {
      *why = "no sample of the preset plays key " + std::to_string(key);
      return false;
    }
    const Header& h = headers_[static_cast<size_t>(sample)];
    // Instrument generators are absolute and replace the fallback, while preset generators are
    // added on top: a fine tune of 10 in the instrument and -5 in the preset gives 5.
    auto value = [&](uint16_t op, int fallback) {
      return (instrumentSet[op] ? instrumentValues[op] : fallback) + (presetSet[op] ? presetValues[op] : 0);
    };
    // Coarse offsets count 32768 frames each. The sums are made in 64 bits so that a negative or
    // oversized result reaches the check below unwrapped.
    const int64_t start = static_cast<int64_t>(h.start) + value(kStartOffset, 0) + 32768LL * value(kStartCoarse, 0);
    const int64_t end = static_cast<int64_t>(h.end) + value(kEndOffset, 0) + 32768LL * value(kEndCoarse, 0);
    const int64_t loopStart =
        static_cast<int64_t>(h.loopStart) + value(kLoopStartOffset, 0) + 32768LL * value(kLoopStartCoarse, 0);
    const int64_t loopEnd =
        static_cast<int64_t>(h.loopEnd) + value(kLoopEndOffset, 0) + 32768LL * value(kLoopEndCoarse, 0);
    // end counts frames, while samples_ holds two bytes per frame.
    if (start < 0 || end <= start || static_cast<uint64_t>(end) * 2 > samples_.size()) {
      *why = "sample " + h.name + " lies outside the sample data";
      return false;
    }
    out->name = h.name;
    out->rate = h.rate;
    out->data.resize(static_cast<size_t>(end - start));
    for (size_t i = 0; i < out->data.size(); ++i)
      out->data[i] = static_cast<int16_t>(u16(&samples_[(static_cast<size_t>(start) + i) * 2]));
    // Modes 1 and 3 loop. A loop that does not fit inside start..end is dropped and the sample is
    // returned unlooped, not refused.
    const int modes = instrumentSet[kSampleModes] ? instrumentValues[kSampleModes] & 3 : 0;
    out->looped = (modes == 1 || modes == 3) && loopStart >= start && loopEnd > loopStart && loopEnd <= end;
    out->loopStart = out->looped ? static_cast<uint32_t>(loopStart - start) : 0;
    out->loopEnd = out->looped ? static_cast<uint32_t>(loopEnd - start) : 0;
    // A negative root key counts as not set, and the sample header's pitch is used.
    const int root = instrumentSet[kRootKey] && instrumentValues[kRootKey] >= 0 ? instrumentValues[kRootKey] : h.pitch;
    // Scale tuning is in cents per key. With 100, key 60 on root 57 and a correction of -10 cents
    // gives 3 * 1.0 - 0.1 = 2.9 semitones.
    const double scale = value(kScaleTuning, 100) / 100.0;
    out->semitonesForKey =
        (key - root) * scale + value(kCoarseTune, 0) + (value(kFineTune, 0) + h.correction) / 100.0;
    return true;
  }
  *why = "no preset " + std::to_string(preset) + " in bank " + std::to_string(bank);
  return false;
}

}  // namespace music
