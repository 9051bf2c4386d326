// Recording through ffmpeg: what goes in comes back out of the file (the
// Matroska recording is lossless), the MP4 one has the right streams and
// shape, and a recording that cannot be made or fails leaves no file.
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

namespace {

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

std::vector<int16_t> tone(int frames, int offset) {
  std::vector<int16_t> samples(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    samples[size_t(i) * 2] = int16_t(12000 * std::sin((i + offset) * 0.0627));
    samples[size_t(i) * 2 + 1] = int16_t(-9000 * std::sin((i + offset) * 0.031));
  }
  return samples;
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

// Repeated pictures are encoded once and keep their time; a picture that
// differs in one bit of one pixel, even in the first column, is its own.
// (Repeats at the very end are not frames of their own: players hold the
// last picture to the end of the sound.)
TEST_F(CaptureTest, RepeatedPicturesAreEncodedOnceAndKeepTheirTime) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  host::HostOptions options;
  options.capture = dir_ + "/show.mkv";
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<uint16_t> pictures, picture = framePicture(320, 200, 0);
  const int kShownFor[] = {2, 1, 3, 2, 2, 1};
  std::string times;  // when each picture starts, in the file's milliseconds
  int frames = 0;
  for (int shown : kShownFor) {
    times += std::to_string((frames * 1000 + 30) / 60) + "\n";
    pictures.insert(pictures.end(), picture.begin(), picture.end());
    for (int i = 0; i < shown; ++i, ++frames) capture->videoFrame(picture.data(), 320, 200);
    int n = int(times.size());
    picture[size_t(n % 2) * 320 * 150] ^= uint16_t(1 << (n * 5 % 16));  // in column 0
  }
  std::vector<int16_t> sound(size_t(frames) * 735 * 2, 0);
  capture->audio(sound.data(), frames * 735, 44100);
  ASSERT_TRUE(capture->finish());

  std::string packets =
      run("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 " + dir_ + "/show.mkv");
  EXPECT_EQ(packets, times);
  std::string pixels =
      run("ffmpeg -v error -i " + dir_ + "/show.mkv -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(pixels.size(), pictures.size() * 3);
  size_t wrong = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    unsigned r = pictures[i] >> 11, g = (pictures[i] >> 5) & 63, b = pictures[i] & 31;
    const auto* got = reinterpret_cast<const unsigned char*>(&pixels[i * 3]);
    if (got[0] != (r << 3 | r >> 2) || got[1] != (g << 2 | g >> 4) || got[2] != (b << 3 | b >> 2)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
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
  for (int n = 0; n < 30; ++n) {
    std::vector<uint16_t> picture = framePicture(320, 200, n);
    capture->videoFrame(picture.data(), 320, 200);
    video.insert(video.end(), picture.begin(), picture.end());
    std::vector<int16_t> block = tone(735, n * 735);  // 1/60 s at 44.1 kHz
    capture->audio(block.data(), 735, 44100);
    sound.insert(sound.end(), block.begin(), block.end());
  }
  ASSERT_TRUE(capture->finish());
  EXPECT_EQ(files(), std::vector<std::string>{"show.mkv"});

  std::string streams =
      run("ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels,"
          "sample_aspect_ratio -of compact " +
          dir_ + "/show.mkv");
  EXPECT_NE(streams.find("codec_name=ffv1|width=320|height=200|sample_aspect_ratio=5:6|r_frame_rate=60/1"),
            std::string::npos)
      << streams;
  EXPECT_NE(streams.find("codec_name=flac|sample_rate=44100|channels=2"), std::string::npos) << streams;

  // Stored as 8-bit RGB, each channel's bits repeated into the low ones.
  std::string pixels = run("ffmpeg -v error -i " + dir_ + "/show.mkv -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(pixels.size(), video.size() * 3);
  size_t wrong = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    unsigned r = video[i] >> 11, g = (video[i] >> 5) & 63, b = video[i] & 31;
    const auto* got = reinterpret_cast<const unsigned char*>(&pixels[i * 3]);
    if (got[0] != (r << 3 | r >> 2) || got[1] != (g << 2 | g >> 4) || got[2] != (b << 3 | b >> 2)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  std::string samples = run("ffmpeg -v error -i " + dir_ + "/show.mkv -f s16le -");
  ASSERT_EQ(samples.size(), sound.size() * 2);
  EXPECT_EQ(samples.compare(0, samples.size(), reinterpret_cast<const char*>(sound.data()), samples.size()), 0);
}

// --scale=N makes every source pixel an N x N block of the same colour:
// nearest neighbour, no blur, so video sites' own scaling has sharp edges
// to work from.
TEST_F(CaptureTest, ScaledVideoKeepsSharpPixels) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  host::HostOptions options;
  options.capture = dir_ + "/show.mkv";
  options.scale = 3;
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<uint16_t> picture = framePicture(320, 200, 7);
  for (int n = 0; n < 3; ++n) capture->videoFrame(picture.data(), 320, 200);
  ASSERT_TRUE(capture->finish());
  std::string pixels = run("ffmpeg -v error -i " + dir_ + "/show.mkv -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(pixels.size(), size_t(960) * 600 * 3);
  size_t wrong = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 960; ++x) {
      uint16_t source = picture[size_t(y / 3) * 320 + size_t(x / 3)];
      unsigned r = source >> 11, g = (source >> 5) & 63, b = source & 31;
      const auto* got = reinterpret_cast<const unsigned char*>(&pixels[(size_t(y) * 960 + size_t(x)) * 3]);
      if (got[0] != (r << 3 | r >> 2) || got[1] != (g << 2 | g >> 4) || got[2] != (b << 3 | b >> 2)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Before the first frame, one line says how large the file will be, and
// warns past 1 GB: the size follows the container, the mode and --scale.
TEST_F(CaptureTest, SaysTheExpectedSizeFirst) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* name;
    int width, height, scale;
    const char* says;
    bool warns;
  } cases[] = {
      {"a.mkv", 640, 400, 1, "kavro: recording a.mkv at 640 x 400: about 1.", true},
      {"b.mkv", 320, 240, 1, "kavro: recording b.mkv at 320 x 240: about ", false},
      {"c.mp4", 320, 240, 3, "kavro: recording c.mp4 at 960 x 720: about ", false},
  };
  for (const Case& c : cases) {
    host::HostOptions options;
    options.capture = dir_ + "/" + c.name;
    options.scale = c.scale;
    std::string message;
    auto capture = host::makeCapture(options, &message);
    ASSERT_NE(capture, nullptr) << message;
    std::vector<uint16_t> picture(size_t(c.width) * c.height, 0x1234);
    testing::internal::CaptureStderr();
    capture->videoFrame(picture.data(), c.width, c.height);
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
  std::string message;
  auto capture = host::makeCapture(options, &message);
  ASSERT_NE(capture, nullptr) << message;
  std::vector<int16_t> sound = tone(735 * 20, 0);
  for (int n = 0; n < 20; ++n) {
    std::vector<uint16_t> picture = framePicture(320, 200, n);
    capture->videoFrame(picture.data(), 320, 200);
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
    // Text mode's black frames come at the mode's size too; a frame of
    // another size is fitted.
    std::vector<uint16_t> picture = framePicture(n < 50 ? 320 : 640, n < 50 ? 240 : 480, n);
    capture->videoFrame(picture.data(), n < 50 ? 320 : 640, n < 50 ? 240 : 480);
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
      capture->videoFrame(picture.data(), 320, 200);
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
