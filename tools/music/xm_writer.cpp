/*
 * Serialises an XmModule into the bytes of an XM file. writeXm checks the song-wide limits, writes
 * the header and order table, then the patterns, then the instruments with their samples, all
 * appended to one ByteWriter. Checks sit next to the fields they protect and throw through fail,
 * so a bad module yields no bytes. saveXm builds the complete image in memory before it opens the
 * file.
 */
#include "xm_writer.h"

#include <fstream>
#include <stdexcept>

namespace music {
namespace {

// An append-only buffer that stores numbers low byte first. The wider writers go through u8, which
// masks its argument, so higher bits are dropped silently and range checks belong to the caller.
class ByteWriter {
 public:
  void u8(unsigned value) { bytes.push_back(static_cast<uint8_t>(value & 0xFF)); }
  void u16(unsigned value) {
    u8(value);
    u8(value >> 8);
  }
  void u32(uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  }
  // Fixed-width text, cut or padded with zeros.
  void text(const std::string& value, size_t width, char pad = '\0') {
    for (size_t i = 0; i < width; ++i)
      u8(i < value.size() ? static_cast<uint8_t>(value[i]) : static_cast<uint8_t>(pad));
  }
  void zeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
  // Overwrites two bytes already written, for a size known only afterwards.
  void patch16(size_t at, unsigned value) {
    bytes.at(at) = static_cast<uint8_t>(value & 0xFF);
    bytes.at(at + 1) = static_cast<uint8_t>((value >> 8) & 0xFF);
  }
  size_t size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

// Throws, so code after a failed check can rely on the condition.
void fail(const std::string& what) { throw std::invalid_argument("xm: " + what); }

void writePattern(ByteWriter& out, const XmPattern& pattern, const XmModule& module) {
  if (pattern.rows < 1 || pattern.rows > 256) fail("pattern rows must be 1..256");
  if (pattern.channels != module.channels) fail("pattern channel count differs from the module's");
  if (pattern.cells.size() != static_cast<size_t>(pattern.rows * pattern.channels)) fail("pattern cell count");
  // The header length counts itself: 4 + 1 (packing type) + 2 (rows) + 2 (packed size) = 9.
  out.u32(9);
  out.u8(0);
  out.u16(static_cast<unsigned>(pattern.rows));
  // The packed size is unknown until the cells are written, so a zero holds its place and is
  // patched at the end.
  const size_t sizeAt = out.size();
  out.u16(0);
  const size_t start = out.size();
  for (const XmCell& cell : pattern.cells) {
    if (cell.note > kNoteOff) fail("note out of range");
    if (cell.instrument > module.instruments.size()) fail("cell names a missing instrument");
    if (cell.effect > 35) fail("effect out of range");
    const bool present[5] = {cell.note != 0, cell.instrument != 0, cell.volume != 0, cell.effect != 0, cell.param != 0};
    const uint8_t fields[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
    unsigned mask = 0;
    for (int i = 0; i < 5; ++i)
      if (present[i]) mask |= 1u << i;
    // A full cell goes out as five plain bytes without a mask. A reader can tell the two forms
    // apart because a note is at most 97 and so has bit 7 clear, while a mask byte has it set.
    if (mask == 0x1F) {
      for (uint8_t field : fields) out.u8(field);
      continue;
    }
    // Bit 7 marks the mask and bits 0..4 the fields that follow: note 49 with instrument 1 becomes
    // 0x83, 49, 1. An empty cell still takes one byte, 0x80.
    out.u8(0x80 | mask);
    for (int i = 0; i < 5; ++i)
      if (present[i]) out.u8(fields[i]);
  }
  const size_t packed = out.size() - start;
  if (packed > 0xFFFF) fail("packed pattern larger than 65535 bytes");
  out.patch16(sizeAt, static_cast<unsigned>(packed));
}

// Writes 12 slots of 4 bytes whatever the number of points, since the fields after them sit at
// fixed places.
void writeEnvelope(ByteWriter& out, const XmEnvelope& envelope) {
  if (envelope.points.size() > 12) fail("an envelope has more than 12 points");
  for (size_t i = 0; i < 12; ++i) {
    if (i < envelope.points.size()) {
      const XmEnvelopePoint& point = envelope.points[i];
      if (point.value > 64) fail("envelope value above 64");
      // Ticks must rise strictly; two points on one tick are refused.
      if (i > 0 && point.tick <= envelope.points[i - 1].tick) fail("envelope ticks must rise");
      out.u16(point.tick);
      out.u16(point.value);
    } else {
      out.u16(0);
      out.u16(0);
    }
  }
}

// Bit 0 switches the envelope on, bit 1 its sustain and bit 2 its loop, so an envelope with
// sustain alone gives 3. Without points the result is 0 and the sustain and loop settings are not
// checked.
unsigned envelopeFlags(const XmEnvelope& envelope) {
  if (!envelope.enabled()) return 0;
  const size_t count = envelope.points.size();
  if (envelope.sustain && envelope.sustainPoint >= count) fail("envelope sustain point past its end");
  if (envelope.loop && (envelope.loopStart > envelope.loopEnd || envelope.loopEnd >= count))
    fail("envelope loop outside its points");
  return 1u | (envelope.sustain ? 2u : 0u) | (envelope.loop ? 4u : 0u);
}

void writeInstrument(ByteWriter& out, const XmInstrument& instrument) {
  if (instrument.samples.size() > 16) fail("more than 16 samples in an instrument");
  const size_t start = out.size();
  // The instrument header is 263 bytes, this length field included; the zeros further down fill it
  // up to that.
  out.u32(263);
  out.text(instrument.name, 22);
  out.u8(0);
  out.u16(static_cast<unsigned>(instrument.samples.size()));
  // Size of one sample header as written below: three 4-byte fields, six single bytes and a
  // 22-byte name make 40.
  out.u32(40);
  for (uint8_t entry : instrument.noteMap) {
    // An instrument without samples has nothing to map to, so its entries go out unchecked.
    if (!instrument.samples.empty() && entry >= instrument.samples.size()) fail("note map names a missing sample");
    out.u8(entry);
  }
  writeEnvelope(out, instrument.volumeEnvelope);
  writeEnvelope(out, instrument.panningEnvelope);
  out.u8(static_cast<unsigned>(instrument.volumeEnvelope.points.size()));
  out.u8(static_cast<unsigned>(instrument.panningEnvelope.points.size()));
  out.u8(instrument.volumeEnvelope.sustainPoint);
  out.u8(instrument.volumeEnvelope.loopStart);
  out.u8(instrument.volumeEnvelope.loopEnd);
  out.u8(instrument.panningEnvelope.sustainPoint);
  out.u8(instrument.panningEnvelope.loopStart);
  out.u8(instrument.panningEnvelope.loopEnd);
  out.u8(envelopeFlags(instrument.volumeEnvelope));
  out.u8(envelopeFlags(instrument.panningEnvelope));
  out.u8(instrument.vibratoType);
  out.u8(instrument.vibratoSweep);
  out.u8(instrument.vibratoDepth);
  out.u8(instrument.vibratoRate);
  out.u16(instrument.fadeout);
  // The fields above take 241 bytes, which leaves 22 to fill. A field added above shortens this
  // padding by itself, as long as the total stays within 263.
  out.zeros(263 - (out.size() - start));

  // The headers of all samples come first and their data after them, which is why the samples are
  // walked twice.
  for (const XmSample& sample : instrument.samples) {
    const size_t frames = sample.data.size();
    // Keeps the byte length, twice the frames, within 31 bits.
    if (frames > 0x7FFFFFFF / 2) fail("sample too long");
    uint32_t loopStart = 0, loopLength = 0;
    if (sample.loop != LoopKind::kNone) {
      // The sum is made in 64 bits, so a huge start and length cannot wrap round and pass.
      if (sample.loopLength == 0 || sample.loopStart + static_cast<uint64_t>(sample.loopLength) > frames)
        fail("sample loop outside its data: " + sample.name);
      loopStart = sample.loopStart;
      loopLength = sample.loopLength;
    }
    if (sample.volume > 64) fail("sample volume above 64");
    // Lengths and loop points are kept in frames but stored in bytes, two per frame.
    out.u32(static_cast<uint32_t>(frames * 2));
    out.u32(loopStart * 2);
    out.u32(loopLength * 2);
    out.u8(sample.volume);
    out.u8(static_cast<uint8_t>(sample.finetune));
    // The low bits hold the loop kind; 0x10 marks 16-bit data.
    out.u8(static_cast<unsigned>(sample.loop) | 0x10);
    out.u8(sample.panning);
    out.u8(static_cast<uint8_t>(sample.relativeNote));
    out.u8(0);
    out.text(sample.name, 22);
  }
  for (const XmSample& sample : instrument.samples) {
    // Samples are stored as differences, starting from 0 in each one: 100, 150, 120 becomes 100,
    // 50, -30. The subtraction wraps at 16 bits, so a jump from -32768 to 32767 is stored as 65535
    // and still adds up again.
    int16_t previous = 0;
    for (int16_t value : sample.data) {
      out.u16(static_cast<uint16_t>(static_cast<uint16_t>(value) - static_cast<uint16_t>(previous)));
      previous = value;
    }
  }
}

}  // namespace

std::vector<uint8_t> writeXm(const XmModule& module) {
  if (module.channels < 2 || module.channels > 32 || module.channels % 2 != 0)
    fail("channel count must be even, 2..32");
  if (module.orders.empty() || module.orders.size() > 256) fail("order list must hold 1..256 entries");
  if (module.patterns.empty() || module.patterns.size() > 256) fail("pattern count must be 1..256");
  if (module.instruments.size() > 128) fail("more than 128 instruments");
  if (module.defaultSpeed < 1 || module.defaultSpeed > 31) fail("speed must be 1..31");
  if (module.defaultBpm < 32 || module.defaultBpm > 255) fail("BPM must be 32..255");
  if (module.restartPosition < 0 || static_cast<size_t>(module.restartPosition) >= module.orders.size())
    fail("restart position outside the order list");
  for (uint8_t order : module.orders)
    if (order >= module.patterns.size()) fail("order names a missing pattern");

  ByteWriter out;
  out.text("Extended Module: ", 17);
  out.text(module.name, 20);
  out.u8(0x1A);
  out.text(module.tracker, 20, ' ');
  out.u16(0x0104);
  // Header size counted from this field: 4 bytes here, eight 16-bit fields and the 256-byte order
  // table make 276.
  out.u32(276);
  out.u16(static_cast<unsigned>(module.orders.size()));
  out.u16(static_cast<unsigned>(module.restartPosition));
  out.u16(static_cast<unsigned>(module.channels));
  out.u16(static_cast<unsigned>(module.patterns.size()));
  out.u16(static_cast<unsigned>(module.instruments.size()));
  out.u16(module.linearFrequencies ? 1 : 0);
  out.u16(static_cast<unsigned>(module.defaultSpeed));
  out.u16(static_cast<unsigned>(module.defaultBpm));
  // The table has a fixed 256 entries; those past the song's length are zero.
  for (size_t i = 0; i < 256; ++i) out.u8(i < module.orders.size() ? module.orders[i] : 0);

  for (const XmPattern& pattern : module.patterns) writePattern(out, pattern, module);
  for (const XmInstrument& instrument : module.instruments) writeInstrument(out, instrument);
  // bytes is a member of out, so without the move it would be copied.
  return std::move(out.bytes);
}

bool saveXm(const XmModule& module, const std::string& path) {
  // This runs before the file is opened, so a module that throws leaves an existing file
  // untouched.
  const std::vector<uint8_t> bytes = writeXm(module);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace music
