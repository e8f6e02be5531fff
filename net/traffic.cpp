/*
 * Counts bytes and messages per peer, keyed by each message's first byte as its type, in a
 * process-wide map guarded by one mutex so any thread may count. CountSent and CountReceived both
 * go through Count, which creates a peer's record on its first message. TrafficOf returns a copy
 * taken under the lock, and TrafficPeers lists peer ids in ascending order. Records are removed
 * only by the test reset.
 */
#include "net/traffic.h"

#include <map>
#include <memory>
#include <mutex>

namespace bh::net {
namespace {

struct TrafficState {
  std::mutex lock;  // guards peers; any thread
  std::map<std::uint64_t, std::unique_ptr<PeerTraffic>> peers;
};

// Never destroyed: the keepalive thread may still send while statics go.
TrafficState& State() {
  // Never freed, so counting stays valid during static teardown.
  static TrafficState* state = new TrafficState();
  return *state;
}

void Count(std::uint64_t peer, const void* data, std::size_t size, bool sent) {
  // Peer 0, null data and empty messages are not counted.
  if (peer == 0 || !data || size == 0) return;
  const std::uint8_t type = *static_cast<const std::uint8_t*>(data);
  TrafficState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // On a peer's first message, `operator[]` inserts an empty pointer, which the next line fills.
  std::unique_ptr<PeerTraffic>& slot = s.peers[peer];
  if (!slot) slot = std::make_unique<PeerTraffic>();
  TypeCounters& c = sent ? slot->sent : slot->received;
  // For example, a 12-byte message to a peer whose first byte is 3 adds 12 to bytes[3] and 1 to
  // messages[3].
  c.bytes[type] += size;
  ++c.messages[type];
}

}  // namespace

void CountSent(std::uint64_t peer, const void* data, std::size_t size) { Count(peer, data, size, true); }
void CountReceived(std::uint64_t peer, const void* data, std::size_t size) { Count(peer, data, size, false); }

PeerTraffic TrafficOf(std::uint64_t peer) {
  TrafficState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.peers.find(peer);
  // Copied under the lock; an unknown peer yields zeroed counters rather than an error.
  return it == s.peers.end() ? PeerTraffic{} : *it->second;
}

std::vector<std::uint64_t> TrafficPeers() {
  TrafficState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<std::uint64_t> out;
  for (const auto& [peer, traffic] : s.peers) out.push_back(peer);
  return out;
}

void testing::ResetTraffic() {
  TrafficState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.peers.clear();
}

}  // namespace bh::net
