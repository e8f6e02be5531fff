/*
 * Gathers per-member network figures and per-ticker frame costs for the network page. Tick adds up
 * the game thread's steps, and once a second of summed time has passed, Sample builds a NetFigures
 * from the handed-in sources, the traffic counters and the ticker costs. Rates come from the
 * difference against the totals stored at the previous sample. The result replaces the published
 * copy under the mutex, and CopyNetFigures hands readers a copy. While in a session, a log line is
 * written every logInterval seconds of sampled time.
 */
#include "ui/net_figures.h"

#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "net/traffic.h"

namespace bh::ui {
namespace {

// Measured in summed tick time, not wall-clock time.
constexpr double kSampleSeconds = 1.0;

using KindBytes = std::array<std::uint64_t, kTrafficKinds>;

struct PeerTotals {
  KindBytes sent{}, received{};
};

struct TickerTotals {
  std::uint64_t runs = 0;
  double seconds = 0;
};

struct FiguresState {
  std::mutex lock;  // guards published; the game thread replaces it, any thread copies it
  NetFigures published;

  // Game thread.
  NetSources sources;
  bool sourcesSet = false;
  std::int32_t tickerId = 0;
  double sinceSample = 0;   // seconds of tick time since the last sample
  double sinceLog = 0;      // seconds of tick time in a session since the last log line
  double logInterval = 30;
  // Keyed by steamId. The map is rebuilt on each sample, so members who left are dropped.
  std::map<std::uint64_t, PeerTotals> lastTotals;  // at the last sample
  // Keyed by ticker id, and rebuilt on each sample from the current ticker list.
  std::map<std::int32_t, TickerTotals> lastTickers;
};

FiguresState& State() {
  // Never deleted, so the state stays reachable until the process ends.
  static FiguresState* state = new FiguresState();
  return *state;
}

KindBytes ByKind(const net::TypeCounters& c, const KindTable& kinds) {
  KindBytes out{};
  // The table sorts each of the 256 message types into one of three kind buckets, whose indices
  // are the enum values 0..2.
  for (std::size_t type = 0; type < 256; ++type) out[static_cast<std::size_t>(kinds[type])] += c.bytes[type];
  return out;
}

// Adds exactly the three kinds, so it relies on kTrafficKinds being 3.
std::uint64_t Sum(const KindBytes& k) { return k[0] + k[1] + k[2]; }

// One sample over the elapsed seconds since the previous one.
NetFigures Sample(FiguresState& s, double elapsed) {
  NetFigures f;
  f.valid = true;
  // Each source is optional. A missing one counts as not in session, no transport, or no members.
  f.inSession = s.sourcesSet && s.sources.inSession && s.sources.inSession();
  net::ITransport* transport = s.sourcesSet && s.sources.transport ? s.sources.transport() : nullptr;
  std::vector<NetMemberInput> members;
  if (s.sourcesSet && s.sources.members) members = s.sources.members();
  std::map<std::uint64_t, PeerTotals> totals;
  for (NetMemberInput& m : members) {
    NetMemberFigures mf;
    mf.member = std::move(m);
    const NetMemberInput& in = mf.member;
    // The local member and members with id 0 keep their defaults: ping -1, quality -1, and zero
    // bytes and rates.
    if (!in.isLocal && in.steamId != 0) {
      net::LinkStatus link;
      // Only members with a direct session get link status. Members reached through the host keep
      // ping -1.
      if (in.direct && transport && transport->Status(in.steamId, link)) {
        mf.pingMs = link.pingMs;
        mf.qualityLocal = link.qualityLocal;
        mf.qualityRemote = link.qualityRemote;
      }
      net::PeerTraffic traffic = net::TrafficOf(in.steamId);
      PeerTotals now{ByKind(traffic.sent, s.sources.kinds), ByKind(traffic.received, s.sources.kinds)};
      auto before = s.lastTotals.find(in.steamId);
      // A peer's first sample has no earlier totals, so its rates stay 0. Example: 3000 more bytes
      // over 1.5 s gives 2000 B/s.
      if (before != s.lastTotals.end() && elapsed > 0) {
        for (std::size_t k = 0; k < kTrafficKinds; ++k) {
          mf.sentPerSec[k] = static_cast<double>(now.sent[k] - before->second.sent[k]) / elapsed;
          mf.receivedPerSec[k] = static_cast<double>(now.received[k] - before->second.received[k]) / elapsed;
        }
      }
      mf.sentBytes = Sum(now.sent);
      mf.receivedBytes = Sum(now.received);
      totals[in.steamId] = now;
    }
    f.members.push_back(std::move(mf));
  }
  // The map is replaced, not merged, so the next sample's differences cover only the members
  // present now.
  s.lastTotals = std::move(totals);

  std::map<std::int32_t, TickerTotals> tickers;
  for (const core::TickerCost& t : core::TickerCosts()) {
    TickerFigure tf;
    tf.name = t.name;
    auto before = s.lastTickers.find(t.id);
    // If the ticker has not run since the last sample, the cost of its last run is shown instead.
    // Example: 0.012 s more over 10 more runs gives 1.2 ms.
    if (before != s.lastTickers.end() && t.runs > before->second.runs)
      tf.msPerFrame = (t.seconds - before->second.seconds) * 1000.0 / static_cast<double>(t.runs - before->second.runs);
    else
      tf.msPerFrame = t.lastSeconds * 1000.0;
    tickers[t.id] = {t.runs, t.seconds};
    f.tickers.push_back(std::move(tf));
  }
  s.lastTickers = std::move(tickers);
  return f;
}

void Tick(float dt) {
  FiguresState& s = State();
  // Zero, negative, NaN or infinite steps add nothing.
  const double step = std::isfinite(dt) && dt > 0 ? dt : 0;
  s.sinceSample += step;
  if (s.sinceSample < kSampleSeconds) return;
  // The actual sum is passed as elapsed, and it can exceed 1 s. For example, steps of 0.7 s and
  // 0.7 s give rates divided by 1.4.
  NetFigures f = Sample(s, s.sinceSample);
  // Reset to 0 rather than reduced by one second, so any time beyond 1 s is not carried over.
  s.sinceSample = 0;
  if (f.inSession) {
    // Adds one sample period instead of the real elapsed time, so with the default of 30 a line is
    // logged every 30th sample.
    s.sinceLog += kSampleSeconds;
    if (s.sinceLog >= s.logInterval) {
      s.sinceLog = 0;
      core::LogInfo(tag::kNet, "{}", NetSummaryLine(f));
    }
  } else {
    // Leaving a session restarts the count, so the first line after joining waits a full interval.
    s.sinceLog = 0;
  }
  // The lock covers only the move. Sampling and logging run without it, so CopyNetFigures never
  // waits on them.
  std::lock_guard<std::mutex> guard(s.lock);
  s.published = std::move(f);
}

std::string Percent(float fraction) {
  // -1, meaning unknown, shows as "?", and 0.5 shows as "50%".
  return fraction < 0 ? std::string("?") : fmt::format("{:.0f}%", fraction * 100.0f);
}

}  // namespace

void SetNetSources(NetSources sources) {
  FiguresState& s = State();
  s.sources = std::move(sources);
  // Sample uses the sources only after this flag is set.
  s.sourcesSet = true;
}

void InitNetFigures() {
  FiguresState& s = State();
  // Calling this again is a no-op while the ticker exists.
  if (s.tickerId != 0) return;
  s.tickerId = core::AddTicker("netstats", &Tick);
}

NetFigures CopyNetFigures() {
  FiguresState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.published;
}

std::string NetSummaryLine(const NetFigures& f) {
  std::string line = "network:";
  for (const NetMemberFigures& m : f.members) {
    const NetMemberInput& in = m.member;
    // Slots are shown starting at 1, so slot 0 prints as P1.
    line += fmt::format(" P{} \"{}\"", in.slot + 1, in.name);
    if (in.isLocal) {
      line += " (this machine)";
    } else if (!in.direct) {
      line += " (via the host)";
    } else {
      line += m.pingMs < 0 ? std::string(" ping ?") : fmt::format(" ping {} ms", m.pingMs);
      line += fmt::format(" quality {}/{}", Percent(m.qualityLocal), Percent(m.qualityRemote));
      auto rates = [](const std::array<double, kTrafficKinds>& r) {
        // The total comes first, then the kinds in the order Player, Enemies, Other.
        return fmt::format("{:.0f} B/s (player {:.0f}, enemies {:.0f}, other {:.0f})", r[0] + r[1] + r[2], r[0], r[1],
                           r[2]);
      };
      line += fmt::format(" sent {} received {} total sent {} B received {} B", rates(m.sentPerSec),
                          rates(m.receivedPerSec), m.sentBytes, m.receivedBytes);
    }
    // -1 means not known, so no "owns" part is written.
    if (in.ownedEnemies >= 0) line += fmt::format(" owns {} enemies", in.ownedEnemies);
    if (!in.isLocal)
      line += in.stateAgeSeconds < 0 ? std::string(" no state yet")
                                     : fmt::format(" last state {:.1f} s ago", in.stateAgeSeconds);
    line += ";";
  }
  line += " tickers (ms per frame):";
  for (const TickerFigure& t : f.tickers) line += fmt::format(" {} {:.3f}", t.name, t.msPerFrame);
  return line;
}

namespace testing {
void TickNetFigures(float dt) { Tick(dt); }
// A value of zero or below puts back the default of 30.
void SetNetLogInterval(double seconds) { State().logInterval = seconds > 0 ? seconds : 30; }
}  // namespace testing

}  // namespace bh::ui
