// Benchmark (not a test): what timing each ticker adds to a ticker pass.
// Eight tickers that do almost nothing run through RunTickers (each timed by
// two reads of the steady clock) and, as the baseline in the same run,
// through the same guarded calls without the clock.
//
//   scripts/wine-run.sh build/win/tests/ticker_bench.exe [--passes N]
//
// Prints nanoseconds per ticker run for both and their ratio, and the
// clock's own cost per read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/gamethread.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTickers = 8;
volatile unsigned g_sink = 0;

void Work(float) { g_sink = g_sink + 1; }

double NsPer(Clock::duration d, double count) { return std::chrono::duration<double, std::nano>(d).count() / count; }

}  // namespace

int main(int argc, char** argv) {
  int passes = 200000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
  bh::core::SetGameThreadId(bh::core::platform::CurrentThreadId());
  for (int i = 0; i < kTickers; ++i) bh::core::AddTicker("bench", &Work);
  bh::core::RunTickers(0.016f);  // takes the additions in

  // Baseline: the same tickers through the guarded call, untimed.
  std::vector<bh::core::TickerFn> fns(kTickers, &Work);
  double baseline = 1e300, timed = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (int p = 0; p < passes; ++p)
      for (auto& fn : fns) {
        auto run = [&fn] { fn(0.016f); };
        bh::core::GuardedCall("bench", "bench", run);
      }
    baseline = std::min(baseline, NsPer(Clock::now() - start, double(passes) * kTickers));
    start = Clock::now();
    for (int p = 0; p < passes; ++p) bh::core::RunTickers(0.016f);
    timed = std::min(timed, NsPer(Clock::now() - start, double(passes) * kTickers));
  }
  auto start = Clock::now();
  Clock::rep sum = 0;
  for (int i = 0; i < passes * 10; ++i) sum += Clock::now().time_since_epoch().count() & 1;
  const double clockNs = NsPer(Clock::now() - start, double(passes) * 10);

  std::printf("ticker run, guarded, untimed (baseline): %.1f ns\n", baseline);
  std::printf("ticker run through RunTickers, timed:    %.1f ns (x%.2f of baseline, +%.1f ns)\n", timed,
              timed / baseline, timed - baseline);
  std::printf("one steady-clock read: %.1f ns (%lld)\n", clockNs, static_cast<long long>(sum & 1));
  return 0;
}
