// kavro-terminal.so: pictures in the terminal, with libchafa when built so.
#include "host/module.h"
#include "host/terminal/terminal_display.h"

namespace {

const host::ModuleFactory kFactories[] = {{"terminal display", host::makeTerminalDisplay, nullptr, nullptr}};
const host::ModuleTable kTable = {KAVRO_MODULE_ABI, kFactories, std::size(kFactories)};

}  // namespace

KAVRO_MODULE_ENTRY(terminal) { return &kTable; }
