// Log: one process-wide plain-text log, written by every module from any thread.
//
// Offers: Log() and the brace-format helpers LogInfo/LogWarn/LogError,
// OpenLogFile(), SetLogThreshold(). Every line goes to the debugger output
// and, once OpenLogFile() has succeeded, to the log file (flushed per line).
// Needs: nothing but the platform sink (log_win.cpp / log_native.cpp).
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace bh::core {

enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// Writes one line "[hh:mm:ss.mmm] [LVL] [tag] message\n" if level passes the
// threshold. A null tag is written as "-". The message is made one line of
// valid UTF-8 (invalid bytes become U+FFFD, line breaks spaces) and cut at
// kMaxLogMessageBytes, saying how much was cut: text from files and peers
// reaches the log through it. Never fails, never throws.
void Log(LogLevel level, const char* tag, std::string_view message);

inline constexpr std::size_t kMaxLogMessageBytes = 1024;
// The message as Log writes it (for tests and for callers that keep it).
std::string SanitizeLogMessage(std::string_view message);

// Folding, for warnings that others can repeat at will (a peer's messages,
// a file's content): per key, the first kFoldedLinesPerInterval lines of an
// interval of kFoldIntervalSeconds are written, the rest only counted; the
// count is written as one line once the interval is over (at the key's next
// line, or at FlushFoldedLogs, which the co-op ticker calls). Lines about the
// system's own decisions are never folded: use plain Log for them.
inline constexpr int kFoldedLinesPerInterval = 3;
inline constexpr double kFoldIntervalSeconds = 10.0;
void LogFolded(LogLevel level, const char* tag, std::string_view key, std::string_view message);
void FlushFoldedLogs();

// Opens the log file for writing (truncating it, readers allowed, other
// writers denied) if none is open yet; a failed open is silently ignored.
void OpenLogFile(const std::wstring& path);

// Stores the threshold; Debug is stored as Info, so debug lines never appear.
void SetLogThreshold(LogLevel level);
LogLevel LogThreshold();

// Text written for a level: "DBG", "INF", "WRN", "ERR" (anything above Error is "ERR").
const char* LogLevelText(LogLevel level);

// Formats the line prefix into a 64-byte buffer (a longer prefix is cut at 63
// characters) and returns its length.
std::size_t FormatLogPrefix(char (&out)[64], int hour, int minute, int second, long long millis,
                            LogLevel level, const char* tag);

template <typename... Args>
void LogFmt(LogLevel level, const char* tag, fmt::format_string<Args...> format, Args&&... args) {
  if (level < LogThreshold()) return;
  Log(level, tag, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void LogDebug(const char* tag, fmt::format_string<Args...> format, Args&&... args) {
  LogFmt(LogLevel::Debug, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogInfo(const char* tag, fmt::format_string<Args...> format, Args&&... args) {
  LogFmt(LogLevel::Info, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogWarn(const char* tag, fmt::format_string<Args...> format, Args&&... args) {
  LogFmt(LogLevel::Warning, tag, format, std::forward<Args>(args)...);
}
template <typename... Args>
void LogError(const char* tag, fmt::format_string<Args...> format, Args&&... args) {
  LogFmt(LogLevel::Error, tag, format, std::forward<Args>(args)...);
}
// A folded warning: key names the kind of line ("bad Hello"), so that one
// flood of it is folded whatever its arguments.
template <typename... Args>
void LogWarnFolded(const char* tag, std::string_view key, fmt::format_string<Args...> format, Args&&... args) {
  if (LogLevel::Warning < LogThreshold()) return;
  LogFolded(LogLevel::Warning, tag, key, fmt::format(format, std::forward<Args>(args)...));
}

namespace testing {
// Sees every written line (after the threshold), under the log lock. Null removes it.
void SetLogObserver(void (*observer)(const char* line));
// The clock folding reads (seconds); null restores the steady clock. Forgets every fold.
void SetFoldClock(double (*seconds)());
}  // namespace testing

// Platform sink, implemented per build. Called under the log lock.
namespace platform {
struct LocalTime {
  int hour, minute, second;
  long long millis;
};
LocalTime NowLocal();
void DebugOutput(const char* line);
// Opens path for binary writing with truncation, shared for reading only.
// Returns an opaque handle or null.
void* OpenShared(const std::wstring& path);
void WriteAndFlush(void* file, const char* data, std::size_t size);
}  // namespace platform

}  // namespace bh::core
