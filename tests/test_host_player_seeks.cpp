// Ten seeks in one headless run of the whole program, back and on, a stage
// key and the overlay among them: every line of its frame log but the seek lines is the
// unbroken show's line, and every seek lands where it was asked to.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "host/player.h"
#include "host/start.h"
#include "machine/machine.h"
#include "main_show.h"

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Ask {
  uint64_t atMs;  // show time the request comes at
  host::PlayerCommand command;
  int64_t value;
};
// The overlay first: it waits for the timeline as the stage keys do, but
// moves nothing, so it leaves no seek line.
const Ask kAsks[] = {
    {3000, host::PlayerCommand::kOverlay, 0},     {6000, host::PlayerCommand::kSeekBy, 5000},   {14000, host::PlayerCommand::kSeekTo, 70000},
    {72000, host::PlayerCommand::kSeekBy, -5000}, {70000, host::PlayerCommand::kStageBy, 1},
    {95000, host::PlayerCommand::kHome, 0},       {2000, host::PlayerCommand::kSeekTo, 120000},
    {121000, host::PlayerCommand::kStageBy, -1},  {111000, host::PlayerCommand::kSeekTo, 40000},
    {41000, host::PlayerCommand::kSeekBy, 5000},  {47000, host::PlayerCommand::kSeekTo, 148000},
};
size_t asked = 0;
std::vector<uint64_t> targets;

// A request at the first picture past its time, then no other until the
// show has come to the next one's time.
void atPicture(uint64_t showMs) {
  if (asked >= sizeof kAsks / sizeof kAsks[0] || showMs < kAsks[asked].atMs) return;
  host::Player& player = host::player();
  if (player.seekOwed || player.timelineOwed) return;
  player.request(kAsks[asked].command, kAsks[asked].value, showMs);
  if (kAsks[asked].command != host::PlayerCommand::kOverlay)
    targets.push_back(player.seekOwed ? player.seekTarget : UINT64_MAX);  // a stage: not known yet
  ++asked;
}

TEST(PlayerSeeks, TenSeeksGiveTheUnbrokenShowsLines) {
  std::string dir = std::string(KAVRO_BINARY_DIR) + "/player_seeks_" + std::to_string(getpid());
  std::string unbroken = dir + "/unbroken.log", seeks = dir + "/seeks.log";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && '" KAVRO_PROGRAM "' --headless --frame-log=" + unbroken +
                         " > /dev/null 2>&1")
                            .c_str()),
            0);
  std::vector<std::string> whole;
  for (const std::string& line : readLines(unbroken))
    if (line[0] != '#') whole.push_back(line);
  ASSERT_FALSE(whole.empty());

  pid_t child = fork();
  if (child == 0) {
    // The program as main() runs it, in this process, a driver at its pictures.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::string log = "--frame-log=" + seeks;
    char* argv[] = {const_cast<char*>("kavro"), const_cast<char*>("--headless"), log.data(), nullptr};
    int argc = 3;
    char** args = argv;
    if (host::startHost(argc, args) >= 0 || kavroStartUp(argc, args) >= 0) _exit(90);
    host::player().atPicture = atPicture;
    int code = kavroPlayShow();
    // The targets, for the parent, as the log's last comment.
    std::string said = "targets";
    for (uint64_t t : targets) said += " " + std::to_string(t);
    FILE* file = std::fopen((dir + "/targets.txt").c_str(), "w");
    if (file) std::fputs(said.c_str(), file), std::fclose(file);
    machine::exitProgram(code);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> lines = readLines(seeks);
  std::istringstream said(readLines(dir + "/targets.txt").at(0));
  std::string word;
  said >> word;
  std::vector<uint64_t> asked;
  for (uint64_t t; said >> t;) asked.push_back(t);
  ASSERT_EQ(asked.size(), 10u);
  uint64_t showStart = std::stoull(whole[0].substr(whole[0].find(' ') + 1));
  size_t seekLines = 0, frames = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("# seek ", 0) == 0) {
      // It lands at the moment asked for: its first line is the unbroken
      // show's first at or after it.
      ASSERT_LT(seekLines, asked.size());
      uint64_t to = std::stoull(line.substr(line.rfind(' ') + 1));
      // A stage key's target comes from the timeline it waited for.
      if (asked[seekLines] != UINT64_MAX) {
        EXPECT_EQ(to, showStart + asked[seekLines]) << line;
      }
      ++seekLines;
      continue;
    }
    if (line[0] == '#') continue;
    size_t n = std::stoul(line);
    ASSERT_LT(n, whole.size()) << line;
    ASSERT_EQ(line, whole[n]) << "line " << i;
    ++frames;
  }
  // The stage keys ask for their timeline first: one seek line each still.
  EXPECT_EQ(seekLines, 10u);
  EXPECT_GT(frames, 1000u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
