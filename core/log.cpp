// Log: level filter and formatting outside the lock, the two outputs under it.
#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace bh::core {
namespace {

struct LogState {
  std::atomic<std::uint8_t> threshold{1};  // written once at start-up, read lock-free
  std::mutex lock;                         // guards file and the two outputs; any thread
  void* file = nullptr;                    // opened at most once, never closed
  std::atomic<void (*)(const char*)> observer{nullptr};  // tests only
};

// Never destroyed: lines may still be written while statics are torn down at exit.
LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

// One key's counters for its current interval; level and tag come from the line that opened the
// interval and are used for that interval's report line.
struct FoldEntry {
  double intervalStart = 0;  // seconds of the steady clock
  int written = 0;           // lines written in this interval
  long long folded = 0;      // lines counted, not written, in this interval
  LogLevel level = LogLevel::Warning;
  std::string tag;
};

struct FoldState {
  std::mutex lock;  // guards entries; any thread; never held while a line is written
  // std::less<> lets find take the string_view key without building a string; a string is made
  // only when a new key is inserted.
  std::map<std::string, FoldEntry, std::less<>> entries;
};

FoldState& Folds() {
  static FoldState* folds = new FoldState();
  return *folds;
}

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Atomic so a test can swap the clock while other threads fold; every fold decision calls through
// it.
std::atomic<double (*)()> g_foldClock{&SteadySeconds};

struct FoldReport {
  LogLevel level;
  std::string tag, key;
  long long folded;
};

// Goes through Log, so the report is filtered and sanitized like any line; e.g. 6 folded lines of
// key "bad Hello" give "6 more "bad Hello" line(s) folded in the last 10 s".
void WriteFoldReport(const FoldReport& r) {
  Log(r.level, r.tag.c_str(),
      fmt::format("{} more \"{}\" line(s) folded in the last {:.0f} s", r.folded, r.key, kFoldIntervalSeconds));
}

// Appends the UTF-8 sequence at text[i] when it is valid, U+FFFD otherwise;
// returns the number of bytes consumed.
std::size_t AppendValidSequence(std::string& out, std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  // Length from the lead byte: 110xxxxx gives 2, 1110xxxx 3, 11110xxx 4; a continuation byte or
  // 0xF8 and up gives 0. Callers pass only bytes of 0x80 and up, so length 1 does not occur here.
  std::size_t length = lead < 0x80           ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
  std::uint32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  // A sequence cut off by the end of the text is invalid, as is length 0.
  bool valid = length > 1 && text.size() - i >= length;
  for (std::size_t k = 1; valid && k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    valid = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0 with length 2, below 0x80), UTF-16 surrogates and
  // values above U+10FFFF.
  valid = valid && !((length == 2 && c < 0x80) || (length == 3 && c < 0x800) || (length == 4 && c < 0x10000) ||
                     (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF);
  if (!valid) {
    // Only the lead byte is consumed, so the bytes after it are read again: E2 28 A1 gives U+FFFD,
    // "(", U+FFFD.
    out.append("\xEF\xBF\xBD");
    return 1;
  }
  out.append(text.substr(i, length));
  return length;
}

}  // namespace

const char* LogLevelText(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DBG";
    case LogLevel::Info: return "INF";
    case LogLevel::Warning: return "WRN";
    default: return "ERR";
  }
}

std::size_t FormatLogPrefix(char (&out)[64], int hour, int minute, int second, long long millis,
                            LogLevel level, const char* tag) {
  // Example: 09:05:03.007, Warning, tag "net" gives "[09:05:03.007] [WRN] [net] ", 27 characters.
  int n = std::snprintf(out, sizeof out, "[%02d:%02d:%02d.%03lld] [%s] [%s] ", hour, minute, second,
                        millis, LogLevelText(level), tag ? tag : "-");
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length it would have written; at 64 or more the buffer holds only the
  // first 63 characters, so 63 is returned.
  return static_cast<std::size_t>(n) < sizeof out ? static_cast<std::size_t>(n) : sizeof out - 1;
}

std::string SanitizeLogMessage(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kMaxLogMessageBytes) + 48);
  std::size_t i = 0;
  // The limit is tested before each character, so the output can pass kMaxLogMessageBytes by up to
  // three bytes of one multi-byte sequence.
  while (i < message.size() && out.size() < kMaxLogMessageBytes) {
    char c = message[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      // Line breaks become spaces so each message stays one log line; other control bytes pass
      // unchanged.
      out.push_back(c == '\n' || c == '\r' ? ' ' : c);
      ++i;
    } else {
      i += AppendValidSequence(out, message, i);
    }
  }
  // i counts input bytes consumed: a 2000-byte ASCII message stops at 1024 and ends " ... (976
  // more bytes cut)".
  if (i < message.size()) out += fmt::format(" ... ({} more bytes cut)", message.size() - i);
  return out;
}

void LogFolded(LogLevel level, const char* tag, std::string_view key, std::string_view message) {
  // Filtered lines are neither counted nor written, so they never open or extend an interval.
  if (static_cast<std::uint8_t>(level) < State().threshold.load(std::memory_order_relaxed)) return;
  std::optional<FoldReport> report;
  bool write = false;
  // Map insertion and string copies can throw; then the line is dropped and the caller goes on.
  try {
    FoldState& folds = Folds();
    std::lock_guard<std::mutex> guard(folds.lock);
    double now = g_foldClock.load()();
    auto it = folds.entries.find(key);
    if (it == folds.entries.end())
      it = folds.entries.emplace(std::string(key), FoldEntry{now, 0, 0, level, tag ? tag : "-"}).first;
    FoldEntry& e = it->second;
    if (now - e.intervalStart >= kFoldIntervalSeconds) {
      if (e.folded > 0) report = FoldReport{e.level, e.tag, it->first, e.folded};
      e = FoldEntry{now, 0, 0, level, tag ? tag : "-"};
    }
    if (e.written < kFoldedLinesPerInterval) {
      ++e.written;
      write = true;
    } else {
      ++e.folded;
    }
  } catch (...) {
    return;
  }
  // Both are written after the fold lock is released, the report before the line, so the fold and
  // log locks are never held together.
  if (report) WriteFoldReport(*report);
  if (write) Log(level, tag, message);
}

void FlushFoldedLogs() {
  std::vector<FoldReport> reports;
  try {
    FoldState& folds = Folds();
    std::lock_guard<std::mutex> guard(folds.lock);
    double now = g_foldClock.load()();
    for (auto it = folds.entries.begin(); it != folds.entries.end();) {
      FoldEntry& e = it->second;
      // Expired keys are erased even when nothing was folded; keys still inside their interval are
      // kept.
      if (now - e.intervalStart < kFoldIntervalSeconds) {
        ++it;
      } else {
        if (e.folded > 0) reports.push_back({e.level, e.tag, it->first, e.folded});
        it = folds.entries.erase(it);  // a quiet key starts afresh
      }
    }
  } catch (...) {
    return;
  }
  // Reports are written after the fold lock is released.
  for (const FoldReport& r : reports) WriteFoldReport(r);
}

void Log(LogLevel level, const char* tag, std::string_view message) {
  LogState& state = State();
  if (static_cast<std::uint8_t>(level) < state.threshold.load(std::memory_order_relaxed)) return;
  try {
    // Time, prefix and sanitizing are done before the lock, so only the writing is serialized.
    platform::LocalTime now = platform::NowLocal();
    char prefix[64];
    std::size_t prefixLen = FormatLogPrefix(prefix, now.hour, now.minute, now.second, now.millis, level, tag);
    std::string line;
    line.reserve(prefixLen + std::min(message.size(), kMaxLogMessageBytes) + 48);
    line.append(prefix, prefixLen).append(SanitizeLogMessage(message)).push_back('\n');

    // One lock over every output keeps lines from different threads whole and in the same order
    // everywhere.
    std::lock_guard<std::mutex> guard(state.lock);
    platform::DebugOutput(line.c_str());
    if (state.file) platform::WriteAndFlush(state.file, line.data(), line.size());
    if (auto observer = state.observer.load()) observer(line.c_str());
  } catch (...) {
    // Out of memory while building a line: the line is lost, the caller is not.
  }
}

void OpenLogFile(const std::wstring& path) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Later calls are ignored, even with another path; after a failed open the file stays null, so a
  // later call tries again.
  if (state.file) return;
  state.file = platform::OpenShared(path);
}

void SetLogThreshold(LogLevel level) {
  std::uint8_t value = static_cast<std::uint8_t>(level);
  // Debug (0) is stored as Info (1), so the threshold is never below Info; values above Error are
  // stored as given.
  State().threshold.store(value == 0 ? 1 : value, std::memory_order_relaxed);
}

void testing::SetLogObserver(void (*observer)(const char*)) { State().observer.store(observer); }

void testing::SetFoldClock(double (*seconds)()) {
  // The entries are cleared because their interval starts were read from the previous clock.
  g_foldClock.store(seconds ? seconds : &SteadySeconds);
  std::lock_guard<std::mutex> guard(Folds().lock);
  Folds().entries.clear();
}

LogLevel LogThreshold() {
  return static_cast<LogLevel>(State().threshold.load(std::memory_order_relaxed));
}

}  // namespace bh::core
