#include "art_pictures.h"

#include <algorithm>
#include <cmath>

#include "rgb565.h"

namespace art {
namespace {

constexpr double kTau = 6.283185307179586;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

Rgb blendCosines(float t, Rgb a, Rgb b, Rgb c, Rgb d) {
  return {a.r + b.r * float(std::cos(kTau * (c.r * t + d.r))), a.g + b.g * float(std::cos(kTau * (c.g * t + d.g))),
          a.b + b.b * float(std::cos(kTau * (c.b * t + d.b)))};
}

// A gradient through colour stops at even spacing.
Rgb sampleGradient(const std::vector<Rgb>& stops, float t) {
  t = clamp01(t) * (stops.size() - 1);
  const size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
  return mixRgb(stops[i], stops[i + 1], t - i);
}

// Lettering in the manner of the logos: drop shadow, dark outline, an
// optional thin light rim outside it, and bevelled letters on top.
struct LetterStyle {
  std::vector<Rgb> fill;  // top to bottom
  Rgb outline = hexRgb(0x080818);
  float outlineWidth = 2.0f;
  Rgb rim = hexRgb(0x000000);
  float rimWidth = 0;  // 0: no rim
  int shadowX = 3, shadowY = 3;
  float shadowAlpha = 1.0f;
  BevelStyle bevel;
  std::vector<float> cuts;  // horizontal cut lines as fractions of the letter height
};

Image drawLettering(const Mask& letters, const LetterStyle& style) {
  Mask body = letters;
  if (!style.cuts.empty()) {
    int top = letters.height, bottom = 0;
    for (int y = 0; y < letters.height; ++y)
      for (int x = 0; x < letters.width; ++x)
        if (letters.get(x, y) > 0.5f) top = std::min(top, y), bottom = std::max(bottom, y);
    Mask cut(letters.width, letters.height);
    for (float f : style.cuts) {
      const int y = top + static_cast<int>(std::lround(f * (bottom - top)));
      for (int x = 0; x < letters.width; ++x)
        if (y >= 0 && y < letters.height) cut.at(x, y) = 1;
    }
    body = subtractMask(letters, cut);
  }
  const Mask outline = dilateMask(letters, style.outlineWidth);
  const Mask rim = style.rimWidth > 0 ? dilateMask(outline, style.rimWidth) : Mask(letters.width, letters.height);
  const Mask silhouette = style.rimWidth > 0 ? rim : outline;
  const Mask shadow = shiftMask(silhouette, style.shadowX, style.shadowY);
  Image out(letters.width, letters.height);
  if (style.shadowX != 0 || style.shadowY != 0)
    paintMask(out, shadow, [&](int, int) { return Rgb{0, 0, 0}; });
  if (style.rimWidth > 0) paintMask(out, rim, [&](int, int) { return style.rim; });
  paintMask(out, outline, [&](int, int) { return style.outline; });
  const Image face = bevelLetters(
      body, [&](float t, int, int) { return sampleGradient(style.fill, t); }, style.bevel);
  out.drawOver(face);
  return out;
}

// A four-pointed glint: thin bright rays and a round core.
void drawSparkle(Image& image, int cx, int cy, int size) {
  for (int y = cy - size; y <= cy + size; ++y)
    for (int x = cx - size; x <= cx + size; ++x) {
      const float dx = std::fabs(float(x - cx)), dy = std::fabs(float(y - cy));
      const float ray = std::max(std::max(0.0f, 1 - dx / size) * std::max(0.0f, 1 - dy * 1.4f),
                                 std::max(0.0f, 1 - dy / size) * std::max(0.0f, 1 - dx * 1.4f));
      const float core = std::max(0.0f, 1 - std::hypot(dx, dy) / 2.6f);
      const float v = std::max(ray, core);
      if (v <= 0) continue;
      const Rgba& under = image.at(x, y);
      // Only over the letters, so the glint never widens the silhouette.
      if (under.a < 0.5f) continue;
      image.blendOver(x, y, Rgb{1, 1, 0.9f}, std::min(1.0f, v * 1.6f));
    }
}

// ---------------------------------------------------------------- section one

Image drawWarning() {
  const int w = 320, h = 200;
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
  // Heading with a shadow.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0)
      cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    else
      cairo_set_source_rgb(cr, 1.0, 0.80, 0.18);
    const double o = pass == 0 ? 2 : 0;
    drawTextFitted(cr, 102 + o, 36 + o, 192, 40, "WARNING", "DejaVu Sans Bold", 40, true);
  }
  cairo_set_source_rgb(cr, 0.85, 0.80, 0.70);
  drawTextFitted(cr, 102, 74, 192, 14, "read this before the lights go out", "DejaVu Sans Oblique", 11, true);
  // Separator.
  cairo_set_source_rgba(cr, 0.95, 0.74, 0.10, 0.7);
  cairo_rectangle(cr, 30, 103, 260, 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.92, 0.94, 1.0);
  drawTextFitted(cr, 24, 108, 272, 14, "This demo contains flashing lights,", "DejaVu Sans", 12, true);
  drawTextFitted(cr, 24, 122, 272, 14, "rapid fades and fast moving patterns.", "DejaVu Sans", 12, true);
  cairo_set_source_rgb(cr, 0.45, 0.85, 1.0);
  drawTextFitted(cr, 24, 142, 272, 16, "Best enjoyed loud, in a dark room.", "DejaVu Sans Bold", 13, true);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.65);
  drawTextFitted(cr, 24, 158, 272, 12, "the show starts in a moment", "DejaVu Sans Mono", 9, true);
  cairo_destroy(cr);
  Image image = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  return image;
}

Image drawPresents() {
  TextFit fit;
  fit.padX = 4;
  fit.padY = 5;
  fit.maxStretch = 1.1;
  const Mask letters = drawTextMask(247, 35, "Brenn Vaskor <span font_style=\"italic\" font_weight=\"normal\">presents</span>",
                                "DejaVu Sans Bold", fit);
  LetterStyle style;
  style.fill = {hexRgb(0xffffff), hexRgb(0xfff0c0), hexRgb(0xffb040)};
  style.outlineWidth = 1.6f;
  style.outline = hexRgb(0x100818);
  style.shadowX = 2;
  style.shadowY = 2;
  style.bevel.bevelRadius = 1.2f;
  style.bevel.depth = 2.0f;
  style.bevel.ambient = 0.6f;
  style.bevel.diffuse = 0.5f;
  return drawLettering(letters, style);
}

// Colourful marble that wraps at 256 in both directions, set with a lattice
// of glassy bubbles so the magnifier has shapes to swell.
Image drawWarpTexture() {
  const auto warpA = makeOctaves(2, 3, 11);
  const auto warpB = makeOctaves(2, 3, 23);
  const auto base = makeOctaves(2, 4, 37);
  const auto fine = makeOctaves(16, 2, 51);
  auto palette = [](float v) {
    return blendCosines(v, {0.55f, 0.45f, 0.55f}, {0.45f, 0.45f, 0.45f}, {1.0f, 1.0f, 1.0f},
                         {0.0f, 0.25f, 0.55f});
  };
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
  Image image(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double qx = sumOctaves(warpA, x, y), qy = sumOctaves(warpB, x, y);
      const double t = sumOctaves(base, x + 60 * qx, y + 60 * qy);
      const float v = static_cast<float>(t * 1.3 + 0.5);
      Rgb c = palette(v);
      // Soft bands with a bright line between them.
      const float band = static_cast<float>(std::fabs(std::sin(v * 3.14159265 * 5)));
      const float line = std::pow(band, 40.0f);
      const float grain = static_cast<float>(sumOctaves(fine, x, y));
      c = scaleRgb(c, 0.62f + 0.38f * (1 - band * band) + 0.08f * grain);
      c = mixRgb(c, Rgb{1, 1, 0.92f}, line * 0.7f);
      for (const Bubble& b : bubbles) {
        // Nearest copy of the bubble across the wrap.
        float dx = x + 0.5f - b.x, dy = y + 0.5f - b.y;
        dx -= 256 * std::round(dx / 256);
        dy -= 256 * std::round(dy / 256);
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > b.radius + 2) continue;
        if (d > b.radius) {  // dark ring round the glass
          c = scaleRgb(c, 0.35f + 0.3f * (d - b.radius) / 2);
          continue;
        }
        const float nx = dx / b.radius, ny = dy / b.radius, nz = std::sqrt(std::max(0.0f, 1 - nx * nx - ny * ny));
        const float diffuse = std::max(0.0f, -0.5f * nx - 0.6f * ny + 0.62f * nz);
        const float spec = std::pow(std::max(0.0f, -0.3f * nx - 0.4f * ny + 0.87f * nz), 30.0f);
        Rgb glass = palette(v + 0.5f);
        glass = scaleRgb(glass, 0.35f + 0.8f * diffuse);
        glass = mixRgb(glass, Rgb{1, 1, 1}, spec * 0.9f);
        // The edge of the glass picks up the marble behind it.
        c = mixRgb(glass, c, std::pow(d / b.radius, 6.0f) * 0.5f);
      }
      image.at(x, y) = {clamp01(c.r), clamp01(c.g), clamp01(c.b), 1};
    }
  return image;
}

Image drawTitleLogo() {
  TextFit fit;
  fit.padX = 6;
  fit.padY = 6;
  fit.maxStretch = 1.7;
  fit.slant = 0.12;
  const Mask letters = drawTextMask(204, 97, "KAVRO", "DejaVu Sans Bold", fit);
  LetterStyle style;
  // Chrome: sky above the horizon, warm ground below.
  style.fill = {hexRgb(0x0c2a78), hexRgb(0x3c78d8), hexRgb(0xb8e0ff), hexRgb(0xffffff),
                hexRgb(0x4a2208), hexRgb(0xb86424), hexRgb(0xf0b060), hexRgb(0xfff0c8)};
  style.outline = hexRgb(0x060612);
  style.outlineWidth = 2.2f;
  style.rim = hexRgb(0x9ad0ff);
  style.rimWidth = 1.0f;
  style.shadowX = 4;
  style.shadowY = 4;
  style.bevel.bevelRadius = 3.0f;
  style.bevel.depth = 5.0f;
  style.bevel.ambient = 0.55f;
  style.bevel.diffuse = 0.6f;
  style.bevel.specular = 0.7f;
  style.cuts = {0.64f, 0.76f, 0.88f};
  Image logo = drawLettering(letters, style);
  // Two glints on the chrome: on the first letter's top edge and on the
  // last letter's shoulder.
  int top = -1;
  for (int y = 0; y < letters.height && top < 0; ++y)
    for (int x = 0; x < letters.width; ++x)
      if (letters.get(x, y) > 0.5f) {
        top = y;
        break;
      }
  const int shoulder = top + 14;
  int left = 0, right = 0;
  for (int x = 0; x < letters.width; ++x)
    if (letters.get(x, top + 2) > 0.5f) {
      left = x;
      break;
    }
  for (int x = letters.width - 1; x >= 0; --x)
    if (letters.get(x, shoulder) > 0.5f) {
      right = x;
      break;
    }
  drawSparkle(logo, left + 5, top + 3, 11);
  drawSparkle(logo, right - 3, shoulder, 9);
  return logo;
}

// ---------------------------------------------------------------- section two

// A mosaic pool floor: small glazed tiles with grout, a border band, a fish
// in the middle, lit by caustics.
Image drawPoolFloor() {
  const int w = 320, h = 200, tile = 8;
  const auto caustA = makeOctaves(6, 2, 71);
  const auto caustB = makeOctaves(10, 2, 83);
  const auto grain = makeOctaves(64, 1, 97);
  ArtRandom random(2024);
  const int cols = w / tile, rows = h / tile;
  std::vector<Rgb> tiles(static_cast<size_t>(cols) * rows);
  // Fish shape in tile space.
  auto inFish = [](double x, double y, int& part) {
    // Body ellipse.
    const double bx = (x - 150) / 78, by = (y - 100) / 40;
    if (bx * bx + by * by < 1) {
      part = 1;
      const double eye = std::hypot(x - 100, y - 92);
      if (eye < 12) part = eye < 5 ? 3 : 5;  // eye: dark pupil in a white ring
      if (std::fabs(x - 120 + 0.25 * std::fabs(y - 100)) < 4 && std::fabs(y - 100) < 30) part = 4;  // gill
      return true;
    }
    // Tail: a triangle behind the body.
    if (x > 218 && x < 268) {
      const double spread = (x - 218) * 0.9;
      if (std::fabs(y - 100) < spread && std::fabs(y - 100) > (x - 218) * 0.25 - 2) {
        part = 2;
        return true;
      }
    }
    // Fins.
    if (std::hypot(x - 150, y - 52) < 16 && y < 64 && x > 135) {
      part = 2;
      return true;
    }
    return false;
  };
  std::vector<int> parts(static_cast<size_t>(cols) * rows, 0);
  for (int ty = 2; ty < rows - 2; ++ty)
    for (int tx = 2; tx < cols - 2; ++tx) {
      int part = 0;
      if (inFish(tx * tile + tile / 2.0, ty * tile + tile / 2.0, part)) parts[ty * cols + tx] = part;
    }
  auto partAt = [&](int tx, int ty) {
    return tx < 0 || ty < 0 || tx >= cols || ty >= rows ? 0 : parts[ty * cols + tx];
  };
  for (int ty = 0; ty < rows; ++ty)
    for (int tx = 0; tx < cols; ++tx) {
      const double cx = tx * tile + tile / 2.0, cy = ty * tile + tile / 2.0;
      const float jitter = static_cast<float>(random.uniform());
      Rgb c;
      const int part = partAt(tx, ty);
      const bool border = tx == 0 || ty == 0 || tx == cols - 1 || ty == rows - 1;
      const bool inner = tx == 1 || ty == 1 || tx == cols - 2 || ty == rows - 2;
      const bool edge = part != 0 && (partAt(tx - 1, ty) == 0 || partAt(tx + 1, ty) == 0 ||
                                      partAt(tx, ty - 1) == 0 || partAt(tx, ty + 1) == 0);
      if (border) {
        c = mixRgb(hexRgb(0x0a2a6a), hexRgb(0x123a8a), jitter);
      } else if (inner) {
        c = ((tx + ty) & 1) ? hexRgb(0xf2f4f0) : hexRgb(0x1a4aa0);
      } else if (edge) {
        c = mixRgb(hexRgb(0x701808), hexRgb(0x902410), jitter);
      } else if (part == 1) {
        // Scales: rows of lighter arcs across the body.
        const float t = static_cast<float>((cx - 72) / 160);
        c = mixRgb(hexRgb(0xffd040), hexRgb(0xf05a18), clamp01(t));
        if ((tx + (ty & 1)) % 3 == 0 && ty % 2 == 0) c = mixRgb(c, hexRgb(0xfff4b0), 0.6f);
      } else if (part == 2) {
        c = mixRgb(hexRgb(0xe03a10), hexRgb(0xff8028), jitter);
      } else if (part == 3) {
        c = hexRgb(0x101018);
      } else if (part == 4) {
        c = hexRgb(0xa02a0a);
      } else if (part == 5) {
        c = hexRgb(0xf8f8f0);
      } else {
        // Water tiles in a few turquoise shades, with a faint diagonal wave.
        const float wave = 0.5f + 0.5f * static_cast<float>(std::sin((cx + cy * 0.6) * 0.09));
        c = mixRgb(hexRgb(0x1a8ec8), hexRgb(0x38c8d8), clamp01(wave * 0.6f + jitter * 0.5f));
        if (jitter > 0.93f) c = hexRgb(0x0c5a9a);
        // Bubbles rising from the fish's mouth.
        for (const auto& b : {std::pair{60.0, 86.0}, std::pair{46.0, 66.0}, std::pair{38.0, 42.0}})
          if (std::hypot(cx - b.first, cy - b.second) < 6) c = hexRgb(0xe8fcff);
      }
      tiles[ty * cols + tx] = c;
    }
  const Rgb grout = hexRgb(0x9a9688);
  Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int tx = x / tile, ty = y / tile, lx = x % tile, ly = y % tile;
      Rgb c;
      if (lx == tile - 1 || ly == tile - 1) {
        c = scaleRgb(grout, 0.75f + 0.15f * static_cast<float>(sumOctaves(grain, x, y)));
      } else {
        c = tiles[ty * cols + tx];
        // Glazed bevel: light top-left edge, dark bottom-right edge.
        if (lx == 0 || ly == 0) c = mixRgb(c, Rgb{1, 1, 1}, 0.28f);
        if (lx == tile - 2 || ly == tile - 2) c = scaleRgb(c, 0.7f);
        c = scaleRgb(c, 0.92f + 0.16f * static_cast<float>(sumOctaves(grain, x * 1.3, y * 1.3)));
      }
      // Caustic web: ridges of two noise fields.
      const float a = 1 - static_cast<float>(std::fabs(sumOctaves(caustA, x, y)));
      const float b = 1 - static_cast<float>(std::fabs(sumOctaves(caustB, x + 17, y * 1.1)));
      const float caustic = std::pow(a, 10.0f) * 0.4f + std::pow(b, 12.0f) * 0.3f;
      // Deeper water at the top of the picture.
      const float depth = 0.78f + 0.22f * y / float(h);
      c = scaleRgb(c, depth);
      c = mixRgb(c, Rgb{0.85f, 1.0f, 1.0f}, clamp01(caustic));
      image.at(x, y) = {clamp01(c.r), clamp01(c.g), clamp01(c.b), 1};
    }
  return image;
}

LetterStyle pairStyle(int pair) {
  LetterStyle style;
  switch (pair) {
    case 0:  // code: ice blue
      style.fill = {hexRgb(0xffffff), hexRgb(0x90e8ff), hexRgb(0x2890e8), hexRgb(0x1850b0)};
      style.rim = hexRgb(0xc0f0ff);
      break;
    case 1:  // music: magenta
      style.fill = {hexRgb(0xffffff), hexRgb(0xffa8e8), hexRgb(0xe03898), hexRgb(0x901060)};
      style.rim = hexRgb(0xffd0f0);
      break;
    default:  // graphics: lime and gold
      style.fill = {hexRgb(0xffffe0), hexRgb(0xe0ff70), hexRgb(0x58c828), hexRgb(0x207818)};
      style.rim = hexRgb(0xf0ffc0);
      break;
  }
  style.outline = hexRgb(0x05060e);
  style.outlineWidth = 1.8f;
  style.shadowX = 2;
  style.shadowY = 2;
  style.bevel.bevelRadius = 1.8f;
  style.bevel.depth = 3.0f;
  style.bevel.ambient = 0.55f;
  style.bevel.diffuse = 0.6f;
  return style;
}

Image drawRoleWord(int width, int height, const char* word, int pair) {
  TextFit fit;
  fit.padX = 4;
  fit.padY = 4;
  fit.maxStretch = 1.25;
  fit.slant = 0.1;
  LetterStyle style = pairStyle(pair);
  style.rimWidth = 1.0f;
  return drawLettering(drawTextMask(width, height, word, "DejaVu Sans Bold", fit), style);
}

Image drawCredit(int width, int height, const char* text, int pair) {
  TextFit fit;
  fit.padX = 3;
  fit.padY = 3;
  fit.maxStretch = 1.15;
  LetterStyle style = pairStyle(pair);
  // Small letters stay light from top to bottom so they read on the water.
  style.fill = {hexRgb(0xffffff), style.fill[1], mixRgb(style.fill[1], style.fill[2], 0.4f)};
  style.outlineWidth = 1.4f;
  style.shadowX = 1;
  style.shadowY = 1;
  style.bevel.bevelRadius = 1.0f;
  style.bevel.depth = 1.5f;
  style.bevel.ambient = 0.7f;
  style.bevel.diffuse = 0.4f;
  return drawLettering(drawTextMask(width, height, text, "DejaVu Sans Bold", fit), style);
}

// The graphics credit: a painted rainbow stroke under the lettering.
Image drawGraphicsCredit() {
  const int w = 207, h = 73;
  cairo_surface_t* surface = newSurface(w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_pattern_t* rainbow = cairo_pattern_create_linear(10, 0, w - 10, 0);
  const uint32_t stops[] = {0xff3030, 0xffa020, 0xfff040, 0x40e040, 0x30a0ff, 0xb050ff};
  for (int i = 0; i < 6; ++i) {
    const Rgb c = hexRgb(stops[i]);
    cairo_pattern_add_color_stop_rgb(rainbow, i / 5.0, c.r, c.g, c.b);
  }
  cairo_move_to(cr, 14, 58);
  cairo_curve_to(cr, 60, 70, 140, 44, 194, 60);
  cairo_set_line_width(cr, 13);
  cairo_set_source_rgb(cr, 0.02, 0.02, 0.05);
  cairo_stroke_preserve(cr);
  cairo_set_line_width(cr, 9);
  cairo_set_source(cr, rainbow);
  cairo_stroke(cr);
  cairo_pattern_destroy(rainbow);
  cairo_destroy(cr);
  Image out = imageFromSurface(surface);
  cairo_surface_destroy(surface);

  TextFit small;
  small.padX = 30;
  small.padY = 2;
  LetterStyle style = pairStyle(2);
  style.fill = {hexRgb(0xffffff), hexRgb(0xf0ffb0), hexRgb(0xc8f070)};
  style.bevel.ambient = 0.7f;
  style.bevel.diffuse = 0.4f;
  style.outlineWidth = 1.3f;
  style.shadowX = 1;
  style.shadowY = 1;
  style.bevel.bevelRadius = 1.0f;
  Image top(w, 22);
  top.drawOver(drawLettering(drawTextMask(w, 22, "<i>pixels pushed by</i>", "DejaVu Sans Bold", small), style));
  TextFit big;
  big.padX = 4;
  big.padY = 3;
  big.maxStretch = 1.3;
  LetterStyle bigStyle = pairStyle(2);
  bigStyle.rimWidth = 1.0f;
  const Image name = drawLettering(drawTextMask(w, 40, "Brenn Vaskor", "DejaVu Sans Bold", big), bigStyle);
  out.drawOver(top, 0, 0);
  out.drawOver(name, 0, 20);
  return out;
}

// ---------------------------------------------------------------- section three

// Tunnel plating: depth runs along the columns, the angle along the rows.
// Plates of 32 x 32 with rivets, glowing rings between depth segments and a
// row of lamps along the length.
Image drawTunnelTexture() {
  const auto brushed = makeOctaves(8, 3, 131);
  const auto streaks = makeOctaves(64, 1, 137);
  const auto grime = makeOctaves(4, 3, 149);
  Image image(256, 256);
  for (int v = 0; v < 256; ++v)
    for (int u = 0; u < 256; ++u) {
      const int pu = u & 31, pv = v & 31, panelU = u >> 5, panelV = v >> 5;
      const uint32_t kind = (panelU * 7 + panelV * 3 + (panelU * panelV) % 5) % 6;
      // Brushed steel, streaked along the depth.
      const float n = static_cast<float>(sumOctaves(brushed, u, v));
      const float s = static_cast<float>(streaks[0].at(u * 0.15, v * 2.0));
      const float g = static_cast<float>(sumOctaves(grime, u, v));
      Rgb c = mixRgb(hexRgb(0x3a4658), hexRgb(0x8894a8), clamp01(0.5f + 0.5f * n + 0.2f * s));
      c = scaleRgb(c, 0.85f + 0.25f * g);
      // Panel kinds: plain, vents, hazard stripes, dark recess.
      if (kind == 2 && pu > 5 && pu < 26 && pv > 6 && pv < 25) {
        c = ((pv - 7) % 4 < 2) ? scaleRgb(c, 0.25f) : scaleRgb(c, 1.1f);
      } else if (kind == 4 && pu > 4 && pu < 27 && pv > 4 && pv < 27) {
        c = (((pu + pv) / 4) & 1) ? hexRgb(0xd8a020) : hexRgb(0x1a1a1a);
        c = scaleRgb(c, 0.8f + 0.2f * g);
      } else if (kind == 5 && pu > 7 && pu < 24 && pv > 7 && pv < 24) {
        c = mixRgb(hexRgb(0x081828), hexRgb(0x1a5070), clamp01(0.5f + n));
      }
      // Bevel of each plate: light along the upper and left edges.
      if (pu == 4 || pv == 2) c = mixRgb(c, Rgb{1, 1, 1}, 0.35f);
      if (pu == 31 || pv == 31) c = scaleRgb(c, 0.45f);
      // Rivets: small lit domes near the corners.
      for (int ry : {7, 26})
        for (int rx : {9, 26}) {
          const float dx = pu - rx + 0.5f, dy = pv - ry + 0.5f, d = std::sqrt(dx * dx + dy * dy);
          if (d < 2.4f) {
            const float lit = clamp01(0.7f - (dx + dy) * 0.22f);
            c = mixRgb(hexRgb(0x1c222c), hexRgb(0xb8c4d4), lit);
          } else if (d < 3.2f) {
            c = scaleRgb(c, 0.5f);
          }
        }
      // Grooves between plates around the tunnel.
      if (pv < 2) c = scaleRgb(c, 0.2f);
      // A glowing ring between depth segments, bleeding onto the plates.
      const float ring = std::exp(-std::pow((pu - 2.0f) / 1.6f, 2.0f));
      const float bleed = std::exp(-std::fabs(pu - 2.0f) / 4.0f) * 0.45f;
      const Rgb ringColour = (panelU & 1) ? hexRgb(0x40e8ff) : hexRgb(0xff8a30);
      if (pu < 5) {
        c = mixRgb(scaleRgb(c, 0.3f), mixRgb(ringColour, Rgb{1, 1, 1}, ring * 0.7f), ring);
      } else {
        c = mixRgb(c, ringColour, bleed);
      }
      // Round lamps along the length at one angle of every other plate row.
      if ((panelV & 1) == 0) {
        const float d = std::hypot((pu - 17.5f) / 5.0f, (pv - 15.5f) / 2.2f);
        if (d < 1) {
          c = mixRgb(hexRgb(0xffe8a0), Rgb{1, 1, 1}, 1 - d);
        } else if (d < 2.2f) {
          c = mixRgb(c, hexRgb(0xffd070), (2.2f - d) / 1.2f * 0.6f);
        }
      }
      image.at(u, v) = {clamp01(c.r), clamp01(c.g), clamp01(c.b), 1};
    }
  return image;
}

Image drawClosingLogo() {
  TextFit fit;
  fit.padX = 6;
  fit.padY = 6;
  fit.maxStretch = 1.5;
  fit.lineSpacing = -14;
  fit.slant = 0.1;
  const Mask letters = drawTextMask(220, 106, "Brenn\nVaskor", "DejaVu Sans Bold", fit);
  LetterStyle style;
  style.fill = {hexRgb(0xfffff0), hexRgb(0xffe070), hexRgb(0xff9020), hexRgb(0xc02810), hexRgb(0x501008)};
  style.outline = hexRgb(0x0a0406);
  style.outlineWidth = 2.2f;
  style.rim = hexRgb(0xffd8a0);
  style.rimWidth = 1.0f;
  style.shadowX = 4;
  style.shadowY = 4;
  style.bevel.bevelRadius = 2.6f;
  style.bevel.depth = 4.5f;
  style.bevel.ambient = 0.55f;
  style.bevel.diffuse = 0.6f;
  style.bevel.specular = 0.6f;
  return drawLettering(letters, style);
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

std::vector<Image> drawFluteFrames();  // art_figure.cpp

std::vector<Artwork> drawAllArtwork() {
  std::vector<Artwork> all;
  auto add = [&](const char* name, const Image& image, bool keyed) {
    all.push_back({name, image.width, image.height, 1, keyed, packArtwork(image, keyed)});
  };
  add("p1_warn.raw", drawWarning(), false);
  add("p1_pres.raw", drawPresents(), true);
  add("p1_txtr.raw", drawWarpTexture(), false);
  add("p1_kavro.raw", drawTitleLogo(), true);
  add("p2_tco~1.raw", drawRoleWord(148, 36, "code", 0), true);
  add("p2_aco~1.raw", drawCredit(67, 23, "Vaskor", 0), true);
  add("p2_tmu~1.raw", drawRoleWord(123, 34, "music", 1), true);
  add("p2_amu~1.raw", drawCredit(193, 27, "<i>tracked by</i> Brenn Vaskor", 1), true);
  add("p2_agfx.raw", drawGraphicsCredit(), true);
  add("p2_tgfx.raw", drawRoleWord(80, 38, "gfx", 2), true);
  add("p2_bgpic.raw", drawPoolFloor(), false);
  {
    Artwork sprite{"fluteboy.dat", 86, 109, 0, true, {}};
    for (const Image& frame : drawFluteFrames()) {
      const auto words = packArtwork(frame, true);
      sprite.words.insert(sprite.words.end(), words.begin(), words.end());
      ++sprite.frames;
    }
    all.push_back(std::move(sprite));
  }
  add("p3_txtr.raw", drawTunnelTexture(), false);
  add("p3_bvklg.raw", drawClosingLogo(), true);
  return all;
}

}  // namespace art
