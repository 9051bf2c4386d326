// Host options: they all start with "--" and are taken out of the argument
// list before the demo sees its own switches.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "machine/vbe_adapter.h"

namespace platform {

namespace {

// The limits and defaults quoted here are typed by hand, separate from the checks in parseOne, so
// a change to one needs the other: "1 to 16" for --scale, for instance, is the limit passed to
// parseUnsigned there. The adjacent literals join into one string, which --help prints with fputs,
// so a percent sign in the text would need no doubling.
const char kHelp[] =
    "usage: kavro [host options] [switches]\n"
    "\n"
    "Host options:\n"
    "  --headless             virtual clock, no window, no audio device: the whole show\n"
    "                         as fast as possible\n"
    "  --window               show the screen in a window (the default when a display\n"
    "                         server is reachable)\n"
    "  --terminal             show the screen in the terminal\n"
    "  --terminal-quality=Q   fast (default): half blocks, two pixels a cell; high:\n"
    "                         finer block symbols matched by libchafa, at many times\n"
    "                         the processor time\n"
    "  --fullscreen           the window fills the screen\n"
    "  --scale=N              window scale, 1 to 16 (default: from the screen size)\n"
    "  --integer-scale        every pixel the same whole number of screen pixels, the\n"
    "                         4:3 shape kept as near as that allows\n"
    "  --no-audio             no audio device; the music still keeps time\n"
    "  --audio-latency=MS     sound heard MS milliseconds after SDL's own buffer, for\n"
    "                         a device that reports nothing (default 0)\n"
    "  --sync=heard|screen    the music position the show reads: what is heard at the\n"
    "                         moment of asking (default), or what will be heard when\n"
    "                         the frame reaches the screen\n"
    "  --frame-log=FILE       one line per presented frame: n ms position row hash\n"
    "  --data=DIR             take the show's files that are not in the current\n"
    "                         folder from DIR (default: the installed data)\n"
    "  --capture=FILE         record the show as a video (needs ffmpeg), on the\n"
    "                         virtual clock\n"
    "  --snapshot=MS:FILE     write the screen as a PNG picture at MS milliseconds of\n"
    "                         show time (may be repeated)\n"
    "  --start=WHEN           begin at a moment of the show: 1:23.4, 83.4 (seconds),\n"
    "                         83400ms, or a music moment 2/6.0 (module 2, order 6,\n"
    "                         row 0); counted from the warning picture\n"
    "  --stop=WHEN            end the show there (exit 0)\n"
    "  --hold-end=SECONDS     the closing screen stays this long in the window (or until\n"
    "                         a key) and ends a recording (default 3; 0: not at all)\n"
    "  --stereo=PERCENT       stereo separation of the mixer, 0 to 100 (default 70)\n"
    "  --interpolation=MODE   the mixer's resampling: nearest, linear (default) or\n"
    "                         spline\n"
    "  --vbe-modes=LIST       the video card's modes, e.g.\n"
    "                         0x10E:320x200x16,0x111:640x480x16 (number in hex, then\n"
    "                         WIDTHxHEIGHTxDEPTH, depth 8, 15, 16, 24 or 32; empty: none)\n"
    "  --vbe-version=X.Y      the video card's VBE version (default 2.0)\n"
    "  --vbe-memory=UNITS     the video card's memory in 64 KiB units, 1 to 256\n"
    "                         (default 64: 4 MiB)\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "\n"
    "Switches of the demo:\n"
    "  /240 (default) /200 /400S /480S /400I /480I   display mode\n"
    "  /VS   no wait for the vertical retrace      /FPU  copy frames in 8-byte moves\n"
    "  /S    choose the sound device and mixing rate first\n"
    "\n"
    "Keys of the player, while the show plays (window and terminal):\n"
    "  Space  pause and resume          .      one frame forward, while paused\n"
    "  Left   5 seconds back            Right  5 seconds on\n"
    "  PgUp   the stage before          PgDn   the next stage\n"
    "  Home   back to the warning       i      the time, stage, music and frame line\n"
    "  m      mute                      - +    volume\n"
    "Esc ends the show.\n"
    "\n"
    "Exit codes:\n"
    "  0  the show ran to its end (and after --help, --version)\n"
    "  1  the demo stopped: an error line on its start-up log, or Esc\n"
    "  2  refused before the show: a bad option, or a choice that cannot work here\n"
    "  3  the show ran, but a recording or snapshot could not be written\n"
    "  128+N  stopped by signal N (SIGTERM, SIGHUP, SIGQUIT; Ctrl+C is Esc)\n";

// Strict decimal reader behind the whole-number options: true only for 1 to 10 digits with a value
// up to limit, and *out is left alone on failure. Ten digits are enough for the largest limit
// used, 4294967295 for --snapshot.
bool parseUnsigned(const std::string& text, unsigned long limit, unsigned long* out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    // strtoul by itself would take leading blanks and a sign, and would turn "-1" into a huge
    // number; allowing digits only keeps those out.
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  // errno catches ten digits that overflow where unsigned long has 32 bits, such as 9999999999;
  // the limit catches the rest.
  if (errno || value > limit) return false;
  *out = value;
  return true;
}

// Packs X.Y with the major number in the high byte and the minor in the low one: "2.0" gives
// 0x0200 and "1.2" gives 0x0102. Exactly one digit may follow the dot, so "1.20" is refused, as is
// major 0.
bool parseVersion(const std::string& text, uint16_t* out) {
  size_t dot = text.find('.');
  unsigned long major, minor;
  // The missing-dot test has to come first: the || chain stops there, before npos is used in the
  // substr positions. It also means major and minor are read only after both have been parsed.
  if (dot == std::string::npos || !parseUnsigned(text.substr(0, dot), 9, &major) ||
      !parseUnsigned(text.substr(dot + 1), 9, &minor) || text.size() != dot + 2 || major == 0) {
    return false;
  }
  *out = uint16_t(major << 8 | minor);
  return true;
}

// Returns the exit code for a refusal, the same value as kExitRefused, so a caller can report and
// leave in one statement: return bad(...).
int bad(const std::string& message) {
  std::fprintf(stderr, "kavro: %s (see --help)\n", message.c_str());
  return 2;
}

// One option; -1 to go on, else an exit code.
int parseOne(const std::string& argument, HostOptions* out) {
  // Only the first '=' splits, so a value may hold more of them: --capture=a=b.mp4 gives the file
  // a=b.mp4. Without one, substr(0, npos) makes the whole argument the name.
  size_t equals = argument.find('=');
  std::string name = argument.substr(0, equals);
  // Kept apart from the value because "--vbe-modes=" (given but empty) is legal, while
  // "--vbe-modes" alone is an error.
  bool hasValue = equals != std::string::npos;
  std::string value = hasValue ? argument.substr(equals + 1) : "";

  struct Flag {
    const char* name;
    int id;
  };
  // The ids tie each name to its case in the switch below. A new entry without a case would be
  // accepted and do nothing.
  static const Flag kFlags[] = {{"--headless", 0}, {"--window", 1}, {"--terminal", 2}, {"--fullscreen", 3},
                                {"--no-audio", 4}, {"--help", 5},   {"--version", 6},  {"--integer-scale", 7}};
  for (const Flag& flag : kFlags) {
    if (name != flag.name) continue;
    if (hasValue) return bad("option '" + name + "' takes no value");
    switch (flag.id) {
      case 0:
        out->headless = true;
        break;
      case 1:
        // --window and --terminal write the same field, so the later one on the command line wins.
        out->display = DisplayChoice::kWindow;
        break;
      case 2:
        out->display = DisplayChoice::kTerminal;
        break;
      case 3:
        out->fullscreen = true;
        break;
      case 4:
        out->noAudio = true;
        break;
      case 5:
        // Prints at once and returns 0, which makes parseHostOptions stop parsing; options further
        // right are not checked.
        std::fputs(kHelp, stdout);
        return 0;
      case 6:
        std::printf("kavro %s\n", KAVRO_VERSION);
        return 0;
      case 7:
        out->integerScale = true;
        break;
    }
    return -1;
  }

  // Each name here needs a branch in the chain below, and each branch a name here: a name without
  // a branch would be accepted without effect, and a branch without a name would never be reached.
  static const char* const kValued[] = {
      "--scale",      "--frame-log", "--capture",          "--snapshot",      "--vbe-modes", "--vbe-version",
      "--vbe-memory", "--data",      "--terminal-quality", "--audio-latency", "--sync",
      "--start",      "--stop",      "--hold-end",         "--stereo",        "--interpolation"};
  bool known = false;
  for (const char* valued : kValued) known = known || name == valued;
  if (!known) return bad("unknown option '" + name + "'");
  if (!hasValue) return bad("option '" + name + "' needs a value: " + name + "=...");
  std::string quoted = "'" + value + "'";

  if (name == "--scale") {
    unsigned long scale;
    // 0 is refused because in HostOptions it means "choose from the screen", which is asked for by
    // leaving the option out.
    if (!parseUnsigned(value, 16, &scale) || scale == 0) return bad("--scale wants 1 to 16, not " + quoted);
    out->scale = int(scale);
  } else if (name == "--terminal-quality") {
    if (value != "fast" && value != "high") return bad("--terminal-quality wants fast or high, not " + quoted);
    out->terminalSymbols = value == "high";
  } else if (name == "--frame-log" || name == "--capture") {
    if (value.empty()) return bad(name + " needs a file name");
    (name == "--frame-log" ? out->frameLog : out->capture) = value;
  } else if (name == "--data") {
    if (value.empty()) return bad("--data needs a folder");
    out->dataDirectory = value;
  } else if (name == "--snapshot") {
    // The first colon ends the time, so the path may contain others: "1500:shots:a.png" is 1500 ms
    // and the file shots:a.png.
    size_t colon = value.find(':');
    unsigned long ms;
    if (colon == std::string::npos || !parseUnsigned(value.substr(0, colon), 0xFFFFFFFFul, &ms) ||
        colon + 1 >= value.size()) {
      return bad("--snapshot wants MS:FILE.png, not " + quoted);
    }
    // Repeats add up in command-line order; nothing here sorts them by time.
    out->snapshots.emplace_back(uint32_t(ms), value.substr(colon + 1));
  } else if (name == "--vbe-modes") {
    std::string message;
    if (!parseModeList(value, &out->vbeModes, &message)) return bad("--vbe-modes: " + message);
    // An empty vbeModes alone would mean the default card; this flag tells "--vbe-modes=" apart
    // from no option at all.
    out->vbeModesGiven = true;
  } else if (name == "--vbe-version") {
    if (!parseVersion(value, &out->vbeVersion)) return bad("--vbe-version wants X.Y such as 2.0 or 1.2, not " + quoted);
  } else if (name == "--audio-latency") {
    unsigned long ms;
    if (!parseUnsigned(value, 1000, &ms)) return bad("--audio-latency wants 0 to 1000 milliseconds, not " + quoted);
    out->audioLatencyMs = int(ms);
  } else if (name == "--sync") {
    if (value != "heard" && value != "screen") return bad("--sync wants heard or screen, not " + quoted);
    out->syncScreen = value == "screen";
  } else if (name == "--start" || name == "--stop") {
    std::string why;
    if (!parseShowMoment(value, name == "--start" ? &out->start : &out->stop, &why))
      return bad(name + "=" + value + ": " + why);
  } else if (name == "--hold-end") {
    char* end = nullptr;
    errno = 0;
    double seconds = std::strtod(value.c_str(), &end);
    // An empty value needs its own test, since strtod would give 0 with end on the terminator.
    // *end refuses trailing text such as "3s". The range is written as a negated "inside" test so
    // that "nan", for which every comparison is false, is refused too.
    if (value.empty() || *end != 0 || errno || !(seconds >= 0 && seconds <= 3600))
      return bad("--hold-end wants 0 to 3600 seconds, not " + quoted);
    out->holdEndSeconds = seconds;
  } else if (name == "--stereo") {
    unsigned long percent;
    if (!parseUnsigned(value, 100, &percent)) return bad("--stereo wants 0 to 100 percent, not " + quoted);
    out->stereoPercent = int(percent);
  } else if (name == "--interpolation") {
    static const char* const kModes[] = {"nearest", "linear", "spline"};
    // Cleared first so that a bad value is noticed even after a good one: with linear then
    // "cubic", the old 1 would otherwise hide the error. The index in kModes is the stored number,
    // so their order matters.
    out->interpolation = -1;
    for (int i = 0; i < 3; ++i)
      if (value == kModes[i]) out->interpolation = i;
    if (out->interpolation < 0) return bad("--interpolation wants nearest, linear or spline, not " + quoted);
  } else if (name == "--vbe-memory") {
    unsigned long units;
    // 0 stands for the default card's memory in HostOptions, so it cannot be asked for here; 256
    // units are 16 MiB.
    if (!parseUnsigned(value, 256, &units) || units == 0) return bad("--vbe-memory wants 1 to 256, not " + quoted);
    out->vbeMemoryUnits = uint16_t(units);
  }
  return -1;
}

}  // namespace

// Compacts argv in place: kept is the next slot to write, i the next to read. For "kavro --scale=2
// /S --no-audio" it leaves "kavro /S" with argc 2. Once a code other than -1 is set, the remaining
// arguments are kept unparsed, and options already read stay in *out.
int parseHostOptions(int& argc, char** argv, HostOptions* out) {
  // The program name is never parsed as an option; an empty argv gives 0 and the loop does not
  // run.
  int kept = argc > 0 ? 1 : 0;
  int code = -1;
  bool hostOptionsEnd = false;
  for (int i = kept; i < argc; ++i) {
    std::string argument = argv[i] ? argv[i] : "";
    // The one host option with a single dash, handed on under its long name; after "--" it is left
    // for the demo like the others.
    if (code < 0 && !hostOptionsEnd && argument == "-h") {
      code = parseOne("--help", out);
      continue;
    }
    // Left to the demo, which ignores a switch it does not know; the host
    // points to --help once the terminal is set up.
    if (argument == "/?") out->helpHint = true;
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    if (code < 0 && !hostOptionsEnd && argument.rfind("--", 0) == 0) {
      // Must be tested before parseOne, which would refuse a bare "--" as an unknown option. The
      // separator itself is dropped, not passed on.
      if (argument == "--") {
        hostOptionsEnd = true;  // what follows is the demo's, even when it starts with "--"
        continue;
      }
      code = parseOne(argument, out);
      continue;
    }
    // kept never runs ahead of i, so no argument is overwritten before it has been read.
    argv[kept++] = argv[i];
  }
  // Restores the null that ends argv after the shortened list. When nothing was removed the old
  // end still holds, and the test keeps the write inside the array; it needs the old argc, so argc
  // is updated afterwards.
  if (kept < argc) argv[kept] = nullptr;
  argc = kept;
  return code;
}

}  // namespace platform
