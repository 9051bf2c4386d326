// Drawing helpers of the artwork generator: float images and coverage masks,
// text laid out with Pango and fitted to a box, blurs and dilations, and the
// shaded lettering of the logos.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace art {

// Premultiplied colour, channels 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
};

Rgb mixRgb(Rgb a, Rgb b, float t);
Rgb scaleRgb(Rgb c, float s);
Rgb hexRgb(uint32_t rgb);  // 0xRRGGBB

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Puts colour c with coverage alpha over pixel (x, y).
  void blendOver(int x, int y, Rgb c, float alpha);
  // Puts another image over this one at (dx, dy).
  void drawOver(const Image& top, int dx = 0, int dy = 0);
};

struct Mask {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  Mask() = default;
  Mask(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h) {}
  float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
  // Zero outside the mask.
  float get(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : values[static_cast<size_t>(y) * width + x];
  }
};

// Cairo surface helpers.
cairo_surface_t* newSurface(int width, int height);
Image imageFromSurface(cairo_surface_t* surface);
Mask alphaOfImage(const Image& image);

// Text: a Pango font description such as "DejaVu Sans Bold", scaled so that
// the ink fills the box less the padding (uniformly, then stretched up to
// maxStretch in the free direction), centred. Pango markup; lines split at
// newlines.
struct TextFit {
  double padX = 2;
  double padY = 2;
  double maxStretch = 1.0;
  double lineSpacing = 0;  // extra pixels between lines, in font units at size 100
  double slant = 0;        // horizontal shear (x += slant * -y)
};
Mask drawTextMask(int width, int height, const std::string& text, const char* font, const TextFit& fit);
// Draws text in the context's current source, scaled to fit the box at
// (x, y) but no larger than maxSize pixels. Used for the warning screen.
void drawTextFitted(cairo_t* cr, double x, double y, double width, double height, const std::string& text,
                    const char* font, double maxSize, bool centred);

Mask blurMask(const Mask& mask, float radius);
Mask dilateMask(const Mask& mask, float radius);
Mask shiftMask(const Mask& mask, int dx, int dy);
Mask subtractMask(const Mask& a, const Mask& b);  // a * (1 - b)

// Fills image with colour fill(x, y) where the mask covers it.
void paintMask(Image& image, const Mask& mask, const std::function<Rgb(int, int)>& fill);

// Bevelled, lit letters: the height field is the blurred mask, lit from the
// upper left, coloured by fill(y fraction of the letters' extent), with a
// specular highlight.
struct BevelStyle {
  float bevelRadius = 2.5f;
  float depth = 3.0f;
  float ambient = 0.35f;
  float diffuse = 0.8f;
  float specular = 0.6f;
  float shininess = 18.0f;
};
Image bevelLetters(const Mask& letters, const std::function<Rgb(float, int, int)>& fill, const BevelStyle& style);

// Periodic gradient noise on a 256-wide square; cells must divide 256.
class PeriodicNoise {
 public:
  PeriodicNoise(int cells, uint32_t seed);
  // x, y in texture pixels (any value; wraps at 256). Result about -1..1.
  double at(double x, double y) const;

 private:
  int cells_;
  std::vector<double> gradX_, gradY_;
};

// Sum of octaves from baseCells, each with twice the cells and half the weight.
double sumOctaves(const std::vector<PeriodicNoise>& octaves, double x, double y);
std::vector<PeriodicNoise> makeOctaves(int baseCells, int count, uint32_t seed);

// Small deterministic generator for the artwork's own random choices.
class ArtRandom {
 public:
  explicit ArtRandom(uint32_t seed) : state_(seed) {}
  uint32_t next();
  double uniform();  // 0..1
 private:
  uint32_t state_;
};

}  // namespace art
