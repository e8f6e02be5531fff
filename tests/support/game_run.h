// game.exe with Fenwarden.dll, run once in a fresh folder with a fresh
// saved-data folder: its output and the log the library wrote.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/process.h"
#include "support/temp_folder.h"

namespace fwtest {

struct GameRun {
  int exitCode;
  std::string output;
  std::string log;
};

inline GameRun RunGame(const std::wstring& args) {
  TempFolder game, local;
  for (const wchar_t* file : {L"game.exe", L"Fenwarden.dll"})
    EXPECT_TRUE(CopyFileW((BinFolder() + L"\\" + file).c_str(), (game / file).c_str(), FALSE));
  auto run = RunProcess(L"\"" + (game / L"game.exe") + L"\" --no-log " + args, L"LOCALAPPDATA=" + local.path(), 200000);
  return {run.exitCode, run.output, ReadFileOr(local / L"Brackenhold\\Saved\\Fenwarden\\Fenwarden.log")};
}

}  // namespace fwtest
