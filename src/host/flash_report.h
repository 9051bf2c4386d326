// --flash-report: the show played headless and every picture on the screen
// (60 a second) judged for photosensitive risk by the general-flash and
// red-flash thresholds used for broadcast and the web: a flash is a pair
// of opposing changes of relative luminance of at least a tenth (the
// darker state below 0.8), or of the saturated-red measure by more than
// 20; more than three flashes in any one second over more than a quarter
// of the screen put that second at risk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The judging itself, picture by picture; the host feeds it, tests too.
class FlashAnalyser {
 public:
  // A picture of the screen at this time (microseconds of show time),
  // RGB565 rows of width pixels. A new size starts afresh (a mode change is
  // one cut, not a flash).
  void picture(uint64_t atMicros, const uint16_t* pixels, int width, int height);

  struct RiskySecond {
    uint32_t second;         // of show time
    int generalChanges;      // the most luminance changes in any one second ending in it (two make a flash)
    int redChanges;          // the same of the saturated-red measure
    int largestAreaPercent;  // the largest share of the screen one of those changes took
  };
  // The seconds in which some one-second stretch holds more than three
  // general or red flashes, in order.
  const std::vector<RiskySecond>& riskySeconds() const { return risky_; }
  uint64_t pictures() const { return pictures_; }

 private:
  struct Tracker {  // one measure (luminance, or red) per pixel
    std::vector<float> extreme;  // the peak or trough since the last transition
    std::vector<int8_t> direction;
  };
  void restart(int width, int height);
  void transitions(const std::vector<float>& now, Tracker& tracker, float threshold, bool luminance, int* up,
                   int* down) const;
  struct Event {
    uint64_t atMicros;
    int areaPercent;
  };
  void note(std::vector<Event>& events, uint64_t atMicros, int areaPercent, bool red);

  int width_ = 0, height_ = 0;
  std::vector<float> luminance_, red_;
  Tracker general_, redTracker_;
  std::vector<Event> generalEvents_, redEvents_;  // screen-wide changes of the last second
  std::vector<RiskySecond> risky_;
  uint64_t pictures_ = 0;
};

// The report as printed: every second at risk, then the verdict.
std::string flashReportText(const FlashAnalyser& analyser, uint64_t showMicros);

// The host's part (the option sets flashReport and a headless run).
void flashReportHousekeeping(uint64_t nowMicros);
// At the end: the report on standard output.
void finishFlashReport();

}  // namespace host
