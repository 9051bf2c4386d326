#include "music_score.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace music {

Score::Score(int channels, int positions)
    : channels_(channels),
      cells_(static_cast<size_t>(channels) * static_cast<size_t>(positions * kRowsPerPattern)),
      panning_(static_cast<size_t>(channels), -1) {}

XmCell& Score::at(int row, int channel) {
  if (row < 0 || row >= rows() || channel < 0 || channel >= channels_)
    throw std::out_of_range("score: row " + std::to_string(row) + " channel " + std::to_string(channel));
  return cells_[static_cast<size_t>(row * channels_ + channel)];
}

void Score::setChannelPanning(int channel, int panning) { panning_.at(static_cast<size_t>(channel)) = panning; }

void Score::note(int row, int channel, uint8_t noteValue, uint8_t instrument, int volume, uint8_t effect,
                 uint8_t param) {
  XmCell& cell = at(row, channel);
  cell.note = noteValue;
  cell.instrument = noteValue == kNoteOff ? 0 : instrument;
  cell.volume = noteValue == kNoteOff ? 0 : volumeColumn(volume);
  cell.effect = effect;
  cell.param = param;
  const int pan = panning_[static_cast<size_t>(channel)];
  if (effect == 0 && param == 0 && pan >= 0 && noteValue != kNoteOff) {
    cell.effect = kFxSetPanning;
    cell.param = static_cast<uint8_t>(pan);
  }
}

uint8_t Score::lastNote(int row, int channel) {
  for (int r = row - 1; r >= 0; --r)
    if (at(r, channel).note) return at(r, channel).note;
  return 0;
}

void Score::steps(int row, int channel, uint8_t instrument, std::string_view pattern, int volume, int times,
                  uint8_t noteValue) {
  const uint8_t played = noteValue ? noteValue : static_cast<uint8_t>(49);
  for (int t = 0; t < times; ++t)
    for (size_t i = 0; i < pattern.size(); ++i) {
      const int r = row + t * static_cast<int>(pattern.size()) + static_cast<int>(i);
      const char c = pattern[i];
      if (c == 'X') note(r, channel, played, instrument, volume);
      if (c == 'x') note(r, channel, played, instrument, volume * 3 / 4);
      if (c == 'o') note(r, channel, played, instrument, volume / 2);
    }
}

uint8_t parseNote(std::string_view token) {
  if (token.size() < 2) return 0;
  static const int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (token[0] < 'A' || token[0] > 'G') return 0;
  int semitone = kLetters[token[0] - 'A'];
  size_t at = 1;
  if (token[at] == '#') ++semitone, ++at;
  else if (token[at] == 'b') --semitone, ++at;
  if (at + 1 != token.size() || token[at] < '0' || token[at] > '7') return 0;
  const int value = (token[at] - '0') * 12 + semitone + 1;
  return value >= 1 && value <= 96 ? static_cast<uint8_t>(value) : 0;
}

void Score::melody(int row, int channel, uint8_t instrument, std::string_view tokens, int rowsPerToken, int volume) {
  size_t start = 0;
  int r = row;
  while (start < tokens.size()) {
    while (start < tokens.size() && tokens[start] == ' ') ++start;
    if (start >= tokens.size()) break;
    size_t end = tokens.find(' ', start);
    if (end == std::string_view::npos) end = tokens.size();
    const std::string_view token = tokens.substr(start, end - start);
    start = end;
    if (token == "^") {
      note(r, channel, kNoteOff, 0, 0);
    } else if (token != "-" && token != ".") {
      const uint8_t value = parseNote(token);
      if (!value) throw std::invalid_argument("score: bad note " + std::string(token));
      note(r, channel, value, instrument, volume);
    }
    r += rowsPerToken;
  }
}

void Score::echo(int from, int to, int delay, double gain, int firstRow, int endRow) {
  for (int r = firstRow; r < endRow; ++r) {
    const XmCell source = at(r, from);
    if (!source.note || r + delay >= rows()) continue;
    const int volume = source.volume ? source.volume - 0x10 : 64;
    note(r + delay, to, source.note, source.instrument, static_cast<int>(std::lround(volume * gain)));
  }
}

void Score::fade(int firstRow, int endRow, double fromGain, double toGain, std::vector<int> channels) {
  for (int channel : channels) {
    int velocity = 0;
    for (int r = 0; r < firstRow; ++r) {
      const XmCell& cell = at(r, channel);
      if (cell.note && cell.note != kNoteOff) velocity = cell.volume ? cell.volume - 0x10 : 64;
    }
    for (int r = firstRow; r < endRow && r < rows(); ++r) {
      const double x = endRow > firstRow + 1 ? static_cast<double>(r - firstRow) / (endRow - 1 - firstRow) : 1.0;
      const double gain = fromGain + (toGain - fromGain) * x;
      XmCell& cell = at(r, channel);
      if (cell.note && cell.note != kNoteOff) {
        velocity = cell.volume ? cell.volume - 0x10 : 64;
        cell.volume = volumeColumn(static_cast<int>(std::lround(velocity * gain)));
      } else if (cell.volume == 0 && (r - firstRow) % 2 == 0 && velocity > 0) {
        cell.volume = volumeColumn(static_cast<int>(std::lround(velocity * gain)));
      }
    }
  }
}

XmModule Score::toModule(const char* name, std::vector<XmInstrument> instruments) const {
  XmModule module;
  module.name = name;
  module.channels = channels_;
  module.defaultSpeed = 6;
  module.defaultBpm = 125;
  module.instruments = std::move(instruments);
  const int positions = rows() / kRowsPerPattern;
  for (int p = 0; p < positions; ++p) {
    XmPattern pattern(kRowsPerPattern, channels_);
    for (int r = 0; r < kRowsPerPattern; ++r)
      for (int c = 0; c < channels_; ++c)
        pattern.at(r, c) = cells_[static_cast<size_t>((p * kRowsPerPattern + r) * channels_ + c)];
    module.patterns.push_back(std::move(pattern));
    module.orders.push_back(static_cast<uint8_t>(p));
  }
  return module;
}

}  // namespace music
