// kavro-capture.so: the recorder.
#include "host/capture/capture.h"
#include "host/module.h"

namespace {

// Two slots stay null; makeCapture is what this entry supplies.
const host::ModuleFactory kFactories[] = {{"recorder", nullptr, nullptr, host::makeCapture}};
const host::ModuleTable kTable = {KAVRO_MODULE_ABI, kFactories, std::size(kFactories)};

}  // namespace

// Static storage, nothing to free.
KAVRO_MODULE_ENTRY(capture) { return &kTable; }
