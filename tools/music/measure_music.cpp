// Measures modules as the show plays them:
//   kavro-music-measure [--show] [--lead=CH,..] [--accompaniment=CH,..] FILE...
//   kavro-music-measure --recording=RAW
// With --show the first file is stopped as the show stops part one (when
// position 5 starts) and the second a second into position 14, and the two
// are measured as one run as well.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "music_measure.h"

namespace {

using music::dbText;

// One FILE and what is learned from it. Parsing sets path and bytes, --show sets the plan that
// says where playing stops, and main then fills in rendering and scan for all modules before any
// report starts, since the later reports compare modules with each other.
struct Module {
  std::string path;
  std::vector<uint8_t> bytes;
  music::RenderPlan plan;
  music::Rendering rendering;
  music::PatternScan scan;
};

// Turns a list of channels, counted from 0, into one bit per channel: "7,9" gives 1 << 7 | 1 << 9
// = 0x280. Empty items and numbers outside 0 to 31 are dropped, which also keeps the shift within
// the 32 bits.
uint32_t channelMask(const std::string& list) {
  uint32_t mask = 0;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty() && std::atoi(item.c_str()) >= 0 && std::atoi(item.c_str()) < 32)
      mask |= 1u << std::atoi(item.c_str());
  return mask;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lead and accompaniment alone, over the positions where the lead plays.
void reportBalance(const Module& module, uint32_t lead, uint32_t accompaniment) {
  // Both renderings use a copy of the module's own plan and differ just in the channels heard, so
  // they stop at the same place and their positions line up.
  music::RenderPlan plan = module.plan;
  plan.soloChannels = lead;
  const music::Rendering leadOnly = music::renderWithXmp(module.bytes, plan);
  plan.soloChannels = accompaniment;
  const music::Rendering accompanimentOnly = music::renderWithXmp(module.bytes, plan);
  music::Rendering leadJoined, accompanimentJoined;
  std::string positions;
  // A position is measured up to the start of the next one, so both renderings must have that next
  // start.
  for (size_t p = 0; p + 1 < leadOnly.positionStart.size() && p + 1 < accompanimentOnly.positionStart.size(); ++p) {
    const size_t first = leadOnly.positionStart[p], end = leadOnly.positionStart[p + 1];
    const double leadLufs = music::loudnessOf(leadOnly, first, end);
    // A silent passage has no finite loudness. Anything below -50 LUFS is also taken as the lead
    // not playing, so that faint tails do not pull in positions where it rests.
    if (!std::isfinite(leadLufs) || leadLufs < -50) continue;
    positions += " " + std::to_string(p);
    // Samples are interleaved left and right, hence the factor 2: frame 100 sits at samples 200
    // and 201. The accompaniment is cut at the same frames, so both joined pieces cover the same
    // music.
    leadJoined.samples.insert(leadJoined.samples.end(), leadOnly.samples.begin() + 2 * first,
                              leadOnly.samples.begin() + 2 * end);
    accompanimentJoined.samples.insert(accompanimentJoined.samples.end(), accompanimentOnly.samples.begin() + 2 * first,
                                       accompanimentOnly.samples.begin() + 2 * end);
  }
  const double l = music::loudnessOf(leadJoined, 0, leadJoined.frames());
  const double a = music::loudnessOf(accompanimentJoined, 0, accompanimentJoined.frames());
  // Positive when the lead is the louder: -18 against -21 LUFS prints +3.0 dB.
  std::printf("  lead %s LUFS, accompaniment %s LUFS: lead %+.1f dB (positions%s)\n", dbText(l).c_str(),
              dbText(a).c_str(), l - a, positions.c_str());
}

void reportSound(const char* label, const music::Rendering& rendering) {
  const music::SoundFigures f = music::measureSound(rendering);
  std::printf("%s: %.2f s, integrated %s LUFS, true peak %s dBTP (sample peak %s dBFS), L/R correlation %.3f\n", label,
              f.seconds, dbText(f.integratedLufs).c_str(), dbText(f.truePeakDb).c_str(), dbText(f.samplePeakDb).c_str(),
              f.correlation);
}

// A recording of the show (raw 16-bit stereo at 44.1 kHz, e.g. from
// ffmpeg -i capture.mkv -f s16le -ac 2 -ar 44100): its figures and every
// place where sound stops: the level just before and the step it leaves.
int reportRecording(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Four bytes make one stereo frame. A file that cannot be opened yields no bytes and ends up
  // here too.
  if (bytes.size() < 4) {
    std::fprintf(stderr, "kavro-music-measure: cannot read %s\n", path.c_str());
    return 1;
  }
  music::Rendering recording;
  // Whole frames are kept and a cut-off one is dropped: 10 bytes give 10 / 4 * 2 = 4 samples, that
  // is 2 frames. The copy below takes the bytes in the host's order, so a little-endian recording
  // needs a little-endian host.
  recording.samples.resize(bytes.size() / 4 * 2);
  std::memcpy(recording.samples.data(), bytes.data(), recording.samples.size() * 2);
  reportSound(path.c_str(), recording);
  // Ten milliseconds in frames, 441 at 44.1 kHz.
  const size_t window = music::kMeasureRate / 100, frames = recording.frames();
  // RMS level of one window over both channels, relative to full scale: a constant 16384 gives
  // about -6.0 dBFS. Pure silence returns minus infinity, which the search below uses as its test.
  // The window must lie fully inside the recording.
  auto windowDb = [&](size_t start) {
    double sum = 0;
    for (size_t i = 2 * start; i < 2 * (start + window); ++i)
      sum += double(recording.samples[i]) * recording.samples[i];
    return sum > 0 ? 10 * std::log10(sum / (2.0 * window)) - 20 * std::log10(32768.0) : -HUGE_VAL;
  };
  // Starts at the second window because each one is compared with the window before it.
  for (size_t start = window; start + window <= frames; start += window) {
    // Look for the first all-zero window after sound.
    bool silent = true;
    for (size_t i = 2 * start; i < 2 * (start + window) && silent; ++i) silent = recording.samples[i] == 0;
    // Going on only when the window before had sound reports a stop once, however many silent
    // windows follow.
    if (!silent || !std::isfinite(windowDb(start - window))) continue;
    size_t last = start;  // the last frame with sound
    while (last > 0 && recording.samples[2 * last - 1] == 0 && recording.samples[2 * last - 2] == 0) --last;
    // The walk back leaves last one past the final sounding frame, so that frame's samples are at
    // 2 * last - 2 and 2 * last - 1. The window before start held sound, so last cannot have
    // reached 0. If frame 879 is the final one, last is 880 and samples 1758 and 1759 give the
    // step.
    const int step = std::max(std::abs(recording.samples[2 * last - 2]), std::abs(recording.samples[2 * last - 1]));
    std::printf("  sound stops at %.3f s: the 10 ms before at %s dBFS, a step of %.4f\n",
                static_cast<double>(last) / music::kMeasureRate,
                music::dbText(windowDb(last >= window ? last - window : 0)).c_str(), step / 32768.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool show = false;
  // Defaults when no switch is given: channel 7 as lead, channels 4, 5, 6 and 9 as accompaniment,
  // counted from 0.
  uint32_t lead = 1u << 7, accompaniment = 1u << 4 | 1u << 5 | 1u << 6 | 1u << 9;
  std::vector<Module> modules;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // In the tests that follow, rfind(text, 0) == 0 checks for a prefix, and the number given to
    // substr is the length of that prefix. --recording reports and ends the program at once,
    // without looking at modules.
    if (arg == "--show")
      show = true;
    else if (arg.rfind("--recording=", 0) == 0)
      return reportRecording(arg.substr(12));
    else if (arg.rfind("--lead=", 0) == 0)
      lead = channelMask(arg.substr(7));
    else if (arg.rfind("--accompaniment=", 0) == 0)
      accompaniment = channelMask(arg.substr(16));
    else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "kavro-music-measure: unknown switch %s\n", arg.c_str());
      return 2;
    } else {
      Module module;
      module.path = arg;
      std::ifstream file(arg, std::ios::binary);
      module.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      // A file that cannot be opened and an empty one look the same here.
      if (module.bytes.empty()) {
        std::fprintf(stderr, "kavro-music-measure: cannot read %s\n", arg.c_str());
        return 1;
      }
      modules.push_back(std::move(module));
    }
  }
  // The --show code indexes modules 0 and 1 directly, so it needs exactly two.
  if (modules.empty() || (show && modules.size() != 2)) {
    std::fprintf(stderr,
                 "usage: kavro-music-measure [--show] [--lead=CH,..] [--accompaniment=CH,..] FILE...\n"
                 "       kavro-music-measure --recording=RAW (16-bit stereo, 44.1 kHz)\n"
                 "  --show takes part one and part two, stopped where the show stops them\n");
    return 2;
  }
  if (show) {
    // Part one must be the first FILE and part two the second; the plans go by order, not by file
    // name.
    modules[0].plan = {5, 0.013, 0};  // the show sees position 5 a moment late
    modules[1].plan = {14, 1.0, 0};
  }
  for (Module& module : modules) {
    module.rendering = music::renderWithXmp(module.bytes, module.plan);
    if (module.rendering.samples.empty()) {
      std::fprintf(stderr, "kavro-music-measure: libxmp cannot play %s\n", module.path.c_str());
      return 1;
    }
    module.scan = music::scanPatterns(module.bytes);
  }

  for (const Module& module : modules) {
    const std::string name = baseName(module.path);
    reportSound(name.c_str(), module.rendering);
    const music::SoundFigures f = music::measureSound(module.rendering);
    std::printf("  loudness per position (LUFS):");
    for (size_t p = 0; p < f.positionLufs.size(); ++p) std::printf(" %zu:%s", p, dbText(f.positionLufs[p]).c_str());
    std::printf(
        "\n  ending: last sound above -60 dBFS ends at %.2f s of %.2f s; last 50 ms %s dBFS; step at the stop %.4f\n",
        f.lastAudibleSeconds, f.seconds, dbText(f.finalWindowDb).c_str(), f.finalStep);
    // Soloing the channels takes 32 more renderings, so it is done only if the end is still
    // audible. Copying the module's plan keeps the same stop for each of them.
    if (f.finalWindowDb > -60) {
      // Which channels still sound at the stop.
      std::string loud;
      for (int c = 0; c < 32; ++c) {
        music::RenderPlan plan = module.plan;
        plan.soloChannels = 1u << c;
        const music::SoundFigures solo = music::measureSound(music::renderWithXmp(module.bytes, plan));
        if (solo.finalWindowDb > -60) loud += " " + std::to_string(c) + " (" + dbText(solo.finalWindowDb) + ")";
      }
      std::printf("  still sounding at the stop: channels%s\n", loud.c_str());
    }
    reportBalance(module, lead, accompaniment);
    int total = 0, kinds = 0;
    std::string list;
    for (const auto& [kind, count] : module.scan.effects) {
      list += "\n    " + kind + ": " + std::to_string(count);
      total += count;
      ++kinds;
    }
    std::printf("  effects: %d uses of %d kinds%s\n", total, kinds, list.c_str());
    std::printf("  drum bars (channels 0-2): %d distinct of %d\n", module.scan.distinctDrumBars, module.scan.drumBars);
    int kicks = 0;
    std::vector<int> counts;
    // Adds up the hits and also keeps the count for each velocity.
    for (const auto& [velocity, hits] : module.scan.kickVelocities) kicks += hits, counts.push_back(hits);
    // Sorting through reverse iterators puts the largest count first. Counts of 10, 40 and 25
    // become 40, 25, 10, reported as 75 hits at 3 levels, the two commonest on 65.
    std::sort(counts.rbegin(), counts.rend());
    std::printf("  kick hits: %d at %zu levels, the two commonest on %d\n", kicks, counts.size(),
                (counts.size() > 0 ? counts[0] : 0) + (counts.size() > 1 ? counts[1] : 0));
    std::printf("  lead notes (channel 7): %d, on the beat %d\n", module.scan.leadNotes, module.scan.leadNotesOnBeat);
  }

  // Pointers into modules, valid because the vector no longer grows after parsing.
  std::vector<const music::PatternScan*> scans;
  for (const Module& module : modules) scans.push_back(&module.scan);
  // Counted over all modules together, so the total below has to be summed over all of them as
  // well.
  const auto [figure, bars] = music::commonestLeadFigure(scans);
  int leadBars = 0;
  for (const Module& module : modules)
    for (const auto& entry : module.scan.leadBarFigures) leadBars += entry.second;
  std::printf("lead bars: %d; the commonest opening figure %s starts %d of them\n", leadBars, figure.c_str(), bars);
  for (const Module& module : modules) {
    const music::StoredSample flute = music::readInstrumentSample(module.bytes, 10);
    // The slice below takes 2048 samples from the start of the loop; with a shorter loop the
    // module gets no flute line.
    if (flute.loopLength < 2048) continue;
    // A C-4 of the flute, from its loop.
    const std::vector<double> steady(flute.wave.begin() + static_cast<long>(flute.loopStart),
                                     flute.wave.begin() + static_cast<long>(flute.loopStart + 2048));
    // 261.626 Hz is middle C, matching the rate the sample has at C-4. The harmonics are printed
    // by their own number, so index 2 is the second harmonic.
    const music::VoiceSpectrum v = music::voiceSpectrum(steady, flute.rateAtC4, 261.626);
    std::printf("%s flute: harmonics 2-6 at %.0f %.0f %.0f %.0f %.0f dB, %.1f%% between the harmonics\n",
                baseName(module.path).c_str(), v.harmonicDb[2], v.harmonicDb[3], v.harmonicDb[4], v.harmonicDb[5],
                v.harmonicDb[6], 100 * v.noiseShare);
  }

  // Repetition: for each position, the largest share of its note events
  // that another position (of any module given) holds as well.
  std::printf("repetition (share of a position's note events found in another position):\n");
  double worst = 0;
  for (size_t m = 0; m < modules.size(); ++m)
    for (size_t p = 0; p < modules[m].scan.positionNotes.size(); ++p) {
      // Best match for this one position. The comparison is strict, so of several equal matches
      // the first found is named, and a position that shares nothing prints "-".
      double best = 0;
      std::string where;
      for (size_t n = 0; n < modules.size(); ++n)
        for (size_t q = 0; q < modules[n].scan.positionNotes.size(); ++q) {
          // A position compared with itself would score as a full repeat.
          if (n == m && q == p) continue;
          const double share = music::sharedShare(modules[m].scan.positionNotes[p], modules[n].scan.positionNotes[q]);
          if (share > best) best = share, where = baseName(modules[n].path) + ":" + std::to_string(q);
        }
      // The largest of the best matches: 40%, 90% and 60% leave 90% as the closing figure.
      worst = std::max(worst, best);
      std::printf("  %s:%zu (%zu notes): %.0f%% in %s\n", baseName(modules[m].path).c_str(), p,
                  modules[m].scan.positionNotes[p].size(), 100 * best, where.empty() ? "-" : where.c_str());
    }
  std::printf("  largest: %.0f%%\n", 100 * worst);

  if (show) {
    // Only samples are joined, without position starts, so just figures for the whole run are
    // taken from it.
    music::Rendering joined;
    joined.samples = modules[0].rendering.samples;
    joined.samples.insert(joined.samples.end(), modules[1].rendering.samples.begin(),
                          modules[1].rendering.samples.end());
    reportSound("the show's music (part one to its stop, then part two)", joined);
    const music::SoundFigures whole = music::measureSound(joined);
    std::printf("  longest silence (below -60 dBFS) between the first sound and the last: %.2f s from %.2f s\n",
                whole.longestSilenceSeconds, whole.longestSilenceAt);
    // The hits where a stage's picture first appears.
    const struct {
      int module, position, row;
      const char* what;
    } accents[] = {{0, 2, 11, "part one 2/11, the logo"}, {1, 6, 6, "part two 6/6, the tunnel"}};
    for (const auto& a : accents) {
      const music::Rendering& r = modules[static_cast<size_t>(a.module)].rendering;
      // Counts a row as 0.12 s, so the frame is right only while the music keeps that speed from
      // the start of the position. Row 11 lies 11 * 44100 * 12 / 100 = 58212 frames in at 44.1
      // kHz. Multiplying first keeps the division exact.
      const size_t frame = r.positionStart.at(static_cast<size_t>(a.position)) +
                           static_cast<size_t>(a.row) * music::kMeasureRate * 12 / 100;
      std::printf("  accent at %s: %+.1f dB\n", a.what, music::accentDb(r, frame));
    }
    const music::Rendering& one = modules[0].rendering;
    const music::Rendering& two = modules[1].rendering;
    // The end index is the position after the last one measured: 2 to 4 covers positions 2 and 3.
    const double title = music::loudnessOf(one, one.positionStart.at(2), one.positionStart.at(4));
    const double climax = music::loudnessOf(two, two.positionStart.at(12), two.positionStart.at(13));
    // Position 14 has a start because the plan for part two stops one second into it.
    const double closing = music::loudnessOf(two, two.positionStart.at(12), two.positionStart.at(14));
    std::printf(
        "  title (part one 2-3) %s LUFS, climax (part two 12) %s LUFS: climax %+.1f LU"
        " (with the closing, 12-13: %s LUFS)\n",
        dbText(title).c_str(), dbText(climax).c_str(), climax - title, dbText(closing).c_str());
  }
  return 0;
}
