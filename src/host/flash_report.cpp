// The flash report: relative luminance and the saturated-red measure of
// every pixel of every picture, their changes followed pixel by pixel,
// and a change counted for the screen when more than a quarter of it
// changes the same way at once.
#include "host/flash_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/options.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace host {

namespace {

constexpr float kLuminanceChange = 0.1f;  // a tenth of the brightest white
constexpr float kDarkerBelow = 0.8f;      // ... when the darker state is below this
constexpr float kRedChange = 20.0f;       // of (R - G - B) x 320, saturated reds only
constexpr float kSaturatedRed = 0.8f;     // R / (R + G + B)
constexpr int kMostChangesASecond = 6;    // three flashes
constexpr uint64_t kSecond = 1000000;

float linear(int level, int top) {
  float c = float(level) / float(top);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Relative luminance and the red measure of every RGB565 value.
struct Tables {
  std::vector<float> luminance = std::vector<float>(65536), red = std::vector<float>(65536);
  Tables() {
    for (uint32_t p = 0; p < 65536; ++p) {
      float r = linear(int(p >> 11), 31), g = linear(int((p >> 5) & 63), 63), b = linear(int(p & 31), 31);
      luminance[p] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      float sum = r + g + b;
      red[p] = sum > 0 && r / sum >= kSaturatedRed ? std::max(0.0f, r - g - b) * 320.0f : 0.0f;
    }
  }
};

const Tables& tables() {
  static const Tables kTables;
  return kTables;
}

}  // namespace

void FlashAnalyser::restart(int width, int height) {
  width_ = width;
  height_ = height;
  size_t count = size_t(width) * size_t(height);
  for (Tracker* tracker : {&general_, &redTracker_}) {
    tracker->extreme.assign(count, 0.0f);
    tracker->direction.assign(count, 0);
  }
  luminance_.resize(count);
  red_.resize(count);
}

// Each pixel's change since its last turn: rising or falling on to a new
// peak or trough is the same change; turning back by the threshold is a new
// one. The first picture of a size is where every pixel starts.
void FlashAnalyser::transitions(const std::vector<float>& now, Tracker& tracker, float threshold, bool luminance,
                                int* up, int* down) const {
  *up = *down = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    float value = now[i], extreme = tracker.extreme[i];
    int8_t direction = tracker.direction[i];
    // Luminance counts only when the darker state is dark enough to flash;
    // the red measure needs a change of more than its threshold.
    bool rise = luminance ? value - extreme >= threshold && extreme < kDarkerBelow : value - extreme > threshold;
    bool fall = luminance ? extreme - value >= threshold && value < kDarkerBelow : extreme - value > threshold;
    if (direction > 0 && value > extreme) {
      tracker.extreme[i] = value;
    } else if (direction < 0 && value < extreme) {
      tracker.extreme[i] = value;
    } else if (direction <= 0 && rise) {
      tracker.direction[i] = 1;
      tracker.extreme[i] = value;
      ++*up;
    } else if (direction >= 0 && fall) {
      tracker.direction[i] = -1;
      tracker.extreme[i] = value;
      ++*down;
    }
  }
}

void FlashAnalyser::note(std::vector<Event>& events, uint64_t atMicros, int areaPercent, bool red) {
  events.push_back({atMicros, areaPercent});
  events.erase(events.begin(), std::find_if(events.begin(), events.end(), [&](const Event& e) {
                 return e.atMicros + kSecond > atMicros;
               }));
  if (int(events.size()) <= kMostChangesASecond) return;
  uint32_t second = uint32_t(atMicros / kSecond);
  if (risky_.empty() || risky_.back().second != second) risky_.push_back({second, 0, 0, 0});
  RiskySecond& risky = risky_.back();
  int& changes = red ? risky.redChanges : risky.generalChanges;
  changes = std::max(changes, int(events.size()));
  for (const Event& e : events) risky.largestAreaPercent = std::max(risky.largestAreaPercent, e.areaPercent);
}

void FlashAnalyser::picture(uint64_t atMicros, const uint16_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  ++pictures_;
  const Tables& t = tables();
  bool fresh = width != width_ || height != height_;
  if (fresh) restart(width, height);
  size_t count = size_t(width) * size_t(height);
  for (size_t i = 0; i < count; ++i) {
    luminance_[i] = t.luminance[pixels[i]];
    red_[i] = t.red[pixels[i]];
  }
  if (fresh) {
    general_.extreme = luminance_;
    redTracker_.extreme = red_;
    return;
  }
  // More than a quarter of the screen changing one way at once.
  size_t quarter = count / 4;
  int up = 0, down = 0;
  transitions(luminance_, general_, kLuminanceChange, true, &up, &down);
  for (int changed : {up, down})
    if (size_t(changed) > quarter) note(generalEvents_, atMicros, int(uint64_t(changed) * 100 / count), false);
  transitions(red_, redTracker_, kRedChange, false, &up, &down);
  for (int changed : {up, down})
    if (size_t(changed) > quarter) note(redEvents_, atMicros, int(uint64_t(changed) * 100 / count), true);
}

std::string flashReportText(const FlashAnalyser& analyser, uint64_t showMicros) {
  std::string text;
  char line[256];
  std::snprintf(line, sizeof line,
                "flash report: %llu pictures of the screen judged, 60 a second over %.1f s of show "
                "(the text screen is not judged)\n",
                (unsigned long long)analyser.pictures(), double(showMicros) / 1e6);
  text += line;
  for (const FlashAnalyser::RiskySecond& risky : analyser.riskySeconds()) {
    std::snprintf(line, sizeof line,
                  "  at risk: second %u: %d luminance changes and %d red ones within a second (two make a "
                  "flash), the largest over %d%% of the screen\n",
                  risky.second, risky.generalChanges, risky.redChanges, risky.largestAreaPercent);
    text += line;
  }
  size_t risky = analyser.riskySeconds().size();
  if (risky == 0) {
    text +=
        "verdict: pass: no second holds more than three general or red flashes over a quarter of the "
        "screen\n";
  } else {
    std::snprintf(line, sizeof line,
                  "verdict: at risk: %zu second%s of more than three flashes over a quarter of the screen\n", risky,
                  risky == 1 ? "" : "s");
    text += line;
  }
  return text;
}

namespace {

FlashAnalyser& hostAnalyser() {
  static FlashAnalyser analyser;
  return analyser;
}
uint64_t nextPicture = 0;  // the screen is looked at 60 times a second of show time

}  // namespace

void flashReportHousekeeping(uint64_t nowMicros) {
  while (nextPicture * kSecond / 60 <= nowMicros) {
    int width = 0, height = 0;
    if (const uint16_t* frame = machine::visibleFrame565(&width, &height))
      hostAnalyser().picture(nextPicture * kSecond / 60, frame, width, height);
    ++nextPicture;
  }
}

void finishFlashReport() {
  std::fputs(flashReportText(hostAnalyser(), machine::hostMicroseconds()).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace host
