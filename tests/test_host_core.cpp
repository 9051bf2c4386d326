// The host side: options, frame log lines, the data directory rule, PNG
// pictures, the plain text page and the terminal's key bytes.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "host/frame_log.h"
#include "host/options.h"
#include "host/png.h"
#include "host/start.h"
#include "host/terminal_input.h"
#include "host/text_mirror.h"
#include "host/text_screen.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace host {
namespace {

using namespace machine;

namespace fs = std::filesystem;

// Checks the host helpers by exact results: return codes, leftover arguments, strings, file bytes
// and key values. The option tests go through parse, which runs the real parser on a made-up
// command line and gathers what it did into one Parsed. The tests that touch the disk share the
// TempDir fixture, which gives each of them an empty folder and removes it afterwards. The text
// page and keyboard tests work on machine state that outlives a call, so they reset it before
// writing cells or feeding bytes.
struct Parsed {
  int code;
  HostOptions options;
  std::vector<std::string> rest;
  std::string err;
};

// Lays the arguments out as main receives them, with the program name first and a null after the
// last. The strings are taken by value because the parser gets pointers to writable characters
// inside them.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kavro");
  std::vector<char*> argv;
  // The pointers are taken only after the program name is inserted: an insert at the front moves
  // the strings and would leave earlier pointers stale.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = int(args.size());
  Parsed result;
  // Googletest allows one capture of a stream at a time, so both are ended again before parse
  // returns. The text on stdout is dropped; stderr is kept for the tests of error lines.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  result.code = parseHostOptions(argc, argv.data(), &result.options);
  testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  // The parser has lowered argc by now, so this collects just the arguments it left in place.
  for (int i = 1; i < argc; ++i) result.rest.push_back(argv[i]);
  // The shortened list must still end in a null, as main's own does.
  EXPECT_EQ(argv[argc], nullptr);
  return result;
}

TEST(HostOptions, GoodOptionsAreTakenOutOfTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const HostOptions&)> check;
  };
  // Where two options conflict the later one wins: --window then --terminal leaves kTerminal. An
  // empty --vbe-modes= is not the same as leaving it out, since it sets vbeModesGiven with no
  // modes. Mode numbers are hexadecimal with or without 0x, so 111 becomes 0x111, and version 1.2
  // is stored as 0x0102.
  const Case cases[] = {
      {{"--headless"}, [](const HostOptions& o) { return o.headless; }},
      {{"--window"}, [](const HostOptions& o) { return o.display == DisplayChoice::kWindow; }},
      {{"--window", "--terminal"}, [](const HostOptions& o) { return o.display == DisplayChoice::kTerminal; }},
      {{"--fullscreen", "--scale=3"}, [](const HostOptions& o) { return o.fullscreen && o.scale == 3; }},
      {{"--integer-scale"}, [](const HostOptions& o) { return o.integerScale && !o.fullscreen; }},
      {{"--no-audio"}, [](const HostOptions& o) { return o.noAudio; }},
      {{"--frame-log=f.txt", "--capture=show.mkv"},
       [](const HostOptions& o) { return o.frameLog == "f.txt" && o.capture == "show.mkv"; }},
      {{"--snapshot=0:a.png", "--snapshot=1500:dir/b:c.png"},
       [](const HostOptions& o) {
         // Only the first colon separates the number from the path, so 1500:dir/b:c.png keeps the
         // second colon in its file name.
         return o.snapshots.size() == 2 && o.snapshots[0].first == 0 && o.snapshots[1].first == 1500 &&
                o.snapshots[1].second == "dir/b:c.png";
       }},
      {{"--vbe-modes=0x10E:320x200x16,111:640x480x16"},
       [](const HostOptions& o) { return o.vbeModesGiven && o.vbeModes.size() == 2 && o.vbeModes[1].number == 0x111; }},
      {{"--vbe-modes="}, [](const HostOptions& o) { return o.vbeModesGiven && o.vbeModes.empty(); }},
      {{"--vbe-version=1.2", "--vbe-memory=72"},
       [](const HostOptions& o) { return o.vbeVersion == 0x0102 && o.vbeMemoryUnits == 72; }},
      {{"--sync=screen", "--audio-latency=120"},
       [](const HostOptions& o) { return o.syncScreen && o.audioLatencyMs == 120; }},
      {{"--sync=screen", "--sync=heard"}, [](const HostOptions& o) { return !o.syncScreen && o.audioLatencyMs == 0; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The options sit between two foreign arguments, so taking them out has to close the gap and
    // keep the order. After the insert args[1] is the case's first option, which names it in a
    // failure.
    args.insert(args.begin(), "/200");
    args.push_back("/VS");
    Parsed p = parse(args);
    EXPECT_EQ(p.code, -1) << args[1];
    EXPECT_TRUE(c.check(p.options)) << args[1];
    EXPECT_EQ(p.rest, (std::vector<std::string>{"/200", "/VS"})) << args[1];
    EXPECT_EQ(p.err, "");
  }
  // A bare -- ends the options and is itself removed. What follows is passed on even if it looks
  // like an unknown option.
  Parsed p = parse({"--headless", "--", "--notours", "/S"});
  EXPECT_EQ(p.code, -1);
  EXPECT_EQ(p.rest, (std::vector<std::string>{"--notours", "/S"}));
}

TEST(HostOptions, BadOptionsGiveOneLineAndCodeTwo) {
  for (const char* bad : {"--bogus",
                          "--scale=0",
                          "--scale=17",
                          "--scale=x",
                          "--scale",
                          "--headless=1",
                          "--frame-log=",
                          "--capture",
                          "--snapshot=abc",
                          "--snapshot=100",
                          "--snapshot=100:",
                          "--snapshot=-5:a.png",
                          "--snapshot=5000:x.jpg",
                          "--snapshot=5000:png",
                          "--vbe-modes=0x10E:320x200x12",
                          "--vbe-modes=0x10E",
                          "--vbe-version=2",
                          "--vbe-version=2.10",
                          "--vbe-version=x.y",
                          "--vbe-version=0.9",
                          "--vbe-memory=0",
                          "--vbe-memory=300",
                          "--Headless",
                          "--sync",
                          "--sync=late",
                          "--audio-latency=-5",
                          "--audio-latency=1001",
                          "--audio-latency=x"}) {
    Parsed p = parse({bad, "/200"});
    EXPECT_EQ(p.code, 2) << bad;
    // Exactly one newline means one message; a second complaint or a usage text would raise the
    // count.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << bad << ": " << p.err;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(p.err.rfind("kavro: ", 0), 0u) << p.err;
  }
  // Good alone, refused together: a recording's size without a recording,
  // or two sizes for one.
  const std::vector<std::vector<std::string>> together = {
      {"--capture-size=1080p"},
      {"--capture-scale=3", "/200"},
      {"--capture=a.mp4", "--capture-size=1080p", "--capture-scale=3"},
  };
  for (const auto& args : together) {
    Parsed p = parse(args);
    EXPECT_EQ(p.code, 2) << args[0];
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << args[0] << ": " << p.err;
  }
  // The same size value passes once there is a recording, so the refusals above come from the
  // combination.
  EXPECT_EQ(parse({"--capture=a.mp4", "--capture-size=1080p"}).code, -1);
}

TEST(HostOptions, HelpAndVersionEndAtOnce) {
  EXPECT_EQ(parse({"--help"}).code, 0);
  // The unknown option after --version does not turn the result into 2.
  EXPECT_EQ(parse({"--version", "--bogus"}).code, 0);
}

TEST(ModeListSyntax, GoodAndBadLists) {
  std::vector<VbeModeSpec> modes;
  std::string message;
  ASSERT_TRUE(parseModeList("0x10E:320x200x16,0x110:640x480x15,0x112:640x480x32", &modes, &message));
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[1].number, 0x110);
  // Fifteen bits are split 5, 5, 5, so green has five.
  EXPECT_EQ(modes[1].greenBits, 5);
  EXPECT_EQ(modes[2].bitsPerPixel, 32);
  // An empty list is valid, and it replaces the three modes from the call before.
  EXPECT_TRUE(parseModeList("", &modes, &message));
  EXPECT_TRUE(modes.empty());
  // Besides bad numbers, a list is refused for a comma at either end, a repeated mode number or
  // text after the depth.
  for (const char* bad :
       {"0x10E", "0x10E:320x200", "0x10E:320x200x12", "zz:320x200x16", "0x10E:0x200x16", "0x10E:320x200x16,",
        "0x10E:320x200x16,0x10E:640x480x16", "0xFFFF:320x200x16", "0x10E:320x200x16x", ",0x10E:320x200x16"}) {
    EXPECT_FALSE(parseModeList(bad, &modes, &message)) << bad;
    EXPECT_FALSE(message.empty());
  }
}

TEST(FrameLog, LineFormatAndLittleEndianHash) {
  std::vector<uint16_t> picture(64000, 0);
  // The line function gets no size, so it covers a fixed 64000 pixels; marking the first and the
  // last shows that both ends are hashed.
  picture[0] = 0x1234;
  picture[63999] = 0xBEEF;
  std::vector<uint8_t> bytes(128000, 0);
  // Each pixel is hashed low byte first: 0x1234 gives 34 12.
  bytes[0] = 0x34, bytes[1] = 0x12, bytes[127998] = 0xEF, bytes[127999] = 0xBE;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)frameHash(bytes.data(), bytes.size()));
  EXPECT_EQ(frameLogLine(7, 3021, 4, 63, picture.data()), std::string("7 3021 4 63 ") + hash + "\n");
  EXPECT_TRUE(std::regex_match(frameLogLine(0, 0, -1, 0, picture.data()), std::regex("0 0 -1 0 [0-9a-f]{16}\n")));
  // XXH3-64 with seed 0, as libxxhash gives it (the short inputs take other paths).
  EXPECT_EQ(frameHash("", 0), 0x2d06800538d394c2ull);
  EXPECT_EQ(frameHash("a", 1), 0xe6c632b61e964e1full);
  EXPECT_EQ(frameHash("foobar", 6), 0xd78fda63144c5c84ull);
  EXPECT_EQ(frameHash(std::vector<uint8_t>(128000, 0).data(), 128000), 0xb2772c6b3b4375acull);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folders.
    root = fs::temp_directory_path() / ("kavro_host_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // Makes a folder under root holding the named one-byte files and returns its path in the form
  // the rule returns. The names must be plain, as no deeper folders are made for them.
  std::string dir(const std::string& name, std::vector<std::string> files = {}) {
    fs::create_directories(root / name);
    for (const std::string& file : files) std::ofstream(root / name / file) << "x";
    return (root / name).string();
  }
  fs::path root;
};

TEST_F(TempDir, DataDirectoryRule) {
  std::string empty = dir("empty");
  std::string build = dir("build", {"kavro.flb", "kvpart1.xm", "kvpart2.xm"});
  std::string install = dir("install", {"kvpart2.xm"});
  std::string some = dir("some", {"kvpart1.xm"});
  std::string decoy = dir("decoy");
  fs::create_directories(root / "decoy" / "kavro.flb");  // a directory, not a file
  EXPECT_EQ(chooseDataDirectory(empty, {build, install}), build);
  // One show file is enough for a candidate to be chosen.
  EXPECT_EQ(chooseDataDirectory(empty, {empty, install}), install);
  EXPECT_EQ(chooseDataDirectory(some, {build, install}), some) << "some of the files here: stay";
  EXPECT_EQ(chooseDataDirectory(empty, {empty, (root / "missing").string(), ""}), empty);
  // Anything under a show file's name makes the folder the user's; the
  // start refuses a folder there (hostile_files.sh), never plays another.
  EXPECT_EQ(chooseDataDirectory(decoy, {build}), decoy);

  // Some files here: each missing one from the first candidate that has it.
  using Found = std::vector<std::pair<std::string, std::string>>;
  // The result follows the order of the show's files, not of the candidates. Both folders have
  // kvpart2.xm, and install is listed first.
  EXPECT_EQ(findMissingShowFiles(some, {install, build}),
            (Found{{"kavro.flb", build + "/kavro.flb"}, {"kvpart2.xm", install + "/kvpart2.xm"}}));
  EXPECT_EQ(findMissingShowFiles(build, {install}), Found{}) << "all here";
  EXPECT_EQ(findMissingShowFiles(some, {empty, ""}), Found{}) << "nowhere else either";
  EXPECT_EQ(findMissingShowFiles(decoy, {build}).size(), 2u) << "something named kavro.flb is there, file or not";
}

TEST_F(TempDir, PngHoldsTheExpandedPixels) {
  // 3 x 2 pixels in rows 4 pixels apart; the fourth of each row is not part of the picture.
  const uint16_t pixels[] = {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x0000, 0x8410, 0x1234};
  std::string path = (root / "p.png").string();
  ASSERT_TRUE(writePng565(path, pixels, 3, 2, 4));
  png_image image{};
  // libpng refuses the read unless the version is set first.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  // The format must be chosen before the buffer is sized, since PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // Widening repeats a channel's top bits below it, so full stays 255. For 0x8410, red 16 gives
  // 128 + 4 = 132 and green 32 gives 128 + 2 = 130.
  EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 132, 130, 132}));
  EXPECT_FALSE(writePng565((root / "no" / "such" / "dir.png").string(), pixels, 3, 2, 4));
  EXPECT_FALSE(writePng565(path, pixels, 3, 2, 2)) << "rows closer than the width";
}

TEST(TextPage, PlainTextTrimsBlanksAndTrailingRows) {
  resetMachine();
  // 80 columns by 25 rows, two bytes a cell: the character, then its attribute.
  uint8_t* page = flatPointer(kTextPageAddress, 4000);
  auto put = [&](int column, int row, const char* text, uint8_t attribute) {
    for (int i = 0; text[i]; ++i) {
      page[(row * 80 + column + i) * 2] = uint8_t(text[i]);
      page[(row * 80 + column + i) * 2 + 1] = attribute;
    }
  };
  EXPECT_EQ(textPagePlain(), "");
  put(0, 0, "     ", 0x30);  // a coloured bar of blanks is still blank
  put(13, 0, "banner", 0x30);
  put(0, 2, "a", 0x0C);
  page[(2 * 80 + 1) * 2] = 0;  // a zero cell shows as a space
  page[(2 * 80 + 2) * 2] = 0xDA;
  put(0, 4, "  ", 0x07);
  // Row 1 is blank but stays as an empty line because row 2 has text; the blank rows after row 2
  // are dropped.
  EXPECT_EQ(textPagePlain(), "             banner\n\na \xe2\x94\x8c\n");
  EXPECT_STREQ(cp437Utf8(0xB3), "\xe2\x94\x82");
  EXPECT_STREQ(cp437Utf8('A'), "A");
}

TEST(TerminalKeys, BytesBecomePcKeys) {
  struct Case {
    const char* bytes;
    // The scan code is in the high byte and the character in the low one: 0x1E61 is scan 0x1E with
    // 'a'.
    uint16_t key;
    // The release code, which is the scan code with 0x80 added: 0x1E becomes 0x9E.
    uint8_t lastScan;
  };
  const Case cases[] = {
      {"\x1b", 0x011B, 0x81},   {"\x1b[A", 0x4800, 0xC8},  {"\x1b[B", 0x5000, 0xD0}, {"\x1b[D", 0x4B00, 0xCB},
      {"\x1bOC", 0x4D00, 0xCD}, {"\x1b[5~", 0x4900, 0xC9}, {"\r", 0x1C0D, 0x9C},     {"\x7f", 0x0E08, 0x8E},
      {"a", 0x1E61, 0x9E},      {"A", 0x1E41, 0x9E},       {"3", 0x0433, 0x84},      {" ", 0x3920, 0xB9},
  };
  for (const Case& c : cases) {
    resetKeyboard();
    feedTerminalBytes(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes));
    // Skipping the first byte keeps a raw Esc out of the failure message.
    ASSERT_TRUE(keyWaiting()) << c.bytes + 1;
    EXPECT_EQ(readKey(), c.key) << c.bytes + 1;
    EXPECT_FALSE(keyWaiting());
    EXPECT_EQ(inPort(0x60), c.lastScan);
  }
  struct Split {
    std::string bytes;
    // How many leading bytes can be fed now. A tail that may be the start of a longer sequence is
    // held back: "a" and Esc give 1, while Esc and 'q' give 2, as no sequence starts that way.
    size_t ready;
  };
  for (const Split& split :
       {Split{"\x1b", 0}, Split{"a\x1b", 1}, Split{"\x1b[", 0}, Split{"\x1b[5", 0}, Split{"\x1b[5~", 4},
        Split{"\x1bO", 0}, Split{"\x1bq", 2}, Split{"\x1b[A\x1b", 3}, Split{"ab", 2}}) {
    EXPECT_EQ(completeTerminalInput(split.bytes), split.ready) << split.bytes.substr(1);
  }
  resetKeyboard();
  const uint8_t two[] = {0x1b, 'q', 0xc3, 0xa9};  // Esc, then q, then a character with no PC key
  feedTerminalBytes(two, sizeof two);
  EXPECT_EQ(readKey(), 0x011B);
  EXPECT_EQ(readKey(), 0x1071);
  EXPECT_FALSE(keyWaiting());
}

}  // namespace
}  // namespace host
