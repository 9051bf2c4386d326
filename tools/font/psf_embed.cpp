// Turns an 8 x 16 PSF console font (version 1 or 2, gzip-compressed or
// plain) into a C++ source file: the glyph bitmaps and the font's Unicode
// table, sorted by code point. The text screen takes its glyphs from it.
//
// Usage: kavro-font-embed FONT.psf.gz OUTPUT.cpp
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "kavro-font-embed: %s\n", message.c_str());
  return 1;
}

bool readAll(const char* path, std::vector<uint8_t>* out) {
  gzFile file = gzopen(path, "rb");  // reads plain files as they are
  if (!file) return false;
  uint8_t buffer[65536];
  int got;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) out->insert(out->end(), buffer, buffer + got);
  bool ok = got == 0;
  gzclose(file);
  return ok;
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

struct Font {
  uint32_t glyphs = 0, height = 0, width = 0, bytesPerGlyph = 0;
  size_t glyphStart = 0, tableStart = 0;
  bool hasTable = false, version2 = false;
};

// Decodes one UTF-8 character at d[*at] (PSF2 tables); 0 past a bad byte.
uint32_t nextUtf8(const std::vector<uint8_t>& d, size_t* at) {
  uint8_t first = d[(*at)++];
  int more = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  uint32_t code = more == 3 ? first & 0x07 : more == 2 ? first & 0x0F : more == 1 ? first & 0x1F : first;
  for (int i = 0; i < more; ++i) {
    if (*at >= d.size() || (d[*at] & 0xC0) != 0x80) return 0;
    code = code << 6 | (d[(*at)++] & 0x3F);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: kavro-font-embed FONT.psf[.gz] OUTPUT.cpp");
  std::vector<uint8_t> d;
  if (!readAll(argv[1], &d)) return fail(std::string("cannot read the font ") + argv[1]);

  Font font;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    font.glyphs = (d[2] & 1) ? 512 : 256;
    font.hasTable = (d[2] & 6) != 0;
    font.height = font.bytesPerGlyph = d[3];
    font.width = 8;
    font.glyphStart = 4;
  } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
    font.version2 = true;
    font.glyphStart = le32(d, 8);
    font.hasTable = (le32(d, 12) & 1) != 0;
    font.glyphs = le32(d, 16);
    font.bytesPerGlyph = le32(d, 20);
    font.height = le32(d, 24);
    font.width = le32(d, 28);
  } else {
    return fail(std::string(argv[1]) + " is not a PSF console font");
  }
  if (font.width != 8 || font.height != 16 || font.bytesPerGlyph != 16)
    return fail(std::string(argv[1]) + " is not an 8 x 16 font");
  font.tableStart = font.glyphStart + size_t(font.glyphs) * font.bytesPerGlyph;
  if (font.glyphs == 0 || font.tableStart > d.size()) return fail(std::string(argv[1]) + " is cut short");
  if (!font.hasTable) return fail(std::string(argv[1]) + " has no Unicode table");

  // (code point, glyph); a code point listed twice keeps its first glyph.
  std::vector<std::pair<uint32_t, uint32_t>> table;
  size_t at = font.tableStart;
  for (uint32_t glyph = 0; glyph < font.glyphs && at < d.size(); ++glyph) {
    bool sequence = false;  // after the sequence mark: combined characters, not single ones
    while (at < d.size()) {
      uint32_t code;
      if (font.version2) {
        if (d[at] == 0xFF) {
          ++at;
          break;
        }
        if (d[at] == 0xFE) {
          ++at;
          sequence = true;
          continue;
        }
        code = nextUtf8(d, &at);
      } else {
        if (at + 1 >= d.size()) {
          at = d.size();
          break;
        }
        code = uint32_t(d[at] | d[at + 1] << 8);
        at += 2;
        if (code == 0xFFFF) break;
        if (code == 0xFFFE) {
          sequence = true;
          continue;
        }
      }
      if (!sequence && code != 0) table.emplace_back(code, glyph);
    }
  }
  std::stable_sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.first < b.first; });
  table.erase(std::unique(table.begin(), table.end(), [](auto& a, auto& b) { return a.first == b.first; }),
              table.end());

  // Written aside and renamed, so a failed run leaves no half file that
  // the build would take for done.
  std::string scratch = std::string(argv[2]) + ".tmp";
  FILE* out = std::fopen(scratch.c_str(), "w");
  if (!out) return fail(std::string("cannot write ") + scratch);
  std::string name = argv[1];
  name = name.substr(name.find_last_of('/') + 1);
  std::fprintf(out, "// Made by kavro-font-embed from %s; do not edit.\n", name.c_str());
  std::fprintf(out, "#include <cstdint>\n\nnamespace host {\n\n");
  std::fprintf(out, "extern const int kTextFontGlyphCount = %u;\n", font.glyphs);
  std::fprintf(out, "extern const uint8_t kTextFontGlyphs[%u][16] = {\n", font.glyphs);
  for (uint32_t g = 0; g < font.glyphs; ++g) {
    std::fprintf(out, "    {");
    for (int row = 0; row < 16; ++row)
      std::fprintf(out, "0x%02X%s", d[font.glyphStart + size_t(g) * 16 + row], row < 15 ? "," : "");
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\n\nextern const int kTextFontMapSize = %zu;\n", table.size());
  std::fprintf(out, "extern const uint32_t kTextFontMap[%zu][2] = {  // code point, glyph\n", table.size());
  for (size_t i = 0; i < table.size(); ++i) std::fprintf(out, "    {0x%04X, %u},\n", table[i].first, table[i].second);
  std::fprintf(out, "};\n\n}  // namespace host\n");
  if (std::fclose(out) != 0 || std::rename(scratch.c_str(), argv[2]) != 0) {
    std::remove(scratch.c_str());
    return fail(std::string("cannot write ") + argv[2]);
  }
  return 0;
}
