// The flute player: 19 frames of 86 x 109 that loop, a figure holding a
// transverse flute to its right under its lips, both arms raised to it,
// swaying and bobbing at the knees twice a loop and breathing while its
// fingers move. Dressed in the tunnel's teal and copper, drawn in hard
// pixels with a dark outline, lit warm from the lamps above and rimmed by
// the cyan rings.
#include <algorithm>
#include <cmath>
#include <vector>

#include "art_canvas.h"

namespace art {
namespace {

constexpr double kTau = 6.283185307179586;
constexpr int kWidth = 86;
constexpr int kHeight = 109;
constexpr int kFrames = 19;

struct Point {
  double x, y;
};

void setRgb(cairo_t* cr, uint32_t rgb) {
  const Rgb c = hexRgb(rgb);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// A limb as a thick round-capped polyline with a dark outline.
void drawLimb(cairo_t* cr, const std::vector<Point>& points, double width, uint32_t colour, uint32_t outline) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (int pass = 0; pass < 2; ++pass) {
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_set_line_width(cr, pass == 0 ? width + 2 : width);
    setRgb(cr, pass == 0 ? outline : colour);
    cairo_stroke(cr);
  }
}

void fillOutlined(cairo_t* cr, uint32_t colour, uint32_t outline, double width = 1.2) {
  setRgb(cr, colour);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, width);
  setRgb(cr, outline);
  cairo_stroke(cr);
}

// Which of the six fingers are lifted in each frame: a little tune that
// returns to its start after 19 frames.
constexpr uint8_t kFingering[kFrames] = {0b000000, 0b000000, 0b100000, 0b110000, 0b110000, 0b111000, 0b111000,
                                         0b011000, 0b001000, 0b001100, 0b001110, 0b000110, 0b000111, 0b000011,
                                         0b000001, 0b100001, 0b110001, 0b010000, 0b000000};

// The tunnel's own colours: a teal tunic, copper sleeves and scarf, slate
// trousers.
constexpr uint32_t kOutline = 0x0a0808;
constexpr uint32_t kSkin = 0xe4a878;
constexpr uint32_t kSkinShade = 0xa86c48;
constexpr uint32_t kShirt = 0x2c9490;
constexpr uint32_t kShirtShade = 0x165250;
constexpr uint32_t kSleeve = 0xc0743c;
constexpr uint32_t kSleeveShade = 0x84461e;
constexpr uint32_t kTrousers = 0x3a5064;
constexpr uint32_t kTrousersShade = 0x26384a;
constexpr uint32_t kHair = 0x3e2210;
constexpr uint32_t kScarf = 0xf0a030;
constexpr uint32_t kFlute = 0xa8acb4;

Image drawFrame(int frame) {
  // Every motion is a whole number of turns over the 19 frames, so the
  // last frame leads back into the first.
  const double phase = kTau * frame / kFrames;
  const double sway = 0.14 * std::sin(phase);
  const double breath = 0.5 + 0.5 * std::sin(phase * 2 - 0.6);
  const double bob = 3.0 * (0.5 - 0.5 * std::cos(phase * 2));  // knees bend twice a cycle
  const double tilt = 0.06 * std::sin(phase + 0.8);            // the flute dips and rises
  const uint8_t lifted = kFingering[frame];

  cairo_surface_t* surface = newSurface(kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Two pixels clear of the bottom edge.
  cairo_translate(cr, 0, -2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  const double cx = 60;  // the body's middle
  // Legs and shoes stay planted; the weight shifts with the sway.
  const double hipShift = sway * 40;
  const double hipY = 70 + bob;
  // Knees give a little as the weight moves from one leg to the other.
  const double kneeLeft = std::max(0.0, std::sin(phase)) * 1.5, kneeRight = std::max(0.0, -std::sin(phase)) * 1.5;
  drawLimb(cr, {{cx - 5 + hipShift, hipY}, {cx - 8 + hipShift * 0.5 - kneeLeft - bob, 86 + bob * 0.5}, {cx - 9, 101}},
           8.5, kTrousers, kOutline);
  drawLimb(cr, {{cx + 5 + hipShift, hipY}, {cx + 7 + hipShift * 0.5 + kneeRight + bob, 86 + bob * 0.5}, {cx + 8, 101}},
           8.5, kTrousersShade, kOutline);
  // Crease highlights down the front of the trousers.
  cairo_set_line_width(cr, 1.0);
  setRgb(cr, 0x6a8a9c);
  cairo_move_to(cr, cx - 6 + hipShift, hipY + 3);
  cairo_line_to(cr, cx - 9 + hipShift * 0.5 - kneeLeft - bob, 86 + bob * 0.5);
  cairo_line_to(cr, cx - 10, 99);
  cairo_stroke(cr);
  for (int side : {-1, 1}) {
    cairo_save(cr);
    cairo_translate(cr, cx + side * 9 + side * 2.5, 104.5);
    cairo_scale(cr, 6.5, 3.2);
    cairo_arc(cr, 0, 0, 1, 0, kTau);
    cairo_restore(cr);
    fillOutlined(cr, 0x2a1a10, kOutline);
  }

  // Everything above the hips leans about the hips.
  const Point pivot{cx + hipShift, 72};
  cairo_save(cr);
  cairo_translate(cr, pivot.x, pivot.y + bob);
  cairo_rotate(cr, sway);
  cairo_translate(cr, -pivot.x, -pivot.y);

  // Torso: a tunic that widens a little with each breath.
  const double chest = 14 + breath * 1.2;
  cairo_move_to(cr, cx - chest, 38);
  cairo_curve_to(cr, cx - chest - 2, 52, cx - 11, 62, cx - 12, 74);
  cairo_line_to(cr, cx + 12, 74);
  cairo_curve_to(cr, cx + 11, 62, cx + chest + 2, 52, cx + chest, 38);
  cairo_curve_to(cr, cx + 6, 34, cx - 6, 34, cx - chest, 38);
  cairo_close_path(cr);
  cairo_pattern_t* shirt = cairo_pattern_create_linear(cx - 16, 0, cx + 16, 0);
  const Rgb light = hexRgb(kShirt), dark = hexRgb(kShirtShade);
  cairo_pattern_add_color_stop_rgb(shirt, 0, light.r * 1.1, light.g * 1.2, light.b * 1.2);
  cairo_pattern_add_color_stop_rgb(shirt, 0.6, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(shirt, 1, dark.r, dark.g, dark.b);
  cairo_set_source(cr, shirt);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(shirt);
  cairo_set_line_width(cr, 1.4);
  setRgb(cr, kOutline);
  cairo_stroke(cr);
  // Belt.
  cairo_rectangle(cr, cx - 12, 64, 24, 3.5);
  fillOutlined(cr, 0x3a2410, kOutline, 0.8);
  cairo_rectangle(cr, cx - 2, 64.2, 4, 3);
  fillOutlined(cr, 0xe8c050, kOutline, 0.6);

  // A scarf whose ends flutter behind the shoulder, half a beat late.
  {
    const double wave = std::sin(phase * 2 - 1.2), wave2 = std::sin(phase * 2 - 2.2);
    cairo_move_to(cr, cx + 4, 35);
    cairo_curve_to(cr, cx + 12, 38 + wave * 1.5, cx + 16, 44 + wave * 2.5, cx + 17 + wave2 * 1.5, 50 + wave * 1.5);
    cairo_line_to(cr, cx + 13 + wave2 * 1.5, 52 + wave * 1.0);
    cairo_curve_to(cr, cx + 12, 46 + wave * 2.0, cx + 8, 42 + wave, cx + 2, 39);
    cairo_close_path(cr);
    fillOutlined(cr, kScarf, kOutline, 1.0);
    cairo_move_to(cr, cx - 8, 35);
    cairo_curve_to(cr, cx - 4, 39.5, cx + 4, 39.5, cx + 8, 35);
    cairo_set_line_width(cr, 4.5);
    setRgb(cr, kOutline);
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 2.8);
    setRgb(cr, kScarf);
    cairo_stroke(cr);
  }

  // Neck and head, turned slightly to the flute.
  cairo_rectangle(cr, cx - 3.5, 28, 7, 9);
  fillOutlined(cr, kSkinShade, kOutline, 1.0);
  const double hx = cx - 1, hy = 20;
  cairo_save(cr);
  cairo_translate(cr, hx, hy);
  cairo_scale(cr, 9.5, 10.5);
  cairo_arc(cr, 0, 0, 1, 0, kTau);
  cairo_restore(cr);
  fillOutlined(cr, kSkin, kOutline, 1.3);
  // Ear on the far side.
  cairo_arc(cr, hx + 9, hy + 1, 2.4, 0, kTau);
  fillOutlined(cr, kSkinShade, kOutline, 0.9);
  // Hair: a full mop with a fringe swept towards the flute, and a tuft at
  // the back that trails the sway.
  const double tuft = std::sin(phase - 0.9) * 1.6;
  cairo_move_to(cr, hx - 10.5, hy + 2);
  cairo_curve_to(cr, hx - 13, hy - 10, hx - 4, hy - 15.5, hx + 3, hy - 14);
  cairo_curve_to(cr, hx + 10, hy - 13, hx + 14 + tuft, hy - 8, hx + 15 + tuft, hy - 3);
  cairo_curve_to(cr, hx + 13, hy - 2, hx + 12, hy, hx + 11, hy + 4);
  cairo_curve_to(cr, hx + 9, hy - 3, hx + 4, hy - 7, hx - 1, hy - 6);
  cairo_curve_to(cr, hx - 4, hy - 3, hx - 8, hy - 1, hx - 10.5, hy + 2);
  cairo_close_path(cr);
  fillOutlined(cr, kHair, kOutline, 1.1);
  // A highlight on the hair.
  cairo_move_to(cr, hx - 6, hy - 9);
  cairo_curve_to(cr, hx - 3, hy - 12, hx + 2, hy - 12.5, hx + 5, hy - 11.5);
  cairo_set_line_width(cr, 1.2);
  setRgb(cr, 0x8a5a30);
  cairo_stroke(cr);
  // Closed eyes, concentrating; rosy cheek; lips on the flute.
  cairo_set_line_width(cr, 1.0);
  setRgb(cr, 0x301810);
  cairo_arc(cr, hx - 4.5, hy + 1.5, 2, 0.2, kTau / 2 - 0.2);
  cairo_stroke(cr);
  cairo_arc(cr, hx + 3.5, hy + 1.5, 2, 0.2, kTau / 2 - 0.2);
  cairo_stroke(cr);
  cairo_move_to(cr, hx - 7, hy - 2.2);
  cairo_line_to(cr, hx - 2.5, hy - 2.8);
  cairo_move_to(cr, hx + 1.5, hy - 2.8);
  cairo_line_to(cr, hx + 6, hy - 2.2);
  cairo_stroke(cr);
  cairo_arc(cr, hx - 6, hy + 5.5, 1.8, 0, kTau);
  cairo_set_source_rgba(cr, 0.95, 0.45, 0.40, 0.6);
  cairo_fill(cr);
  // Lips pursed over the mouth hole, above the flute.
  cairo_save(cr);
  cairo_translate(cr, hx - 1, hy + 7.2);
  cairo_scale(cr, 2.6, 1.5);
  cairo_arc(cr, 0, 0, 1, 0, kTau);
  cairo_restore(cr);
  fillOutlined(cr, 0xc05848, 0x5a2018, 0.8);

  // The flute, held level under the lips against the chin, reaching out to
  // the player's right.
  const Point mouth{hx - 1, hy + 10.2};
  const Point head{mouth.x + 7, mouth.y - 0.4};
  const double reach = mouth.x - 9;
  const Point foot{mouth.x - reach * std::cos(tilt), mouth.y + 5.5 + reach * std::sin(tilt)};
  auto along = [&](double t) { return Point{head.x + (foot.x - head.x) * t, head.y + (foot.y - head.y) * t}; };
  cairo_move_to(cr, head.x, head.y);
  cairo_line_to(cr, foot.x, foot.y);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, 4.6);
  setRgb(cr, kOutline);
  cairo_stroke(cr);
  cairo_move_to(cr, head.x - 0.5, head.y);
  cairo_line_to(cr, foot.x + 0.5, foot.y);
  cairo_set_line_width(cr, 2.6);
  setRgb(cr, kFlute);
  cairo_stroke(cr);
  // The lamp's glint along the top, only out beyond the face.
  const Point glintFrom = along(0.25);
  cairo_move_to(cr, glintFrom.x, glintFrom.y - 0.6);
  cairo_line_to(cr, foot.x + 0.5, foot.y - 0.6);
  cairo_set_line_width(cr, 0.9);
  setRgb(cr, 0xf0e4cc);
  cairo_stroke(cr);
  // Keys and joints.
  for (double t : {0.32, 0.62}) {
    const Point p = along(t);
    cairo_rectangle(cr, p.x - 0.6, p.y - 2.3, 1.2, 4.6);
    setRgb(cr, 0x707888);
    cairo_fill(cr);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

  // Arms, both raised to the flute. The player's right arm (screen left)
  // reaches out along it, elbow down; the left arm lifts its elbow out to
  // the side so the forearm comes in level under the flute to the hand by
  // the chin, instead of crossing the chest.
  const Point rightShoulder{cx - 12, 41};
  const Point rightHand = along(0.72);
  const Point rightElbow{rightShoulder.x - 12, 53 + breath * 0.6};
  const Point rightWrist{rightHand.x + 2, rightHand.y + 4};
  drawLimb(cr, {rightShoulder, rightElbow}, 8, kSleeve, kOutline);
  drawLimb(cr, {rightElbow, rightWrist}, 6, kSkin, kOutline);
  // Rolled sleeve cuff over the elbow.
  cairo_arc(cr, rightElbow.x, rightElbow.y, 3.5, 0, kTau);
  fillOutlined(cr, kSleeveShade, kOutline, 1.0);
  const Point leftShoulder{cx + 12, 41};
  const Point leftHand = along(0.38);
  const Point leftElbow{cx + 15, 45 + breath * 0.6};
  const Point leftWrist{leftHand.x + 3, leftHand.y + 3.5};
  const Point leftCuff{leftElbow.x + (leftWrist.x - leftElbow.x) * 0.4,
                       leftElbow.y + (leftWrist.y - leftElbow.y) * 0.4};
  drawLimb(cr, {leftShoulder, leftElbow}, 8, kSleeveShade, kOutline);
  drawLimb(cr, {leftCuff, leftWrist}, 5.5, kSkin, kOutline);
  drawLimb(cr, {leftElbow, leftCuff}, 7, kSleeve, kOutline);
  cairo_arc(cr, leftElbow.x, leftElbow.y, 3.5, 0, kTau);
  fillOutlined(cr, kSleeveShade, kOutline, 1.0);

  // Hands under the flute, fingers over it: three per hand, lifted fingers
  // stand up off the tube.
  for (int hand = 0; hand < 2; ++hand) {
    const double t0 = hand == 0 ? 0.30 : 0.64;
    const Point palm = along(t0 + 0.08);
    cairo_save(cr);
    cairo_translate(cr, palm.x, palm.y + 2.5);
    cairo_scale(cr, 4.2, 2.6);
    cairo_arc(cr, 0, 0, 1, 0, kTau);
    cairo_restore(cr);
    fillOutlined(cr, kSkin, kOutline, 0.9);
    for (int finger = 0; finger < 3; ++finger) {
      const int index = hand * 3 + finger;
      const bool up = (lifted >> (5 - index)) & 1;
      const Point p = along(t0 + finger * 0.055);
      const double top = up ? p.y - 7 : p.y - 2.6;
      cairo_move_to(cr, p.x, p.y + 1.5);
      cairo_line_to(cr, p.x + (up ? 0.8 : 0.3), top);
      cairo_set_line_width(cr, 3.6);
      setRgb(cr, kOutline);
      cairo_stroke(cr);
      cairo_move_to(cr, p.x, p.y + 1.5);
      cairo_line_to(cr, p.x + (up ? 0.8 : 0.3), top);
      cairo_set_line_width(cr, 2.0);
      setRgb(cr, kSkin);
      cairo_stroke(cr);
    }
  }
  // Breath: small puffs leave the mouth hole and drift away, two at a time
  // half a cycle apart.
  for (int puff = 0; puff < 2; ++puff) {
    const double t = std::fmod(double(frame) / kFrames + puff * 0.5, 1.0);
    const double px = mouth.x - 12 - t * 9, py = mouth.y - 2 - t * 8;
    const double r = 1.2 + t * 1.6;
    cairo_arc(cr, px, py, r, 0, kTau);
    setRgb(cr, t < 0.5 ? 0xd8f0ff : 0x98c0d8);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  // A note drifts up from the flute's end through the loop.
  {
    const double t = double(frame) / kFrames;
    const double nx = 11 + 5 * std::sin(phase), ny = 30 - 17 * t;
    cairo_set_line_width(cr, 1.2);
    cairo_save(cr);
    cairo_translate(cr, nx, ny);
    cairo_rotate(cr, -0.35);
    cairo_scale(cr, 2.6, 1.9);
    cairo_arc(cr, 0, 0, 1, 0, kTau);
    cairo_restore(cr);
    setRgb(cr, 0xfff080);
    cairo_fill(cr);
    cairo_rectangle(cr, nx + 1.6, ny - 9, 1.2, 9);
    cairo_fill(cr);
    cairo_move_to(cr, nx + 2.8, ny - 9);
    cairo_curve_to(cr, nx + 5, ny - 7, nx + 6, ny - 6, nx + 5, ny - 3.5);
    cairo_set_line_width(cr, 1.1);
    cairo_stroke(cr);
  }

  cairo_destroy(cr);
  Image figure = imageFromSurface(surface);
  cairo_surface_destroy(surface);

  // Lamp light: warm from above and to the left, darker towards the feet,
  // a cyan rim from the ring light on the right-hand edges, and a dark
  // outline all round instead of a glow.
  Mask solid = alphaOfImage(figure);
  for (float& v : solid.values) v = v >= 0.5f ? 1.0f : 0.0f;
  const Rgb warm = hexRgb(0xffd890), cyan = hexRgb(0x58d8f0), outline = hexRgb(kOutline);
  Image out(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (solid.get(x, y) <= 0) {
        bool edge = false;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) edge = edge || solid.get(x + i, y + j) > 0;
        if (edge) out.at(x, y) = {outline.r, outline.g, outline.b, 1};
        continue;
      }
      const Rgba& p = figure.at(x, y);
      Rgb c{p.r / p.a, p.g / p.a, p.b / p.a};
      c = scaleRgb(c, 1.0f - 0.3f * float(y) / kHeight);
      if (solid.get(x, y - 1) <= 0 || solid.get(x - 1, y - 1) <= 0)
        c = mixRgb(c, warm, 0.45f);
      else if (solid.get(x, y - 2) <= 0)
        c = mixRgb(c, warm, 0.2f);
      else if (solid.get(x + 1, y) <= 0)
        c = mixRgb(c, cyan, 0.4f);
      out.at(x, y) = {std::min(c.r, 1.0f), std::min(c.g, 1.0f), std::min(c.b, 1.0f), 1};
    }
  return out;
}

}  // namespace

std::vector<Image> drawFluteFrames(int width, int height, int count) {
  if (width != kWidth || height != kHeight || count != kFrames) return {};
  std::vector<Image> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(drawFrame(f));
  return frames;
}

}  // namespace art
