/*
 * Checks how BindSteamApi attaches to steam_api64.dll under a StandInSteam. While the module is
 * absent it fails with one warning, and it succeeds once the module is loaded. While the
 * interfaces are not ready it warns once and retries. A missing required export makes it fail for
 * good, and a missing optional export leaves a null pointer. Each test reads the log through
 * LogCapture and counts exact lines, so the once-only warnings and the single ready line are
 * checked by count, including when eight threads bind at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/steam_api.h"
#include "support/standin_steam.h"
#include "support/log_capture.h"

using namespace bh::net;
using fwtest::LogCapture;
using fwtest::StandInSteam;

TEST(Binding, AbsentModuleWarnsOnceAndBindsOnceItIsLoaded) {
  LogCapture log;
  StandInSteam steam;
  // Three failed binds before loading must leave exactly one 'not loaded' warning. The final count
  // of that text shows the later success does not repeat it either.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(BindSteamApi());
  EXPECT_FALSE(SteamModuleLoaded());
  EXPECT_EQ(SteamApiOrNull(), nullptr);
  EXPECT_EQ(log.count("[WRN] [net] steam_api64.dll is not loaded in this process; Steam transport unavailable"), 1);

  ASSERT_TRUE(steam.LoadAndInit());
  EXPECT_TRUE(SteamModuleLoaded());
  EXPECT_TRUE(BindSteamApi());
  EXPECT_TRUE(BindSteamApi());
  const steam::SteamApi* api = SteamApiOrNull();
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->GetLobbyMemberLimit, nullptr);
  EXPECT_EQ(api->GetSteamID(api->user), fwtest::Account(1));
  EXPECT_EQ(log.count("[INF] [net] Steam flat API ready"), 1);
  EXPECT_EQ(log.count("not loaded"), 1);
}

TEST(Binding, InterfacesNotReadyWarnOnceThenBindWithoutWarningAgain) {
  LogCapture log;
  StandInSteam steam;
  // With this variable at 1, binding fails before the 1100 ms sleep and succeeds after it, as the
  // test expects. The warning is logged once and no second warning follows the success.
  SetEnvironmentVariableA("FWSTEAM_NULL_INTERFACES_SECONDS", "1");
  ASSERT_TRUE(steam.LoadAndInit());
  EXPECT_FALSE(BindSteamApi());
  EXPECT_FALSE(BindSteamApi());
  EXPECT_EQ(log.count("[WRN] [net] Steam interfaces not ready (matchmaking=false messages=false friends=false "
                      "user=false utils=false); is SteamAPI initialized? will retry"),
            1);
  Sleep(1100);
  EXPECT_TRUE(BindSteamApi());
  EXPECT_EQ(log.count("Steam interfaces not ready"), 1);
  EXPECT_EQ(log.count("Steam flat API ready"), 1);
}

TEST(Binding, MissingRequiredExportFailsForTheRestOfTheRun) {
  LogCapture log;
  StandInSteam steam;
  // After the 'no-setlobbydata' load the failure is final. Across both binds exactly two lines are
  // logged, the missing export and the disabled networking, so the second call must log nothing.
  ASSERT_TRUE(steam.Load(L"no-setlobbydata"));
  ASSERT_TRUE(steam.Init());
  EXPECT_FALSE(BindSteamApi());
  EXPECT_FALSE(BindSteamApi());
  EXPECT_EQ(SteamApiOrNull(), nullptr);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.all();
  EXPECT_NE(lines[0].find("[ERR] [net] steam_api64.dll does not export SteamAPI_ISteamMatchmaking_SetLobbyData"),
            std::string::npos);
  EXPECT_NE(lines[1].find("[ERR] [net] Steam flat API incomplete; Steam networking disabled for this run"),
            std::string::npos);
}

TEST(Binding, MissingOptionalExportOnlyWarns) {
  LogCapture log;
  StandInSteam steam;
  ASSERT_TRUE(steam.Load(L"no-memberlimit"));
  ASSERT_TRUE(steam.Init());
  // The bind still succeeds; only the optional pointer stays null, and callers must check it
  // before calling GetLobbyMemberLimit.
  EXPECT_TRUE(BindSteamApi());
  ASSERT_NE(SteamApiOrNull(), nullptr);
  EXPECT_EQ(SteamApiOrNull()->GetLobbyMemberLimit, nullptr);
  EXPECT_EQ(log.count("[WRN] [net] steam_api64.dll does not export optional SteamAPI_ISteamMatchmaking_GetLobbyMemberLimit"), 1);
}

TEST(Binding, ConcurrentFirstBindsAgreeAndLogOnce) {
  LogCapture log;
  StandInSteam steam;
  ASSERT_TRUE(steam.LoadAndInit());
  std::atomic<int> bound{0};
  std::vector<std::thread> threads;
  // Eight threads race the first bind. Each must get true, adding 1 to bound for a total of 8, and
  // the ready line must still appear only once.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { bound += BindSteamApi(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bound.load(), 8);
  EXPECT_EQ(log.count("Steam flat API ready"), 1);
}
