// game.exe playing: two processes with the same level have the same
// spawners' paths and GUIDs and enemies' paths (code loaded into each game
// computes enemy identities from them), another seed lays the level out
// otherwise; keys pressed in the game window play it.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/game_run.h"  // RunProcess, BinFolder

namespace {

std::vector<std::string> LevelLines(const std::wstring& args) {
  auto run = fwtest::RunProcess(L"\"" + fwtest::BinFolder() + L"\\game.exe\" --no-dll --no-log --play --print-level "
                                    L"--seconds 0.2 " + args,
                                L"", 60000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("game: spawner ", 0) == 0 || line.rfind("game: enemy ", 0) == 0 || line.rfind("game: level ", 0) == 0)
      lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST(GameLevel, TheSameLevelInTwoProcessesHasTheSameSpawnersAndEnemies) {
  std::vector<std::string> first = LevelLines(L""), second = LevelLines(L"");
  ASSERT_GE(first.size(), 10u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], "game: level Brackenhold_Hold");
  // The shipped oddities: two spawners share a GUID, one has none.
  EXPECT_NE(first[1].find(" enemy /Game/Maps/Brackenhold_Hold.Brackenhold_Hold:"), std::string::npos) << first[1];
  EXPECT_NE(first[3].find(" guid 00000000000000000000000000000000 "), std::string::npos) << first[3];
  std::vector<std::string> other = LevelLines(L"--level-seed 99");
  EXPECT_NE(first, other);
  std::vector<std::string> noGuid = LevelLines(L"--no-save-guid");
  ASSERT_GE(noGuid.size(), 2u);
  EXPECT_NE(noGuid[1].find(" guid none:"), std::string::npos) << noGuid[1];
}

TEST(GameLevel, KeysInTheGameWindowPlayIt) {
  auto run = fwtest::RunProcess(L"\"" + fwtest::BinFolder() + L"\\game.exe\" --no-dll --no-log --play --seconds 4",
                                L"FWGAME_WINDOW=320x240\nFWGAME_SCRIPT=0.3 key P; 1.2 key P; 1.5 key T", 60000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::size_t open = run.output.find("game: pause menu open");
  std::size_t closed = run.output.find("game: pause menu closed");
  std::size_t travelled = run.output.find("game: travelled to Brackenhold_Shrine");
  ASSERT_NE(open, std::string::npos) << run.output;
  EXPECT_NE(closed, std::string::npos) << run.output;
  EXPECT_LT(open, closed);
  EXPECT_NE(travelled, std::string::npos) << run.output;
}
