// A stack overflow inside GuardedCall. On Windows a thread that reserved room
// for its handler with SetThreadStackGuarantee gets the overflow as a
// structured exception, and GuardedCall re-arms the guard page so that the
// next one is caught too. Wine 8.0 accepts the guarantee but does not honour
// it: the first guard-page hit raises EXCEPTION_STACK_OVERFLOW, dispatching it
// needs more than the one page left ("virtual_setup_exception stack overflow"
// under WINEDEBUG=err), and Wine ends the thread silently (exit code 0) while
// the process goes on. On the main thread the process dies.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <vector>

#include "core/gamethread.h"
#include "support/log_capture.h"

using namespace bh::core;

namespace {

__attribute__((noinline)) int Recurse(volatile int* depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(*depth);
  if (++*depth == INT_MAX) return 0;
  return Recurse(depth) + frame[0];
}

struct Outcome {
  std::vector<GuardResult> results;
  bool finished = false;  // the thread got past both calls
};

DWORD WINAPI OverflowTwice(void* out) {
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  auto* outcome = static_cast<Outcome*>(out);
  for (int i = 0; i < 2; ++i)
    outcome->results.push_back(GuardedCall("gamethread", "posted task", [] {
      volatile int depth = 0;
      Recurse(&depth);
    }));
  outcome->finished = true;
  return 0;
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

const char kOverflowLine[] = "[ERR] [gamethread] posted task: structured exception 0xC00000FD caught";

}  // namespace

TEST(GuardedCallOverflow, OverflowCodeIsReportedEachTime) {
  fwtest::LogCapture log;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(GuardedCall("gamethread", "posted task", [] { RaiseException(EXCEPTION_STACK_OVERFLOW, 0, 0, nullptr); }),
              GuardResult::Structured);
  EXPECT_EQ(log.count(kOverflowLine), 2);
}

TEST(GuardedCallOverflow, RealOverflowOnAThreadWithAStackGuarantee) {
  fwtest::LogCapture log;
  Outcome outcome;
  HANDLE thread = CreateThread(nullptr, 1 << 20, &OverflowTwice, &outcome, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  CloseHandle(thread);
  if (UnderWine()) {
    // Recorded behaviour of Wine 8.0 (see the top of this file): should a
    // later Wine contain it, this fails and the Windows branch applies.
    EXPECT_FALSE(outcome.finished);
    EXPECT_TRUE(outcome.results.empty());
    EXPECT_EQ(log.count(kOverflowLine), 0);
  } else {
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.results, (std::vector<GuardResult>{GuardResult::Structured, GuardResult::Structured}));
    EXPECT_EQ(log.count(kOverflowLine), 2);
  }
}
