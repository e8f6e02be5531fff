// Start-up: Fenwarden_Start's report, the initialisation thread and the
// OnReady registry.
#include "core/startup/startup.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/gamethread.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "core/paths.h"
#include "core/text.h"
#include "engine/engine.h"
#include "hooks/hooks.h"

namespace bh::core {
namespace {

// Engine wait: 120000 ms at 250 ms polls is about 480 probes before InitThread gives up. Pump
// check: 15000 ms at 100 ms polls is about 150 checks before it only warns.
constexpr std::uint64_t kEngineWaitMs = 120000;
constexpr std::uint32_t kEnginePollMs = 250;
constexpr std::uint64_t kPumpConfirmWaitMs = 15000;
constexpr std::uint32_t kPumpConfirmPollMs = 100;

// Shared start-up state. Start sets started; the game thread sets pumpConfirmed; InitThread reads
// pumpConfirmed. The onReady vector and the fired flag are touched only under onReadyLock.
struct StartupState {
  std::atomic<bool> started{false};
  std::atomic<bool> pumpConfirmed{false};

  std::mutex onReadyLock;  // guards onReady and fired; any thread, never held while a handler runs
  std::vector<std::function<void()>> onReady;
  // Once fired is true it stays true, and RegisterOnReady then bypasses the vector.
  bool fired = false;
};

// Constructed on first use (static registration runs before main), never destroyed.
StartupState& State() {
  static StartupState* state = new StartupState();
  return *state;
}

// Lower-cases ASCII A-Z only, so "WARNING" and "Warn" both map to Warning. Anything else,
// including an empty string, sets known to false and falls back to Info.
LogLevel ThresholdFromText(const std::string& text, bool& known) {
  std::string lower;
  for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  known = true;
  if (lower == "info") return LogLevel::Info;
  if (lower == "warn" || lower == "warning") return LogLevel::Warning;
  if (lower == "error") return LogLevel::Error;
  known = false;
  return LogLevel::Info;
}

}  // namespace

// An empty std::function is dropped silently rather than queued or posted.
void RegisterOnReady(std::function<void()> handler) {
  if (!handler) return;
  StartupState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.onReadyLock);
    // Checking fired and pushing under the same lock that FireOnReady uses for its swap means each
    // handler either lands in the vector FireOnReady takes or is posted directly. It is never lost
    // and never posted twice.
    if (!s.fired) {
      s.onReady.push_back(std::move(handler));
      return;
    }
  }
  // Posted after the lock is released, so the registry lock is not held during the post.
  PostToGameThread(std::move(handler));
}

// Swaps the whole registry out under the lock and marks it fired. A second call finds the vector
// empty and returns 0, while later registrations are posted directly.
std::size_t testing::FireOnReady() {
  StartupState& s = State();
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> guard(s.onReadyLock);
    handlers.swap(s.onReady);
    s.fired = true;
  }
  // Handlers are posted in registration order; this is what places the first start-up wave ahead
  // of the handler that posts the second.
  for (auto& handler : handlers) PostToGameThread(std::move(handler));
  // The moved-from elements still count, so this is the number of handlers posted.
  return handlers.size();
}

std::size_t testing::PendingOnReadyCount() {
  std::lock_guard<std::mutex> guard(State().onReadyLock);
  return State().onReady.size();
}

bool testing::PumpConfirmed() { return State().pumpConfirmed.load(); }

unsigned long __stdcall InitThread(void*) {
  StartupState& s = State();
  std::uint64_t start = TickMs();
  engine::EngineReadiness state = engine::ProbeReadiness();
  // Probes once before the first sleep, so an engine that is already ready costs no wait.
  while (state != engine::EngineReadiness::Ready) {
    // Unsigned tick difference. If the engine never reaches Ready, the thread returns without
    // installing detours or firing OnReady, and every registered handler stays queued.
    if (TickMs() - start >= kEngineWaitMs) {
      LogError(tag::kCore, "engine not ready after {} s (last state: {}); giving up", kEngineWaitMs / 1000,
               engine::EngineReadinessText(state));
      return 0;
    }
    SleepMs(kEnginePollMs);
    state = engine::ProbeReadiness();
  }
  LogInfo(tag::kCore, "engine ready after {} ms (GObjects: {} objects)", TickMs() - start, engine::ObjectCount());

  // A failed prewarm only logs a warning; start-up carries on.
  if (!engine::PrewarmSdkClasses()) LogWarn(tag::kCore, "SDK class prewarm failed; first game-thread calls may hitch");

  // Without the detours OnReady is never fired, so no module start-up runs.
  if (!hooks::Init()) {
    LogError(tag::kCore, "hook installation failed; {} stays inactive", ModName);
    return 0;
  }

  // Fired only after hooks::Init succeeds, which installs the game-thread pump the posted handlers
  // rely on.
  std::size_t posted = testing::FireOnReady();
  LogInfo(tag::kCore, "{} OnReady handler(s) posted to the game thread", posted);
  LogInfo(tag::kCore, "core ready");

  // This marker task is posted after the OnReady handlers. If the game thread runs it, the pump is
  // working on that thread.
  PostToGameThread([] { State().pumpConfirmed.exchange(true); });
  start = TickMs();
  while (!s.pumpConfirmed.load()) {
    if (TickMs() - start >= kPumpConfirmWaitMs) break;
    SleepMs(kPumpConfirmPollMs);
  }
  // The flag is read again because the marker may run between the last poll and the timeout break.
  if (s.pumpConfirmed.load())
    LogInfo(tag::kCore, "game-thread pump confirmed on thread {}", GameThreadId());
  else
    LogWarn(tag::kCore, "game-thread pump has not run within {} s; thread {} may not be the UE game thread",
            kPumpConfirmWaitMs / 1000, GameThreadId());
  return 0;
}

void Start(std::int32_t gameThreadId) {
  StartupState& s = State();
  // The exchange makes Start run once; any later call, from any thread, sees true and returns.
  if (s.started.exchange(true)) return;
  // A negative id wraps on this cast. Zero is stored as given and reported below.
  SetGameThreadId(static_cast<std::uint32_t>(gameThreadId));

  // The config is loaded before the log file opens, so a parse failure is only recorded in parsed
  // and logged further down.
  bool parsed = LoadConfig();
  OpenLogFile(SavedFolder() + L"\\Fenwarden.log");
  bool knownLevel = true;
  // The threshold is set before the first LogInfo, so the start-up lines below already obey the
  // configured level.
  SetLogThreshold(ThresholdFromText(GetSettings().logLevel, knownLevel));

  LogInfo(tag::kCore, "{} {} by {} starting ({} build)", ModName, ModVersion, ModAuthor, BuildFlavour);
  LogInfo(tag::kCore, "game build {}; game thread id {}", GameBuildId(), static_cast<std::uint32_t>(gameThreadId));
  LogInfo(tag::kCore, "command line: {}", Utf8FromWide(GetCommandLineW()));
  LogInfo(tag::kCore, "mod dir: {}; saved dir: {}", Utf8FromWide(ModFolder()), Utf8FromWide(SavedFolder()));
  if (!parsed) LogWarn(tag::kCore, "config.json could not be parsed; running with defaults (file left untouched)");
  if (!knownLevel)
    LogWarn(tag::kCore, "unknown log_level '{}' (accepted: {}), using info", GetSettings().logLevel, "info|warn|error");
  // Only logged; start-up continues and still starts the initialisation thread.
  if (gameThreadId == 0) LogError(tag::kCore, "main thread id is 0; game-thread work will never run");

  // If the thread cannot be created, InitThread never runs and OnReady never fires.
  HANDLE thread = CreateThread(nullptr, 0, &InitThread, nullptr, 0, nullptr);
  if (!thread) {
    LogError(tag::kCore, "CreateThread(init) failed: {}", GetLastError());
    return;
  }
  // Closing the handle only drops this reference; the thread keeps running detached.
  CloseHandle(thread);
}

}  // namespace bh::core
