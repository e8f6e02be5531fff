// Traffic counters: the bytes and messages this player sent to and received
// from each peer, by message type (byte 0 of each message), since the
// process started. The transport counts what Steam accepted and what it
// handed over; readers turn the totals into rates.
//
// Offers: CountSent, CountReceived, TrafficOf, TrafficPeers.
// Needs: nothing.
// Threads: any; the counters have their own mutex, held only to add or copy.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bh::net {

struct TypeCounters {
  std::array<std::uint64_t, 256> bytes{};
  std::array<std::uint64_t, 256> messages{};
};

struct PeerTraffic {
  TypeCounters sent, received;
};

// One message of size bytes (type = its first byte) to or from peer; an
// empty message or peer 0 counts nothing.
void CountSent(std::uint64_t peer, const void* data, std::size_t size);
void CountReceived(std::uint64_t peer, const void* data, std::size_t size);

// The totals for peer (zeros for a peer never counted).
PeerTraffic TrafficOf(std::uint64_t peer);
// Every peer counted so far.
std::vector<std::uint64_t> TrafficPeers();

namespace testing {
void ResetTraffic();
}  // namespace testing

}  // namespace bh::net
