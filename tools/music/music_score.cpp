#include "music_score.h"

#include <cmath>
#include <cstdlib>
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

void Score::setInstrumentPanning(std::vector<int> panningByInstrument) {
  instrumentPanning_ = std::move(panningByInstrument);
}

int velocityOf(const XmCell& cell) {
  if (isVolumeColumnLevel(cell.volume)) return cell.volume - 0x10;
  if (cell.effect == kFxSetVolume) return cell.param;
  return 64;
}

void setVelocity(XmCell& cell, int volume) {
  volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
  if (cell.volume == 0 || isVolumeColumnLevel(cell.volume)) {
    cell.volume = volumeColumn(volume);
  } else if (cell.effect == kFxSetVolume || (cell.effect == 0 && cell.param == 0)) {
    if (volume == 64 && cell.effect == kFxSetVolume) {
      cell.effect = cell.param = 0;
    } else if (volume < 64) {
      cell.effect = kFxSetVolume;
      cell.param = static_cast<uint8_t>(volume);
    }
  }
}

void Score::notePanned(int row, int channel, uint8_t noteValue, uint8_t instrument, int volume, int panning,
                       uint8_t effect, uint8_t param) {
  XmCell& cell = at(row, channel);
  cell = {noteValue, instrument, volumeColumnPanning(panning), effect, param};
  // With the effect column taken, the level matters more than the place.
  if (volume < 64 && effect != 0 && effect != kFxSetVolume)
    cell.volume = volumeColumn(volume);
  else
    setVelocity(cell, volume);
}

void Score::note(int row, int channel, uint8_t noteValue, uint8_t instrument, int volume, uint8_t effect,
                 uint8_t param) {
  XmCell& cell = at(row, channel);
  if (noteValue == kNoteOff) {
    cell = {kNoteOff, 0, 0, effect, param};
    return;
  }
  const int pan = panning_[static_cast<size_t>(channel)];
  const size_t index = static_cast<size_t>(instrument) - 1;
  const int own = instrument && index < instrumentPanning_.size() ? instrumentPanning_[index] : 128;
  if (pan >= 0 && instrument && std::abs(pan - own) > 8) {
    notePanned(row, channel, noteValue, instrument, volume, pan, effect, param);
    return;
  }
  cell = {noteValue, instrument, volumeColumn(volume), effect, param};
}

void Score::effect(int row, int channel, uint8_t effectValue, uint8_t param) {
  XmCell& cell = at(row, channel);
  cell.effect = effectValue;
  cell.param = param;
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
  if (token[at] == '#')
    ++semitone, ++at;
  else if (token[at] == 'b')
    --semitone, ++at;
  if (at + 1 != token.size() || token[at] < '0' || token[at] > '7') return 0;
  const int value = (token[at] - '0') * 12 + semitone + 1;
  return value >= 1 && value <= 96 ? static_cast<uint8_t>(value) : 0;
}

void Score::melody(int row, int channel, uint8_t instrument, std::string_view tokens, int rowsPerToken, int volume) {
  size_t start = 0;
  int r = row;
  bool vibrato = false;
  int heldFrom = 0;
  while (start < tokens.size()) {
    while (start < tokens.size() && tokens[start] == ' ') ++start;
    if (start >= tokens.size()) break;
    size_t end = tokens.find(' ', start);
    if (end == std::string_view::npos) end = tokens.size();
    std::string_view token = tokens.substr(start, end - start);
    start = end;
    if (token == "^") {
      note(r, channel, kNoteOff, 0, 0);
      vibrato = false;
    } else if (token == "-" || token == ".") {
      for (int i = 0; i < rowsPerToken; ++i)
        if (vibrato && r + i >= heldFrom && at(r + i, channel).effect == 0)
          effect(r + i, channel, kFxVibrato, kVibrato);
    } else {
      bool glide = false, delayed = false, soft = false;
      vibrato = false;
      while (!token.empty() && std::string_view("/~<,").find(token.back()) != std::string_view::npos) {
        const char c = token.back();
        glide |= c == '/', vibrato |= c == '~', delayed |= c == '<', soft |= c == ',';
        token.remove_suffix(1);
      }
      const uint8_t value = parseNote(token);
      if (!value) throw std::invalid_argument("score: bad note " + std::string(token));
      const int level = soft ? volume * 3 / 4 : volume;
      if (glide) {
        // No instrument number: the sounding note bends to the new pitch.
        at(r, channel) = {value, 0, volumeColumn(level), kFxTonePorta, kGlide};
      } else if (delayed) {
        note(r, channel, value, instrument, level, kFxExtended, kExNoteDelay | 3);
      } else {
        note(r, channel, value, instrument, level);
      }
      heldFrom = r + 2;
      for (int i = 2; i < rowsPerToken; ++i)
        if (vibrato) effect(r + i, channel, kFxVibrato, kVibrato);
    }
    r += rowsPerToken;
  }
}

void Score::echo(int from, int to, int delay, double gain, int firstRow, int endRow) {
  for (int r = firstRow; r < endRow; ++r) {
    const XmCell source = at(r, from);
    if (!source.note || r + delay >= rows()) continue;
    const bool keepEffect = source.effect != kFxSetVolume && source.effect != 0;
    note(r + delay, to, source.note, source.instrument, static_cast<int>(std::lround(velocityOf(source) * gain)),
         keepEffect ? source.effect : 0, keepEffect ? source.param : 0);
  }
}

void Score::fade(int firstRow, int endRow, double fromGain, double toGain, std::vector<int> channels) {
  for (int channel : channels) {
    int velocity = 0;
    for (int r = 0; r < firstRow; ++r) {
      const XmCell& cell = at(r, channel);
      if (cell.note) velocity = cell.note == kNoteOff ? 0 : velocityOf(cell);
    }
    for (int r = firstRow; r < endRow && r < rows(); ++r) {
      const double x = endRow > firstRow + 1 ? static_cast<double>(r - firstRow) / (endRow - 1 - firstRow) : 1.0;
      const double gain = fromGain + (toGain - fromGain) * x;
      XmCell& cell = at(r, channel);
      if (cell.note == kNoteOff) {
        velocity = 0;  // a released note is left to its own fade
      } else if (cell.note) {
        velocity = velocityOf(cell);
        setVelocity(cell, static_cast<int>(std::lround(velocity * gain)));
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
