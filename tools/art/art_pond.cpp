// The pond of section two, drawn as pixel art: koi over a tiled floor with
// stones and weeds, each surface one short ramp of colours laid between its
// steps by an ordered pattern. Broad shapes, soft edges and a fine even
// pattern are what the ripple can move without scattering the picture into
// grit; light comes from the upper left and the fish shade the tiles below
// and right of them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "art_canvas.h"
#include "rgb565.h"

namespace art {
namespace {

constexpr float kPi = 3.14159265f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The colour as the screen can show it, so the packer never dithers it.
Rgb exact(Rgb c) {
  auto level = [](float v, int top) { return std::round(clamp01(v) * top); };
  const int r = int(level(c.r, 31)), g = int(level(c.g, 63)), b = int(level(c.b, 31));
  const Rgb888 e = expandRgb565(uint16_t(r << 11 | g << 5 | b));
  return {e.r / 255.0f, e.g / 255.0f, e.b / 255.0f};
}

// A ramp of colours, darkest first.
struct Ramp {
  std::vector<Rgb> steps;
  // The given colours with `between` more mixed in between each two.
  Ramp(std::initializer_list<uint32_t> hex, int between = 0) {
    std::vector<Rgb> given;
    for (uint32_t h : hex) given.push_back(hexRgb(h));
    for (size_t i = 0; i < given.size(); ++i) {
      steps.push_back(exact(given[i]));
      if (i + 1 < given.size())
        for (int k = 1; k <= between; ++k) steps.push_back(exact(mixRgb(given[i], given[i + 1], k / (between + 1.0f))));
    }
  }
  int count() const { return int(steps.size()); }
  Rgb at(int i) const { return steps[std::clamp(i, 0, count() - 1)]; }
  // Between two steps by a 4 x 4 ordered pattern, as the ramp would be laid
  // by hand: light 0 is the first step, 1 the last.
  Rgb dither(float light, int x, int y) const {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const float p = clamp01(light) * (count() - 1);
    const int i = int(p);
    return at(p - i > (kBayer[y & 3][x & 3] + 0.5f) / 16 ? i + 1 : i);
  }
};

struct Vec {
  float x, y;
};
Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec scale(Vec a, float s) { return {a.x * s, a.y * s}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// The light, towards the viewer and the upper left.
constexpr float kLightX = -0.45f, kLightY = -0.55f, kLightZ = 0.70f;

float lit(float nx, float ny, float nz) {
  const float len = std::sqrt(kLightX * kLightX + kLightY * kLightY + kLightZ * kLightZ);
  return (nx * kLightX + ny * kLightY + nz * kLightZ) / len;
}

// A fish seen from above along a curved spine, nose at t = 0.
struct Fish {
  Vec p0, p1, p2, p3;  // the spine as a cubic curve
  float width;         // the body's greatest half-width
  int kind;            // 0 white with red patches, 1 gold
  unsigned seed;
};

struct FishHit {
  int part = 0;      // 0 none, 1 body, 2 tail fin, 3 side fin
  float t = 0;       // along the spine
  float across = 0;  // -1..1 over the half-width, signed by side
  Vec side{0, 0};    // unit vector across the body at t
};

Vec spine(const Fish& f, float t) {
  const float u = 1 - t;
  return add(add(scale(f.p0, u * u * u), scale(f.p1, 3 * u * u * t)),
             add(scale(f.p2, 3 * u * t * t), scale(f.p3, t * t * t)));
}

float spineLength(const Fish& f) {
  float length = 0;
  for (int i = 0; i < 32; ++i) {
    const Vec a = spine(f, i / 32.0f), b = spine(f, (i + 1) / 32.0f);
    length += std::hypot(b.x - a.x, b.y - a.y);
  }
  return length;
}

float bodyWidth(const Fish& f, float t) {
  if (t < 0.3f) return f.width * std::sqrt(std::max(0.0f, 1 - std::pow((0.3f - t) / 0.31f, 2.0f)));
  return f.width * (1 - 0.8f * std::pow(std::min(1.0f, (t - 0.3f) / 0.5f), 1.4f));
}

FishHit hitFish(const Fish& f, float x, float y) {
  constexpr int kSamples = 160;
  // Nearest point of the spine.
  float best = 1e9f, bestT = 0;
  for (int i = 0; i <= kSamples; ++i) {
    const float t = float(i) / kSamples;
    const Vec p = spine(f, t);
    const float d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
    if (d < best) best = d, bestT = t;
  }
  FishHit hit;
  const Vec a = spine(f, std::max(0.0f, bestT - 0.01f)), b = spine(f, std::min(1.0f, bestT + 0.01f));
  Vec tangent{b.x - a.x, b.y - a.y};
  const float len = std::hypot(tangent.x, tangent.y);
  tangent = scale(tangent, 1 / len);
  const Vec side{-tangent.y, tangent.x};
  const Vec p = spine(f, bestT);
  const Vec offset{x - p.x, y - p.y};
  const float along = dot(offset, tangent), across = dot(offset, side);
  hit.t = bestT;
  hit.side = side;
  // Past the ends of the spine.
  if ((bestT <= 0 && along < -0.5f) || (bestT >= 1 && along > 0.5f)) return hit;
  const float w = bodyWidth(f, bestT);
  if (bestT < 0.8f && std::fabs(across) < w) {
    hit.part = 1;
    hit.across = across / w;
    return hit;
  }
  if (bestT >= 0.76f) {
    // The tail fin: a fan that opens towards the end, notched in the middle.
    const float s = (bestT - 0.76f) / 0.24f;
    const float half = f.width * (0.25f + 1.05f * s);
    const float notch = s > 0.6f ? (s - 0.6f) / 0.4f * half * 0.6f : -1;
    if (std::fabs(across) < half && std::fabs(across) > notch) {
      hit.part = 2;
      hit.across = across / half;
      return hit;
    }
  }
  // Side fins, swept back from a quarter of the way down.
  for (int s : {-1, 1}) {
    const Vec root = add(spine(f, 0.24f), scale(side, s * f.width * 0.8f));
    const Vec back = add(scale(tangent, 0.75f), scale(side, s * 0.66f));
    const Vec rel{x - root.x, y - root.y};
    const float u = dot(rel, back) / (f.width * 1.25f);
    const float v = (rel.x * -back.y + rel.y * back.x) / (f.width * 0.5f);
    if (u > -0.2f && u * u + v * v < 1) {
      hit.part = 3;
      hit.across = u;
      return hit;
    }
  }
  return hit;
}

// A stone as a lit dome.
struct Stone {
  float x, y, rx, ry;
  int ramp;
};

}  // namespace

Image drawPoolFloor(int width, int height) {
  const auto caustA = makeOctaves(4, 2, 71);
  const auto caustB = makeOctaves(8, 2, 83);
  const auto patches = makeOctaves(4, 2, 91);
  const auto mottle = makeOctaves(16, 2, 101);
  ArtRandom random(2024);

  // One teal ramp for the whole floor, grout to caustic glare; the fish,
  // stones and weeds have their own. Colour carries the fish more than
  // brightness does: under moving water strong light-dark contrast is what
  // turns to grit, so every ramp keeps its middle near the water's.
  const Ramp water({0x0a3248, 0x0e4058, 0x125068, 0x175e76, 0x1c6c84, 0x247a90,
                      0x2e889a, 0x3c98a4, 0x52aab0, 0x70c0c0, 0x98d8d4},
                     1);
  const Ramp white = {0x3e5e68, 0x587478, 0x6c868a, 0x80989a, 0x94aaa6, 0xa8bab2, 0xbcc8bc};
  const Ramp red = {0x5a2a26, 0x7c301e, 0xa03c1a, 0xbe4c1c, 0xd46024, 0xe47a34, 0xf09a50};
  const Ramp gold = {0x424a34, 0x5e5a2a, 0x7c6e24, 0x98822a, 0xb09834, 0xc4ae48, 0xd8c468};
  const Ramp stones[3] = {{0x22303a, 0x344246, 0x46544e, 0x5a6660, 0x6e7a70, 0x868e80},
                          {0x2e3028, 0x423e30, 0x58503a, 0x6e6446, 0x847856, 0x9a8e68},
                          {0x1c3642, 0x284650, 0x36585e, 0x46686a, 0x5a7c7a, 0x70928a}};
  const Ramp weed = {0x123a2e, 0x184a34, 0x205a3a, 0x2a6a40, 0x367c46, 0x468e4e};

  const int tile = 32, cols = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;
  std::vector<float> glaze(size_t(cols) * rows);
  for (float& g : glaze) g = float(random.uniform());

  const Fish fishes[] = {
      // The big one swims up and left across the middle.
      {{96, 58}, {160, 62}, {186, 124}, {262, 116}, 22, 0, 5},
      // A gold one low down, turning.
      {{168, 176}, {200, 160}, {236, 168}, {282, 150}, 13, 1, 9},
  };
  const Stone stoneList[] = {
      {292, 186, 26, 18, 0}, {258, 194, 18, 12, 1}, {314, 160, 14, 12, 2}, {236, 198, 12, 8, 2},
      {18, 192, 20, 13, 1},  {-2, 176, 14, 13, 0},  {300, 4, 20, 12, 2},   {-4, 4, 22, 16, 0},
  };
  // Weeds: leaves from a root, curving with the current.
  struct Leaf {
    Vec root, tip, bend;
    float width;
  };
  const Leaf leaves[] = {
      {{282, 176}, {256, 112}, {300, 140}, 8}, {{292, 178}, {310, 104}, {312, 146}, 7},
      {{20, 184}, {40, 120}, {6, 150}, 8},      {{30, 186}, {70, 146}, {50, 172}, 6.5f},
  };

  // Which fish covers each pixel, for the body and for its shadow.
  std::vector<FishHit> hits(size_t(width) * height);
  std::vector<int> owner(size_t(width) * height, -1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < int(std::size(fishes)); ++i) {
        const FishHit h = hitFish(fishes[i], x + 0.5f, y + 0.5f);
        if (h.part != 0 && (owner[y * width + x] < 0 || h.part == 1)) {
          hits[y * width + x] = h;
          owner[y * width + x] = i;
        }
      }
  // The shadow: the silhouettes moved down and right, softened.
  constexpr int kShadowX = 9, kShadowY = 13, kSoft = 3;
  std::vector<float> sil(size_t(width) * height, 0), shadow(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = x - kShadowX, sy = y - kShadowY;
      if (sx >= 0 && sy >= 0 && owner[sy * width + sx] >= 0) sil[y * width + x] = 1;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float sum = 0;
      int n = 0;
      for (int j = -kSoft; j <= kSoft; ++j)
        for (int i = -kSoft; i <= kSoft; ++i) {
          const int u = std::clamp(x + i, 0, width - 1), v = std::clamp(y + j, 0, height - 1);
          sum += sil[v * width + u], ++n;
        }
      shadow[y * width + x] = sum / n;
    }

  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      const int tx = x / tile, ty = y / tile, lx = x % tile, ly = y % tile;
      // The floor as one brightness on the teal ramp: each tile's glaze,
      // a slight swell towards its middle, a soft groove at the joints,
      // deeper water towards the top.
      const float cx = (lx + 0.5f) / tile - 0.5f, cy = (ly + 0.5f) / tile - 0.5f;
      float v = 0.46f + 0.04f * (glaze[ty * cols + tx] - 0.5f) + 0.05f * (0.25f - cx * cx - cy * cy);
      v += 0.02f * float(sumOctaves(mottle, x, y));
      const int jx = std::min(lx, tile - lx), jy = std::min(ly, tile - ly), joint = std::min(jx, jy);
      if (joint == 0) v -= 0.12f;
      else if (joint == 1) v -= 0.06f;
      v -= 0.1f * (1 - py / height);
      // Caustic web: broad ridges of two noise fields.
      const float a = 1 - float(std::fabs(sumOctaves(caustA, x, y)));
      const float b = 1 - float(std::fabs(sumOctaves(caustB, x + 17, y * 1.1)));
      v += (std::pow(a, 5.0f) * 0.5f + std::pow(b, 6.0f) * 0.35f) * 0.25f;
      // The fish's shadows.
      v -= 0.28f * clamp01(shadow[y * width + x] * 1.4f);
      Rgb c = water.dither(v, x, y);

      // Stones, back to front, with a dark bed round each.
      for (const Stone& s : stoneList) {
        const float dx = (px - s.x) / s.rx, dy = (py - s.y) / s.ry;
        const float d = dx * dx + dy * dy;
        if (d < 1) {
          const float nz = std::sqrt(1 - d);
          float light = lit(dx * 0.9f, dy * 0.9f, nz) * 0.8f + 0.15f;
          light -= 0.35f * clamp01((d - 0.7f) / 0.3f);  // rounding off into the bed
          c = stones[s.ramp].dither(light, x, y);
        } else if (d < 1.35f && (dx + dy) > -0.4f) {
          c = water.dither(v - 0.12f, x, y);
        }
      }
      // Weed leaves over the stones.
      for (const Leaf& leaf : leaves) {
        // Nearest point on the quadratic leaf curve.
        float best = 1e9f, bestT = 0;
        for (int i = 0; i <= 48; ++i) {
          const float t = i / 48.0f, u = 1 - t;
          const Vec q = add(add(scale(leaf.root, u * u), scale(leaf.bend, 2 * u * t)), scale(leaf.tip, t * t));
          const float dd = (q.x - px) * (q.x - px) + (q.y - py) * (q.y - py);
          if (dd < best) best = dd, bestT = t;
        }
        const float half = leaf.width * std::sin(kPi * std::min(1.0f, bestT * 1.1f + 0.08f));
        const float d = std::sqrt(best);
        // Lit down the middle, darker at the rim and the root.
        if (d < half) c = weed.dither(0.85f - 0.6f * (d / half) * (d / half) - 0.25f * (1 - bestT), x, y);
      }

      const int who = owner[y * width + x];
      if (who >= 0) {
        const Fish& f = fishes[who];
        const FishHit& h = hits[y * width + x];
        const Ramp& skin = f.kind == 0 ? white : gold;
        if (h.part == 1) {
          // A flattened dome over the spine: its slope across the body and,
          // at the head and the tail, along it.
          const float a = std::clamp(h.across, -0.97f, 0.97f), round = std::sqrt(1 - a * a);
          const float along = (bodyWidth(f, std::min(0.8f, h.t + 0.02f)) - bodyWidth(f, std::max(0.0f, h.t - 0.02f))) /
                              (0.04f * spineLength(f));
          const Vec tangent{h.side.y, -h.side.x};  // towards the tail
          const float slopeAcross = 0.8f * a / round, slopeAlong = -0.8f * round * along;
          const float nx = h.side.x * slopeAcross + tangent.x * slopeAlong;
          const float ny = h.side.y * slopeAcross + tangent.y * slopeAlong;
          const float len = std::sqrt(nx * nx + ny * ny + 1);
          float light = lit(nx / len, ny / len, 1 / len) * 0.8f + 0.16f;
          light -= 0.3f * clamp01((std::fabs(h.across) - 0.7f) / 0.3f);  // the rim turns away
          const Ramp* ramp = &skin;
          if (f.kind == 0) {
            // Red patches, large, and the round spot on the head.
            const float n = float(sumOctaves(patches, h.t * 90 + f.seed * 20, h.across * 30 + f.seed * 7));
            const Vec head = spine(f, 0.12f);
            const bool spot = std::hypot(px - head.x, py - head.y) < f.width * 0.45f;
            const bool patch = h.t > 0.3f && h.t < 0.72f && n > 0.05f;
            if (spot || patch) ramp = &red;
          }
          // A sheen along the back.
          if (std::fabs(h.across) < 0.25f && h.t > 0.15f && h.t < 0.65f) light += 0.1f;
          Rgb body = ramp->dither(light, x, y);
          const Vec eyeBase = spine(f, 0.1f);
          for (int e : {-1, 1}) {
            const Vec eye = add(eyeBase, scale(h.side, e * f.width * 0.55f));
            if (std::hypot(px - eye.x, py - eye.y) < std::max(1.3f, f.width * 0.12f)) body = ramp->dither(light - 0.45f, x, y);
          }
          c = body;
        } else {
          // Fins: the floor seen through a pale membrane, lighter at the edge.
          const float edge = h.part == 2 ? std::fabs(h.across) : h.across;
          const Ramp& fin = f.kind == 0 ? white : gold;
          const Rgb membrane = fin.dither(0.55f + 0.25f * edge, x, y);
          c = mixRgb(c, membrane, 0.5f);
          c = exact(c);
        }
      }
      image.at(x, y) = {c.r, c.g, c.b, 1};
    }
  return image;
}

}  // namespace art
