// The keyboard: the BIOS type-ahead buffer (int 0x16) and the last scan
// code the controller latched (port 0x60). Every key source feeds it.
#include <atomic>
#include <csignal>
#include <mutex>

#include "machine/machine.h"

namespace machine {

namespace {

constexpr int kBufferKeys = 15;  // what the BIOS buffer at 0x41E holds

struct Keyboard {
  std::mutex lock;
  uint16_t keys[kBufferKeys + 1] = {};
  int head = 0, tail = 0;
  uint8_t lastScan = 0;
  bool outputWriteArmed = false;  // controller command 0xD2 seen
};

Keyboard& keyboard() {
  static Keyboard state;
  return state;
}

volatile std::sig_atomic_t pendingInterrupts = 0;

bool isModifier(uint8_t scan) {
  return scan == 0x2A || scan == 0x36 || scan == 0x1D || scan == 0x38 || scan == 0x3A || scan == 0x45 || scan == 0x46;
}

bool bufferEmpty(const Keyboard& k) { return k.head == k.tail; }

}  // namespace

void resetKeyboard() {
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  k.head = k.tail = 0;
  k.lastScan = 0;
}

void keyPressed(uint8_t scanCode, uint8_t ascii) {
  if (hostTakesKey(scanCode, ascii, true)) return;
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  k.lastScan = scanCode & 0x7F;
  if (isModifier(k.lastScan)) return;  // shift states are not keys of the buffer
  int next = (k.tail + 1) % (kBufferKeys + 1);
  if (next == k.head) return;  // full: the BIOS beeps and drops the key
  k.keys[k.tail] = uint16_t(scanCode << 8 | ascii);
  k.tail = next;
}

void keyReleased(uint8_t scanCode) {
  if (hostTakesKey(scanCode, 0, false)) return;
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  k.lastScan = uint8_t(scanCode | 0x80);
}

void pressEscape() {
  keyPressed(0x01, 0x1B);
  keyReleased(0x01);
}

void noteInterruptSignal() { pendingInterrupts = pendingInterrupts + 1; }

bool interruptSignalPending() { return pendingInterrupts != 0; }

void takePendingSignals() {
  while (pendingInterrupts != 0) {
    pendingInterrupts = pendingInterrupts - 1;
    pressEscape();
  }
}

bool keyWaiting() {
  takePendingSignals();
  noteKeysPolled();
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  return !bufferEmpty(k);
}

uint16_t readKey() {
  takePendingSignals();
  // An unattended run, or one without a keyboard, has no one to press a
  // key: an empty buffer gives 0 rather than waiting forever.
  while (!keyWaiting()) {
    if ((unattended() && !terminalInputActive()) || !keyCanCome()) return 0;
    idle();
  }
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  uint16_t key = k.keys[k.head];
  k.head = (k.head + 1) % (kBufferKeys + 1);
  return key;
}

uint8_t lastScanCode() {
  takePendingSignals();
  noteKeysPolled();
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  return k.lastScan;
}

void keyboardControllerWrite(uint16_t port, uint8_t value) {
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> guard(k.lock);
  if (port == 0x64) {
    k.outputWriteArmed = value == 0xD2;
  } else if (port == 0x60 && k.outputWriteArmed) {
    k.lastScan = value;
    k.outputWriteArmed = false;
  }
}

void keyboardInterrupt(RealModeRegisters* regs) {
  uint8_t function = uint8_t(regs->eax >> 8);
  switch (function) {
    case 0x00:
    case 0x10:
      regs->eax = (regs->eax & 0xFFFF0000u) | readKey();
      break;
    case 0x01:
    case 0x11: {
      takePendingSignals();
      Keyboard& k = keyboard();
      std::lock_guard<std::mutex> guard(k.lock);
      if (bufferEmpty(k)) {
        regs->flags |= 0x40;  // ZF: no key
      } else {
        regs->flags &= ~0x40u;
        regs->eax = (regs->eax & 0xFFFF0000u) | k.keys[k.head];
      }
      break;
    }
    case 0x02:
    case 0x12:
      regs->eax &= 0xFFFFFF00u;  // no shift keys held
      break;
    default:
      break;
  }
}

}  // namespace machine
