// The network page's figures: per room member the ping, connection quality,
// bytes per second sent and received by message kind, the enemies it owns
// and how long since its latest state; for this machine the frame cost of
// each ticker. A ticker on the game thread gathers them once a second and
// publishes a copy for the page, and while in a session logs them every 30 s.
//
// Offers: TrafficKind, NetSources (what the modules above hand in),
// SetNetSources, InitNetFigures, NetFigures and CopyNetFigures,
// NetSummaryLine (the log line's text).
// Needs: the transport's link status (net/transport.h), the traffic
// counters (net/traffic.h), the tickers' costs (core/gamethread.h), Log.
// Threads: SetNetSources and InitNetFigures on the game thread before the
// first tick; the sources are called on the game thread only; CopyNetFigures
// from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/transport.h"

namespace bh::ui {

enum class TrafficKind : std::uint8_t { Player = 0, Enemies = 1, Other = 2 };
inline constexpr std::size_t kTrafficKinds = 3;
using KindTable = std::array<TrafficKind, 256>;  // by message type (byte 0)

// One room member as the modules above see it.
struct NetMemberInput {
  std::uint8_t slot = 0;
  std::uint64_t steamId = 0;
  std::string name;
  bool isLocal = false;
  bool direct = false;              // this machine has a session with it (a guest only with the host)
  std::int32_t ownedEnemies = -1;   // -1 = not known
  double stateAgeSeconds = -1;      // since its latest player state; -1 = none yet
};

struct NetSources {
  std::function<bool()> inSession;                          // a room with another member in it
  std::function<std::vector<NetMemberInput>()> members;     // used slots, in slot order
  std::function<net::ITransport*()> transport;              // null when there is none
  KindTable kinds = [] {                                    // all Other unless set
    KindTable k;
    k.fill(TrafficKind::Other);
    return k;
  }();
};
void SetNetSources(NetSources sources);

struct NetMemberFigures {
  NetMemberInput member;
  std::int32_t pingMs = -1;
  float qualityLocal = -1, qualityRemote = -1;  // 0..1, -1 = unknown
  std::array<double, kTrafficKinds> sentPerSec{}, receivedPerSec{};
  std::uint64_t sentBytes = 0, receivedBytes = 0;  // all kinds, since the process started
};

struct TickerFigure {
  std::string name;
  double msPerFrame = 0;  // average over the last sample
};

struct NetFigures {
  bool valid = false;  // at least one sample taken
  bool inSession = false;
  std::vector<NetMemberFigures> members;
  std::vector<TickerFigure> tickers;
};

// Adds the "netstats" ticker (once): a sample every second of summed tick
// time, a log line every 30 s of it while in a session.
void InitNetFigures();
NetFigures CopyNetFigures();

// The log line: each member, then the tickers.
std::string NetSummaryLine(const NetFigures& figures);

namespace testing {
// One pass of the ticker with step dt.
void TickNetFigures(float dt);
// The seconds between log lines (30 unless set).
void SetNetLogInterval(double seconds);
}  // namespace testing

}  // namespace bh::ui
