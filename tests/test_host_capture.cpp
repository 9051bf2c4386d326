// Recording through ffmpeg: what goes in comes back out of the file (the
// Matroska recording is lossless), the MP4 one has the right streams and
// shape, every size has square pixels of a 4:3 picture, and a recording
// that cannot be made or fails leaves no file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/capture/capture.h"
#include "host/options.h"
#include "host/capture/yuv.h"
#include "host/text_screen.h"

namespace {

constexpr uint64_t kFrame = 1000000 / 60;  // microseconds of one 1/60 s

bool ffmpegInstalled() {
  return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavro-capture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* path = std::getenv("PATH");
    path_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }
  // A directory on PATH holding only a fake ffmpeg with this script body.
  void fakeFfmpeg(const std::string& body) {
    std::string bin = dir_ + "/bin";
    mkdir(bin.c_str(), 0755);
    FILE* f = std::fopen((bin + "/ffmpeg").c_str(), "w");
    std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    std::fclose(f);
    chmod((bin + "/ffmpeg").c_str(), 0755);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  }
  std::string dir_, path_;
};

std::vector<uint16_t> framePicture(int width, int height, int n) {
  std::vector<uint16_t> picture(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture[size_t(y) * width + x] = uint16_t((x * 7 + y * 311 + n * 4099) * 2654435761u >> 16);
  return picture;
}

// Every pixel stored as 8-bit RGB with each channel's bits repeated into
// the low ones; the count of those that are not.
size_t wrongPixels(const std::string& rgb24, const uint16_t* expected, size_t count) {
  size_t wrong = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned r = expected[i] >> 11, g = (expected[i] >> 5) & 63, b = expected[i] & 31;
    const auto* got = reinterpret_cast<const unsigned char*>(&rgb24[i * 3]);
    if (got[0] != (r << 3 | r >> 2) || got[1] != (g << 2 | g >> 4) || got[2] != (b << 3 | b >> 2)) ++wrong;
  }
  return wrong;
}

std::vector<int16_t> tone(int frames, int offset) {
  std::vector<int16_t> samples(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    samples[size_t(i) * 2] = int16_t(12000 * std::sin((i + offset) * 0.0627));
    samples[size_t(i) * 2 + 1] = int16_t(-9000 * std::sin((i + offset) * 0.031));
  }
  return samples;
}

// The encoder's pixels: white and black at the ends of the limited range,
// and the shortcut for whole blocks (converted at the picture's size) the
// same, to the bit, as converting the enlarged picture.
TEST(CaptureColours, BlocksConvertAsTheEnlargedPicture) {
  std::vector<uint16_t> picture = framePicture(8, 6, 3);
  picture[0] = 0xFFFF;
  picture[1] = 0;
  for (auto [kx, ky] : {std::pair{3, 5}, {4, 4}, {5, 6}}) {
    int w = 8 * kx, h = 6 * ky;
    std::vector<uint32_t> enlarged(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint16_t p = picture[size_t(y / ky) * 8 + x / kx];
        uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        enlarged[size_t(y) * w + x] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
      }
    std::vector<uint8_t> a(size_t(w) * h * 3 / 2), b(a.size());
    host::I420 pa{a.data(), a.data() + w * h, a.data() + w * h * 5 / 4, w, h};
    host::I420 pb{b.data(), b.data() + w * h, b.data() + w * h * 5 / 4, w, h};
    host::xrgbToI420(enlarged.data(), w, pa);
    host::blocks565ToI420(picture.data(), 8, 6, 8, kx, ky, pb);
    EXPECT_EQ(a, b) << kx << "x" << ky;
    EXPECT_EQ(a[0], 235);          // white
    EXPECT_EQ(a[size_t(kx)], 16);  // black
  }
  std::vector<uint32_t> grey(4, 0x808080);
  uint8_t y[4], cb, cr;
  host::xrgbToI420(grey.data(), 2, host::I420{y, &cb, &cr, 2, 2});
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
  EXPECT_EQ(y[0], 126);  // 16 + 219 x 128/255
}

TEST_F(CaptureTest, RefusedWithoutFfmpegOrWithABadName) {
  host::HostOptions options;
  std::string message;
  setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  options.capture = dir_ + "/show.mkv";
  EXPECT_EQ(host::makeCapture(options, &message), nullptr);
  EXPECT_NE(message.find("ffmpeg"), std::string::npos) << message;
  setenv("PATH", path_.c_str(), 1);

  for (std::string name : {dir_ + "/show.avi", dir_ + "/show", std::string()}) {
    options.capture = name;
    message.clear();
    EXPECT_EQ(host::makeCapture(options, &message), nullptr) << name;
    EXPECT_FALSE(message.empty());
  }
  if (ffmpegInstalled()) {
    options.capture = dir_ + "/no/such/dir/show.mkv";
    EXPECT_EQ(host::makeCapture(options, &message), nullptr);
  }
  EXPECT_TRUE(files().empty());
}

// Repeated pictures are sent once and keep their time; a picture that
// differs in one bit of one pixel, even in the first column, is its own.
// The last picture goes once more at the last time offered, so the video
// lasts as long as the show.
TEST_F(CaptureTest, RepeatedPicturesAreEncodedOnceAndKeepTheirTime) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  host::HostOptions options;
  options.capture = dir_ + "/show.mkv";
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<uint16_t> pictures, picture = framePicture(320, 240, 0);
  const int kShownFor[] = {2, 1, 3, 2, 2, 1, 4};
  std::string times;  // when each picture starts, in the file's milliseconds
  int frames = 0;
  for (size_t k = 0; k < std::size(kShownFor); ++k) {
    times += std::to_string((frames * 1000 + 30) / 60) + "\n";
    pictures.insert(pictures.end(), picture.begin(), picture.end());
    for (int i = 0; i < kShownFor[k]; ++i, ++frames)
      capture->picture(picture.data(), 320, 240, uint64_t(frames) * kFrame);
    int n = int(times.size());
    if (k + 1 < std::size(kShownFor)) picture[size_t(n % 2) * 320 * 150] ^= uint16_t(1 << (n * 5 % 16));  // column 0
  }
  times += std::to_string(((frames - 1) * 1000 + 30) / 60) + "\n";
  pictures.insert(pictures.end(), picture.begin(), picture.end());
  std::vector<int16_t> sound(size_t(frames) * 735 * 2, 0);
  capture->audio(sound.data(), frames * 735, 44100);
  ASSERT_TRUE(capture->finish());

  std::string packets =
      run("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 " + dir_ + "/show.mkv");
  EXPECT_EQ(packets, times);
  std::string pixels =
      run("ffmpeg -v error -i " + dir_ + "/show.mkv -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(pixels.size(), pictures.size() * 3);
  EXPECT_EQ(wrongPixels(pixels, pictures.data(), pictures.size()), 0u);
}

TEST_F(CaptureTest, MatroskaKeepsEveryPixelAndSample) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  host::HostOptions options;
  options.capture = dir_ + "/show.mkv";
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<uint16_t> video;
  std::vector<int16_t> sound;
  // Sound first, as the show makes it (the mixing starts before the first
  // picture): it then goes in the pictures' own stream, and the other way
  // (sound after the pictures began, its own encoder) in the test above.
  for (int n = 0; n < 30; ++n) {
    std::vector<int16_t> block = tone(735, n * 735);  // 1/60 s at 44.1 kHz
    capture->audio(block.data(), 735, 44100);
    sound.insert(sound.end(), block.begin(), block.end());
    std::vector<uint16_t> picture = framePicture(320, 240, n);
    // Every RGB565 value once, each widened the one way.
    if (n == 1)
      for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint16_t(i);
    capture->picture(picture.data(), 320, 240, uint64_t(n) * kFrame);
    video.insert(video.end(), picture.begin(), picture.end());
  }
  ASSERT_TRUE(capture->finish());
  EXPECT_EQ(files(), std::vector<std::string>{"show.mkv"});

  std::string streams =
      run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels,"
          "sample_aspect_ratio,display_aspect_ratio -of compact " +
          dir_ + "/show.mkv");
  EXPECT_NE(streams.find("codec_name=ffv1|width=320|height=240|sample_aspect_ratio=1:1|display_aspect_ratio=4:3"),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=flac|sample_rate=44100|channels=2"), std::string::npos) << streams;

  std::string pixels = run("ffmpeg -v error -i " + dir_ + "/show.mkv -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(pixels.size(), video.size() * 3);
  EXPECT_EQ(wrongPixels(pixels, video.data(), video.size()), 0u);
  std::string samples = run("ffmpeg -v error -i " + dir_ + "/show.mkv -f s16le -");
  ASSERT_EQ(samples.size(), sound.size() * 2);
  EXPECT_EQ(samples.compare(0, samples.size(), reinterpret_cast<const char*>(sound.data()), samples.size()), 0);
}

// Every size is square pixels of a 4:3 picture, each source pixel a block
// of whole pixels where the factors are whole: 320 x 200 at 5 x 6.
TEST_F(CaptureTest, SizesHaveSquarePixelsAndWholeBlocks) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    int width, height, lines, scale, legacyScale;
    int outWidth, outHeight;
  } cases[] = {
      {320, 200, 1080, 0, 0, 1600, 1200},  // the smallest whole one, taller than asked
      {320, 240, 0, 3, 0, 960, 720},
      {320, 240, 720, 0, 0, 960, 720},
      {640, 480, 1440, 0, 0, 1920, 1440},
      {320, 240, 0, 0, 2, 640, 480},  // --scale of a recording
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.outWidth));
    host::HostOptions options;
    options.capture = dir_ + "/show.mkv";
    options.captureLines = c.lines;
    options.captureScale = c.scale;
    options.scale = c.legacyScale;
    std::string message;
    auto capture = host::makeCapture(options, &message);
    ASSERT_NE(capture, nullptr) << message;
    std::vector<uint16_t> picture = framePicture(c.width, c.height, 7);
    testing::internal::CaptureStderr();
    for (int n = 0; n < 3; ++n) capture->picture(picture.data(), c.width, c.height, uint64_t(n) * kFrame);
    ASSERT_TRUE(capture->finish());
    testing::internal::GetCapturedStderr();
    std::string streams = run("ffprobe -v error -show_entries stream=width,height,sample_aspect_ratio,display_aspect_ratio "
                              "-of compact=p=0 " + dir_ + "/show.mkv");
    EXPECT_EQ(streams, "width=" + std::to_string(c.outWidth) + "|height=" + std::to_string(c.outHeight) +
                           "|sample_aspect_ratio=1:1|display_aspect_ratio=4:3\n");
    std::string pixels = run("ffmpeg -v error -i " + dir_ + "/show.mkv -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(pixels.size(), size_t(c.outWidth) * c.outHeight * 3);
    int kx = c.outWidth / c.width, ky = c.outHeight / c.height;
    std::vector<uint16_t> blocks(size_t(c.outWidth) * c.outHeight);
    for (int y = 0; y < c.outHeight; ++y)
      for (int x = 0; x < c.outWidth; ++x) blocks[size_t(y) * c.outWidth + x] = picture[size_t(y / ky) * c.width + x / kx];
    EXPECT_EQ(wrongPixels(pixels, blocks.data(), blocks.size()), 0u);
    std::remove((dir_ + "/show.mkv").c_str());
  }
}

// An upload size as video sites want it: H.264 in 4:2:0, square pixels of
// a 4:3 picture, the stages as chapters; the text screen drawn at the
// recording's size, its glyphs sharp (the lossless file shows it: almost
// every pixel is the glyph's colour or the background's, where a text
// screen shrunk to the mode and enlarged again is mostly a blur).
TEST_F(CaptureTest, UploadSizesCarryChaptersAndSharpText) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<uint8_t> page(80 * 25 * 2);
  for (size_t i = 0; i < page.size(); i += 2) {
    page[i] = "KAVRO demo "[i / 2 % 11];
    page[i + 1] = 0x0F;
  }
  host::TextScreenState state;
  state.page = page.data();
  std::vector<uint16_t> text(size_t(host::kTextScreenWidth) * host::kTextScreenHeight);
  host::renderTextScreen(state, text.data());
  for (const char* name : {"show.mp4", "show.mkv"}) {
    SCOPED_TRACE(name);
    host::HostOptions options;
    options.capture = dir_ + "/" + name;
    options.captureLines = 1080;
    std::string message;
    auto capture = host::makeCapture(options, &message);
    ASSERT_NE(capture, nullptr) << message;
    testing::internal::CaptureStderr();
    std::vector<int16_t> first = tone(735, 0);
    capture->audio(first.data(), 735, 44100);  // before the pictures, as in the show
    capture->begin(320, 240);
    capture->chapter(0, "Start-up");
    for (int n = 0; n < 30; ++n)
      capture->picture(text.data(), host::kTextScreenWidth, host::kTextScreenHeight, uint64_t(n) * kFrame);
    capture->chapter(500000, "Section one");
    std::vector<int16_t> block = tone(735, 0);
    for (int n = 30; n < 60; ++n) {
      std::vector<uint16_t> picture = framePicture(320, 240, n);
      capture->picture(picture.data(), 320, 240, uint64_t(n) * kFrame);
    }
    for (int n = 1; n < 60; ++n) capture->audio(block.data(), 735, 44100);
    ASSERT_TRUE(capture->finish());
    testing::internal::GetCapturedStderr();
    std::string file = dir_ + "/" + name;
    std::string streams = run("ffprobe -v error -select_streams v -show_entries "
                              "stream=width,height,pix_fmt,sample_aspect_ratio,display_aspect_ratio -of compact=p=0 " +
                              file);
    bool mp4 = std::string(name) == "show.mp4";
    EXPECT_EQ(streams, std::string("width=1280|height=960|sample_aspect_ratio=1:1|display_aspect_ratio=4:3|pix_fmt=") +
                           (mp4 ? "yuv420p" : "bgr0") + "\n");
    std::string chapters = run("ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title "
                               "-of compact=p=0 " + file);
    EXPECT_EQ(chapters, "start_time=0.000000|end_time=0.500000|tag:title=Start-up\n"
                        "start_time=0.500000|end_time=1.000000|tag:title=Section one\n");
    if (mp4) {
      // The index before the data, so a player starts before the whole
      // file has come.
      std::string bytes = run("cat " + file);
      size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
      EXPECT_TRUE(moov != std::string::npos && mdat != std::string::npos && moov < mdat);
      continue;
    }
    std::string pixels = run("ffmpeg -v error -i " + file + " -frames:v 1 -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(pixels.size(), size_t(1280) * 960);
    size_t pure = 0;
    for (char c : pixels) pure += c == 0 || static_cast<unsigned char>(c) == 255;
    EXPECT_GT(double(pure) / double(pixels.size()), 0.8);
  }
}

// Before the first frame, one line says how large the file will be, and
// warns past 1 GB: the size follows the container, the size and the look.
TEST_F(CaptureTest, SaysTheExpectedSizeFirst) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* name;
    int width, height, scale;
    host::Look look;
    const char* says;
    bool warns;
  } cases[] = {
      {"a.mkv", 320, 240, 3, host::Look::kCrt, "kavro: recording a.mkv at 960 x 720: about 2.", true},
      {"b.mkv", 320, 240, 1, host::Look::kSharp, "kavro: recording b.mkv at 320 x 240: about ", false},
      {"c.mp4", 320, 240, 3, host::Look::kSharp, "kavro: recording c.mp4 at 960 x 720: about ", false},
  };
  for (const Case& c : cases) {
    host::HostOptions options;
    options.capture = dir_ + "/" + c.name;
    options.captureScale = c.scale;
    options.look = c.look;
    std::string message;
    auto capture = host::makeCapture(options, &message);
    ASSERT_NE(capture, nullptr) << message;
    std::vector<uint16_t> picture(size_t(c.width) * c.height, 0x1234);
    testing::internal::CaptureStderr();
    capture->picture(picture.data(), c.width, c.height, 0);
    std::string said = testing::internal::GetCapturedStderr();
    capture.reset();
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_EQ(said.find("over 1 GB") != std::string::npos, c.warns) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

TEST_F(CaptureTest, DelayedSoundStartsThatManySamplesLaterAndIsOtherwiseTheSame) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  host::HostOptions options;
  options.capture = dir_ + "/show.mkv";
  options.syncScreen = true;  // what delays the sound
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<int16_t> sound = tone(735 * 20, 0);
  for (int n = 0; n < 20; ++n) {
    std::vector<uint16_t> picture = framePicture(320, 200, n);
    capture->picture(picture.data(), 320, 200, uint64_t(n) * kFrame);
    capture->audio(sound.data() + size_t(n) * 735 * 2, 735, 44100);
  }
  capture->delaySound(48000);  // 2116.8 frames at 44.1 kHz: 2116 of silence
  ASSERT_TRUE(capture->finish());
  std::string samples = run("ffmpeg -v error -i " + dir_ + "/show.mkv -f s16le -");
  constexpr size_t kSilent = 2116;
  ASSERT_EQ(samples.size(), (kSilent * 2 + sound.size()) * 2);
  EXPECT_EQ(samples.substr(0, kSilent * 4), std::string(kSilent * 4, '\0'));
  EXPECT_EQ(
      samples.compare(kSilent * 4, sound.size() * 2, reinterpret_cast<const char*>(sound.data()), sound.size() * 2), 0);
}

TEST_F(CaptureTest, Mp4IsScaledH264WithAac) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  host::HostOptions options;
  options.capture = dir_ + "/show.MP4";
  options.scale = 2;
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<int16_t> block = tone(800, 0);
  for (int n = 0; n < 60; ++n) {
    // A picture of another size is fitted.
    std::vector<uint16_t> picture = framePicture(n < 50 ? 320 : 640, n < 50 ? 240 : 480, n);
    capture->picture(picture.data(), n < 50 ? 320 : 640, n < 50 ? 240 : 480, uint64_t(n) * kFrame);
    capture->audio(block.data(), 800, 48000);
  }
  ASSERT_TRUE(capture->finish());
  EXPECT_EQ(files(), std::vector<std::string>{"show.MP4"});
  std::string streams =
      run("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,pix_fmt,"
          "sample_aspect_ratio,nb_read_frames,sample_rate -of compact " +
          dir_ + "/show.MP4");
  EXPECT_NE(streams.find("codec_name=h264|width=640|height=480|sample_aspect_ratio=1:1|pix_fmt=yuv420p"),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("nb_read_frames=60"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_name=aac|sample_rate=48000"), std::string::npos) << streams;
}

TEST_F(CaptureTest, FailedOrAbandonedRecordingLeavesNoFile) {
  struct Case {
    const char* ffmpeg;  // stand-in program body
    bool finish;
  } cases[] = {
      {"exit 1", true},                        // dies at once: frames bounce
      {"cat >/dev/null; exit 3", true},        // takes everything, then fails
      {"exec /usr/bin/ffmpeg \"$@\"", false},  // works, but the show never finishes it
  };
  std::vector<uint16_t> picture = framePicture(320, 200, 0);
  std::vector<int16_t> block = tone(735, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ffmpeg);
    if (!ffmpegInstalled() && !c.finish) continue;
    fakeFfmpeg(c.ffmpeg);
    host::HostOptions options;
    options.capture = dir_ + "/show.mkv";
    std::string message;
    auto capture = host::makeCapture(options, &message);
    ASSERT_NE(capture, nullptr) << message;
    for (int n = 0; n < 40; ++n) {
      capture->picture(picture.data(), 320, 200, uint64_t(n) * kFrame);
      capture->audio(block.data(), 735, 44100);
    }
    if (c.finish) {
      EXPECT_FALSE(capture->finish());
    }
    capture.reset();
    EXPECT_EQ(files(), std::vector<std::string>{"bin"});
  }
}

}  // namespace
