/*
 * Turns module bytes into figures by two separate routes. On the sound route a libxmp render
 * becomes interleaved samples plus a start frame per position, and the loudness, silence and
 * accent figures are computed from those. On the pattern route the XM bytes are parsed directly
 * through a bounds-checked reader, giving sorted note lists, effect counts and bar figures that
 * can be compared between positions or modules. A third piece decodes a stored instrument sample,
 * in a form that the harmonic analysis can take as its input wave.
 */
#include "music_measure.h"

#include <ebur128.h>
#include <xmp.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

namespace music {

// Compares all three fields, so two events tie only when they are equal; the sorting in
// scanPatterns and the matching in sharedShare both depend on this one order.
bool NoteEvent::operator<(const NoteEvent& other) const {
  return std::tie(row, instrument, note) < std::tie(other.row, other.instrument, other.note);
}

std::string dbText(double db) {
  if (!std::isfinite(db)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", db);
  return text;
}

Rendering renderWithXmp(const std::vector<uint8_t>& module, const RenderPlan& plan) {
  Rendering result;
  xmp_context context = xmp_create_context();
  if (xmp_load_module_from_memory(context, module.data(), static_cast<long>(module.size())) != 0) {
    xmp_free_context(context);
    return result;
  }
  // Format 0 is libxmp's default of signed 16-bit interleaved stereo, which the int16_t cast below
  // and Rendering::frames() rely on.
  xmp_start_player(context, kMeasureRate, 0);
  // The mask has 32 bits, so channels from 32 up are muted whenever a solo is asked for; testing c
  // < 32 first also keeps the shift within the width of the type. A mask of 5 leaves channels 0
  // and 2 sounding.
  if (plan.soloChannels)
    for (int c = 0; c < XMP_MAX_CHANNELS; ++c)
      xmp_channel_mute(context, c, c < 32 && (plan.soloChannels >> c & 1) ? 0 : 1);
  xmp_frame_info info;
  // SIZE_MAX means no stop has been set yet. It turns into a real frame number once the stop
  // position is first reached.
  size_t stopFrame = SIZE_MAX;
  while (xmp_play_frame(context) == 0) {
    xmp_get_frame_info(context, &info);
    // Checked before the buffer is copied, so the first frame of a repeat never gets into the
    // render.
    if (info.loop_count > 0) break;
    // Only a position beyond those seen so far adds entries. If the song jumps from 2 to 5, then
    // 3, 4 and 5 all get the current frame as their start, which leaves 3 and 4 with no length.
    if (static_cast<size_t>(info.pos) >= result.positionStart.size()) {
      result.positionStart.resize(static_cast<size_t>(info.pos) + 1, result.frames());
      if (info.pos == plan.stopPosition)
        stopFrame = result.frames() + static_cast<size_t>(plan.secondsAfterStop * kMeasureRate);
    }
    const auto* samples = static_cast<const int16_t*>(info.buffer);
    const size_t count = static_cast<size_t>(info.buffer_size) / 2;
    // Both counts are in single samples, two per frame. The last buffer is cut so that the render
    // ends exactly on stopFrame; with secondsAfterStop at 0 nothing of the stop position is kept.
    const size_t room = stopFrame == SIZE_MAX ? count : std::min(count, 2 * (stopFrame - result.frames()));
    result.samples.insert(result.samples.end(), samples, samples + room);
    if (result.frames() >= stopFrame) break;
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return result;
}

// An empty or out-of-range stretch gives minus infinity. So does one shorter than 400 ms, because
// R128 integrates over gating blocks of that length.
double loudnessOf(const Rendering& rendering, size_t first, size_t end) {
  end = std::min(end, rendering.frames());
  if (first >= end) return -HUGE_VAL;
  ebur128_state* state = ebur128_init(2, kMeasureRate, EBUR128_MODE_I);
  ebur128_add_frames_short(state, rendering.samples.data() + 2 * first, end - first);
  double lufs = -HUGE_VAL;
  ebur128_loudness_global(state, &lufs);
  ebur128_destroy(&state);
  return lufs;
}

namespace {
// Full scale is 1.0, so 0.5 gives about -6.0 dB.
double toDb(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : -HUGE_VAL; }
}  // namespace

SoundFigures measureSound(const Rendering& rendering) {
  SoundFigures figures;
  const size_t frames = rendering.frames();
  figures.seconds = static_cast<double>(frames) / kMeasureRate;
  if (frames == 0) return figures;
  ebur128_state* state = ebur128_init(2, kMeasureRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_short(state, rendering.samples.data(), frames);
  ebur128_loudness_global(state, &figures.integratedLufs);
  double peak = 0, samplePeak = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double p = 0;
    ebur128_true_peak(state, c, &p);
    peak = std::max(peak, p);
    ebur128_sample_peak(state, c, &p);
    samplePeak = std::max(samplePeak, p);
  }
  ebur128_destroy(&state);
  figures.truePeakDb = toDb(peak);
  figures.samplePeakDb = toDb(samplePeak);

  double lr = 0, ll = 0, rr = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double l = rendering.samples[2 * i], r = rendering.samples[2 * i + 1];
    lr += l * r;
    ll += l * l;
    rr += r * r;
  }
  // With one side silent the quotient would be 0/0, so 1.0 is reported, the same as for mono.
  figures.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 1.0;

  // A position runs to the start of the next, the last one to the end of the render. Positions
  // that were jumped over have equal start and end and come out as minus infinity.
  for (size_t p = 0; p < rendering.positionStart.size(); ++p) {
    const size_t end = p + 1 < rendering.positionStart.size() ? rendering.positionStart[p + 1] : frames;
    figures.positionLufs.push_back(loudnessOf(rendering, rendering.positionStart[p], end));
  }

  // The music's last sound: the end of the last 10 ms window above -60 dBFS.
  const size_t window = kMeasureRate / 100;
  // This is 32.768 in raw sample units, compared with an RMS taken over both channels together.
  const double threshold = std::pow(10.0, -60.0 / 20) * 32768.0;
  for (size_t start = 0; start + window <= frames; start += window) {
    double sum = 0;
    for (size_t i = 2 * start; i < 2 * (start + window); ++i)
      sum += double(rendering.samples[i]) * rendering.samples[i];
    if (std::sqrt(sum / (2.0 * window)) > threshold) {
      const double at = static_cast<double>(start) / kMeasureRate;
      // A lastAudibleSeconds of 0 means nothing has sounded yet, so silence before the first sound
      // is not counted; silence after the last one never gets here. Sound ending at 1.00 s and
      // resuming at 1.25 s records 0.25 s at 1.00.
      if (figures.lastAudibleSeconds > 0 && at - figures.lastAudibleSeconds > figures.longestSilenceSeconds) {
        figures.longestSilenceSeconds = at - figures.lastAudibleSeconds;
        figures.longestSilenceAt = figures.lastAudibleSeconds;
      }
      figures.lastAudibleSeconds = static_cast<double>(start + window) / kMeasureRate;
    }
  }
  // A render shorter than 50 ms is measured whole, and the early return for zero frames keeps the
  // divisor above zero.
  const size_t tail = std::min(frames, static_cast<size_t>(kMeasureRate / 20));
  double sum = 0;
  for (size_t i = 2 * (frames - tail); i < 2 * frames; ++i) sum += double(rendering.samples[i]) * rendering.samples[i];
  figures.finalWindowDb = toDb(std::sqrt(sum / (2.0 * tail)) / 32768.0);
  figures.finalStep =
      std::max(std::abs(rendering.samples[2 * frames - 2]), std::abs(rendering.samples[2 * frames - 1])) / 32768.0;
  return figures;
}

namespace {

// Little-endian reads that cannot leave the buffer: past the end they give 0 and clear ok, which
// stays cleared. Callers may therefore read several fields and test ok once afterwards. It holds a
// reference, so the bytes must outlive it.
struct Reader {
  const std::vector<uint8_t>& bytes;
  bool ok = true;
  unsigned u8(size_t at) {
    if (at >= bytes.size()) return ok = false, 0;
    return bytes[at];
  }
  unsigned u16(size_t at) { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(size_t at) { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
};

// The param matters only for effects 14 and 15: the high nibble picks the E subcommand, and F
// splits at 0x20 into speed and tempo. It must fit in a byte, or the E table would be overrun.
const char* effectName(unsigned effect, unsigned param) {
  static const char* kPlain[] = {"0 arpeggio",   "1 slide up",           "2 slide down",           "3 tone portamento",
                                 "4 vibrato",    "5 porta+volume slide", "6 vibrato+volume slide", "7 tremolo",
                                 "8 panning",    "9 sample offset",      "A volume slide",         "B position jump",
                                 "C set volume", "D pattern break"};
  if (effect < 14) return kPlain[effect];
  if (effect == 14) {
    static const char* kExtended[] = {
        "E0 filter",       "E1 fine slide up", "E2 fine slide down", "E3 glissando",
        "E4 vibrato form", "E5 finetune",      "E6 pattern loop",    "E7 tremolo form",
        "E8 panning",      "E9 retrigger",     "EA fine volume up",  "EB fine volume down",
        "EC note cut",     "ED note delay",    "EE pattern delay",   "EF"};
    return kExtended[param >> 4];
  }
  switch (effect) {
    case 15:
      return param < 0x20 ? "F speed" : "F tempo";
    case 16:
      return "G global volume";
    case 17:
      return "H global volume slide";
    case 20:
      return "K key off";
    case 21:
      return "L envelope position";
    case 25:
      return "P panning slide";
    case 27:
      return "R multi retrigger";
    case 29:
      return "T tremor";
    case 33:
      return "X extra fine slide";
    default:
      return "other";
  }
}

// The high nibble selects the command. A null result tells scanPatterns that the value is a plain
// volume and not to be counted as an effect.
const char* volumeColumnName(unsigned volume) {
  switch (volume >> 4) {
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
      return nullptr;  // plain volume
    case 0x6:
      return "v volume slide down";
    case 0x7:
      return "v volume slide up";
    case 0x8:
      return "v fine volume down";
    case 0x9:
      return "v fine volume up";
    case 0xA:
      return "v vibrato speed";
    case 0xB:
      return "v vibrato";
    case 0xC:
      return "v panning";
    case 0xD:
      return "v panning slide left";
    case 0xE:
      return "v panning slide right";
    case 0xF:
      return "v tone portamento";
    default:
      return "v other";
  }
}

struct Cell {
  unsigned note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

}  // namespace

// Unpacks every pattern first, then walks the order list, so a pattern played at three positions
// is counted three times. Bytes that run out among the patterns leave the scan empty, since the
// second loop also requires ok.
PatternScan scanPatterns(const std::vector<uint8_t>& bytes, int drumChannels, int leadChannel) {
  PatternScan scan;
  Reader in{bytes};
  const size_t headerSize = in.u32(60);
  const unsigned length = in.u16(64), channels = in.u16(68), patternCount = in.u16(70);
  // Zero channels would divide by zero when the row count is worked out below.
  if (!in.ok || channels == 0 || channels > 64) return scan;
  std::vector<std::vector<Cell>> patterns;
  size_t at = 60 + headerSize;
  for (unsigned p = 0; p < patternCount && in.ok; ++p) {
    const size_t headerLength = in.u32(at);
    const unsigned rows = in.u16(at + 5), packed = in.u16(at + 7);
    std::vector<Cell> cells(static_cast<size_t>(rows) * channels);
    size_t c = at + headerLength;
    const size_t end = c + packed;
    for (size_t i = 0; packed && i < cells.size() && c < end && in.ok; ++i) {
      // A set top bit marks a packed cell whose low five bits say which fields follow: 0x83 0x31
      // 0x01 is note 49, instrument 1 and nothing else. Without it this byte is already the note
      // and all five fields are present, so c is not advanced.
      unsigned mask = in.u8(c);
      unsigned fields[5] = {};
      if (mask & 0x80) {
        ++c;
      } else {
        mask = 0x1F;
      }
      for (int f = 0; f < 5; ++f)
        if (mask & (1u << f)) fields[f] = in.u8(c++);
      cells[i] = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    patterns.push_back(std::move(cells));
    // Moves on by the declared packed size, whatever the cells used up, which keeps the next
    // pattern header aligned.
    at = end;
  }
  // Carried across rows and positions, because a note without an instrument number goes on using
  // the channel's last one.
  std::vector<unsigned> channelInstrument(channels, 0);
  std::set<std::vector<unsigned>> drumBars;
  for (unsigned position = 0; position < length && in.ok; ++position) {
    const unsigned index = in.u8(80 + position);
    if (index >= patterns.size()) break;
    const std::vector<Cell>& cells = patterns[index];
    const unsigned rows = static_cast<unsigned>(cells.size() / channels);
    std::vector<NoteEvent> notes;
    std::vector<unsigned> bar;
    std::string figure = "........";
    for (unsigned r = 0; r < rows; ++r) {
      for (unsigned ch = 0; ch < channels; ++ch) {
        const Cell& cell = cells[r * channels + ch];
        if (cell.instrument) channelInstrument[ch] = cell.instrument;
        // Notes 1 to 96 are pitches; 97 is key off and starts nothing.
        if (cell.note && cell.note < 97)
          notes.push_back({static_cast<int>(r), static_cast<int>(channelInstrument[ch]), static_cast<int>(cell.note)});
        if (cell.effect || cell.param) {
          if (!(cell.effect == 0 && cell.param == 0)) ++scan.effects[effectName(cell.effect, cell.param)];
        }
        if (cell.volume)
          if (const char* name = volumeColumnName(cell.volume)) ++scan.effects[name];
        if (ch == 0 && cell.note && cell.note < 97) {
          int velocity = 64;
          // The volume column wins over effect C, and 64 stands when neither is given. A column
          // value of 0x40 is velocity 48.
          if (cell.volume >= 0x10 && cell.volume <= 0x50)
            velocity = static_cast<int>(cell.volume) - 0x10;
          else if (cell.effect == 0xC)
            velocity = static_cast<int>(cell.param);
          ++scan.kickVelocities[velocity];
        }
        if (static_cast<int>(ch) == leadChannel && cell.note && cell.note < 97) {
          ++scan.leadNotes;
          if (r % 4 == 0) ++scan.leadNotesOnBeat;
          if (r % 16 < 8) figure[r % 16] = 'x';
        }
        // Rows are stored modulo 16, so the same bar matches wherever it lies in a pattern. Volume
        // and effect are part of the key, so a changed velocity makes a different bar; key offs
        // are included too.
        if (static_cast<int>(ch) < drumChannels && cell.note)
          bar.insert(bar.end(), {r % 16, ch, cell.note, channelInstrument[ch], cell.volume, cell.effect, cell.param});
      }
      if (r % 16 == 15) {
        if (figure != "........") ++scan.leadBarFigures[figure];
        figure = "........";
      }
      // Bars close on their sixteenth row, so rows left over at the end of a pattern are not
      // counted, nor are bars without drums.
      if (r % 16 == 15 && !bar.empty()) {
        ++scan.drumBars;
        drumBars.insert(bar);
        bar.clear();
      }
    }
    std::sort(notes.begin(), notes.end());
    scan.positionNotes.push_back(std::move(notes));
  }
  scan.distinctDrumBars = static_cast<int>(drumBars.size());
  return scan;
}

// Both lists must be sorted by operator<, as positionNotes are. Duplicates match one for one: {a,
// a, b} against {a, b} gives 2/3. Swapping the arguments can change the result, since only the
// first list's size divides.
double sharedShare(const std::vector<NoteEvent>& notes, const std::vector<NoteEvent>& other) {
  if (notes.empty()) return 0;
  std::vector<NoteEvent> common;
  std::set_intersection(notes.begin(), notes.end(), other.begin(), other.end(), std::back_inserter(common));
  return static_cast<double>(common.size()) / static_cast<double>(notes.size());
}

// Ties go to the figure that sorts first, as the map is walked in order and only a higher count
// replaces the best. No figures at all gives an empty string and 0.
std::pair<std::string, int> commonestLeadFigure(const std::vector<const PatternScan*>& scans) {
  std::map<std::string, int> all;
  for (const PatternScan* scan : scans)
    for (const auto& [figure, count] : scan->leadBarFigures) all[figure] += count;
  std::pair<std::string, int> best{"", 0};
  for (const auto& entry : all)
    if (entry.second > best.second) best = entry;
  return best;
}

// The tiny term added to each RMS keeps the ratio finite over digital silence. A doubling of level
// reads as about 6 dB.
double accentDb(const Rendering& rendering, size_t frame) {
  const size_t span = kMeasureRate * 12 / 100;
  auto rms = [&](size_t first, size_t end) {
    double sum = 0;
    for (size_t i = 2 * first; i < 2 * end && i < rendering.samples.size(); ++i)
      sum += double(rendering.samples[i]) * rendering.samples[i];
    return std::sqrt(sum / (2.0 * static_cast<double>(end - first))) + 1e-9;
  };
  // Without a full 120 ms on both sides the answer is 0, which looks the same as no accent.
  if (frame < span || frame + span > rendering.frames()) return 0;
  return 20 * std::log10(rms(frame, frame + span) / rms(frame - span, frame));
}

VoiceSpectrum voiceSpectrum(const std::vector<double>& wave, double rate, double hz) {
  // A Hann-windowed DFT, bin by bin up to the sixth harmonic and a half:
  // the bins within 15% of the fundamental of a harmonic count for it
  // (vibrato spreads them), those 30-70% of the way to the next for the
  // noise between them.
  VoiceSpectrum result;
  const size_t n = wave.size();
  std::vector<double> windowed(n);
  for (size_t i = 0; i < n; ++i)
    windowed[i] = wave[i] * (0.5 - 0.5 * std::cos(2 * 3.14159265358979 * static_cast<double>(i) / static_cast<double>(n)));
  double band[7] = {}, between = 0, harmonics = 0;
  // Bins are rate / n Hz apart: 4410 frames at 44100 Hz and a 441 Hz voice give 10 Hz bins and a
  // last bin of 286. The work grows with n times this number, so long waves are slow.
  const size_t lastBin = static_cast<size_t>(6.5 * hz * static_cast<double>(n) / rate);
  for (size_t b = 1; b <= lastBin && b < n / 2; ++b) {
    double re = 0, im = 0;
    const double w = 2 * 3.14159265358979 * static_cast<double>(b) / static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) re += windowed[i] * std::cos(w * static_cast<double>(i)), im -= windowed[i] * std::sin(w * static_cast<double>(i));
    const double power = re * re + im * im;
    const double h = static_cast<double>(b) * rate / static_cast<double>(n) / hz;  // in harmonics
    const int k = static_cast<int>(std::lround(h));
    const double off = std::fabs(h - k);
    // Bins between 0.15 and 0.3 of a harmonic's distance go to neither sum, which keeps the skirts
    // of a harmonic out of the noise.
    if (k >= 1 && k <= 6 && off <= 0.15) band[k] += power, harmonics += power;
    else if (h > 1 && off >= 0.3) between += power;
  }
  // The floors keep silence from dividing by zero; a missing harmonic reads as a very low level
  // instead of minus infinity.
  for (int k = 1; k <= 6; ++k) result.harmonicDb[k] = 10 * std::log10(std::max(band[k], 1e-30) / std::max(band[1], 1e-30));
  result.noiseShare = between / std::max(harmonics + between, 1e-30);
  return result;
}

StoredSample readInstrumentSample(const std::vector<uint8_t>& bytes, int number) {
  StoredSample out;
  Reader in{bytes};
  const size_t headerSize = in.u32(60);
  const unsigned patternCount = in.u16(70), instrumentCount = in.u16(72);
  size_t at = 60 + headerSize;
  // Patterns are skipped without unpacking, by header length plus packed size.
  for (unsigned p = 0; p < patternCount && in.ok; ++p) at += in.u32(at) + in.u16(at + 7);
  for (unsigned i = 1; i <= instrumentCount && in.ok; ++i) {
    const size_t size = in.u32(at);
    const unsigned samples = in.u16(at + 27);
    const size_t sampleHeaderSize = samples ? in.u32(at + 29) : 40;
    // All of an instrument's sample headers come before its sample data, so two offsets advance
    // side by side. After the last sample, data points at the next instrument.
    size_t header = at + size, data = header + samples * sampleHeaderSize;
    for (unsigned s = 0; s < samples && in.ok; ++s) {
      const uint32_t length = in.u32(header), loopStart = in.u32(header + 4), loopLength = in.u32(header + 8);
      const int finetune = static_cast<int8_t>(in.u8(header + 13));
      const bool sixteen = in.u8(header + 14) & 0x10;
      const int relative = static_cast<int8_t>(in.u8(header + 16));
      if (static_cast<int>(i) == number && s == 0 && data + length <= bytes.size()) {
        int value = 0;
        const size_t frames = sixteen ? length / 2 : length;
        for (size_t f = 0; f < frames; ++f) {
          if (sixteen) {
            // Samples are stored as differences from the one before, and the sum must wrap at the
            // sample's width. In 8 bits, stored 100 then 50 decodes to 100, then 150 wrapped to
            // -106.
            value = static_cast<int16_t>(value + static_cast<int16_t>(in.u16(data + 2 * f)));
            out.wave.push_back(value / 32768.0);
          } else {
            value = static_cast<int8_t>(value + static_cast<int8_t>(in.u8(data + f)));
            out.wave.push_back(value / 128.0);
          }
        }
        // Finetune counts 128ths of a semitone. A relative note of 12 with no finetune doubles
        // 8363 to 16726 Hz.
        out.rateAtC4 = 8363.0 * std::pow(2.0, (relative + finetune / 128.0) / 12.0);
        // The file gives loop points in bytes, while wave is indexed in frames, so 16-bit values
        // are halved.
        out.loopStart = sixteen ? loopStart / 2 : loopStart;
        out.loopLength = sixteen ? loopLength / 2 : loopLength;
        return out;
      }
      data += length;
      header += sampleHeaderSize;
    }
    at = data;
  }
  return out;
}

}  // namespace music
