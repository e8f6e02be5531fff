// One player process in the background for the multi-process tests, with its
// own saved-data folder: coop_peer.exe (the product's co-op membership
// alone), or the stand-in game with Fenwarden.dll.
#pragma once

#include <windows.h>

#include <string>

#include "core/text.h"
#include "support/background_process.h"
#include "support/process.h"
#include "support/standin_steam.h"
#include "support/temp_folder.h"

namespace fwtest {

struct GameExe {
  std::string args;
  std::string profilesJson;  // written to the player's profiles.json first, when not empty
  std::string script;        // a game window with this scripted input (FWGAME_SCRIPT), when not empty
  std::string window = "1280x720";
};

class Player : public BackgroundProcess {
 public:
  Player(StandInSteam& steam, int account, const std::string& args, unsigned timeoutMs = 90000) {
    Launch(steam, account, L"\"" + TestsFolder() + L"\\coop_peer.exe\" " + bh::core::WideFromUtf8(args), timeoutMs);
  }
  Player(StandInSteam& steam, int account, const GameExe& game, unsigned timeoutMs = 90000) {
    if (!game.profilesJson.empty()) {
      std::wstring folder = local_.path() + L"\\Brackenhold";
      for (const wchar_t* sub : {L"", L"\\Saved", L"\\Saved\\Fenwarden"})
        CreateDirectoryW((folder + sub).c_str(), nullptr);
      EXPECT_TRUE(WriteFile(folder + L"\\Saved\\Fenwarden\\profiles.json", game.profilesJson));
    }
    std::wstring window = game.script.empty() ? L""
                                              : L"FWGAME_WINDOW=" + bh::core::WideFromUtf8(game.window) +
                                                    L"\nFWGAME_SCRIPT=" + bh::core::WideFromUtf8(game.script);
    Launch(steam, account, L"\"" + BinFolder() + L"\\game.exe\" --steam " + bh::core::WideFromUtf8(game.args),
           timeoutMs, window);
  }
  ~Player() { Output(); }  // the process uses local_ until it ends

  // The player's own saved-data folder (LOCALAPPDATA).
  const std::wstring& LocalFolder() const { return local_.path(); }

 private:
  void Launch(StandInSteam& steam, int account, const std::wstring& line, unsigned timeoutMs,
              const std::wstring& moreEnv = L"") {
    std::wstring env = L"FWSTEAM_BROKER=" + std::to_wstring(steam.Port()) + L"\nFWSTEAM_ACCOUNT=" +
                       std::to_wstring(account) + L"\nLOCALAPPDATA=" + local_.path();
    if (!moreEnv.empty()) env += L"\n" + moreEnv;
    Start(line, env, timeoutMs);
  }

  TempFolder local_;
};

}  // namespace fwtest
