#include "art_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "art_assets.h"
#include "art_font.h"
#include "rgb565.h"

namespace art {
namespace {

constexpr double kTau = 6.283185307179586;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A gradient through colour stops at even spacing.
Rgb sampleGradient(const std::vector<Rgb>& stops, float t) {
  t = clamp01(t) * (stops.size() - 1);
  const size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
  return mixRgb(stops[i], stops[i + 1], t - i);
}

// The colour bands of a lettering, one per font row, top to bottom.
std::vector<Rgb> bands(std::initializer_list<uint32_t> colours) {
  std::vector<Rgb> out;
  for (uint32_t c : colours) out.push_back(hexRgb(c));
  return out;
}

// Paints ink with its painted box centred on (cx, cy).
void paintCentred(Image& image, int cx, int cy, const InkMask& ink, const PixelFont& font, const LetterPaint& paint) {
  paintText(image, cx - paintedWidth(ink, paint) / 2, cy - paintedHeight(ink, paint) / 2, ink, font, paint);
}

// A four-pointed glint in whole pixels, only over the letters so it never
// widens the silhouette.
void drawGlint(Image& image, int cx, int cy, int arm) {
  auto lit = [&](int x, int y, float amount) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || image.at(x, y).a < 0.5f) return;
    Rgba& p = image.at(x, y);
    p.r += (1 - p.r) * amount, p.g += (1 - p.g) * amount, p.b += (1 - p.b) * amount;
  };
  for (int d = -arm; d <= arm; ++d) {
    const float amount = d == 0 ? 1.0f : std::abs(d) * 2 <= arm ? 0.9f : 0.6f;
    lit(cx + d, cy, amount);
    lit(cx, cy + d, amount);
  }
  for (int d : {-1, 1}) lit(cx + d, cy + d, 0.7f), lit(cx + d, cy - d, 0.7f);
}

// Colours of the three credit pairs: warm against the blue pool.
struct PairColours {
  std::vector<Rgb> big;    // role word
  std::vector<Rgb> small;  // name
};

PairColours pairColours(int pair) {
  switch (pair) {
    case 0:  // code: gold
      return {bands({0xfffbe0, 0xfff0a0, 0xffd850, 0xf8b830, 0xf09820, 0xd87010, 0xb85008}),
              bands({0xffffff, 0xfff8d0, 0xfff0a0, 0xffe070, 0xffd050, 0xf8c040, 0xf0b030})};
    case 1:  // music: rose
      return {bands({0xfff0f8, 0xffc0e8, 0xff90d0, 0xf868b8, 0xe84898, 0xc83078, 0xa02060}),
              bands({0xffffff, 0xfff0fa, 0xffd8f0, 0xffc0e8, 0xffa8e0, 0xff98d8, 0xf888d0})};
    default:  // graphics: lime
      return {bands({0xf8ffe0, 0xe8ffa0, 0xc8f860, 0xa0e840, 0x78d030, 0x58b028, 0x389020}),
              bands({0xffffff, 0xf8ffe0, 0xf0ffc0, 0xe0ffa0, 0xd0f880, 0xc0f070, 0xb0e860})};
  }
}

LetterPaint pairPaint(const std::vector<Rgb>& fill, int shadow) {
  LetterPaint paint;
  paint.fill = fill;
  paint.outline = hexRgb(0x06040c);
  paint.shadowX = paint.shadowY = shadow;
  return paint;
}

// ---------------------------------------------------------------- section one

Image drawWarning(int w, int h) {
  cairo_surface_t* surface = newSurface(w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.03, 0.04, 0.14);
  cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.07, 0.02, 0.10);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.0, 0.0, 0.02);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  // A soft glow behind the sign.
  cairo_pattern_t* glow = cairo_pattern_create_radial(160, 92, 10, 160, 92, 170);
  cairo_pattern_add_color_stop_rgba(glow, 0, 0.55, 0.25, 0.05, 0.45);
  cairo_pattern_add_color_stop_rgba(glow, 1, 0.55, 0.25, 0.05, 0.0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
  // Thin scan lines for the screen feel.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
  for (int y = 0; y < h; y += 2) cairo_rectangle(cr, 0, y, w, 1);
  cairo_fill(cr);
  // Hazard bands top and bottom.
  for (int band = 0; band < 2; ++band) {
    const double y0 = band == 0 ? 0 : h - 14;
    cairo_save(cr);
    cairo_rectangle(cr, 0, y0, w, 14);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.95, 0.74, 0.10);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
    for (int x = -20; x < w + 20; x += 20) {
      cairo_move_to(cr, x, y0 + 14);
      cairo_line_to(cr, x + 10, y0 + 14);
      cairo_line_to(cr, x + 24, y0);
      cairo_line_to(cr, x + 14, y0);
      cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, 0, band == 0 ? 14 : h - 15, w, 1);
    cairo_fill(cr);
  }
  // Framed panel.
  auto roundRect = [&](double x, double y, double rw, double rh, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + rw - r, y + r, r, -kTau / 4, 0);
    cairo_arc(cr, x + rw - r, y + rh - r, r, 0, kTau / 4);
    cairo_arc(cr, x + r, y + rh - r, r, kTau / 4, kTau / 2);
    cairo_arc(cr, x + r, y + r, r, kTau / 2, kTau * 3 / 4);
    cairo_close_path(cr);
  };
  roundRect(14.5, 24.5, 291, 151, 8);
  cairo_set_source_rgba(cr, 0.0, 0.0, 0.05, 0.55);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgb(cr, 0.95, 0.74, 0.10);
  cairo_stroke(cr);
  roundRect(18.5, 28.5, 283, 143, 6);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0.95, 0.74, 0.10, 0.35);
  cairo_stroke(cr);
  // Warning triangle.
  const double tx = 62, ty = 34, ts = 60;
  cairo_move_to(cr, tx, ty);
  cairo_line_to(cr, tx + ts * 0.5, ty + ts * 0.87);
  cairo_line_to(cr, tx - ts * 0.5, ty + ts * 0.87);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 5);
  cairo_set_source_rgb(cr, 0.05, 0.03, 0.02);
  cairo_stroke_preserve(cr);
  cairo_pattern_t* amber = cairo_pattern_create_linear(0, ty, 0, ty + ts);
  cairo_pattern_add_color_stop_rgb(amber, 0, 1.0, 0.92, 0.45);
  cairo_pattern_add_color_stop_rgb(amber, 1, 0.92, 0.50, 0.05);
  cairo_set_source(cr, amber);
  cairo_fill(cr);
  cairo_pattern_destroy(amber);
  cairo_set_source_rgb(cr, 0.08, 0.05, 0.03);
  cairo_move_to(cr, tx - 3.5, ty + 17);
  cairo_line_to(cr, tx + 3.5, ty + 17);
  cairo_line_to(cr, tx + 2, ty + 38);
  cairo_line_to(cr, tx - 2, ty + 38);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_arc(cr, tx, ty + 44, 3.4, 0, kTau);
  cairo_fill(cr);
  // Separator.
  cairo_set_source_rgba(cr, 0.95, 0.74, 0.10, 0.7);
  cairo_rectangle(cr, 30, 103, 260, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  Image image = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  // The lettering, in the show's own font.
  const PixelFont& font = smallFont();
  LetterPaint heading;
  heading.fill = bands({0xfffce0, 0xfff0a0, 0xffe060, 0xffcc30, 0xf8b020, 0xf09818, 0xe07c10});
  heading.outlineWidth = 1;
  heading.shadowX = heading.shadowY = 2;
  paintCentred(image, 198, 52, trimInk(setText(font, {{"WARNING", true}}, 4)), font, heading);
  LetterPaint body;
  body.fill = bands({0xffffff, 0xf4f6ff, 0xe8ecfc, 0xe0e6fa, 0xd8e0f8, 0xd0d8f4, 0xc8d0f0});
  body.highlightAmount = 0;
  body.shadeAmount = 0;
  body.outline = hexRgb(0x04040c);
  LetterPaint aside = body;
  aside.fill = bands({0xf0e0c0, 0xe8d8b8, 0xe0d0b0, 0xd8c8a8, 0xd0c0a0, 0xc8b898, 0xc0b090});
  paintCentred(image, 198, 82, setText(font, {{"read this before the lights go out"}}, 1), font, aside);
  paintCentred(image, 160, 114, setText(font, {{"This demo contains flashing lights,"}}, 1), font, body);
  paintCentred(image, 160, 127, setText(font, {{"rapid fades and fast moving patterns."}}, 1), font, body);
  LetterPaint loud = body;
  loud.fill = bands({0xd8f8ff, 0xb8f0ff, 0x98e4ff, 0x80d8ff, 0x70ccf8, 0x60c0f0, 0x50b4e8});
  paintCentred(image, 160, 145, setText(font, {{"Best enjoyed loud, in a dark room.", true}}, 1), font, loud);
  LetterPaint quiet = body;
  quiet.fill = bands({0xa0a0b8, 0x9898b0, 0x9090a8, 0x8888a0, 0x808098, 0x787890, 0x707088});
  paintCentred(image, 160, 162, setText(font, {{"the show starts in a moment"}}, 1), font, quiet);
  return image;
}

Image drawPresents(int width, int height) {
  const PixelFont& font = smallFont();
  const InkMask name = trimInk(setText(font, {{"Brenn Vaskor", true}}, 2));
  const InkMask word = trimInk(setText(font, {{"presents"}}, 2));
  LetterPaint namePaint;
  namePaint.fill = bands({0xffffff, 0xfffdf4, 0xfffae6, 0xfff4d0, 0xffecb8, 0xffe2a0, 0xffd688});
  namePaint.shadowX = namePaint.shadowY = 2;
  namePaint.shadeAmount = 0.15f;  // lit through, to stand over the brightest warp
  LetterPaint wordPaint = namePaint;
  wordPaint.fill = bands({0xffffff, 0xf6fbff, 0xecf6ff, 0xe0f0ff, 0xd4eaff, 0xc8e4ff, 0xbcdcff});
  const int gap = 8;
  const int total = paintedWidth(name, namePaint) + gap + paintedWidth(word, wordPaint);
  Image image(width, height);
  const int x = (width - total) / 2;
  // Capitals and x-height share one baseline.
  const int baseline = height / 2 + 7;
  const int nameTop = baseline - (7 * 2 - name.top) - 1;
  paintText(image, x, nameTop, name, font, namePaint);
  paintText(image, x + paintedWidth(name, namePaint) + gap, baseline - (7 * 2 - word.top) - 1, word, font, wordPaint);
  return image;
}

// Marble in blue, violet and plum that wraps at 256 in both directions,
// with thin amber veins as the one accent, set with a lattice of glassy
// bubbles so the magnifier has shapes to swell. The marble keeps one
// brightness whatever its hue and the light is in thin veins and the shine
// of the glass spread evenly over it: lit enough for a projector, while the
// caption and the logo still stand well clear of whatever part is under them.
Image drawWarpTexture(int width, int height) {
  const auto warpA = makeOctaves(2, 3, 11);
  const auto warpB = makeOctaves(2, 3, 23);
  const auto base = makeOctaves(2, 4, 37);
  const auto fine = makeOctaves(16, 2, 51);
  // Deep blue, violet and plum, back to the blue it started from.
  const std::vector<Rgb> marble = {hexRgb(0x2a3890), hexRgb(0x38348e), hexRgb(0x4c3088), hexRgb(0x5e2c80),
                                   hexRgb(0x682a74), hexRgb(0x5a2c7e), hexRgb(0x443288), hexRgb(0x2a3890)};
  auto palette = [&](float v) { return scaleRgb(sampleGradient(marble, v - std::floor(v)), 0.94f); };
  const Rgb accent = hexRgb(0xf0b454);
  ArtRandom random(77);
  struct Bubble {
    float x, y, radius;
  };
  std::vector<Bubble> bubbles;
  for (int cy = 0; cy < 8; ++cy)
    for (int cx = 0; cx < 8; ++cx) {
      // Every other row shifted by half a cell: a honeycomb-like lattice.
      const float jx = static_cast<float>(random.uniform() - 0.5) * 6;
      const float jy = static_cast<float>(random.uniform() - 0.5) * 6;
      const float r = 7.5f + static_cast<float>(random.uniform()) * 4.0f;
      bubbles.push_back({cx * 32 + 16 + (cy & 1) * 16 + jx, cy * 32 + 16 + jy, r});
    }
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto marbleAt = [&](double u, double w) {
        const double qx = sumOctaves(warpA, u, w), qy = sumOctaves(warpB, u, w);
        return static_cast<float>(sumOctaves(base, u + 60 * qx, w + 60 * qy) * 0.9 + 0.5);
      };
      const float v = marbleAt(x, y);
      Rgb c = palette(v);
      // Soft bands with a thin amber vein between them, the vein's width
      // measured in pixels so it stays a line where the marble turns slowly.
      const float band = static_cast<float>(std::fabs(std::sin(v * 3.14159265 * 4)));
      const float slope = std::hypot(marbleAt(x + 1, y) - v, marbleAt(x, y + 1) - v) * 4;
      const float phase = v * 4 - std::floor(v * 4);
      const float apart = std::fabs(phase - 0.5f) / std::max(slope, 1e-4f);  // pixels from the vein's middle
      const float line = clamp01(1.6f - apart / 1.1f);
      const float grain = static_cast<float>(sumOctaves(fine, x, y));
      c = scaleRgb(c, 0.85f + 0.15f * (1 - band * band) + 0.05f * grain);
      c = mixRgb(c, accent, line);
      for (const Bubble& b : bubbles) {
        // Nearest copy of the bubble across the wrap.
        float dx = x + 0.5f - b.x, dy = y + 0.5f - b.y;
        dx -= 256 * std::round(dx / 256);
        dy -= 256 * std::round(dy / 256);
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > b.radius + 2) continue;
        if (d > b.radius) {  // dark ring round the glass
          c = scaleRgb(c, 0.7f + 0.15f * (d - b.radius) / 2);
          continue;
        }
        const float nx = dx / b.radius, ny = dy / b.radius, nz = std::sqrt(std::max(0.0f, 1 - nx * nx - ny * ny));
        const float diffuse = std::max(0.0f, -0.5f * nx - 0.6f * ny + 0.62f * nz);
        const float spec = std::pow(std::max(0.0f, -0.3f * nx - 0.4f * ny + 0.87f * nz), 30.0f);
        Rgb glass = mixRgb(palette(v + 0.35f), hexRgb(0x5a3c9c), 0.35f);
        glass = scaleRgb(glass, 0.55f + 0.3f * diffuse);
        // A broad lit crescent, a white shine in it, and the amber of the
        // veins caught on the shadowed rim.
        glass = mixRgb(glass, hexRgb(0xb894f4), std::pow(diffuse, 4.0f) * 0.8f);
        glass = mixRgb(glass, hexRgb(0xe4d8ff), std::min(1.0f, spec * 1.5f));
        const float rim = std::pow(1 - nz, 3.0f) * std::max(0.0f, 0.5f * nx + 0.6f * ny);
        glass = mixRgb(glass, accent, std::min(1.0f, rim * 1.2f));
        // The edge of the glass picks up the marble behind it.
        c = mixRgb(glass, c, std::pow(d / b.radius, 6.0f) * 0.5f);
      }
      image.at(x, y) = {clamp01(c.r), clamp01(c.g), clamp01(c.b), 1};
    }
  return image;
}

// The show's name in chrome: pale sky above a dark horizon, warm gold
// below, one band per row of the title font.
LetterPaint chromePaint() {
  LetterPaint chrome;
  chrome.fill = bands({0xb8d8fc, 0xc8e2ff, 0xd4eaff, 0xe0f0ff, 0xeaf6ff, 0xf2faff, 0xfafdff, 0xffffff, 0xffffff,
                       0x7a4416, 0xf0b868, 0xf8cc84, 0xfcdc9c, 0xffe8b8, 0xfff2d0, 0xfffae8, 0xffffff, 0xffffff});
  chrome.highlightAmount = 0.75f;
  chrome.shadeAmount = 0.12f;
  chrome.outline = hexRgb(0x060612);
  chrome.outlineWidth = 2;
  chrome.shadowX = chrome.shadowY = 3;
  return chrome;
}

Image drawTitleLogo(int width, int height) {
  const PixelFont& font = titleFont();
  const InkMask letters = slantInk(setText(font, {{"KAVRO"}}, 4), 8);
  const LetterPaint chrome = chromePaint();
  Image logo(width, height);
  const int x = (width - paintedWidth(letters, chrome)) / 2, y = (height - paintedHeight(letters, chrome)) / 2;
  paintText(logo, x, y, letters, font, chrome);
  // Two glints on the chrome: the first letter's top and the last letter's
  // shoulder.
  drawGlint(logo, x + 2 + 4 + letters.height / 8, y + 2 + 2, 6);
  drawGlint(logo, x + 2 + letters.width - 14, y + 2 + 14, 5);
  return logo;
}

// ---------------------------------------------------------------- section two

// The role word of a credit pair, large.
Image drawRoleWord(int width, int height, const char* word, int pair) {
  const PixelFont& font = smallFont();
  InkMask ink = trimInk(setText(font, {{word, true}}, 4));
  LetterPaint paint = pairPaint(pairColours(pair).big, 2);
  // A word with both an ascender and a descender is set a size smaller to
  // fit its box with a margin.
  if (paintedHeight(ink, paint) > height - 4) ink = trimInk(setText(font, {{word, true}}, 3));
  Image image(width, height);
  paintCentred(image, width / 2, height / 2, ink, font, paint);
  return image;
}

// The name, the same on every credit: on one line where it fits at twice
// the size, else in two lines at 1x.
Image drawCredit(int width, int height, int pair) {
  const PixelFont& font = smallFont();
  const LetterPaint paint = pairPaint(pairColours(pair).small, 1);
  Image image(width, height);
  const InkMask line = trimInk(setText(font, {{"Brenn Vaskor", true}}, 2));
  if (paintedWidth(line, paint) <= width - 4) {
    paintCentred(image, width / 2, height / 2, line, font, paint);
    return image;
  }
  const InkMask first = trimInk(setText(font, {{"Brenn", true}}, 1));
  const InkMask second = trimInk(setText(font, {{"Vaskor", true}}, 1));
  const int top = (height - paintedHeight(first, paint) - paintedHeight(second, paint) + 2) / 2;
  paintText(image, (width - paintedWidth(first, paint)) / 2, top, first, font, paint);
  paintText(image, (width - paintedWidth(second, paint)) / 2, top + paintedHeight(first, paint) - 1, second, font,
            paint);
  return image;
}

// The code credit's name is too long for its box at twice the size: set
// bold in two lines on a dark plate edged in the pair's gold, so small
// letters still carry over the water.
Image drawCodeCredit(int width, int height) {
  Image image(width, height);
  const Rgb edge = hexRgb(0xf0b030), face = hexRgb(0x201408), inner = hexRgb(0x3a2410);
  for (int y = 1; y < height - 1; ++y)
    for (int x = 1; x < width - 1; ++x) {
      const int inX = std::min(x - 1, width - 2 - x), inY = std::min(y - 1, height - 2 - y);
      if (inX + inY < 2) continue;  // cut corners
      Rgb c = mixRgb(inner, face, float(y) / height);
      if (inX == 0 || inY == 0 || inX + inY == 2) c = hexRgb(0x06040c);
      else if (inX == 1 || inY == 1 || inX + inY == 3) c = edge;
      image.at(x, y) = {c.r, c.g, c.b, 1};
    }
  const PixelFont& font = smallFont();
  LetterPaint paint = pairPaint(pairColours(0).small, 1);
  paint.shadeAmount = 0.15f;
  const InkMask first = trimInk(setText(font, {{"Brenn", true}}, 1));
  const InkMask second = trimInk(setText(font, {{"Vaskor", true}}, 1));
  const int lineHeight = paintedHeight(first, paint) - 1;
  const int top = (height - lineHeight - paintedHeight(second, paint)) / 2;
  paintText(image, (width - paintedWidth(first, paint)) / 2, top, first, font, paint);
  paintText(image, (width - paintedWidth(second, paint)) / 2, top + lineHeight, second, font, paint);
  return image;
}

// The graphics credit: the name over a painted stroke of six colours, laid
// down pixel by pixel with a dark edge.
Image drawGraphicsCredit(int width, int height) {
  Image image(width, height);
  const Rgb stripes[] = {hexRgb(0xff4040), hexRgb(0xffa028), hexRgb(0xfff048),
                         hexRgb(0x48e048), hexRgb(0x38a8ff), hexRgb(0xb058ff)};
  const int x0 = 12, x1 = width - 12;
  auto centre = [&](int x) { return height - 20 + 4.0 * std::sin((x - x0) * kTau / (x1 - x0) * 0.9); };
  auto half = [&](int x) {
    const double t = double(x - x0) / (x1 - x0);
    return 5.5 * std::min(1.0, std::min(t, 1 - t) * 8);  // tapered ends
  };
  auto inStroke = [&](int x, int y) { return x >= x0 && x <= x1 && std::fabs(y + 0.5 - centre(x)) < half(x); };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (inStroke(x, y)) {
        const double across = (y + 0.5 - centre(x) + half(x)) / (2 * half(x));  // 0 at the top edge
        const int band = std::clamp(int((x - x0) * 6 / (x1 - x0 + 1)), 0, 5);
        Rgb c = stripes[band];
        if (across < 0.25)
          c = mixRgb(c, Rgb{1, 1, 1}, 0.45f);
        else if (across > 0.75)
          c = scaleRgb(c, 0.7f);
        // Bristle streaks along the stroke.
        if (((y * 7 + x / 9) % 5) == 0) c = scaleRgb(c, 0.85f);
        image.at(x, y) = {c.r, c.g, c.b, 1};
      } else {
        bool near = false;
        for (int j = -1; j <= 1 && !near; ++j)
          for (int i = -1; i <= 1 && !near; ++i) near = inStroke(x + i, y + j) || inStroke(x + i - 1, y + j - 1);
        if (near) image.at(x, y) = {0.02f, 0.02f, 0.05f, 1};
      }
    }
  const PixelFont& font = smallFont();
  const InkMask name = trimInk(setText(font, {{"Brenn Vaskor", true}}, 2));
  const LetterPaint paint = pairPaint(pairColours(2).small, 2);
  paintCentred(image, width / 2, 4 + paintedHeight(name, paint) / 2, name, font, paint);
  return image;
}

// ---------------------------------------------------------------- section three

// Tunnel plating: depth runs along the columns, the angle along the rows.
// Plates of 32 x 32 in steel enamelled in teal, copper, blue, gold and
// rose, mid-toned so the figure's shadow reads on them, glowing rings
// between depth segments, and one decoration per plate: rivets, a coloured
// lamp, vents, hazard bands or a window.
Image drawTunnelTexture(int width, int height) {
  const auto brushed = makeOctaves(8, 3, 131);
  const auto streaks = makeOctaves(64, 1, 137);
  const auto grime = makeOctaves(4, 3, 149);
  enum Decoration { kRivets, kLamp, kVents, kHazard, kWindow };
  const Decoration kinds[6] = {kRivets, kLamp, kVents, kRivets, kHazard, kWindow};
  Image image(width, height);
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u) {
      const int pu = u & 31, pv = v & 31, panelU = u >> 5, panelV = v >> 5;
      const Decoration kind = kinds[(panelU * 7 + panelV * 3 + (panelU * panelV) % 5) % 6];
      // Brushed steel, streaked along the depth.
      const float n = static_cast<float>(sumOctaves(brushed, u, v));
      const float s = static_cast<float>(streaks[0].at(u * 0.15, v * 2.0));
      const float g = static_cast<float>(sumOctaves(grime, u, v));
      Rgb c = mixRgb(hexRgb(0x8c98aa), hexRgb(0xc8d0dc), clamp01(0.5f + 0.5f * n + 0.2f * s));
      // Each plate enamelled in one of the tunnel's colours over the steel.
      const Rgb enamel[5] = {hexRgb(0x2a9a98), hexRgb(0xc87a40), hexRgb(0x4a78c0), hexRgb(0xb89a38), hexRgb(0xa8485a)};
      {
        // As bright as the bare steel, so the lit tunnel keeps its mid-tones.
        const auto luma = [](Rgb k) { return 0.299f * k.r + 0.587f * k.g + 0.114f * k.b; };
        const Rgb painted = mixRgb(c, enamel[(panelU * 3 + panelV * 2 + panelU * panelV) % 5], 0.75f);
        c = scaleRgb(painted, luma(c) / std::max(luma(painted), 0.01f));
      }
      c = scaleRgb(c, 0.9f + 0.15f * g);
      if (kind == kVents && pu > 6 && pu < 26 && pv > 6 && pv < 25) {
        c = ((pv - 7) % 4 < 2) ? scaleRgb(c, 0.3f) : scaleRgb(c, 1.05f);
      } else if (kind == kHazard && pu > 6 && pu < 27 && pv > 5 && pv < 26) {
        // Bands across the plate along the texture's own axis, which the
        // tunnel maps to clean rings.
        c = ((pu / 4) & 1) ? hexRgb(0xe8b030) : hexRgb(0x2a2622);
        c = scaleRgb(c, 0.85f + 0.15f * g);
      } else if (kind == kWindow && pu > 8 && pu < 25 && pv > 7 && pv < 24) {
        c = mixRgb(hexRgb(0x183850), hexRgb(0x3a7898), clamp01(0.5f + n));
        if (pu + pv == 24 || pu + pv == 26) c = mixRgb(c, hexRgb(0xc0f0ff), 0.5f);  // glint on the glass
      } else if (kind == kWindow && pu > 7 && pu < 26 && pv > 6 && pv < 25) {
        c = scaleRgb(c, 0.5f);  // window frame
      }
      // Bevel of each plate: light along the upper and left edges.
      if (pu == 5 || pv == 2) c = mixRgb(c, Rgb{1, 1, 1}, 0.3f);
      if (pu == 31 || pv == 31) c = scaleRgb(c, 0.5f);
      if (kind == kRivets)
        for (int ry : {8, 25})
          for (int rx : {10, 26}) {
            const float dx = pu - rx + 0.5f, dy = pv - ry + 0.5f, d = std::sqrt(dx * dx + dy * dy);
            if (d < 2.4f) {
              const float lit = clamp01(0.7f - (dx + dy) * 0.22f);
              c = mixRgb(hexRgb(0x3a4250), hexRgb(0xf0f4fa), lit);
            } else if (d < 3.2f) {
              c = scaleRgb(c, 0.55f);
            }
          }
      if (kind == kLamp) {
        // Lamps in amber, cyan and rose, white at the middle, each casting
        // its colour on the plate round it.
        const Rgb lampColours[3] = {hexRgb(0xffa030), hexRgb(0x40d8ff), hexRgb(0xff5878)};
        const Rgb lamp = lampColours[(panelU + panelV * 2) % 3];
        const float d = std::hypot((pu - 17.5f) / 6.0f, (pv - 15.5f) / 3.0f);
        if (d < 1) {
          c = mixRgb(lamp, Rgb{1, 1, 0.95f}, (1 - d) * 0.7f);
        } else if (d < 1.25f) {
          c = hexRgb(0x3a3028);  // the lamp's rim
        } else if (d < 2.6f) {
          c = mixRgb(c, lamp, (2.6f - d) / 1.35f * 0.6f);
        }
      }
      // Grooves between plates around the tunnel.
      if (pv < 2) c = scaleRgb(c, 0.3f);
      // A glowing ring between depth segments, bleeding onto the plates.
      const float ring = std::exp(-std::pow((pu - 2.0f) / 1.6f, 2.0f));
      const float bleed = std::exp(-std::fabs(pu - 2.0f) / 4.0f) * 0.35f;
      const Rgb ringColour = (panelU & 1) ? hexRgb(0x40e8ff) : hexRgb(0xff9a40);
      if (pu < 5) {
        c = mixRgb(scaleRgb(c, 0.4f), mixRgb(ringColour, Rgb{1, 1, 1}, ring * 0.7f), ring);
      } else {
        c = mixRgb(c, ringColour, bleed);
      }
      image.at(u, v) = {clamp01(c.r), clamp01(c.g), clamp01(c.b), 1};
    }
  return image;
}

// Where the show puts the closing logo and, at rest, the figure. The logo
// leaves the figure's corner of it empty.
constexpr int kClosingLogoX = 50, kClosingLogoY = 45;
constexpr int kFigureX = 234, kFigureY = 91;

// A ring of light one pixel outside everything drawn, so the silhouette
// still shows when what lies under it has faded to black.
void ringInLight(Image& image, Rgb light) {
  Image ringed = image;
  for (int y = 1; y < image.height - 1; ++y)
    for (int x = 1; x < image.width - 1; ++x) {
      if (image.at(x, y).a >= 0.5f) continue;
      bool touches = false;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) touches = touches || image.at(x + i, y + j).a >= 0.5f;
      if (touches) ringed.at(x, y) = {light.r, light.g, light.b, 1};
    }
  image = ringed;
}

// The signature at the end: KAVRO in the opening logo's chrome over a dark
// plate with the group's name, all of it left of and above the figure's
// corner, ringed in the tunnel's teal.
Image drawClosingLogo(int width, int height) {
  const int clearX = kFigureX - kClosingLogoX;
  Image logo(width, height);
  // The name of the show, bold, as wide as the corner allows.
  const PixelFont& title = titleFont();
  const InkMask letters = slantInk(setText(title, {{"KAVRO", true}}, 3, 2), 8);
  const LetterPaint chrome = chromePaint();
  const int kavroWidth = paintedWidth(letters, chrome), kavroHeight = paintedHeight(letters, chrome);
  const int left = 3, right = clearX - 3;  // the block's extent, clear of the corner and its ring
  const int kavroX = left + (right - left - kavroWidth) / 2, kavroY = 2;
  // The group's name, on a plate under it as wide as the block.
  const PixelFont& font = smallFont();
  const InkMask name = trimInk(setText(font, {{"Brenn Vaskor", true}}, 2));
  LetterPaint copper;
  copper.fill = bands({0xfff4d8, 0xffe0a8, 0xffcc80, 0xf8b060, 0xf09848, 0xe0803c, 0xd06c34});
  copper.outline = hexRgb(0x06040a);
  copper.shadowX = copper.shadowY = 2;
  const int nameY = kavroY + kavroHeight + 4;
  const int plateTop = kavroY + kavroHeight - 6, plateBottom = nameY + paintedHeight(name, copper) + 5;
  for (int y = plateTop; y <= plateBottom; ++y)
    for (int x = left; x <= right; ++x) {
      const int inX = std::min(x - left, right - x), inY = std::min(y - plateTop, plateBottom - y);
      if (inX + inY < 3) continue;  // cut corners
      const float t = float(y - plateTop) / (plateBottom - plateTop);
      Rgb c = mixRgb(hexRgb(0x2a1e3a), hexRgb(0x120c1c), t);
      if (inX == 0 || inY == 0 || inX + inY == 3) c = hexRgb(0xd08848);  // copper edge
      else if (inX == 1 || inY == 1 || inX + inY == 4) c = hexRgb(0x06040a);
      logo.at(x, y) = {c.r, c.g, c.b, 1};
    }
  paintText(logo, kavroX, kavroY, letters, title, chrome);
  drawGlint(logo, kavroX + 2 + 3 + letters.height / 8, kavroY + 2 + 2, 5);
  paintText(logo, left + (right - left - paintedWidth(name, copper)) / 2 + 1, nameY, name, font, copper);
  ringInLight(logo, hexRgb(0x48c8d8));
  return logo;
}

}  // namespace

std::vector<uint16_t> packArtwork(const Image& image, bool keyed) {
  std::vector<uint16_t> words;
  words.reserve(image.pixels.size());
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const Rgba& p = image.at(x, y);
      words.push_back(keyed ? packKeyedRgb565(p.r * 255.0, p.g * 255.0, p.b * 255.0, p.a, x, y)
                            : packRgb565(p.r * 255.0, p.g * 255.0, p.b * 255.0, x, y));
    }
  return words;
}

namespace {

using Painter = std::function<std::vector<Image>(const AssetSpec&)>;

Painter one(Image (*draw)(int, int)) {
  return [draw](const AssetSpec& a) { return std::vector<Image>{draw(a.width, a.height)}; };
}
Painter roleWord(const char* word, int pair) {
  return [=](const AssetSpec& a) { return std::vector<Image>{drawRoleWord(a.width, a.height, word, pair)}; };
}
Painter credit(int pair) {
  return [=](const AssetSpec& a) { return std::vector<Image>{drawCredit(a.width, a.height, pair)}; };
}
Painter frames(std::vector<Image> (*draw)(int, int, int)) {
  return [draw](const AssetSpec& a) { return draw(a.width, a.height, a.frames); };
}

// The show's table entry of that name, looked up while compiling: a name
// the table lacks stops the build here.
consteval const AssetSpec* entry(std::string_view name) { return &showAsset(name); }

}  // namespace

std::vector<Artwork> drawAllArtwork() {
  // One painter beside each entry; sizes, frames, keying and order come
  // from the show's table.
  const std::pair<const AssetSpec*, Painter> painters[] = {
      {entry("p1_warn.raw"), one(drawWarning)},
      {entry("p1_pres.raw"), one(drawPresents)},
      {entry("p1_txtr.raw"), one(drawWarpTexture)},
      {entry("p1_kavro.raw"), one(drawTitleLogo)},
      {entry("p2_tco~1.raw"), roleWord("code", 0)},
      {entry("p2_aco~1.raw"), one(drawCodeCredit)},
      {entry("p2_tmu~1.raw"), roleWord("music", 1)},
      {entry("p2_amu~1.raw"), credit(1)},
      {entry("p2_agfx.raw"), one(drawGraphicsCredit)},
      {entry("p2_tgfx.raw"), roleWord("gfx", 2)},
      {entry("p2_bgpic.raw"), one(drawPoolFloor)},
      {entry("fluteboy.dat"), frames(drawFluteFrames)},
      {entry("p3_txtr.raw"), one(drawTunnelTexture)},
      {entry("p3_bvklg.raw"), one(drawClosingLogo)},
  };
  std::vector<Artwork> all;
  for (const AssetSpec& spec : kAssets) {
    const Painter* paint = nullptr;
    for (const auto& [asset, p] : painters)
      if (asset == &spec) paint = &p;
    if (!paint) {
      std::fprintf(stderr, "kavro-art: nothing draws %s\n", spec.name);
      std::exit(1);
    }
    Artwork art{spec.name, spec.width, spec.height, 0, spec.keyed, {}};
    for (const Image& image : (*paint)(spec)) {
      if (image.width != spec.width || image.height != spec.height) {
        std::fprintf(stderr, "kavro-art: %s drawn at %d x %d\n", spec.name, image.width, image.height);
        std::exit(1);
      }
      const auto words = packArtwork(image, spec.keyed);
      art.words.insert(art.words.end(), words.begin(), words.end());
      ++art.frames;
    }
    if (art.frames != spec.frames) {
      std::fprintf(stderr, "kavro-art: %s drawn with %d frames\n", spec.name, art.frames);
      std::exit(1);
    }
    all.push_back(std::move(art));
  }
  return all;
}

}  // namespace art
