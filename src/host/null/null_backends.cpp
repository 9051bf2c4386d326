#include "host/null/null_backends.h"

namespace host {

using namespace machine;

namespace {

class NullDisplay : public DisplayBackend {
 public:
  bool open(int, int) override { return true; }
  void close() override {}
  bool refresh(const uint16_t*, int, int) override { return true; }
  void pumpEvents() override {}
};

class NullAudio : public AudioBackend {
 public:
  void list(AudioDeviceList* out) override { out->count = 0; }
  bool open(int, int, AudioRender, void*, AudioOutputInfo*) override { return false; }
  uint64_t framesHeard() override { return 0; }
  void lock() override {}
  void unlock() override {}
  void close() override {}
};

}  // namespace

std::unique_ptr<DisplayBackend> makeNullDisplay() { return std::make_unique<NullDisplay>(); }
std::unique_ptr<AudioBackend> makeNullAudio() { return std::make_unique<NullAudio>(); }

}  // namespace host
