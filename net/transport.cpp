/*
 * Carries opaque byte messages between this player and Steam ids over Steam's networking messages,
 * and wraps that transport in a forwarder that takes a lock. Init binds the Steam table, reads the
 * local id and registers a queue for session requests. OpenSession records a peer and sends it one
 * heartbeat byte. Poll accepts queued requests from opened peers, drains channels 0 and 1 into
 * Packets, and empties the stray channels into per-sender counts. Send and Status work only for
 * peers in opened_, and each byte Steam accepts or hands over is added to the traffic counters.
 */
#include "net/transport.h"

#include <algorithm>
#include <cmath>

#include "net/clock.h"
#include "net/traffic.h"

namespace bh::net {

// ---- SteamTransport ----

SteamTransport::~SteamTransport() { Shutdown(); }

// Needs api_, so it is only reached once Init has succeeded.
steam::SteamNetworkingIdentity SteamTransport::Identity(std::uint64_t peer) const {
  steam::SteamNetworkingIdentity identity{};
  api_->IdentitySetSteamID64(&identity, peer);
  return identity;
}

// A repeat call after success returns true at once. A zero local id or a failed registration
// returns false with ready_ still false, so every other method stays a no-op. ready_ is set last,
// so Poll never meets a null requests_.
bool SteamTransport::Init() {
  if (ready_) return true;
  if (!BindSteamApi()) return false;
  api_ = SteamApiOrNull();
  localId_ = api_->GetSteamID(api_->user);
  if (localId_ == 0) {
    core::LogError(tag::kNet, "steam: GetSteamID returned 0 (not logged on?)");
    return false;
  }
  requests_ = std::make_unique<CallbackQueue<steam::SteamNetworkingMessagesSessionRequest_t>>();
  if (!requests_->Register(steam::kSessionRequestId)) {
    core::LogError(tag::kNet, "steam: could not register SteamNetworkingMessagesSessionRequest_t");
    requests_.reset();
    return false;
  }
  ready_ = true;
  core::LogInfo(tag::kNet, "steam: transport ready, local id {}", localId_);
  return true;
}

// The channel chooses Steam's send mode: channel 0 takes up to 65536 bytes reliably, channel 1 up
// to 1100 bytes unreliably. For example, 2000 bytes on channel 1, or any other channel, returns
// false without sending. Bytes are counted only when Steam returns kResultOk.
bool SteamTransport::Send(std::uint64_t peer, std::uint8_t channel, const void* data, std::size_t size) {
  if (!ready_ || !data || size == 0 || peer == 0 || !opened_.count(peer)) return false;
  int flags;
  if (channel == kReliableChannel && size <= kMaxReliableBytes) flags = steam::kSendReliable;
  else if (channel == kUnreliableChannel && size <= kMaxUnreliableBytes) flags = steam::kSendUnreliableNoDelay;
  else return false;
  steam::SteamNetworkingIdentity to = Identity(peer);
  if (api_->SendMessageToUser(api_->messages, &to, data, static_cast<std::uint32_t>(size), flags, channel) !=
      steam::kResultOk)
    return false;
  CountSent(peer, data, size);
  return true;
}

// Status failing, for example for a peer never opened, gives -1. Status also leaves pingMs at -1
// when the link is not connected or the ping is negative or too large.
std::int32_t SteamTransport::Ping(std::uint64_t peer) {
  LinkStatus status;
  return Status(peer, status) ? status.pingMs : -1;
}

bool SteamTransport::Status(std::uint64_t peer, LinkStatus& out) {
  // Also false when the bound table has no GetSessionConnectionInfo entry.
  if (!ready_ || !api_->GetSessionConnectionInfo || !opened_.count(peer)) return false;
  steam::SteamNetworkingIdentity identity = Identity(peer);
  steam::SteamNetConnectionRealTimeStatus_t quick{};
  const int state = api_->GetSessionConnectionInfo(api_->messages, &identity, nullptr, &quick);
  if (state == steam::kConnectionNone) return false;
  LinkStatus s;
  s.connected = state == steam::kConnectionConnected;
  // Steam's figures are believed only within their ranges; anything else is
  // reported once and shown as unknown.
  bool bad = false;
  // Negative means unknown and is not flagged. NaN or above 1 is flagged: 1.5 becomes -1 and
  // raises the warning.
  auto fraction = [&bad](float v) {
    if (v < 0) return -1.0f;  // Steam's own "not known"
    if (!std::isfinite(v) || v > 1) {
      bad = true;
      return -1.0f;
    }
    return v;
  };
  // Negative, infinite or NaN rates become 0 and are flagged.
  auto rate = [&bad](float v) {
    if (std::isfinite(v) && v >= 0) return v;
    bad = true;
    return 0.0f;
  };
  if (s.connected && quick.ping >= 0) {
    // A connected ping of 60001 is flagged and stays -1.
    if (quick.ping <= kMaxBelievablePingMs) s.pingMs = quick.ping;
    else bad = true;
  }
  s.qualityLocal = fraction(quick.qualityLocal);
  s.qualityRemote = fraction(quick.qualityRemote);
  s.outBytesPerSec = rate(quick.outBytesPerSec);
  s.inBytesPerSec = rate(quick.inBytesPerSec);
  // warnedBadStatus_ is never cleared, not even by Shutdown, so each SteamTransport warns at most
  // once.
  if (bad && !warnedBadStatus_) {
    warnedBadStatus_ = true;
    core::LogWarn(tag::kNet,
                  "steam: connection figures out of range for {} (ping {}, quality {}/{}, rates {}/{}); shown as "
                  "unknown",
                  peer, quick.ping, quick.qualityLocal, quick.qualityRemote, quick.outBytesPerSec, quick.inBytesPerSec);
  }
  // Written only here, so every false return leaves out untouched.
  out = s;
  return true;
}

// The result is only logged; a refused accept is not retried.
void SteamTransport::Accept(std::uint64_t peer) {
  steam::SteamNetworkingIdentity identity = Identity(peer);
  bool accepted = api_->AcceptSessionWithUser(api_->messages, &identity);
  core::LogInfo(tag::kNet, "steam: accept session from {} -> {}", peer, accepted);
}

void SteamTransport::OpenSession(std::uint64_t peer) {
  if (!ready_ || peer == 0 || peer == localId_) return;
  // Inserting before sending matters, because Send refuses peers not in opened_. A repeat call
  // sends no second opener.
  if (!opened_.insert(peer).second) return;
  core::LogInfo(tag::kNet, "steam: opening session with {}", peer);
  auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRequest& r) { return r.peer == peer; });
  // A request that arrived before this call is accepted now instead of at the next Poll.
  if (waiting != pending_.end()) {
    Accept(peer);
    pending_.erase(waiting);
  }
  // The first message is what makes Steam open the session on the other side.
  const std::uint8_t opener = kHeartbeatByte;
  Send(peer, kReliableChannel, &opener, 1);
}

void SteamTransport::CloseSession(std::uint64_t peer) {
  if (!ready_) return;
  // Closing a peer that was never opened makes no Steam call.
  if (opened_.erase(peer) == 0) return;
  steam::SteamNetworkingIdentity identity = Identity(peer);
  api_->CloseSessionWithUser(api_->messages, &identity);
  core::LogInfo(tag::kNet, "steam: closed session with {}", peer);
}

void SteamTransport::Shutdown() {
  if (!ready_) return;
  ready_ = false;
  // Steam is called only while its module is still loaded. Resetting requests_ lets its destructor
  // unregister the callback.
  if (SteamModuleLoaded()) {
    for (std::uint64_t peer : opened_) {
      steam::SteamNetworkingIdentity identity = Identity(peer);
      api_->CloseSessionWithUser(api_->messages, &identity);
    }
  }
  opened_.clear();
  pending_.clear();
  requests_.reset();
  core::LogInfo(tag::kNet, "steam: transport shut down");
}

void SteamTransport::Poll(std::vector<Packet>& out) {
  if (!ready_) return;
  const std::int64_t now = MonotonicNs();

  for (const auto& request : requests_->Take()) {
    std::uint64_t peer = api_->IdentityGetSteamID64(&request.requester);
    if (peer == 0) continue;
    // A repeated request keeps its first-seen time, so the 30 s wait counts from the first one.
    bool known = std::any_of(pending_.begin(), pending_.end(), [&](const PendingRequest& r) { return r.peer == peer; });
    if (!known) pending_.push_back({peer, now});
  }

  // Sessions are accepted only from peers this side chose to open.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (opened_.count(it->peer)) {
      Accept(it->peer);
      it = pending_.erase(it);
    } else if (now - it->firstSeenNs > kRequestWaitNs) {
      core::LogInfo(tag::kNet, "steam: ignored session request from {} (not a lobby member we opened)", it->peer);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }

  // At most 16 batches of 64, so 1024 messages per channel per poll. Anything beyond stays in
  // Steam's queue for the next Poll.
  constexpr int kBatch = 64;
  constexpr int kBatchesPerPoll = 16;
  steam::SteamNetworkingMessage_t* messages[kBatch];
  for (std::uint8_t channel : {kReliableChannel, kUnreliableChannel}) {
    for (int batch = 0; batch < kBatchesPerPoll; ++batch) {
      int n = api_->ReceiveMessagesOnChannel(api_->messages, channel, messages, kBatch);
      if (n > kBatch) {
        core::LogWarn(tag::kNet, "steam: ReceiveMessagesOnChannel returned {} for a batch of {}; reading {}", n, kBatch,
                      kBatch);
        n = kBatch;  // never read beyond the array
      }
      for (int i = 0; i < n; ++i) {
        steam::SteamNetworkingMessage_t* m = messages[i];
        if (!m) continue;
        std::uint64_t from = api_->IdentityGetSteamID64(&m->peer);
        // A message with a zero sender, no data or no bytes is released but not delivered. That
        // keeps every Packet non-empty with a nonzero sender.
        if (from != 0 && m->data && m->size > 0) {
          const auto* bytes = static_cast<const std::uint8_t*>(m->data);
          Packet p;
          p.from = from;
          p.channel = channel;
          p.bytes.assign(bytes, bytes + m->size);
          CountReceived(from, bytes, static_cast<std::size_t>(m->size));
          out.push_back(std::move(p));
        }
        api_->ReleaseMessage(m);
      }
      // A short batch means the channel is drained.
      if (n < kBatch) break;
    }
  }

  // Stray channels: emptied unread (one batch each per poll), counted by sender.
  for (int channel = kFirstStrayChannel; channel <= kLastStrayChannel; ++channel) {
    // A negative count leaves the loop empty. Each message is released before it is counted.
    int n = std::min(api_->ReceiveMessagesOnChannel(api_->messages, channel, messages, kBatch), kBatch);
    for (int i = 0; i < n; ++i) {
      steam::SteamNetworkingMessage_t* m = messages[i];
      if (!m) continue;
      std::uint64_t from = api_->IdentityGetSteamID64(&m->peer);
      api_->ReleaseMessage(m);
      auto same = std::find_if(strays_.begin(), strays_.end(),
                               [&](const StrayMessages& s) { return s.from == from && s.channel == channel; });
      // After 64 distinct sender and channel pairs, new pairs are released without being recorded.
      if (same != strays_.end()) ++same->count;
      else if (strays_.size() < 64) strays_.push_back({from, channel, 1});
    }
  }
}

void SteamTransport::TakeStrays(std::vector<StrayMessages>& out) {
  // Clearing after the copy makes each count cover only the time since the previous call.
  out.insert(out.end(), strays_.begin(), strays_.end());
  strays_.clear();
}

// ---- LockedTransport ----

bool LockedTransport::Init() {
  // Every forwarder reads the session's slot under its lock, so a transport swapped into the slot
  // is used from the next call. An empty slot yields false, 0, -1 or nothing.
  std::lock_guard<std::mutex> guard(lock_);
  return slot_ ? slot_->Init() : false;
}
void LockedTransport::Shutdown() {
  std::lock_guard<std::mutex> guard(lock_);
  if (slot_) slot_->Shutdown();
}
bool LockedTransport::Send(std::uint64_t peer, std::uint8_t channel, const void* data, std::size_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  return slot_ ? slot_->Send(peer, channel, data, size) : false;
}
void LockedTransport::Poll(std::vector<Packet>& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (slot_) slot_->Poll(out);
}
void LockedTransport::OpenSession(std::uint64_t peer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (slot_) slot_->OpenSession(peer);
}
void LockedTransport::CloseSession(std::uint64_t peer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (slot_) slot_->CloseSession(peer);
}
// 0 also when the held transport is not initialised.
std::uint64_t LockedTransport::LocalId() {
  std::lock_guard<std::mutex> guard(lock_);
  return slot_ ? slot_->LocalId() : 0;
}
std::int32_t LockedTransport::Ping(std::uint64_t peer) {
  std::lock_guard<std::mutex> guard(lock_);
  return slot_ ? slot_->Ping(peer) : -1;
}
bool LockedTransport::Status(std::uint64_t peer, LinkStatus& out) {
  std::lock_guard<std::mutex> guard(lock_);
  return slot_ ? slot_->Status(peer, out) : false;
}
// With no transport, out is left unchanged.
void LockedTransport::TakeStrays(std::vector<StrayMessages>& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (slot_) slot_->TakeStrays(out);
}

}  // namespace bh::net
