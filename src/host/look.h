// How a picture of the machine's screen is drawn on a larger one: the
// look (plain pixels, sharp, or a CRT's scanlines and mask) and where a
// picture goes when every pixel is a whole number of screen pixels. The
// same code for the window, the recordings, the snapshots and the page,
// all in software: nothing here needs a graphics processor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

enum class Look {
  kPixel,  // nearest source pixel: blocks, uneven where the scale is not whole
  kSharp,  // a whole-number enlargement (the next at or above the scale), then linear to the size
  kCrt,    // scanlines, an aperture grille, a soft glow; whole scales of 3 or more
};

// "pixel", "sharp", "crt".
const char* lookName(Look look);
bool parseLook(const std::string& name, Look* out);

// The CRT's figures, in linear light. Each pixel keeps 1 - kCrtGlow of its
// light and takes kCrtGlow of its neighbourhood's, blurred: the glow (each
// source pixel's block takes its own). A scanline's gap rows then carry
// kCrtGapLight of the light of its beam rows; on each column of the grille
// the two channels not its own carry kCrtMaskLight of the third's. The
// beam is made brighter to match, so the picture's mean light stays that
// of the plain pixels where nothing clips.
constexpr double kCrtGapLight = 0.65;
constexpr double kCrtMaskLight = 0.7;
constexpr double kCrtGlow = 0.2;
constexpr int kCrtMinimumScale = 3;
// Rows of each source line that are the scanline's gap, at a whole
// vertical scale (the last rows of the line).
int crtGapRows(int scale);

// Where a picture of width x height goes on an output when every source
// pixel is `across` x `down` output pixels: the largest such factors whose
// shape is within 5% of the 4:3 the monitor gave every mode, centred, with
// black around. valid is false when no whole factors come that close.
struct IntegerFit {
  bool valid = false;
  int across = 0, down = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
IntegerFit integerFit(int outputWidth, int outputHeight, int width, int height);

// The 4:3 area of an output, centred (the picture's place when the scale
// need not be whole).
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};
Area aspectArea(int outputWidth, int outputHeight);

// The look actually drawn for a picture of sw x sh at dw x dh: the CRT
// needs whole scales of kCrtMinimumScale or more on both axes and falls
// back to sharp below that.
Look effectiveLook(Look wanted, int sw, int sh, int dw, int dh);

// Square-pixel pictures of the 4:3 screen for files (recordings,
// snapshots): units x (320 x 240) pixels, whatever the mode.
constexpr int kUnitWidth = 320, kUnitHeight = 240;
// The mode's own size: one unit for 320 across, two for 640.
int naturalUnits(int modeWidth);
// Each mode pixel `scale` pixels across.
int scaledUnits(int modeWidth, int scale);
// The largest size no taller than maxLines whose factors are whole: 3, 4,
// 6 or 9 units for the 240- and 480-line modes, 5 or 10 (1600 x 1200 and
// its double) for the others; the smallest of them when none is that
// short.
int uploadUnits(int modeWidth, int modeHeight, int maxLines);

// Output pixels: 32-bit words 0x00RRGGBB (SDL's RGB888, ffmpeg's bgr0 on
// a little-endian machine), or bytes R, G, B, 255 (a canvas's RGBA).
enum class PixelOrder { kXrgb, kRgba };

// Draws RGB565 pictures in a look. Keeps the tables of the last geometry,
// so drawing the next picture of the same sizes only draws.
class LookRenderer {
 public:
  explicit LookRenderer(Look look = Look::kSharp, PixelOrder order = PixelOrder::kXrgb);
  void setLook(Look look) { look_ = look; }
  Look look() const { return look_; }

  // Fills all of dw x dh at out (rows outPitch 32-bit words apart) with the
  // sw x sh picture at source (rows sourcePitch pixels apart), stretched to
  // fill it. Returns the look drawn (see effectiveLook).
  Look draw(const uint16_t* source, int sw, int sh, int sourcePitch, uint32_t* out, int dw, int dh, int outPitch);

  // Output rows [first, end).
  struct Band {
    int first, end;
  };
  // As draw, over an output that still holds what the last drawChanges
  // put there (the same place, sizes and look; anything else is drawn
  // whole): only the output rows whose source rows changed since are
  // drawn again, and *bands lists them (empty: the picture is the same).
  Look drawChanges(const uint16_t* source, int sw, int sh, int sourcePitch, uint32_t* out, int dw, int dh,
                   int outPitch, std::vector<Band>* bands);
  // The output no longer holds the last picture: the next drawChanges draws it whole.
  void forget() { keptValid_ = false; }

 private:
  struct Tap {
    int s0, s1;  // source pixels either side
    int w;       // weight of s1, 0..256
  };
  // Two RGB565 pixels mixed in linear light at one weight, looked up by
  // their channels' pair: 5-bit red or blue, 6-bit green.
  struct PairMix {
    uint8_t five[32 * 32];
    uint8_t six[64 * 64];
  };
  void plan(Look look, int sw, int sh, int dw, int dh);
  void markChanges(const uint16_t* source, int sourcePitch, bool compare, bool keep);
  void render(Look look, const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch);
  const PairMix& pairMix(int w);
  static uint32_t mixed565(const PairMix& m, uint16_t p, uint16_t q);
  template <typename Make>
  void eachRow(uint32_t* out, int outPitch, Make&& make);
  void drawSharp(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch);
  void drawPlainAcross(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch);
  void drawCrt(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch);
  struct CrtFigures {
    const uint16_t* light5;  // the light of each 5-bit channel value
    const uint16_t* light6;  // and of each 6-bit one
    uint32_t keep, share;    // in 4096ths: of a pixel's own light, of the glow
    int gap;                 // rows of each line's gap
  };
  // Inlined into each caller, so compiled for the caller's processor.
  template <int>
  [[gnu::always_inline]] inline void crtRows(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch,
                                             const CrtFigures& f);
  void crtRowsAvx2(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch, const CrtFigures& f);
  uint32_t outWord(uint32_t xrgb) const;
  void sharpRow(const uint16_t* sourceRow, uint32_t* out) const;
  void sharpMixedRow(const uint16_t* a, const uint16_t* b, const PairMix& down, int w, uint32_t* out) const;
  void spread(const uint32_t* line, uint32_t* row) const;

  Look look_;
  PixelOrder order_;
  Look planned_ = Look::kPixel;
  int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  std::vector<Tap> columns_, rows_;
  // drawChanges: the picture it drew last, and for this one the source
  // rows that differ from it and the output rows to draw.
  std::vector<uint16_t> kept_;
  bool keptValid_ = false;
  Look keptLook_ = Look::kPixel;
  int keptW_ = 0, keptH_ = 0, keptDw_ = 0, keptDh_ = 0;
  std::vector<uint8_t> changed_, wanted_;
  // No output column mixes two source columns: rows are made at the
  // source's width and spread; wholeAcross_ source columns each fill that
  // many output columns in turn (0: spread by columns_).
  bool plainAcross_ = false;
  int wholeAcross_ = 0;
  std::vector<uint32_t> line_;                   // a row at the source's width
  struct Run {
    int x0, x1;          // output columns [x0, x1)
    int s0, s1;          // the source pixels they read
    const PairMix* mix;  // across, or none: all of s0
  };
  std::vector<Run> runs_;                        // sharp across
  std::vector<std::unique_ptr<PairMix>> pairs_;  // by weight, made when first asked for
  std::vector<uint32_t> rowA_, rowB_;  // crt: the rows blurred across, and the words of a line
  std::vector<uint16_t> linear_;       // crt: the picture in linear light, 3 a pixel
  std::vector<uint16_t> glow_;         // crt: a row's light with its glow
  // crt: light (in 16ths) to the channel's code, one byte for each kind
  // of pixel: beam off its stripe, beam on it, gap off, gap on.
  uint32_t crtCodes_[4097];
  int crtTablesFor_ = 0;               // the vertical scale they are for
  std::vector<uint32_t> crtMask_;      // crt: each output column's stripe, as its channel's bits
};

// The sRGB transfer of 8-bit channel values: their light (0..65535), and back.
uint16_t linearOf8(uint8_t value);
uint8_t encodeLinear(uint32_t light);  // light 0..65535 (more clips)

}  // namespace host
