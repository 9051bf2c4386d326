#include "host/null/null_backends.h"

#include "host/notice.h"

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

// No sound device here; why (when known) is said when a device is asked
// for, not before: a user who chose no sound hears of none.
class NullAudio : public AudioBackend {
 public:
  explicit NullAudio(std::string why) : why_(std::move(why)) {}
  void list(AudioDeviceList* out) override { out->count = 0; }
  bool open(int, int, AudioRender, void*, AudioOutputInfo*) override {
    if (!why_.empty()) hostSoundNotice("no sound (" + why_ + ")");
    return false;
  }
  uint64_t framesHeard() override { return 0; }
  void lock() override {}
  void unlock() override {}
  void close() override {}

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<DisplayBackend> makeNullDisplay() { return std::make_unique<NullDisplay>(); }
std::unique_ptr<AudioBackend> makeNullAudio(const std::string& whyNoSound) {
  return std::make_unique<NullAudio>(whyNoSound);
}

}  // namespace host
