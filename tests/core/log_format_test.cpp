/*
 * Tests the log module through its public calls: FormatLogPrefix writes a "[hh:mm:ss.mmm] [LVL]
 * [tag] " prefix into a 64-byte buffer, SanitizeLogMessage turns a message into one bounded line
 * of UTF-8, Log and LogInfo filter by a threshold, and LogWarnFolded limits repeats per key within
 * an interval. Every test shares the process-wide logger, so each one sets the threshold it needs
 * and collects output through fwtest::LogCapture. The folding test installs its own clock with
 * SetFoldClock and puts back the default at its end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "support/log_capture.h"

using bh::core::LogLevel;

TEST(LogFormat, PrefixCarriesTimeLevelAndTag) {
  struct Case {
    int h, m, s;
    long long ms;
    LogLevel level;
    const char* tag;
    const char* expected;
  };
  // Fields are zero-padded, so 3 becomes "03" and 42 ms becomes "042". A null tag is written as
  // "-", and the cast level 9, which is outside the enum, is written as ERR.
  const Case cases[] = {
      {14, 3, 7, 42, LogLevel::Info, "core", "[14:03:07.042] [INF] [core] "},
      {0, 0, 0, 0, LogLevel::Warning, "config", "[00:00:00.000] [WRN] [config] "},
      {23, 59, 59, 999, LogLevel::Error, nullptr, "[23:59:59.999] [ERR] [-] "},
      {1, 2, 3, 4, LogLevel::Debug, "x", "[01:02:03.004] [DBG] [x] "},
      {1, 2, 3, 4, static_cast<LogLevel>(9), "x", "[01:02:03.004] [ERR] [x] "},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::size_t n = bh::core::FormatLogPrefix(buffer, c.h, c.m, c.s, c.ms, c.level, c.tag);
    EXPECT_EQ(std::string(buffer, n), c.expected);
  }
}

// The buffer holds at most 63 characters. "[01:02:03.004] [INF] [" is 22 of them, so 41 tag
// characters fill it, and the closing "] " is lost.
TEST(LogFormat, LongPrefixIsCutAt63Characters) {
  char buffer[64];
  std::string tag(100, 't');
  std::size_t n = bh::core::FormatLogPrefix(buffer, 1, 2, 3, 4, LogLevel::Info, tag.c_str());
  EXPECT_EQ(n, 63u);
  EXPECT_EQ(std::string(buffer, n), "[01:02:03.004] [INF] [" + std::string(41, 't'));
}

TEST(LogFormat, ThresholdFiltersAndNeverGoesBelowInfo) {
  fwtest::LogCapture capture;
  bh::core::SetLogThreshold(LogLevel::Warning);
  bh::core::Log(LogLevel::Info, "t", "hidden info");
  bh::core::Log(LogLevel::Warning, "t", "shown warning");
  bh::core::SetLogThreshold(LogLevel::Debug);
  // Debug reads back as Info, because the threshold is raised to Info. That is why "hidden debug"
  // is dropped.
  EXPECT_EQ(bh::core::LogThreshold(), LogLevel::Info);
  bh::core::Log(LogLevel::Debug, "t", "hidden debug");
  bh::core::Log(LogLevel::Info, nullptr, "first\nsecond");
  auto lines = capture.lines();
  // Info below the Warning threshold and the Debug line are filtered out, which leaves only the
  // warning and the null-tag info line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] [WRN] [t] shown warning\n"), std::string::npos);
  // A null tag is "-"; a line feed in the message becomes a space: one event, one line.
  EXPECT_NE(lines[1].find("] [INF] [-] first second\n"), std::string::npos);
}

TEST(LogFormat, LinesFromManyThreadsStayWhole) {
  fwtest::LogCapture capture;
  bh::core::SetLogThreshold(LogLevel::Info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) bh::core::LogInfo("mt", "thread {} line {} {}", t, i, std::string(50, 'x'));
    });
  for (auto& th : threads) th.join();
  auto lines = capture.lines();
  // 4 threads write 200 lines each, which gives 800 lines. Each line's only line feed is its last
  // character, so no write was split by another thread's.
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find(std::string(50, 'x')), std::string::npos);
  }
}

TEST(LogFormat, MessagesBecomeOneBoundedLineOfValidUtf8) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // The CR and LF each become a space, hence the two spaces in the "one  [INF]" output. In the
  // last case, 5000 bytes minus the 3976 reported as cut leaves kMaxLogMessageBytes = 1024.
  const Case cases[] = {
      {"plain", "peer joined", "peer joined"},
      {"valid multi-byte kept", "\xE5\x90\x8D \xF0\x9F\x98\x80", "\xE5\x90\x8D \xF0\x9F\x98\x80"},
      {"invalid bytes replaced", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"overlong and surrogate replaced byte by byte", "\xC0\xAF|\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"line breaks cannot forge lines", "one\r\n[INF] [coop] two", "one  [INF] [coop] two"},
      {"long text cut with the count", std::string(5000, 'x'),
       std::string(bh::core::kMaxLogMessageBytes, 'x') + " ... (3976 more bytes cut)"},
  };
  for (const Case& c : cases) EXPECT_EQ(bh::core::SanitizeLogMessage(c.in), c.out) << c.name;
}

namespace {
// Seconds on the fold clock, moved only by the test.
double g_foldNow = 100;
double FoldNow() { return g_foldNow; }
}  // namespace

TEST(LogFormat, RepeatedWarningsFoldPerKeyAndReportTheirCount) {
  bh::core::testing::SetFoldClock(&FoldNow);
  fwtest::LogCapture capture;
  for (int i = 0; i < 1000; ++i) bh::core::LogWarnFolded("coop", "bad Hello", "bad Hello from {}", i);
  bh::core::LogWarnFolded("coop", "bad Welcome", "bad Welcome");  // another key is not folded with it
  EXPECT_EQ(capture.count("bad Hello from"), bh::core::kFoldedLinesPerInterval);
  EXPECT_EQ(capture.count("bad Welcome"), 1);
  bh::core::FlushFoldedLogs();  // the interval is still running: nothing to report
  EXPECT_EQ(capture.count("folded"), 0);
  // Moving exactly one interval ahead ends it, so this flush writes the count that the earlier
  // flush held back.
  g_foldNow += bh::core::kFoldIntervalSeconds;
  bh::core::FlushFoldedLogs();
  EXPECT_EQ(capture.count("[WRN] [coop] 997 more \"bad Hello\" line(s) folded in the last 10 s"), 1) << capture.all();
  bh::core::LogWarnFolded("coop", "bad Hello", "bad Hello from {}", 1001);  // a new interval writes again
  EXPECT_EQ(capture.count("bad Hello from 1001"), 1);
  // Restores the default clock so later tests do not read g_foldNow.
  bh::core::testing::SetFoldClock(nullptr);
}
