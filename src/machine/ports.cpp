// The PC's I/O ports, reads and writes together: the keyboard
// controller's 0x60 (and its command port 0x64) and the VGA's input status
// at 0x3DA. Every other port reads 0xFF and takes writes without effect.
#include "machine/machine.h"

namespace machine {

uint8_t inPort(uint16_t port) {
  // Whatever the port, the timer's calls due by now come first, as on the PC
  // its interrupts would have.
  switch (port) {
    case 0x60:
      payTimerCalls();
      return lastScanCode();
    case 0x3DA:
      return inputStatusPort();
    default:
      payTimerCalls();
      return 0xFF;
  }
}

void outPort(uint16_t port, uint8_t value) {
  if (port == 0x60 || port == 0x64) keyboardControllerWrite(port, value);
}

}  // namespace machine
