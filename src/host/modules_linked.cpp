// The back-end modules linked into the program that holds this file (the
// tests, the benchmarks, the tools): the same tables, nothing loaded.
#include "host/module.h"

#if KAVRO_HOST_SDL
KAVRO_MODULE_ENTRY(sdl);
#endif
#if KAVRO_HOST_TERMINAL
KAVRO_MODULE_ENTRY(terminal);
#endif
#if KAVRO_HOST_CAPTURE
KAVRO_MODULE_ENTRY(capture);
#endif
#if KAVRO_HOST_PULSE
KAVRO_MODULE_ENTRY(pulse);
#endif

namespace host {

const ModuleTable* openModule(const char* module, std::string* message) {
  struct Linked {
    const char* name;
    ModuleEntry entry;
  };
  static const Linked linked[] = {
#if KAVRO_HOST_SDL
      {"sdl", kavro_module_sdl},
#endif
#if KAVRO_HOST_TERMINAL
      {"terminal", kavro_module_terminal},
#endif
#if KAVRO_HOST_CAPTURE
      {"capture", kavro_module_capture},
#endif
#if KAVRO_HOST_PULSE
      {"pulse", kavro_module_pulse},
#endif
      {nullptr, nullptr},
  };
  for (const Linked* one = linked; one->name; ++one)
    if (std::string(one->name) == module) return one->entry();
  *message = std::string("kavro-") + module + ".so is not linked in";
  return nullptr;
}

}  // namespace host
