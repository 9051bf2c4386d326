// The icon: a tunnel of rings running into the distance on a dark tile,
// with the letter K cut over it, as small as a title bar and as clear.
#include "art_icon.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>

namespace art {

namespace {

void roundedSquare(cairo_t* cr, double x, double y, double size, double radius) {
  const double kPi = 3.14159265358979;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - radius, y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x + radius, y + size - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The letter as one outline: the stem and the two arms, in 64ths.
void letterK(cairo_t* cr) {
  const double points[][2] = {{17, 13}, {26, 13}, {26, 28}, {40, 13}, {51, 13}, {34, 31},
                              {52, 51}, {41, 51}, {26, 34}, {26, 51}, {17, 51}};
  cairo_move_to(cr, points[0][0], points[0][1]);
  for (const auto& p : points) cairo_line_to(cr, p[0], p[1]);
  cairo_close_path(cr);
}

// The drawing in 64ths, at whatever scale the surface has been given.
void drawIcon(cairo_surface_t* surface, double size) {
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 64, size / 64);

  // The tile, deep blue to black.
  roundedSquare(cr, 1, 1, 62, 11);
  cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 0, 64);
  cairo_pattern_add_color_stop_rgb(tile, 0, 0.08, 0.10, 0.30);
  cairo_pattern_add_color_stop_rgb(tile, 1, 0.01, 0.01, 0.06);
  cairo_set_source(cr, tile);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(tile);
  cairo_clip(cr);

  // Rings of the tunnel, nearer ones larger and brighter, their centre a
  // little up and to the right.
  for (int ring = 9; ring >= 1; --ring) {
    double t = ring / 9.0;
    double radius = 3 + 40 * t * t;
    double cx = 38 - 6 * t, cy = 28 + 4 * t;
    cairo_arc(cr, cx, cy, radius, 0, 2 * 3.14159265358979);
    cairo_set_line_width(cr, 0.8 + 2.2 * t);
    cairo_set_source_rgba(cr, 0.15 + 0.6 * t, 0.55 + 0.35 * (1 - t), 0.95, 0.25 + 0.5 * t);
    cairo_stroke(cr);
  }

  // The letter: a dark shadow, then warm gold.
  cairo_save(cr);
  cairo_translate(cr, 1.5, 1.5);
  letterK(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_fill(cr);
  cairo_restore(cr);
  letterK(cr);
  cairo_pattern_t* gold = cairo_pattern_create_linear(0, 13, 0, 51);
  cairo_pattern_add_color_stop_rgb(gold, 0, 1.0, 0.92, 0.55);
  cairo_pattern_add_color_stop_rgb(gold, 1, 0.95, 0.55, 0.15);
  cairo_set_source(cr, gold);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(gold);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0.25, 0.1, 0.0, 0.9);
  cairo_stroke(cr);

  cairo_reset_clip(cr);
  roundedSquare(cr, 1.5, 1.5, 61, 10.5);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, 0.55, 0.75, 1.0, 0.6);
  cairo_stroke(cr);

  cairo_destroy(cr);
}

}  // namespace

bool writeIcon(const std::string& path, int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  drawIcon(surface, size);
  cairo_surface_flush(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
            cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

bool writeIconSvg(const std::string& path) {
  cairo_surface_t* surface = cairo_svg_surface_create(path.c_str(), 64, 64);
  // Pixels as the unit, so a 64 x 64 drawing is 64 x 64 wherever it lands.
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  drawIcon(surface, 64);
  cairo_surface_finish(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace art
