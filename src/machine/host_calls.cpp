// The calls of platform.h whose answer lies outside the PC: the machine
// hands them to its host (host_services.h), so the demo sees one machine
// whichever host runs it.
#include "machine/host_services.h"
#include "machine/platform.h"

namespace machine {

void writeStandardOutput(const char* text) { hostWriteStandardOutput(text); }
void exitProgram(int code) { hostExitProgram(code); }
void notePresent(const uint16_t* source, int32_t position, int32_t row) { hostNotePresent(source, position, row); }
bool unattended() { return hostUnattended(); }
bool keyCanCome() { return hostKeyCanCome(); }
MixSettings mixSettings() { return hostMixSettings(); }

}  // namespace machine
