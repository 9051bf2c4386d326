// Host options: they all start with "--" and are taken out of the argument
// list before the demo sees its own switches. One table holds them: the
// parser and --help both read it.
#include "host/options.h"
#include "host/notice.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/vbe_adapter.h"

namespace host {

using namespace machine;

namespace {

// Handlers in the table return this to let parsing continue. It is negative because
// parseHostOptions tests code < 0 to see whether an exit code has been chosen; applyMoment and
// parseHostOptions write the same value as a plain -1.
constexpr int kGoOn = -1;

// Reports and refuses in one step, so a handler can write return bad(...). The message goes
// through "%s" because it often quotes what the user typed: a percent sign in a value must be
// printed, not read as a format.
int bad(const std::string& message) {
  hostNoticef("%s (see --help)", message.c_str());
  return kExitRefused;
}

// Shared by --start and --stop, which differ only in the field they fill and the name shown. The
// reason comes from parseShowMoment and is put after the option as typed.
int applyMoment(const std::string& name, const std::string& value, ShowMoment* out) {
  std::string why;
  if (!parseShowMoment(value, out, &why)) return bad(name + "=" + value + ": " + why);
  return -1;
}

// The quotes make an empty value, or one with spaces at its ends, visible in an error line.
std::string quoted(const std::string& value) { return "'" + value + "'"; }

// Packs the version with major in the high byte and minor in the low one: "1.2" becomes 0x0102 and
// "2.0" becomes 0x0200. On failure *out is untouched.
bool parseVersion(const std::string& text, uint16_t* out) {
  size_t dot = text.find('.');
  unsigned long major, minor;
  // The dot test must come first, since the substr calls rely on a real position. The size test
  // allows exactly one character after the dot: "2.00" is refused although parseUnsigned would
  // read "00" as 0. Major 0 is refused, minor 0 is not.
  if (dot == std::string::npos || !parseUnsigned(text.substr(0, dot), 9, &major) ||
      !parseUnsigned(text.substr(dot + 1), 9, &minor) || text.size() != dot + 2 || major == 0) {
    return false;
  }
  *out = uint16_t(major << 8 | minor);
  return true;
}

// Declared ahead because the table names it, while its body needs helpText, which walks the table.
int printHelp(const std::string&, HostOptions*);

// The host options, in the order --help lists them. A row: the name, the
// value's syntax (null: the option takes none), the help text (a line
// break continues it in the help's second column) and what it does: -1
// to go on, else an exit code (bad() says what is wrong).
const HostOption kOptions[] = {
    {"--headless", nullptr,
     "virtual clock, no window, no audio device: the\n"
     "whole show as fast as possible",
     [](const std::string&, HostOptions* o) {
       o->headless = true;
       return kGoOn;
     }},
    {"--window", nullptr,
     "show the screen in a window (the default when a display\n"
     "server is reachable)",
     [](const std::string&, HostOptions* o) {
       // --window and --terminal write the same field, so the later one on the command line wins.
       o->display = DisplayChoice::kWindow;
       return kGoOn;
     }},
    {"--terminal", nullptr, "show the screen in the terminal",
     [](const std::string&, HostOptions* o) {
       o->display = DisplayChoice::kTerminal;
       return kGoOn;
     }},
    {"--terminal-quality", "Q",
     "fast (default): half blocks, two pixels a cell; high:\n"
     "finer block symbols matched by libchafa, at many times\n"
     "the processor time",
     [](const std::string& v, HostOptions* o) {
       if (v != "fast" && v != "high") return bad("--terminal-quality wants fast or high, not " + quoted(v));
       // Assigned from the comparison rather than just set, so a later --terminal-quality=fast
       // undoes an earlier high.
       o->terminalSymbols = v == "high";
       return kGoOn;
     }},
    {"--fullscreen", nullptr, "the window fills the screen (Alt+Enter, F11: toggle)",
     [](const std::string&, HostOptions* o) {
       o->fullscreen = true;
       return kGoOn;
     }},
    {"--scale", "N", "window scale, 1 to 16 (default: from the screen size)",
     [](const std::string& v, HostOptions* o) {
       unsigned long scale;
       // parseUnsigned checks only the upper limit, so 0 needs its own test: 17 fails in the first
       // half, 0 in the second.
       if (!parseUnsigned(v, 16, &scale) || scale == 0) return bad("--scale wants 1 to 16, not " + quoted(v));
       o->scale = int(scale);
       return kGoOn;
     }},
    {"--integer-scale", nullptr,
     "every pixel the same whole number of screen pixels, the\n"
     "4:3 shape kept as near as that allows",
     [](const std::string&, HostOptions* o) {
       o->integerScale = true;
       return kGoOn;
     }},
    {"--look", "LOOK",
     "how the window, recordings and snapshots draw the\n"
     "picture larger: pixel (plain blocks), sharp (even\n"
     "pixels at any size; the default) or crt (scanlines and\n"
     "a mask, at whole scales of 3 or more)",
     [](const std::string& v, HostOptions* o) {
       if (!parseLook(v, &o->look)) return bad("--look wants pixel, sharp or crt, not " + quoted(v));
       // Kept apart from the look itself, so that --look=sharp can be told from no --look at all.
       o->lookGiven = true;
       return kGoOn;
     }},
    {"--no-audio", nullptr, "no audio device; the music still keeps time",
     [](const std::string&, HostOptions* o) {
       o->noAudio = true;
       return kGoOn;
     }},
    {"--audio-latency", "MS",
     "sound heard MS milliseconds after SDL's own buffer, for\n"
     "a device that reports nothing (default 0)",
     [](const std::string& v, HostOptions* o) {
       unsigned long ms;
       // Zero is a valid latency, so there is no test for it here, unlike --scale.
       if (!parseUnsigned(v, 1000, &ms)) return bad("--audio-latency wants 0 to 1000 milliseconds, not " + quoted(v));
       o->audioLatencyMs = int(ms);
       return kGoOn;
     }},
    {"--sync", "heard|screen",
     "the music position the show reads: what is heard at the\n"
     "moment of asking (default), or what will be heard when\n"
     "the frame reaches the screen",
     [](const std::string& v, HostOptions* o) {
       if (v != "heard" && v != "screen") return bad("--sync wants heard or screen, not " + quoted(v));
       o->syncScreen = v == "screen";
       return kGoOn;
     }},
    {"--frame-log", "FILE", "one line per presented frame: n ms position row hash",
     [](const std::string& v, HostOptions* o) {
       // "--frame-log=" gets past parseOne, which only asks for an equals sign, so the empty name
       // has to be caught here. --data and --capture do the same.
       if (v.empty()) return bad("--frame-log needs a file name");
       o->frameLog = v;
       return kGoOn;
     }},
    {"--data", "DIR",
     "take the show's files that are not in the current\n"
     "folder from DIR (default: the installed data)",
     [](const std::string& v, HostOptions* o) {
       if (v.empty()) return bad("--data needs a folder");
       o->dataDirectory = v;
       return kGoOn;
     }},
    {"--capture", "FILE",
     "record the show as a video (needs ffmpeg), on the\n"
     "virtual clock",
     [](const std::string& v, HostOptions* o) {
       if (v.empty()) return bad("--capture needs a file name");
       o->capture = v;
       return kGoOn;
     }},
    {"--capture-size", "SIZE",
     "720p, 1080p, 1440p or 2160p: a recording for video\n"
     "sites, the largest 4:3 size of square pixels in whole\n"
     "blocks at most that tall",
     [](const std::string& v, HostOptions* o) {
       static const char* const kSizes[] = {"720p", "1080p", "1440p", "2160p"};
       for (const char* size : kSizes) {
         if (v == size) {
           // atoi stops at the "p", so "1080p" stores 1080. It is reached only for one of the four
           // listed texts, so the number is always above 0, which parseHostOptions takes as the
           // sign that a size was given.
           o->captureLines = std::atoi(size);
           return kGoOn;
         }
       }
       return bad("--capture-size wants 720p, 1080p, 1440p or 2160p, not " + quoted(v));
     }},
    {"--capture-scale", "N",
     "the recording with each pixel N pixels across, 1 to 12,\n"
     "in square pixels of the 4:3 picture",
     [](const std::string& v, HostOptions* o) {
       unsigned long scale;
       if (!parseUnsigned(v, 12, &scale) || scale == 0) return bad("--capture-scale wants 1 to 12, not " + quoted(v));
       o->captureScale = int(scale);
       return kGoOn;
     }},
    {"--snapshot", "MS:FILE",
     "write the screen as a PNG picture at MS milliseconds of\n"
     "show time (may be repeated)",
     [](const std::string& v, HostOptions* o) {
       // The first colon ends the time, so the file name may hold more of them: "5000:a:b.png" is
       // 5000 ms and "a:b.png".
       size_t colon = v.find(':');
       unsigned long ms;
       // The limit is the largest value the uint32_t cast below can hold. The last test refuses
       // "5000:", which has a time but no name.
       if (colon == std::string::npos || !parseUnsigned(v.substr(0, colon), 0xFFFFFFFFul, &ms) ||
           colon + 1 >= v.size()) {
         return bad("--snapshot wants MS:FILE.png, not " + quoted(v));
       }
       // Always a PNG: another picture format's name would be a lie.
       std::string name = v.substr(colon + 1);
       // A name under four characters leaves the ending empty, which then fails the comparison;
       // without the size test the subtraction would wrap round.
       std::string ending = name.size() >= 4 ? name.substr(name.size() - 4) : "";
       // Only this copy is lowered, so "SHOT.PNG" is accepted and stored as typed. The cast
       // matters because tolower is undefined for negative char values, which bytes outside ASCII
       // can be.
       for (char& c : ending) c = char(std::tolower(static_cast<unsigned char>(c)));
       if (ending != ".png") return bad("--snapshot writes PNG pictures: the file name must end in .png, not " + quoted(name));
       // Each use adds an entry, in command-line order; nothing here sorts them by time.
       o->snapshots.emplace_back(uint32_t(ms), v.substr(colon + 1));
       return kGoOn;
     }},
    {"--start", "WHEN",
     "begin at a moment of the show: 1:23.4, 83.4 (seconds),\n"
     "83400ms, or a music moment 2/6.0 (module 2, order 6,\n"
     "row 0); show time counts from the warning picture",
     [](const std::string& v, HostOptions* o) { return applyMoment("--start", v, &o->start); }},
    {"--stop", "WHEN", "end the show at that moment (exit 0)",
     [](const std::string& v, HostOptions* o) { return applyMoment("--stop", v, &o->stop); }},
    {"--hold-end", "SECONDS",
     "the closing screen stays this long in the window (or\n"
     "until a key) and ends a recording (default 3; 0: none)",
     [](const std::string& v, HostOptions* o) {
       char* end = nullptr;
       // strtod sets errno on a range error but does not clear it on success, so an old value
       // would refuse a good number.
       errno = 0;
       double seconds = std::strtod(v.c_str(), &end);
       // An empty text needs its own test: strtod stops at its terminating zero, which would look
       // like a complete number. *end refuses leftovers such as "3s". The range is written as a
       // negated "inside" test so that "nan", for which both comparisons are false, is refused
       // too. Fractions such as 2.5 pass.
       if (v.empty() || *end != 0 || errno || !(seconds >= 0 && seconds <= 3600))
         return bad("--hold-end wants 0 to 3600 seconds, not " + quoted(v));
       o->holdEndSeconds = seconds;
       return kGoOn;
     }},
    {"--stereo", "PERCENT", "the mixer's stereo separation, 0 to 100 (default 70)",
     [](const std::string& v, HostOptions* o) {
       unsigned long percent;
       if (!parseUnsigned(v, 100, &percent)) return bad("--stereo wants 0 to 100 percent, not " + quoted(v));
       o->stereoPercent = int(percent);
       return kGoOn;
     }},
    {"--interpolation", "MODE", "the mixer's resampling: nearest, linear (default) or\nspline",
     [](const std::string& v, HostOptions* o) {
       static const char* const kModes[] = {"nearest", "linear", "spline"};
       // The index is the value stored: nearest 0, linear 1, spline 2. Reordering kModes would
       // change what each name selects, and the bound 3 must follow its length.
       for (int i = 0; i < 3; ++i) {
         if (v == kModes[i]) {
           o->interpolation = i;
           return kGoOn;
         }
       }
       return bad("--interpolation wants nearest, linear or spline, not " + quoted(v));
     }},
    {"--snapshot-scale", "N",
     "snapshots with each pixel N pixels across, 1 to 12, in\n"
     "square pixels of the 4:3 picture (default 1: the mode's\n"
     "own pixels, the PNG saying their shape)",
     [](const std::string& v, HostOptions* o) {
       unsigned long scale;
       if (!parseUnsigned(v, 12, &scale) || scale == 0) return bad("--snapshot-scale wants 1 to 12, not " + quoted(v));
       o->snapshotScale = int(scale);
       return kGoOn;
     }},
    {"--flash-report", nullptr,
     "play the show headless and judge every picture for\n"
     "photosensitive risk (general and red flashes): each\n"
     "second at risk, then a verdict",
     [](const std::string&, HostOptions* o) {
       o->flashReport = true;
       // The report implies a headless run. No option in this table sets headless back to false,
       // so the order of the options does not matter.
       o->headless = true;
       return kGoOn;
     }},
    {"--vbe-modes", "LIST",
     "the video card's modes, e.g.\n"
     "0x10E:320x200x16,0x111:640x480x16 (number in hex, then\n"
     "WIDTHxHEIGHTxDEPTH, depth 8, 15, 16, 24 or 32; empty:\n"
     "none)",
     [](const std::string& v, HostOptions* o) {
       std::string message;
       if (!parseModeList(v, &o->vbeModes, &message)) return bad("--vbe-modes: " + message);
       // An empty list is a valid request for a card with no modes, so the list's size cannot show
       // whether the option was given; this flag does.
       o->vbeModesGiven = true;
       return kGoOn;
     }},
    {"--vbe-version", "X.Y", "the video card's VBE version (default 2.0)",
     [](const std::string& v, HostOptions* o) {
       if (!parseVersion(v, &o->vbeVersion)) return bad("--vbe-version wants X.Y such as 2.0 or 1.2, not " + quoted(v));
       return kGoOn;
     }},
    {"--vbe-memory", "UNITS",
     "the video card's memory in 64 KiB units, 1 to 256\n"
     "(default 64: 4 MiB)",
     [](const std::string& v, HostOptions* o) {
       unsigned long units;
       if (!parseUnsigned(v, 256, &units) || units == 0) return bad("--vbe-memory wants 1 to 256, not " + quoted(v));
       o->vbeMemoryUnits = uint16_t(units);
       return kGoOn;
     }},
    {"--help", nullptr, "show this text", printHelp},
    {"--version", nullptr, "show the version",
     [](const std::string&, HostOptions*) {
       std::printf("kavro %s\n", KAVRO_VERSION);
       // An exit code instead of kGoOn stops option handling: with "--version --nonsense" the
       // version is printed and the second word is never looked up.
       return kExitShowEnded;
     }},
};

// helpText puts the rows made from kOptions between this text and kHelpTail.
const char kHelpHead[] =
    "usage: kavro [host options] [switches]\n"
    "\n"
    "Host options:\n";

// Written by hand, unlike the option rows: a change to the demo's switches, the player's keys or
// the exit codes has to be repeated here.
const char kHelpTail[] =
    "\n"
    "Switches of the demo:\n"
    "  /240 (default) /200 /400S /480S /400I /480I   display mode\n"
    "  /VS   no wait for the vertical retrace      /FPU  copy frames in 8-byte moves\n"
    "  /S    choose the sound device and mixing rate first\n"
    "  Any other word (-f, /X, ...) is the demo's, and it ignores one it does\n"
    "  not know; an unknown word that starts with -- is refused (exit 2).\n"
    "\n"
    "Keys of the player while the show plays (window and terminal):\n"
    "  Space  pause and resume          .      one frame forward, while paused\n"
    "  Left   5 seconds back            Right  5 seconds on\n"
    "  PgUp   the stage before          PgDn   the next stage\n"
    "  Home   back to the warning       i      time, stage, music and frame line\n"
    "  m      mute                      - +    volume\n"
    "Esc ends the show. In the window, Alt+Enter or F11 toggles fullscreen.\n"
    "\n"
    "Exit codes:\n"
    "  0  the show ran to its end (and after --help, --version)\n"
    "  1  the demo stopped: an error line on its start-up log, or Esc\n"
    "  2  refused before the show: a bad option, or a choice that cannot work here\n"
    "  3  the show ran, but a recording or snapshot could not be written\n"
    "  128+N  stopped by signal N (SIGTERM, SIGHUP, SIGQUIT; Ctrl+C is Esc)\n";

// Goes to stdout because the user asked for it, while refusals go out through the notices.
int printHelp(const std::string&, HostOptions*) {
  std::fputs(helpText().c_str(), stdout);
  return kExitShowEnded;
}

// One option; -1 to go on, else an exit code.
int parseOne(const std::string& argument, HostOptions* out) {
  // Only the first equals sign splits, so a value may contain others: "--capture=a=b.mkv" gives
  // the value "a=b.mkv". Without one, equals is npos and substr takes the whole argument as the
  // name.
  size_t equals = argument.find('=');
  std::string name = argument.substr(0, equals);
  bool hasValue = equals != std::string::npos;
  std::string value = hasValue ? argument.substr(equals + 1) : "";
  for (const HostOption& option : kOptions) {
    // Names must match in full; a shortened option ends up as unknown.
    if (name != option.name) continue;
    // Both checks look for the equals sign, not for an empty value. "--headless=" is therefore
    // refused, and "--vbe-modes=" reaches its handler with an empty text, which it accepts.
    if (!option.value && hasValue) return bad("option '" + name + "' takes no value");
    if (option.value && !hasValue) return bad("option '" + name + "' needs a value: " + name + "=...");
    return option.apply(value, out);
  }
  return bad("unknown option '" + name + "'");
}

}  // namespace

// Stricter than strtoul, which would also take leading spaces, a sign or "0x": here every
// character must be a digit of the base. The length cap of ten counts leading zeros as well. *out
// is written only on success.
bool parseUnsigned(const std::string& text, unsigned long limit, unsigned long* out, int base) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    // The cast keeps bytes outside ASCII from reaching the ctype functions as negative values.
    // Bases other than 16 are checked as decimal.
    if (base == 16 ? !std::isxdigit(uint8_t(c)) : !std::isdigit(uint8_t(c))) return false;
  }
  // Ten digits can overflow where unsigned long has 32 bits; strtoul shows that only through
  // errno, so it is cleared first.
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), nullptr, base);
  if (errno || value > limit) return false;
  *out = value;
  return true;
}

// Splits WIDTHxHEIGHTxDEPTH at its first two x's: in "320x200x16" they are at 3 and 7, so the
// height is the three characters from 4. A third x lands in the depth and fails there. The limit
// of 4096 keeps both sizes within uint16_t. For depth, 32 is just a ceiling; vbeModeOfDepth has
// the final say.
bool modeSpecFromText(uint16_t number, const std::string& text, VbeModeSpec* out) {
  size_t first = text.find('x');
  // With no first x, second becomes npos too, so the single test below covers both.
  size_t second = first == std::string::npos ? first : text.find('x', first + 1);
  if (second == std::string::npos) return false;
  unsigned long width, height, depth;
  if (!parseUnsigned(text.substr(0, first), 4096, &width) ||
      !parseUnsigned(text.substr(first + 1, second - first - 1), 4096, &height) ||
      !parseUnsigned(text.substr(second + 1), 32, &depth) || width == 0 || height == 0) {
    return false;
  }
  return vbeModeOfDepth(number, uint16_t(width), uint16_t(height), int(depth), out);
}

// The list is built aside and moved to *out only when every entry has passed, so a bad entry
// leaves the caller's modes as they were. An empty text skips the loop and gives an empty list.
// *message is written only on failure.
bool parseModeList(const std::string& text, std::vector<VbeModeSpec>* out, std::string* message) {
  std::vector<VbeModeSpec> modes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    size_t colon = entry.find(':');
    std::string number = colon == std::string::npos ? "" : entry.substr(0, colon);
    // The prefix is optional and the number is hexadecimal either way: "10E" and "0x10E" mean the
    // same. A bare "0x" is too short to be stripped and is refused, x being no hex digit.
    if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) number = number.substr(2);
    unsigned long value = 0;
    VbeModeSpec spec;
    // A missing colon leaves number empty and is tested first. The limit 0x3FFF also makes the
    // cast to uint16_t lossless.
    if (colon == std::string::npos || !parseUnsigned(number, 0x3FFF, &value, 16) ||
        !modeSpecFromText(uint16_t(value), entry.substr(colon + 1), &spec)) {
      *message = "bad mode '" + entry + "' (want NUMBER:WIDTHxHEIGHTxDEPTH, depth 8, 15, 16, 24 or 32)";
      return false;
    }
    // Compares the numbers, not the text, so "10E" and "0x10E" count as the same mode; the message
    // quotes the second as it was typed.
    for (const VbeModeSpec& other : modes) {
      if (other.number == spec.number) {
        *message = "mode number '" + entry.substr(0, colon) + "' listed twice";
        return false;
      }
    }
    // Tested before adding, so a list of exactly kMaxAdapterModes passes.
    if (modes.size() >= kMaxAdapterModes) {
      *message = "more than " + std::to_string(kMaxAdapterModes) + " modes";
      return false;
    }
    modes.push_back(spec);
    start = end + 1;
    // After a trailing comma start equals the text's size and the loop would end quietly, so that
    // case is caught here. An empty entry elsewhere, as in "a,,b", has no colon and is refused
    // above. After the last entry end + 1 is one past the size, so this does not fire.
    if (end + 1 == text.size()) {
      *message = "empty mode after the last ','";
      return false;
    }
  }
  *out = std::move(modes);
  return true;
}

std::string helpText() {
  constexpr size_t kColumn = 23;  // the help starts this far after the indent
  std::string text = kHelpHead;
  for (const HostOption& option : kOptions) {
    std::string shown = option.name;
    // The short form has no row of its own: parseHostOptions turns -h into --help.
    if (shown == "--help") shown = "-h, --help";
    if (option.value) shown += std::string("=") + option.value;
    // Pads the name to the help column: "--headless" has 10 characters and gets 13 spaces. A name
    // of 23 or more still gets one, so it never runs into its text.
    text += "  " + shown + std::string(shown.size() < kColumn ? kColumn - shown.size() : 1, ' ');
    for (const char* c = option.help; *c; ++c) {
      text += *c;
      // The indent of 2 plus the column's 23 puts a continued line under the first one's text.
      if (*c == '\n') text += std::string(2 + kColumn, ' ');
    }
    text += "\n";
  }
  return text + kHelpTail;
}

// One set for the whole process, made on the first call. Nothing here locks it, and
// parseHostOptions fills whichever set it is handed.
HostOptions& hostOptions() {
  static HostOptions options;
  return options;
}

// Takes the host's options out of argv in place and shrinks argc to match. kept is the next slot
// to write and never passes i, so only slots already read are overwritten. Returns -1 to run the
// show, else the exit code of the option that stopped parsing or of the final checks.
int parseHostOptions(int& argc, char** argv, HostOptions* out) {
  int kept = argc > 0 ? 1 : 0;
  int code = -1;
  bool hostOptionsEnd = false;
  for (int i = kept; i < argc; ++i) {
    // A null entry is read as an empty word, since a std::string cannot be built from a null
    // pointer.
    std::string argument = argv[i] ? argv[i] : "";
    if (code < 0 && !hostOptionsEnd && argument == "-h") {
      code = parseOne("--help", out);
      continue;
    }
    // Left to the demo, which ignores a switch it does not know; the host
    // points to --help once the terminal is set up.
    if (argument == "/?") out->helpHint = true;
    // Once an option has given an exit code, the remaining words, even those starting with "--",
    // are kept unread, so only the first refusal is reported.
    if (code < 0 && !hostOptionsEnd && argument.rfind("--", 0) == 0) {
      if (argument == "--") {
        hostOptionsEnd = true;  // what follows is the demo's, even when it starts with "--"
        continue;
      }
      code = parseOne(argument, out);
      continue;
    }
    // Moves the caller's own pointer, not a copy of the text, so the demo sees the word unchanged.
    argv[kept++] = argv[i];
  }
  // Restores the null after the last argument. When nothing was taken out, kept equals argc, and
  // writing there is left alone as it lies past the counted entries.
  if (kept < argc) argv[kept] = nullptr;
  argc = kept;
  // Options that size a recording mean nothing without one, and two sizes
  // cannot both be kept.
  if (code == kGoOn && out->captureLines > 0 && out->captureScale > 0)
    code = bad("--capture-size and --capture-scale both size the recording: give one");
  // Checked after the loop so that --capture may come after the option that sizes it. The check
  // above has already refused both sizes together, so the message has just one to name.
  if (code == kGoOn && out->capture.empty() && (out->captureLines > 0 || out->captureScale > 0))
    code = bad(std::string(out->captureLines > 0 ? "--capture-size" : "--capture-scale") + " is for --capture=FILE");
  return code;
}

}  // namespace host
