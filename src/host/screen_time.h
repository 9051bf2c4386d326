// How long a status query takes to reach the screen: from the query whose
// answer a frame draws to the moment that frame is shown, and then half the
// time the frame stays there. --sync=screen answers each query for the
// sound heard that much later: each frame shows the music of the middle of
// its time on the screen, so a row's first frame comes as often a little
// before the row as after it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace host {

class ScreenTime {
 public:
  static constexpr size_t kRecent = 31;  // frames in the running figure: about a second

  void noteQuery(uint64_t atMicros) { lastQuery_ = atMicros; }
  // A frame was presented: it shows what the last query answered.
  void notePresented() { pendingQuery_ = lastQuery_; }
  // The frame presented last reached the screen (once per frame; later
  // showings of the same frame say nothing).
  void noteShown(uint64_t atMicros) {
    if (pendingQuery_ == kNone || atMicros < pendingQuery_) return;
    uint64_t sample = atMicros - pendingQuery_;
    pendingQuery_ = kNone;
    keep(recent_, sample);
    // A longer gap is a pause between the show's parts, not a frame's time.
    if (lastShown_ != kNone && atMicros - lastShown_ <= kLongestFrameMicros) keep(onScreen_, atMicros - lastShown_);
    lastShown_ = atMicros;
    all_.push_back(sample + median(onScreen_) / 2);
  }
  bool pending() const { return pendingQuery_ != kNone; }

  // Medians of the recent frames: one slow frame does not move them.
  uint64_t lookAheadMicros() const { return median(recent_) + median(onScreen_) / 2; }
  // The figure over the whole run: the median of each frame's look-ahead.
  uint64_t overallMicros() const { return median(all_); }
  size_t samples() const { return all_.size(); }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  static constexpr uint64_t kLongestFrameMicros = 200000;
  static void keep(std::vector<uint64_t>& values, uint64_t value) {
    if (values.size() == kRecent) values.erase(values.begin());
    values.push_back(value);
  }
  static uint64_t median(std::vector<uint64_t> values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }

  uint64_t lastQuery_ = kNone;
  uint64_t pendingQuery_ = kNone;
  uint64_t lastShown_ = kNone;
  std::vector<uint64_t> recent_;    // query to screen
  std::vector<uint64_t> onScreen_;  // one shown frame to the next
  std::vector<uint64_t> all_;
};

}  // namespace host
