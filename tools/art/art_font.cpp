/*
 * Turns text into painted pixels in steps: setText copies glyphs into a mask of ink and enlarges
 * it, trimInk and slantInk can reshape that mask, and paintText lays shadow, outline and shaded
 * fill onto an image. Each step returns a new mask and hands on scale and top, because paintText
 * uses them to trace an enlarged row back to its font row and pick the colour. Reading a mask
 * outside its bounds gives no ink, and the enlarging, growing and edge shading lean on that at the
 * borders. paintText should get the font the mask was set in, since the gradient spans that font's
 * capital height.
 */
#include "art_font.h"

#include <algorithm>

namespace art {

// Searches in list order, so the first of two glyphs with the same code wins. The pointer leads
// into the font's own list and holds only while that list stays unchanged. Null is an ordinary
// answer: setText leaves a space-wide blank for it.
const Glyph* PixelFont::find(char c) const {
  for (const Glyph& g : glyphs)
    if (g.code == c) return &g;
  return nullptr;
}

namespace {

// Letters whose one-pixel gaps a smeared bold would fill: drawn bold by hand.
const Glyph kBoldSmall[] = {
    {'m', {"........", "........", "#######.", "##.##.##", "##.##.##", "##.##.##", "##.##.##", "........", "........"}},
    {'w', {".......", ".......", "##...##", "##...##", "##.#.##", "##.#.##", ".##.##.", ".......", "......."}},
    // The feet joined by a whole row, so enlarging keeps the W in one piece.
    {'W', {"##...##", "##...##", "##...##", "##.#.##", "##.#.##", "#######", ".##.##.", ".......", "......."}},
    {'M', {"##...##", "###.###", "##.#.##", "##.#.##", "##...##", "##...##", "##...##", ".......", "......."}},
};

// Bold drawings exist for the small font alone, and the font is recognised by its address, so a
// copy of smallFont() would get none. Null tells setText to smear the plain glyph instead.
const Glyph* findBold(const PixelFont& font, char c) {
  if (&font == &smallFont())
    for (const Glyph& g : kBoldSmall)
      if (g.code == c) return &g;
  return nullptr;
}

}  // namespace

// Built on the first call and kept for the whole run, so each caller gets the same object, which
// findBold's address test needs. A new glyph must have 9 rows, blank ones included, because
// setText reads one per row of font height without checking. Its width is taken from its first
// row.
const PixelFont& smallFont() {
  static const PixelFont font{
      9,
      7,
      3,
      {
          {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."}},
          {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####.", ".....", "....."}},
          {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###.", ".....", "....."}},
          {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####.", ".....", "....."}},
          {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####", ".....", "....."}},
          {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#....", ".....", "....."}},
          {'G', {".####", "#....", "#....", "#..##", "#...#", "#...#", ".####", ".....", "....."}},
          {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", ".....", "....."}},
          {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###", "...", "..."}},
          {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#", ".....", "....."}},
          {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####", ".....", "....."}},
          {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#", ".....", "....."}},
          {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#", ".....", "....."}},
          {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
          {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", ".....", "....."}},
          {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#", ".....", "....."}},
          {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####.", ".....", "....."}},
          {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
          {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###.", ".....", "....."}},
          {'V', {"#...#", "#...#", "#...#", ".#.#.", ".#.#.", ".#.#.", "..#..", ".....", "....."}},
          {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."}},
          {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#..", ".....", "....."}},
          {'a', {"....", "....", ".##.", "...#", ".###", "#..#", ".###", "....", "...."}},
          {'b', {"#...", "#...", "###.", "#..#", "#..#", "#..#", "###.", "....", "...."}},
          {'c', {"....", "....", ".###", "#...", "#...", "#...", ".###", "....", "...."}},
          {'d', {"...#", "...#", ".###", "#..#", "#..#", "#..#", ".###", "....", "...."}},
          {'e', {"....", "....", ".##.", "#..#", "####", "#...", ".###", "....", "...."}},
          {'f', {".##", "#..", "###", "#..", "#..", "#..", "#..", "...", "..."}},
          {'g', {"....", "....", ".###", "#..#", "#..#", "#..#", ".###", "...#", ".##."}},
          {'h', {"#...", "#...", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
          {'i', {"#", ".", "#", "#", "#", "#", "#", ".", "."}},
          {'j', {".#", "..", ".#", ".#", ".#", ".#", ".#", ".#", "#."}},
          {'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#", "....", "...."}},
          {'l', {"#.", "#.", "#.", "#.", "#.", "#.", ".#", "..", ".."}},
          {'m', {".....", ".....", "####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."}},
          {'n', {"....", "....", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
          {'o', {"....", "....", ".##.", "#..#", "#..#", "#..#", ".##.", "....", "...."}},
          {'p', {"....", "....", "###.", "#..#", "#..#", "#..#", "###.", "#...", "#..."}},
          {'r', {"...", "...", "#.#", "##.", "#..", "#..", "#..", "...", "..."}},
          {'s', {"....", "....", ".###", "#...", ".##.", "...#", "###.", "....", "...."}},
          {'t', {"...", "#..", "###", "#..", "#..", "#..", ".##", "...", "..."}},
          {'u', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "....", "...."}},
          {'v', {".....", ".....", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", ".....", "....."}},
          {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."}},
          {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", ".....", "....."}},
          {'y', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "...#", ".##."}},
          {'z', {"....", "....", "####", "...#", ".##.", "#...", "####", "....", "...."}},
          {',', {"..", "..", "..", "..", "..", ".#", ".#", "#.", ".."}},
          {'.', {".", ".", ".", ".", ".", ".", "#", ".", "."}},
          {'!', {"#", "#", "#", "#", "#", ".", "#", ".", "."}},
      }};
  return font;
}

// Strokes two cells wide; doubled twice they become 8-pixel bars whose
// corners the doubler rounds off.
const PixelFont& titleFont() {
  // Height and capital height are both 18, so there is no room below the baseline and the colour
  // gradient covers the full letter.
  static const PixelFont font{18,
                              18,
                              4,
                              {
                                  {'K',
                                   {"##....##", "##....##", "##...##.", "##...##.", "##..##..", "##..##..", "##.##...",
                                    "##.##...", "####....", "####....", "##.##...", "##.##...", "##..##..", "##..##..",
                                    "##...##.", "##...##.", "##....##", "##....##"}},
                                  {'A',
                                   {"..####..", ".######.", "###..###", "##....##", "##....##", "##....##", "##....##",
                                    "##....##", "########", "########", "##....##", "##....##", "##....##", "##....##",
                                    "##....##", "##....##", "##....##", "##....##"}},
                                  {'V',
                                   {"##....##", "##....##", "##....##", "##....##", "##....##", "##....##", ".##..##.",
                                    ".##..##.", ".##..##.", ".##..##.", ".##..##.", ".##..##.", "..####..", "..####..",
                                    "..####..", "..####..", "...##...", "...##..."}},
                                  {'R',
                                   {"######..", "#######.", "##...###", "##....##", "##....##", "##....##", "##...###",
                                    "#######.", "######..", "##.##...", "##..##..", "##..##..", "##...##.", "##...##.",
                                    "##....##", "##....##", "##....##", "##....##"}},
                                  {'O',
                                   {"..####..", ".######.", "###..###", "##....##", "##....##", "##....##", "##....##",
                                    "##....##", "##....##", "##....##", "##....##", "##....##", "##....##", "##....##",
                                    "##....##", "###..###", ".######.", "..####.."}},
                              }};
  return font;
}

namespace {

// Splits each pixel into four. A quarter takes the colour of the two neighbours touching its
// corner when those agree and the other two differ from them; otherwise it keeps the pixel's own.
// Where opposite neighbours match, as inside a straight stroke, nothing changes.
InkMask scale2x(const InkMask& m) {
  InkMask out{m.width * 2, m.height * 2, m.scale * 2, std::vector<uint8_t>(size_t(m.width) * m.height * 4), m.top * 2};
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const bool p = m.at(x, y), a = m.at(x, y - 1), b = m.at(x + 1, y), c = m.at(x - 1, y), d = m.at(x, y + 1);
      // An empty pixel with ink above and to the left, none right or below, gets its top-left
      // quarter filled, which smooths a step. An inked pixel with ink only right and below loses
      // that same quarter, which rounds a corner.
      const bool e0 = c == a && c != d && a != b ? a : p;
      const bool e1 = a == b && a != c && b != d ? b : p;
      const bool e2 = d == c && d != b && c != a ? c : p;
      const bool e3 = b == d && b != a && d != c ? d : p;
      out.ink[size_t(2 * y) * out.width + 2 * x] = e0;
      out.ink[size_t(2 * y) * out.width + 2 * x + 1] = e1;
      out.ink[size_t(2 * y + 1) * out.width + 2 * x] = e2;
      out.ink[size_t(2 * y + 1) * out.width + 2 * x + 1] = e3;
    }
  return out;
}

InkMask scale3x(const InkMask& m) {
  InkMask out{m.width * 3, m.height * 3, m.scale * 3, std::vector<uint8_t>(size_t(m.width) * m.height * 9), m.top * 3};
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const bool A = m.at(x - 1, y - 1), B = m.at(x, y - 1), C = m.at(x + 1, y - 1);
      const bool D = m.at(x - 1, y), E = m.at(x, y), F = m.at(x + 1, y);
      const bool G = m.at(x - 1, y + 1), H = m.at(x, y + 1), I = m.at(x + 1, y + 1);
      bool e[9];
      // With only ink or no ink possible, this holds when exactly one of the upper and lower
      // neighbours and exactly one of the left and right ones is inked, so the pixel lies on a
      // diagonal edge. Any other pixel is copied as a plain block.
      if (B != H && D != F) {
        e[0] = D == B ? D : E;
        // A middle part changes only if the far corner differs as well. With E empty and B and D
        // inked, e[0] is filled, but e[1] also needs ink at C, so shallow slopes get longer steps
        // than steep corners.
        e[1] = (D == B && E != C) || (B == F && E != A) ? B : E;
        e[2] = B == F ? F : E;
        e[3] = (D == B && E != G) || (D == H && E != A) ? D : E;
        e[4] = E;
        e[5] = (B == F && E != I) || (H == F && E != C) ? F : E;
        e[6] = D == H ? D : E;
        e[7] = (D == H && E != I) || (H == F && E != G) ? H : E;
        e[8] = H == F ? F : E;
      } else {
        std::fill(e, e + 9, E);
      }
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out.ink[size_t(3 * y + j) * out.width + 3 * x + i] = e[j * 3 + i];
    }
  return out;
}

// The silhouette grown by w pixels: a square for one pixel, corners cut
// for more, so thick outlines stay round.
InkMask grow(const InkMask& m, int w, int dx = 0, int dy = 0) {
  // The canvas gains w pixels on each side, so the ink's pixel (0, 0) lands at (w, w) and the
  // outline is never cut off.
  InkMask out{m.width + 2 * w, m.height + 2 * w, m.scale,
              std::vector<uint8_t>(size_t(m.width + 2 * w) * (m.height + 2 * w)), m.top};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      bool on = false;
      for (int j = -w; j <= w && !on; ++j)
        for (int i = -w; i <= w && !on; ++i) {
          // For w = 2 the limit is 3, which drops just the four far corners. For w = 3 it is 4, so
          // an offset of (2, 2) still counts but (3, 2) does not.
          if (w > 1 && std::abs(i) + std::abs(j) > w + w / 2) continue;
          on = m.at(x - w + i - dx, y - w + j - dy);
        }
      out.ink[size_t(y) * out.width + x] = on;
    }
  return out;
}

}  // namespace

// Goes over the runs twice, first to add up the width and then to draw. Both passes step through
// the same advance, so the drawing fits the buffer sized by the first. All of it happens at 1x;
// enlarging comes last so that the doublers see neighbouring letters in place.
InkMask setText(const PixelFont& font, const std::vector<TextRun>& runs, int scale, int letterGap) {
  int width = 0;
  // A hand-drawn bold glyph, or the plain one smeared one pixel right.
  auto glyphOf = [&](const TextRun& run, char c, bool& smear) {
    const Glyph* bold = run.bold ? findBold(font, c) : nullptr;
    smear = run.bold && !bold;
    return bold ? bold : font.find(c);
  };
  auto advance = [&](const TextRun& run, char c) {
    bool smear = false;
    const Glyph* g = glyphOf(run, c, smear);
    // A space, or a character the font lacks, takes spaceWidth. A smeared glyph takes one column
    // more for its shifted copy, while a hand-drawn bold one already has its full width.
    return (g ? int(std::string(g->rows[0]).size()) + (smear ? 1 : 0) : font.spaceWidth) + letterGap;
  };
  for (const TextRun& run : runs)
    for (char c : run.text) width += advance(run, c);
  // No gap follows the last letter. "Hi" in the small font with a gap of 1 adds up to 6 + 2 = 8
  // and ends 7 wide. Empty text still gives one blank column.
  width = std::max(1, width - letterGap);
  InkMask m{width, font.height, 1, std::vector<uint8_t>(size_t(width) * font.height)};
  int x = 0;
  for (const TextRun& run : runs)
    for (char c : run.text) {
      bool smear = false;
      if (const Glyph* g = glyphOf(run, c, smear)) {
        const int w = int(std::string(g->rows[0]).size());
        for (int y = 0; y < font.height; ++y)
          for (int i = 0; i < w; ++i)
            if (g->rows[y][i] == '#') {
              m.ink[size_t(y) * width + x + i] = 1;
              // For the glyph's last column this writes one past its drawn width, into the column
              // that advance reserved.
              if (smear) m.ink[size_t(y) * width + x + i + 1] = 1;
            }
      }
      x += advance(run, c);
    }
  // Four is the doubler run twice, the second pass smoothing the steps left by the first. Any
  // scale other than 2, 3 or 4 returns the mask as drawn.
  if (scale == 2) return scale2x(m);
  if (scale == 3) return scale3x(m);
  if (scale == 4) return scale2x(scale2x(m));
  return m;
}

// Narrows from the top, then from the bottom, and leaves the width alone. The loops stop when the
// two meet, so a mask with no ink keeps its last row instead of becoming zero high.
InkMask trimInk(const InkMask& m) {
  int first = 0, last = m.height - 1;
  auto empty = [&](int y) {
    for (int x = 0; x < m.width; ++x)
      if (m.at(x, y)) return false;
    return true;
  };
  while (first < last && empty(first)) ++first;
  while (last > first && empty(last)) --last;
  // Adding the removed rows to top keeps the gradient in place. "run" in the small font at 1x
  // keeps rows 2 to 6, so its height is 5 and its top 2, and its first row is still coloured as
  // font row 2.
  InkMask out{m.width, last - first + 1, m.scale, {}, m.top + first};
  out.ink.assign(m.ink.begin() + size_t(first) * m.width, m.ink.begin() + size_t(last + 1) * m.width);
  return out;
}

// The bottom row stays put and the top row moves furthest, by extra, which is the width added.
// rowsPerStep must be above zero. With 9 rows and a step of 3, rows 0 to 2 move by 2, rows 3 to 5
// by 1 and the rest not at all. Blank rows at the bottom count too, so trimming first changes the
// shift.
InkMask slantInk(const InkMask& m, int rowsPerStep) {
  const int extra = (m.height - 1) / rowsPerStep;
  InkMask out{m.width + extra, m.height, m.scale, std::vector<uint8_t>(size_t(m.width + extra) * m.height), m.top};
  for (int y = 0; y < m.height; ++y) {
    const int shift = (m.height - 1 - y) / rowsPerStep;
    for (int x = 0; x < m.width; ++x) out.ink[size_t(y) * out.width + x + shift] = m.at(x, y);
  }
  return out;
}

// The outline counts on both sides, the shadow only when it falls to the right: ink 7 wide with an
// outline of 1 and a shadow of 1 gives 10.
int paintedWidth(const InkMask& ink, const LetterPaint& paint) {
  return ink.width + 2 * paint.outlineWidth + std::max(0, paint.shadowX);
}

int paintedHeight(const InkMask& ink, const LetterPaint& paint) {
  return ink.height + 2 * paint.outlineWidth + std::max(0, paint.shadowY);
}

// Paints back to front, each layer over the one before: shadow, outline, then the letters. The
// outline layer is the whole grown silhouette, and the fill then covers its middle, so changing
// the order would hide the letters. paint.fill needs at least one colour.
void paintText(Image& image, int x, int y, const InkMask& ink, const PixelFont& font, const LetterPaint& paint) {
  auto put = [&](int px, int py, Rgb c) {
    // Text may hang over any edge of the image; the pixels outside are dropped.
    if (px < 0 || py < 0 || px >= image.width || py >= image.height) return;
    image.at(px, py) = {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f), 1};
  };
  const int w = paint.outlineWidth;
  const InkMask silhouette = grow(ink, w);
  if (paint.shadowX != 0 || paint.shadowY != 0)
    for (int j = 0; j < silhouette.height; ++j)
      for (int i = 0; i < silhouette.width; ++i)
        if (silhouette.at(i, j)) put(x + i + paint.shadowX, y + j + paint.shadowY, paint.shadow);
  for (int j = 0; j < silhouette.height; ++j)
    for (int i = 0; i < silhouette.width; ++i)
      if (silhouette.at(i, j)) put(x + i, y + j, paint.outline);
  const int s = ink.scale;
  const int bands = font.capHeight;
  // At scales 3 and 4 the bevel is two pixels deep, the inner one at half strength; below that it
  // is one pixel.
  const int depth = s >= 3 ? 2 : 1;
  for (int j = 0; j < ink.height; ++j)
    for (int i = 0; i < ink.width; ++i) {
      if (!ink.at(i, j)) continue;
      // One colour band per font row, so the gradient steps with the letters.
      const float t = std::min(1.0f, (float((j + ink.top) / s) + 0.5f) / bands);
      const float f = t * (paint.fill.size() - 1);
      // Stopping at the last but one colour keeps k + 1 inside the list when t reaches 1, as it
      // does for descenders. With three colours, a capital height of 7 and scale 2, row 5 is font
      // row 2: t is 2.5 / 7, about 0.36, f about 0.71, so k is 0 and the mix lies between the
      // first two colours. A single colour is used directly, without reading k.
      const size_t k = std::min(size_t(f), paint.fill.size() - 2);
      Rgb c = paint.fill.size() == 1 ? paint.fill[0] : mixRgb(paint.fill[k], paint.fill[k + 1], f - float(k));
      float light = 0, dark = 0;
      for (int d = 1; d <= depth; ++d) {
        const float weight = d == 1 ? 1.0f : 0.5f;
        // Beyond the mask counts as empty, so strokes touching its border are shaded like any
        // other edge. An upper edge gets full light and a left edge 0.6 of it.
        if (!ink.at(i, j - d)) light = std::max(light, weight);
        if (!ink.at(i - d, j)) light = std::max(light, weight * 0.6f);
        if (!ink.at(i, j + d) || !ink.at(i + d, j)) dark = std::max(dark, weight);
      }
      // Light wins a tie, so a horizontal stroke one pixel thick is highlighted. Where only left
      // and lower edges meet, light is 0.6 against dark 1 and the pixel is shaded.
      if (light > 0 && light >= dark)
        c = mixRgb(c, paint.highlight, light * paint.highlightAmount);
      else if (dark > 0)
        c = scaleRgb(c, 1 - dark * paint.shadeAmount);
      // The ink starts w pixels inside the silhouette, so the fill moves by w to sit in the middle
      // of its outline.
      put(x + w + i, y + w + j, c);
    }
}

}  // namespace art
