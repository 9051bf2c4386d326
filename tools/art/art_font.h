// The show's own lettering: bitmap fonts drawn pixel by pixel, set in runs,
// enlarged with the pixel-art doublers (Scale2x, Scale3x) so diagonals stay
// stepped rather than blurred, and painted with a hard dark outline, a drop
// shadow and shading in whole pixels.
#pragma once

#include <string>
#include <vector>

#include "art_canvas.h"

namespace art {

struct Glyph {
  char code;
  std::vector<const char*> rows;  // '#' is ink; every row the same length
};

struct PixelFont {
  int height;     // rows of every glyph
  int capHeight;  // rows from the top to the baseline
  int spaceWidth;
  std::vector<Glyph> glyphs;
  const Glyph* find(char c) const;
};

// Small letters: capitals and ascenders 7 rows, x-height 5, descenders 2.
const PixelFont& smallFont();
// Tall block capitals for the title.
const PixelFont& titleFont();

struct TextRun {
  std::string text;
  bool bold = false;  // each stroke one pixel wider, before enlarging
};

// Ink of runs set side by side at 1x, then enlarged by scale (1 to 4).
struct InkMask {
  int width = 0;
  int height = 0;
  int scale = 1;
  std::vector<uint8_t> ink;
  int top = 0;  // pixels cut off above the first row, for the colour bands
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && ink[size_t(y) * width + x]; }
};
InkMask setText(const PixelFont& font, const std::vector<TextRun>& runs, int scale, int letterGap = 1);

// Without the empty rows above and below the ink.
InkMask trimInk(const InkMask& ink);
// Leans the letters right: each row moves one pixel further than the row
// rowsPerStep below it.
InkMask slantInk(const InkMask& ink, int rowsPerStep);

struct LetterPaint {
  std::vector<Rgb> fill;  // top to bottom over the capital height, one band per font row
  Rgb highlight = hexRgb(0xffffff);
  float highlightAmount = 0.55f;  // along the upper edge of each stroke
  float shadeAmount = 0.35f;      // along the lower and right edges
  Rgb outline = hexRgb(0x0a0810);
  int outlineWidth = 1;
  int shadowX = 1, shadowY = 1;
  Rgb shadow = hexRgb(0x000000);
};

// How far a painted text reaches beyond its ink, for layout.
int paintedWidth(const InkMask& ink, const LetterPaint& paint);
int paintedHeight(const InkMask& ink, const LetterPaint& paint);
// Paints ink with its outline's top-left corner at (x, y). Every pixel it
// touches becomes opaque.
void paintText(Image& image, int x, int y, const InkMask& ink, const PixelFont& font, const LetterPaint& paint);

}  // namespace art
