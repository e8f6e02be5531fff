// Co-op membership.
//
// [SECTION] Context and readers
// [SECTION] Member table and names
// [SECTION] Sending
// [SECTION] Handshake: host side
// [SECTION] Routing
// [SECTION] Session callbacks
// [SECTION] Ticker and start-up
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "coop/coop.h"
#include "coop/names.h"
#include "coop/rate_limits.h"
#include "core/config.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "core/identity.h"
#include "net/platform.h"
#include "net/session.h"
#include "ui/i18n.h"
#include "ui/toasts.h"

namespace bh::coop {

// The default source of the save slot. RefreshLocalName stores a negative result as slot 0, so "no
// slot" and slot 0 share one stored name.
int ActiveSaveSlotFromGame();  // save_slot_win.cpp

namespace {

using net::SessionState;
using ui::tr;
using ui::trf;

// [SECTION] Context and readers

constexpr float kRetrySeconds = 2.0f;
// Once the time spent waiting for Session::Init reaches this, CoopTick makes one last attempt and,
// if it fails, disables co-op for the rest of the process.
constexpr float kGiveUpSeconds = 90.0f;
// A guest resends Hello every second while it waits for a Welcome.
constexpr float kHelloEverySeconds = 1.0f;
// After the 15th Hello, the next timer expiry ends the wait with the host-timeout toast, roughly
// 15 s after the first Hello.
constexpr int kMaxHelloAttempts = 15;
// A rejected or refused peer keeps its connection this long so that the Reject can arrive;
// CoopTick then closes or refuses it.
constexpr float kRejectGraceSeconds = 2.0f;
// On the host, a connected peer that sends no Hello within this time has its transport session
// closed.
constexpr float kHelloWaitSeconds = 10.0f;
constexpr float kNameRefreshSeconds = 2.0f;
// A sentinel outside the slot range: SlotOf returns it for unknown peers, and Broadcast given it
// excludes no one.
constexpr std::uint8_t kNoSlot = 0xFF;
// How often the host tells a peer that talks to it without a slot that it is
// no longer a member.
constexpr double kNotMemberNoticeSeconds = 2.0;

int NoSaveSlot() { return -1; }

// An entry is counted down each tick and dropped once secondsLeft reaches 0, after its session is
// closed or refused.
struct RejectedPeer {
  std::uint64_t peer;
  float secondsLeft;
};

// Game thread only.
struct CoopContext {
  // GetSession creates this pointer. It is dereferenced only after sessionReady is set or during
  // the Init attempts.
  net::Session* session = nullptr;
  bool sessionReady = false;
  // Set when Init is given up; Route and CoopTick then do nothing but advance the clock.
  bool disabled = false;

  net::SessionConfig config;
  // retryTimer counts down to the next Init attempt; elapsed sums the whole wait and is compared
  // with kGiveUpSeconds.
  float retryTimer = 0, elapsed = 0;
  bool gaveUp = false;
  bool warnedNotReady = false;  // the first tick's attempt also sees elapsed 0: warn once

  // Indexed by slot. Every writer in this file stores a member at the index equal to its slot
  // field.
  std::array<Member, kMaxSlots> members;
  // ownSlot is 0 for the host and for a guest not yet welcomed; it only becomes a guest slot in
  // HandleWelcome.
  std::uint8_t ownSlot = 0;
  bool welcomed = false;

  // Handlers per message type, called in registration order by Dispatch.
  std::map<std::uint8_t, std::vector<MessageHandler>> handlers;
  std::vector<MemberListener> memberListeners;

  // helloPending, helloTimer and helloAttempts drive the guest's Hello retries in CoopTick.
  // hostGoneHandled keeps a disconnect that follows a Reject, timeout or Steam loss from also
  // showing "host left".
  bool helloPending = false;
  float helloTimer = 0;
  int helloAttempts = 0;
  bool hostGoneHandled = false;
  // Leaving is deferred: the next CoopTick calls Session::Leave, so the session is not left from
  // inside its own callbacks.
  bool leaveRequested = false;

  std::map<std::uint64_t, float> waitingForHello;  // peer -> seconds waited
  std::vector<RejectedPeer> rejected;

  // Advanced only by CoopTick, so rate limits and notice intervals follow game time rather than
  // wall time.
  double nowSeconds = 0;  // the sum of the ticker's steps: the pump's clock
  RateLimiter limits;     // host: what each guest slot may send
  std::map<std::uint64_t, double> notMemberNoticeAt;  // host: peer -> when it was last told
  std::set<std::uint64_t> refused;  // host: peers refused for flooding while this room lasts

  std::string localName, profileKey;
  int saveSlot = 0;
  // Starts at 0, so the first tick refreshes the local name at once.
  float nameTimer = 0;
  // testing::SetSaveSlotSource replaces it; a null argument becomes NoSaveSlot.
  int (*saveSlotSource)() = &ActiveSaveSlotFromGame;

  // The last value of IsCoopActive. CoopTick compares against it to fire onCoopStarted or
  // onCoopEnded only on a change.
  bool coopActive = false;
  std::function<void()> onCoopStarted, onCoopEnded;
  // Non-zero once Init has registered the ticker, which makes a second Init do nothing.
  std::int32_t tickerId = 0;

  // The in-process seam (tests): a room without a session, whose sends are
  // recorded instead of sent.
  struct Seam {
    // While active, state, localId and hostId stand in for the session's answers, and sends are
    // appended to sent.
    bool active = false;
    SessionState state = SessionState::Idle;
    std::uint64_t localId = 0, hostId = 0;
    std::vector<testing::SentMessage> sent;
  } seam;
};

// Created on first call and never deleted, so the context stays valid during static destruction at
// exit.
CoopContext& Ctx() {
  static CoopContext* context = new CoopContext();
  return *context;
}

// Slot 0 belongs to the host, so only slots 1 to kMaxSlots-1 are guest slots.
bool IsGuestSlot(std::uint8_t slot) { return slot >= 1 && slot < kMaxSlots; }

// Welcome, Reject, MemberJoined and MemberLeft: only the host sends them.
bool IsHostOnlyMembershipType(std::uint8_t type) {
  // This range test relies on Welcome through MemberLeft being consecutive values of MessageType;
  // any type placed between them would also count as host-only.
  return type >= static_cast<std::uint8_t>(MessageType::Welcome) &&
         type <= static_cast<std::uint8_t>(MessageType::MemberLeft);
}

// These are the only states in which this side acts as a guest; Idle, Failed and Hosting all count
// as authority.
bool IsGuestState(SessionState s) {
  return s == SessionState::JoiningLobby || s == SessionState::Connecting || s == SessionState::Connected;
}

// Reports Idle until Init has succeeded, so callers never touch an unready session.
SessionState StateNow() {
  CoopContext& c = Ctx();
  if (c.seam.active) return c.seam.state;
  return c.sessionReady ? c.session->State() : SessionState::Idle;
}

// 0 means no host is known. SendHello then sends nothing, and RouteOnGuest skips its sender check.
std::uint64_t HostIdNow() {
  CoopContext& c = Ctx();
  if (c.seam.active) return c.seam.hostId;
  return c.sessionReady ? c.session->HostId() : 0;
}

// Only remote members match, so the local player's own id never maps to a slot. A zero id is
// refused first, so empty entries with steamId 0 cannot match.
std::uint8_t SlotOf(std::uint64_t peer) {
  if (peer == 0) return kNoSlot;
  for (const Member& m : Ctx().members)
    if (m.used && !m.isLocal && m.steamId == peer) return m.slot;
  return kNoSlot;
}

bool AnyRemoteMember() {
  for (const Member& m : Ctx().members)
    if (m.used && !m.isLocal) return true;
  return false;
}

// RejectReasonKey maps the code to a translation key, which tr turns into the text shown in
// toasts.
const char* RejectText(std::uint8_t code) { return tr(RejectReasonKey(code)); }

void NotifyMember(const Member& member, bool joined) {
  // Listeners are copied first, so a listener that registers another cannot invalidate this loop.
  // GuardedCall keeps one listener's failure from stopping the rest.
  std::vector<MemberListener> listeners = Ctx().memberListeners;
  for (const MemberListener& listener : listeners) {
    if (!listener) continue;
    core::GuardedCall(tag::kCoop, "member listener", [&] { listener(member, joined); });
  }
}

void Dispatch(std::uint8_t type, std::uint8_t fromSlot, const std::uint8_t* data, std::size_t size) {
  auto it = Ctx().handlers.find(type);
  if (it == Ctx().handlers.end()) return;
  // data points into the caller's bytes, which stay alive for the whole loop because handlers are
  // called synchronously.
  std::vector<MessageHandler> handlers = it->second;  // a handler may register another
  for (const MessageHandler& handler : handlers) {
    if (!handler) continue;
    core::GuardedCall(tag::kCoop, "message handler", [&] { handler(fromSlot, data, size); });
  }
}

// Over its rate: counted, and reported in folded lines (the first few per interval, then a count).
bool AllowFromSlot(std::uint8_t slot, std::uint8_t type) {
  // Checks the per-slot, per-type budget at the pump's clock. The log key holds the slot, so each
  // slot's drops fold separately.
  CoopContext& c = Ctx();
  if (c.limits.Allow(slot, type, c.nowSeconds)) return true;
  core::LogWarnFolded(tag::kCoop, fmt::format("rate limit slot {}", slot),
                      "slot {} \"{}\" is over the rate for message type {}; dropped ({} so far)", slot,
                      c.members[slot].name, type, c.limits.Dropped(slot));
  return false;
}

// A member that keeps flooding is refused: told with a Reject (removed by the
// host), its slot freed, and its session closed once the Reject had time to
// arrive; while the room lasts nothing more of it is read.
void RefuseFlooder(std::uint8_t slot) {
  CoopContext& c = Ctx();
  // The member is copied before its slot is cleared, because the Reject, toast and listener below
  // still need its id and name.
  Member gone = c.members[slot];
  core::LogWarn(tag::kCoop, "slot {} \"{}\" ({:016X}) refused: flooding ({} messages dropped in {:.0f} s)", slot,
                gone.name, gone.steamId, c.limits.FloodDropped(slot), c.limits.FloodSeconds(slot));
  // Clearing the slot before the broadcast means the flooder itself is not sent MemberLeft. Adding
  // its id to refused makes RouteOnHost drop everything else it sends.
  c.members[slot] = Member{};
  c.limits.Reset(slot);
  c.refused.insert(gone.steamId);
  SendTo(gone.steamId, net::kReliableChannel, EncodeReject(static_cast<std::uint8_t>(RejectReason::Kicked)));
  // After the 2 s grace, CoopTick sees the peer in refused and calls Session::Refuse instead of
  // just closing the session.
  c.rejected.push_back({gone.steamId, kRejectGraceSeconds});
  Broadcast(kNoSlot, net::kReliableChannel, EncodeMemberLeft(slot));
  ui::PostToast(trf("toast.refused_flooding", gone.name), ui::Warning, 6);
  NotifyMember(gone, false);
}

// [SECTION] Member table and names

std::uint64_t LocalSteamId() {
  CoopContext& c = Ctx();
  if (c.seam.active) return c.seam.localId;
  return c.sessionReady ? c.session->LocalId() : 0;
}

// Remote members are collected before the table is cleared, so that listeners can be told about
// each one afterwards.
void ResetMembers(bool notify) {
  CoopContext& c = Ctx();
  std::vector<Member> gone;
  for (const Member& m : c.members)
    if (m.used && !m.isLocal) gone.push_back(m);
  c.members = {};
  c.ownSlot = 0;
  c.welcomed = false;
  // The local player always returns to slot 0. Before the session is ready its id is 0;
  // TryStartSession fills it in later.
  c.members[0] = Member{true, 0, LocalSteamId(), c.localName, true};
  if (notify)
    for (const Member& m : gone) NotifyMember(m, false);
}

void SetLocalMembersName(const std::string& name) {
  for (Member& m : Ctx().members)
    if (m.used && m.isLocal) m.name = name;
}

// The Steam id in decimal once the session knows it; before that, or without Steam, a dev key
// built from the settings profile number.
std::string ComputeProfileKey() {
  std::uint64_t id = LocalSteamId();
  if (id != 0) return std::to_string(id);
  return "dev-profile-" + std::to_string(core::GetSettings().profile);
}

void SendRename() {
  CoopContext& c = Ctx();
  SessionState state = StateNow();
  // A guest that has not been welcomed has no slot to rename yet. When co-op is not active there
  // is no one to tell.
  if (IsGuestState(state) && !c.welcomed) return;
  if (!IsCoopActive()) return;
  // A guest sends its own slot, which the host replaces with the sender's slot anyway. The host
  // names slot 0 and sends to every guest.
  Bytes message = EncodeRename({static_cast<std::uint8_t>(IsGuestState(state) ? c.ownSlot : 0), c.localName});
  if (IsGuestState(state)) SendToHost(net::kReliableChannel, message);
  else if (state == SessionState::Hosting) Broadcast(kNoSlot, net::kReliableChannel, message);
}

void UseLocalName(const std::string& name, bool sendRename) {
  CoopContext& c = Ctx();
  // An unchanged name returns early, so the 2 s refresh does not resend Rename each time.
  if (name == c.localName) return;
  c.localName = name;
  SetLocalMembersName(name);
  if (sendRename) SendRename();
}

// For example, with a source returning -1, saveSlot becomes 0 and the name stored for (profileKey,
// 0) is used; without one, the Steam persona or the default text is used.
void RefreshLocalName(bool sendRename) {
  CoopContext& c = Ctx();
  int slot = c.saveSlotSource();
  c.saveSlot = slot < 0 ? 0 : slot;
  c.profileKey = ComputeProfileKey();
  std::optional<std::string> stored = LookupName(c.profileKey, c.saveSlot);
  std::string name = stored ? *stored : DefaultName();
  if (name != c.localName)
    core::LogInfo(tag::kCoop, "local name: \"{}\" ({} slot{})", name, c.profileKey, c.saveSlot);
  UseLocalName(name, sendRename);
}

// [SECTION] Handshake: host side

void SendWelcome(std::uint64_t peer, std::uint8_t slot) {
  // The list covers every used slot, including the receiver's own, so the guest learns the whole
  // room.
  WelcomeMessage welcome;
  welcome.yourSlot = slot;
  for (const Member& m : Ctx().members)
    if (m.used) welcome.entries.push_back({m.slot, m.isLocal ? LocalSteamId() : m.steamId, m.name});
  SendTo(peer, net::kReliableChannel, EncodeWelcome(welcome));
}

void RejectPeer(std::uint64_t peer, std::uint8_t code) {
  CoopContext& c = Ctx();
  SendTo(peer, net::kReliableChannel, EncodeReject(code));
  // The peer is kept for kRejectGraceSeconds so that the Reject can arrive before CoopTick closes
  // the connection.
  c.rejected.push_back({peer, kRejectGraceSeconds});
  // Taking the peer out of the Hello wait keeps the 10 s timeout from closing it a second time.
  c.waitingForHello.erase(peer);
  core::LogInfo(tag::kCoop, "rejected {:016X}: {}", peer, code);
  ui::PostToast(trf("toast.rejected_join", RejectText(code)), ui::Warning, 4);
}

bool IsRejected(std::uint64_t peer) {
  const auto& list = Ctx().rejected;
  return std::any_of(list.begin(), list.end(), [peer](const RejectedPeer& r) { return r.peer == peer; });
}

void HandleHello(std::uint64_t peer, const Bytes& bytes) {
  CoopContext& c = Ctx();
  HelloMessage hello;
  std::uint8_t existing = SlotOf(peer);
  // A Hello from a peer that is already a member counts against its rate like any other message.
  if (existing != kNoSlot && !AllowFromSlot(existing, static_cast<std::uint8_t>(MessageType::Hello))) return;
  if (!DecodeHello(bytes, hello)) {
    std::optional<std::uint16_t> protocol = PeekHelloProtocol(bytes);
    // Undecodable bytes whose protocol cannot be read, or that claim our own protocol, are treated
    // as corrupt and only logged; so is anything from an existing member. Only a readable foreign
    // protocol earns a Protocol rejection.
    if (!protocol || *protocol == kProtocolVersion || existing != kNoSlot) {
      core::LogWarnFolded(tag::kCoop, "bad Hello", "bad Hello from {:016X}", peer);
      return;
    }
    // A peer that was already rejected and is still in its grace period is not rejected again.
    if (IsRejected(peer)) return;
    core::LogInfo(tag::kCoop, "Hello from {:016X} uses protocol {} (ours {})", peer, *protocol, kProtocolVersion);
    RejectPeer(peer, static_cast<std::uint8_t>(RejectReason::Protocol));
    return;
  }
  if (existing != kNoSlot) {
    // The guest may have lost its Welcome, so it is sent again with the same slot rather than a
    // new one.
    SendWelcome(peer, existing);  // a repeated Hello
    return;
  }
  if (IsRejected(peer)) return;
  // The checks run in this order: protocol, mod name and author, mod version, game build, then
  // room space. The first mismatch decides the reject reason.
  if (hello.protocol != kProtocolVersion) return RejectPeer(peer, static_cast<std::uint8_t>(RejectReason::Protocol));
  if (hello.modName != core::ModName || hello.modAuthor != core::ModAuthor) {
    core::LogWarnFolded(tag::kCoop, "Hello from another mod",
                        "Hello from {:016X}: mod '{}' by '{}' (expected '{}' by '{}')", peer, hello.modName,
                        hello.modAuthor, core::ModName, core::ModAuthor);
    return RejectPeer(peer, static_cast<std::uint8_t>(RejectReason::Mod));
  }
  if (hello.modVersion != core::ModVersion) return RejectPeer(peer, static_cast<std::uint8_t>(RejectReason::Mod));
  if (hello.gameBuild != core::GameBuildId()) return RejectPeer(peer, static_cast<std::uint8_t>(RejectReason::Game));
  std::uint8_t slot = kNoSlot;
  // Takes the lowest free guest slot. For example, with slots 1 and 3 used, the peer gets slot 2.
  for (std::uint8_t s = 1; s < kMaxSlots; ++s)
    if (!c.members[s].used) {
      slot = s;
      break;
    }
  if (slot == kNoSlot) return RejectPeer(peer, static_cast<std::uint8_t>(RejectReason::RoomFull));

  Member joined{true, slot, peer, MemberName(hello.playerName, slot), false};
  c.members[slot] = joined;
  // A new occupant starts with a fresh rate budget and no pending not-a-member notice.
  c.limits.Reset(slot);
  c.notMemberNoticeAt.erase(peer);
  c.waitingForHello.erase(peer);
  SendWelcome(peer, slot);
  // The newcomer is left out of MemberJoined because its Welcome already lists every member.
  Broadcast(slot, net::kReliableChannel, EncodeMemberJoined({slot, peer, joined.name}));
  core::LogInfo(tag::kCoop, "peer {:016X} joined as slot {} \"{}\"", peer, slot, joined.name);
  ui::PostToast(trf("toast.joined", joined.name), ui::Success, 4);
  NotifyMember(joined, true);
}

void HandleRenameOnHost(std::uint8_t slot, const Bytes& bytes) {
  CoopContext& c = Ctx();
  RenameMessage rename;
  if (!DecodeRename(bytes, rename)) return;
  // The slot in the message is ignored; the rename applies to the sender's own slot, and the name
  // goes through MemberName.
  std::string name = MemberName(rename.name, slot);
  std::string old = c.members[slot].name;
  c.members[slot].name = name;
  // The relayed form carries the sender's slot. Local handlers get these same bytes, so they see
  // exactly what guests receive.
  Bytes relayed = EncodeRename({slot, name});
  Broadcast(slot, net::kReliableChannel, relayed);
  if (name != old) ui::PostToast(trf("toast.renamed", old, name), ui::Info, 4);
  Dispatch(static_cast<std::uint8_t>(MessageType::Rename), slot, relayed.data(), relayed.size());
}

// [SECTION] Routing

bool CarriesSlot(std::uint8_t type) {
  // For these types, byte 1 holds the slot that the message speaks for.
  return type == static_cast<std::uint8_t>(MessageType::PlayerState) ||
         type == static_cast<std::uint8_t>(MessageType::PlayerAction);
}

// A peer that talks to the host as a member but holds no slot (its slot was
// freed while its messages were lost) is told so, at most every 2 s; a guest
// that hears it says Hello again.
void TellNotAMember(std::uint64_t peer) {
  CoopContext& c = Ctx();
  auto it = c.notMemberNoticeAt.find(peer);
  // For example, a peer told at 10.0 s is skipped at 11.5 s and told again from 12.0 s on.
  if (it != c.notMemberNoticeAt.end() && c.nowSeconds - it->second < kNotMemberNoticeSeconds) return;
  c.notMemberNoticeAt[peer] = c.nowSeconds;
  // kNotAMemberSlot carried in a MemberLeft is what a guest reads as "you are not a member".
  SendTo(peer, net::kReliableChannel, EncodeMemberLeft(kNotAMemberSlot));
}

void RouteOnHost(const net::Packet& packet) {
  // Refused peers are dropped before anything else, Hello included, so they cannot rejoin while
  // the room lasts.
  if (Ctx().refused.count(packet.from)) return;
  std::uint8_t type = TypeOf(packet.bytes);
  // Hello is handled before the slot lookup because a newcomer has no slot yet.
  if (type == static_cast<std::uint8_t>(MessageType::Hello)) return HandleHello(packet.from, packet.bytes);
  std::uint8_t slot = SlotOf(packet.from);
  if (slot == kNoSlot) return TellNotAMember(packet.from);
  if (slot == 0) return;
  // Checked before the rate limit, so forged host-only messages never use up the sender's budget.
  if (IsHostOnlyMembershipType(type)) return;  // a guest cannot speak for the host
  if (!AllowFromSlot(slot, type)) return;
  if (type == static_cast<std::uint8_t>(MessageType::Rename)) return HandleRenameOnHost(slot, packet.bytes);
  if (CarriesSlot(type)) {
    if (packet.bytes.size() < 2) return;
    Bytes message = packet.bytes;
    // Overwriting byte 1 with the sender's slot means a guest cannot speak for another slot. The
    // message is then relayed to the other guests and handled locally.
    message[1] = slot;  // the sender speaks only for itself
    Broadcast(slot, packet.channel, message);
    Dispatch(type, slot, message.data(), message.size());
    return;
  }
  Dispatch(type, slot, packet.bytes.data(), packet.bytes.size());
}

void HandleWelcome(const Bytes& bytes) {
  CoopContext& c = Ctx();
  WelcomeMessage welcome;
  if (!DecodeWelcome(bytes, welcome)) {
    core::LogWarnFolded(tag::kCoop, "bad Welcome", "bad Welcome");
    return;
  }
  // A Welcome naming slot 0 or a slot outside the range is ignored, so welcomed stays false and
  // the next Hello retry asks again.
  if (!IsGuestSlot(welcome.yourSlot)) {
    core::LogWarnFolded(tag::kCoop, "bad Welcome slot", "Welcome with invalid slot {}", welcome.yourSlot);
    return;
  }
  // The table is rebuilt from the Welcome alone. Any guest entry for this player's own slot is
  // skipped, since the local entry comes from local data.
  c.members = {};
  c.ownSlot = welcome.yourSlot;
  c.welcomed = true;
  c.helloPending = false;
  c.members[c.ownSlot] = Member{true, c.ownSlot, LocalSteamId(), c.localName, true};
  std::vector<Member> joined;
  std::string hostName = tr("toast.host_default");
  for (const WelcomeEntry& e : welcome.entries) {
    if (e.slot >= kMaxSlots || e.slot == c.ownSlot) continue;
    // The host's id is taken from the session rather than from the message.
    Member m{true, e.slot, e.slot == 0 ? HostIdNow() : e.steamId, MemberName(e.name, e.slot), false};
    if (e.slot == 0) hostName = m.name;
    c.members[e.slot] = m;
    joined.push_back(m);
  }
  core::LogInfo(tag::kCoop, "welcomed as slot {} ({} other members)", c.ownSlot, joined.size());
  ui::PostToast(trf("toast.joined_room", hostName), ui::Success, 4);
  // Listeners are notified only after the whole table is filled, so each one sees the complete
  // room.
  for (const Member& m : joined) NotifyMember(m, true);
}

void HandleReject(const Bytes& bytes) {
  CoopContext& c = Ctx();
  std::uint8_t code = 0;
  if (!DecodeReject(bytes, code)) return;
  core::LogInfo(tag::kCoop, "rejected by host: {}", code);
  ui::PostToast(trf("toast.cannot_join", RejectText(code)), ui::Error, 8);
  c.helloPending = false;
  // hostGoneHandled stops the disconnect that follows from also showing "host left";
  // leaveRequested makes the next tick leave the session.
  c.hostGoneHandled = true;
  c.leaveRequested = true;
}

// The host no longer counts this player (it freed the slot while this side's
// messages were lost): say Hello again rather than play on in a room that
// has no place for it.
void ForgottenByHost() {
  CoopContext& c = Ctx();
  core::LogInfo(tag::kCoop, "the host no longer counts slot {} as a member; saying Hello again", c.ownSlot);
  // Listeners hear that every remote member left. welcomed becomes false, so the Hello loop in
  // CoopTick starts over with a fresh attempt count.
  ResetMembers(true);
  c.helloPending = true;
  c.helloTimer = 0;
  c.helloAttempts = 0;
}

void RouteOnGuest(const net::Packet& packet) {
  CoopContext& c = Ctx();
  std::uint64_t host = HostIdNow();
  // Once the host is known, packets from any other peer are ignored.
  if (host != 0 && packet.from != host) return;
  const Bytes& bytes = packet.bytes;
  std::uint8_t type = TypeOf(bytes);
  if (type == static_cast<std::uint8_t>(MessageType::Welcome)) {
    // Only the first Welcome is used. Later ones, such as replies to repeated Hellos, are ignored.
    if (!c.welcomed) HandleWelcome(bytes);
    return;
  }
  if (type == static_cast<std::uint8_t>(MessageType::Reject)) return HandleReject(bytes);
  // Until welcomed, everything but Welcome and Reject is dropped. A guest never handles Hello.
  if (!c.welcomed || type == static_cast<std::uint8_t>(MessageType::Hello)) return;

  if (type == static_cast<std::uint8_t>(MessageType::MemberJoined)) {
    MemberJoinedMessage m;
    // MemberJoined cannot overwrite the host's slot or this player's own slot.
    if (!DecodeMemberJoined(bytes, m) || !IsGuestSlot(m.slot) || m.slot == c.ownSlot) return;
    Member joined{true, m.slot, m.steamId, MemberName(m.name, m.slot), false};
    c.members[m.slot] = joined;
    ui::PostToast(trf("toast.joined", joined.name), ui::Success, 4);
    NotifyMember(joined, true);
    return;
  }
  if (type == static_cast<std::uint8_t>(MessageType::MemberLeft)) {
    std::uint8_t slot = 0;
    if (!DecodeMemberLeft(bytes, slot)) return;
    // Either the host's "not a member" notice or a MemberLeft for this player's own slot means the
    // host has dropped this player.
    if (slot == kNotAMemberSlot || slot == c.ownSlot) return ForgottenByHost();
    if (!IsGuestSlot(slot) || !c.members[slot].used) return;
    Member left = c.members[slot];
    c.members[slot] = Member{};
    ui::PostToast(trf("toast.left", left.name), ui::Info, 4);
    NotifyMember(left, false);
    return;
  }
  if (type == static_cast<std::uint8_t>(MessageType::Rename)) {
    RenameMessage r;
    // Slot 0 is allowed here, so the host's own renames are applied, but renames for this player's
    // slot or an empty slot are dropped.
    if (!DecodeRename(bytes, r) || r.slot >= kMaxSlots || r.slot == c.ownSlot || !c.members[r.slot].used) return;
    std::string name = MemberName(r.name, r.slot);
    std::string old = c.members[r.slot].name;
    c.members[r.slot].name = name;
    if (name != old) ui::PostToast(trf("toast.renamed", old, name), ui::Info, 4);
    Dispatch(type, r.slot, bytes.data(), bytes.size());
    return;
  }
  if (CarriesSlot(type)) {
    // The host has already set byte 1 to the real sender. Echoes of this player's own slot are
    // dropped.
    if (bytes.size() < 2 || bytes[1] >= kMaxSlots || bytes[1] == c.ownSlot) return;
    Dispatch(type, bytes[1], bytes.data(), bytes.size());
    return;
  }
  // Any other type can only have come from the host, so it is dispatched as from slot 0.
  Dispatch(type, 0, bytes.data(), bytes.size());
}

void Route(const net::Packet& packet) {
  CoopContext& c = Ctx();
  // Messages whose type reads as 0 are dropped before routing.
  if (c.disabled || TypeOf(packet.bytes) == 0) return;
  // Every non-hosting state takes the guest path. Before a Welcome, that path keeps only Welcome
  // and Reject.
  if (StateNow() == SessionState::Hosting) RouteOnHost(packet);
  else RouteOnGuest(packet);
}

void SendHello() {
  CoopContext& c = Ctx();
  std::uint64_t host = HostIdNow();
  if (host == 0) return;
  HelloMessage hello{kProtocolVersion, core::ModName, core::ModAuthor, core::ModVersion, core::GameBuildId(),
                     c.localName, 0};
  SendTo(host, net::kReliableChannel, EncodeHello(hello));
  // Counted whether or not the send went out, so the 15-attempt limit holds even when sends fail.
  ++c.helloAttempts;
}

// [SECTION] Session callbacks

void OnStateChanged(SessionState state) {
  CoopContext& c = Ctx();
  core::LogInfo(tag::kCoop, "session state -> {}", static_cast<int>(state));
  switch (state) {
    case SessionState::Hosting:
      // A new room starts with a fresh table, no refused peers and a full rate budget for every
      // slot.
      ResetMembers(false);
      c.refused.clear();
      for (std::uint8_t s = 0; s < kMaxSlots; ++s) c.limits.Reset(s);
      c.hostGoneHandled = false;
      ui::PostToast(tr("toast.room_created"), ui::Success, 4);
      break;
    case SessionState::JoiningLobby:
      ResetMembers(false);
      c.hostGoneHandled = false;
      c.helloAttempts = 0;
      break;
    case SessionState::Connecting:
    case SessionState::Connected:
      // A Hello round starts only if none is running, so moving from Connecting to Connected does
      // not reset the attempt count.
      if (!c.welcomed && !c.helloPending) {
        c.helloPending = true;
        c.helloTimer = 0;
        c.hostGoneHandled = false;
      }
      break;
    case SessionState::Failed: {
      std::string reason = c.session->FailureReason();
      if (reason.empty()) reason = tr("common.unknown_error");
      ui::PostToast(trf("toast.session_failed", reason), ui::Error, 8);
      c.helloPending = false;
      break;
    }
    case SessionState::Idle: c.helloPending = false; break;
    default: break;
  }
}

void OnPeerConnected(std::uint64_t peer) {
  CoopContext& c = Ctx();
  if (StateNow() == SessionState::Hosting) {
    if (SlotOf(peer) == kNoSlot) {
      // Starts the 10 s Hello wait. The old notice time is erased so the not-a-member notice goes
      // out at once.
      c.waitingForHello[peer] = 0;
      // A guest that still believes itself welcomed learns that it is not;
      // a new one, not welcomed yet, ignores this.
      c.notMemberNoticeAt.erase(peer);
      TellNotAMember(peer);
    }
    core::LogInfo(tag::kCoop, "peer {:016X} connected, waiting for Hello", peer);
  } else if (peer == HostIdNow() && !c.welcomed) {
    // The timer is set to 0 so the next tick sends Hello without waiting a full interval.
    c.helloPending = true;
    c.helloTimer = 0;
  }
}

void OnPeerDisconnected(std::uint64_t peer) {
  CoopContext& c = Ctx();
  if (StateNow() == SessionState::Hosting) {
    c.waitingForHello.erase(peer);
    std::uint8_t slot = SlotOf(peer);
    // Peers without a slot, and slot 0 (which SlotOf never returns), need no member cleanup.
    if (slot == kNoSlot || slot == 0) return;
    Member left = c.members[slot];
    c.members[slot] = Member{};
    Broadcast(kNoSlot, net::kReliableChannel, EncodeMemberLeft(slot));
    core::LogInfo(tag::kCoop, "slot {} \"{}\" left", slot, left.name);
    ui::PostToast(trf("toast.left", left.name), ui::Info, 4);
    NotifyMember(left, false);
    return;
  }
  // This runs only once per departure; Reject, timeout or Steam loss may already have set
  // hostGoneHandled.
  if (peer == HostIdNow() && !c.hostGoneHandled) {
    c.hostGoneHandled = true;
    c.helloPending = false;
    bool wasWelcomed = c.welcomed;
    ResetMembers(true);
    if (wasWelcomed) ui::PostToast(tr("toast.host_left"), ui::Warning, 6);
    c.leaveRequested = true;
  }
}

void OnSteamConnection(bool online) {
  CoopContext& c = Ctx();
  if (online) {
    core::LogInfo(tag::kCoop, "Steam is back: hosting and joining work again");
    ui::PostToast(tr("toast.steam_back"), ui::Info, 4);
    return;
  }
  core::LogInfo(tag::kCoop, "Steam lost: the co-op session ended");
  ui::PostToast(tr("toast.steam_lost"), ui::Error, 8);
  c.helloPending = false;
  // leaveRequested is cleared so no Leave follows. Pending rejections and Hello waits are dropped
  // without closing their sessions.
  c.leaveRequested = false;
  c.hostGoneHandled = true;  // no "host left" on top of it
  c.rejected.clear();
  c.waitingForHello.clear();
}

// [SECTION] Ticker and start-up

bool TryStartSession(bool giveUp) {
  CoopContext& c = Ctx();
  // Each retry reuses the config built in Init. Success makes every sender and reader treat the
  // session as usable.
  c.sessionReady = c.session->Init(c.config);
  if (c.sessionReady) {
    core::LogInfo(tag::kCoop, "session ready (transport {}, local id {:016X}) after {:.1f}s", "steam",
                  c.session->LocalId(), c.elapsed);
    // Slot 0 was filled before the local id was known, so the id is set here.
    c.members[0].steamId = c.session->LocalId();
    return true;
  }
  // A failed attempt is shut down before the next one.
  c.session->Shutdown();
  if (giveUp)
    core::LogError(tag::kCoop, "Session::Init failed for {:.0f}s (transport {}); giving up", c.elapsed, "steam");
  else if (c.elapsed == 0 && !c.warnedNotReady) {
    c.warnedNotReady = true;
    core::LogWarn(tag::kCoop, "Session::Init not ready yet (transport {}); retrying every 2s", "steam");
  }
  return false;
}

void CloseTransportSession(std::uint64_t peer) {
  CoopContext& c = Ctx();
  if (c.seam.active) return;
  // The session may have no transport; then there is nothing to close.
  if (net::ITransport* transport = c.session->Transport()) transport->CloseSession(peer);
}

void CoopTick(float dt) {
  CoopContext& c = Ctx();
  // The clock and the folded-log flush run even while co-op is disabled.
  c.nowSeconds += dt;
  core::FlushFoldedLogs();
  if (c.disabled) return;
  if (!c.sessionReady) {
    c.retryTimer -= dt;
    c.elapsed += dt;
    // For example, if Init fails at 0, attempts follow every 2 s of accumulated time. The first
    // attempt at or after 90 s is made with giveUp, and if it fails co-op is disabled for good.
    if (c.retryTimer > 0 || c.gaveUp) return;
    c.retryTimer = kRetrySeconds;
    bool giveUp = c.elapsed >= kGiveUpSeconds;
    if (!TryStartSession(giveUp) && giveUp) {
      c.gaveUp = true;
      c.disabled = true;
      const char* reason = "Steam API not ready after 90 s (game not launched from Steam?)";
      core::LogError(tag::kCoop, "co-op disabled: {}", reason);
      ui::PostToast(trf("toast.init_failed", reason), ui::Error, 8);
      c.helloPending = false;
      c.rejected.clear();
      c.waitingForHello.clear();
      ResetMembers(false);
    }
    return;
  }

  // Pumping the session here delivers its callbacks (Route, state and peer events) on the game
  // thread before the checks below.
  if (!c.seam.active) c.session->Tick();
  SessionState state = StateNow();
  // A Hello goes out only while connecting or connected. Because the timer starts at 0, the first
  // one leaves on the tick after the Hello round starts.
  if (c.helloPending && !c.welcomed && (state == SessionState::Connecting || state == SessionState::Connected)) {
    c.helloTimer -= dt;
    if (c.helloTimer <= 0) {
      if (c.helloAttempts < kMaxHelloAttempts) {
        SendHello();
        c.helloTimer = kHelloEverySeconds;
      } else {
        c.helloPending = false;
        c.hostGoneHandled = true;
        ui::PostToast(tr("toast.host_timeout"), ui::Error, 8);
        c.leaveRequested = true;
      }
    }
  }
  for (RejectedPeer& r : c.rejected) r.secondsLeft -= dt;
  std::erase_if(c.rejected, [&](const RejectedPeer& r) {
    if (r.secondsLeft > 0) return false;
    // Peers refused for flooding are refused through the session; everyone else rejected only has
    // the transport session closed.
    if (c.refused.count(r.peer) && !c.seam.active) c.session->Refuse(r.peer);
    else CloseTransportSession(r.peer);
    return true;
  });
  if (state == SessionState::Hosting) {
    // Flooding is checked only on the host and only for remote guest slots; RefuseFlooder frees
    // the slot.
    c.limits.Roll(c.nowSeconds);
    for (std::uint8_t slot = 1; slot < kMaxSlots; ++slot)
      if (c.members[slot].used && !c.members[slot].isLocal && c.limits.KeepsFlooding(slot)) RefuseFlooder(slot);
  }
  for (auto it = c.waitingForHello.begin(); it != c.waitingForHello.end();) {
    it->second += dt;
    if (it->second > kHelloWaitSeconds) {
      core::LogInfo(tag::kCoop, "peer {:016X} never sent Hello, closing", it->first);
      CloseTransportSession(it->first);
      it = c.waitingForHello.erase(it);
    } else {
      ++it;
    }
  }
  if (c.leaveRequested) {
    c.leaveRequested = false;
    if (!c.seam.active) c.session->Leave();
  }
  // The state is read again because Leave above may have changed it.
  state = StateNow();
  if (state != SessionState::Hosting) {
    if (state != SessionState::Connecting && state != SessionState::Connected) {
      // Outside hosting and guest states, any leftover room state is cleared and listeners are
      // told. Reaching Idle allows a later "host left" toast again.
      if (AnyRemoteMember() || c.welcomed || c.ownSlot != 0) ResetMembers(true);
      c.waitingForHello.clear();
      if (state == SessionState::Idle) c.hostGoneHandled = false;
    } else {
      c.waitingForHello.clear();
    }
  }
  c.nameTimer -= dt;
  if (c.nameTimer <= 0) {
    c.nameTimer = kNameRefreshSeconds;
    // Picks up changes to the save slot or Steam name within 2 s and sends a Rename when the name
    // changes.
    RefreshLocalName(true);
  }
  bool active = IsCoopActive();
  if (active != c.coopActive) {
    c.coopActive = active;
    core::LogInfo(tag::kCoop, "co-op session {}", active ? "started" : "ended");
    std::function<void()>& callback = active ? c.onCoopStarted : c.onCoopEnded;
    // Only a change fires a callback, so each start is followed by exactly one end.
    if (callback) callback();
  }
}

}  // namespace

net::Session& GetSession() {
  CoopContext& c = Ctx();
  // Created on first use and never destroyed: its keepalive thread may still
  // run while the process exits.
  if (!c.session) c.session = new net::Session();
  // The same instance is returned on every call.
  return *c.session;
}

void Init() {
  CoopContext& c = Ctx();
  // A second call returns here because the ticker is already registered.
  if (c.tickerId != 0) return;
  GetSession();
  c.localName = DefaultName();
  const core::Settings& settings = core::GetSettings();
  c.config.transport = 0;
  c.config.maxMembers = 4;
  c.config.modName = core::ModName;
  c.config.modAuthor = core::ModAuthor;
  c.config.modVersion = core::ModVersion;
  c.config.gameBuild = core::GameBuildId();
  c.config.hostName = c.localName;
  c.config.udpPort = settings.udpPort;
  c.config.timeoutMs = 10000;
  // Every session callback is routed into this file, so all membership changes go through the
  // handlers above.
  c.session->onPacket = [](const net::Packet& p) { Route(p); };
  c.session->onPeerConnected = [](std::uint64_t peer) { OnPeerConnected(peer); };
  c.session->onPeerDisconnected = [](std::uint64_t peer) { OnPeerDisconnected(peer); };
  c.session->onStateChanged = [](SessionState s) { OnStateChanged(s); };
  c.session->onSteamConnection = [](bool online) { OnSteamConnection(online); };
  // The first Init attempt happens right away; if it fails, CoopTick retries.
  TryStartSession(false);
  ResetMembers(false);
  // Passing false sends no Rename at start-up.
  RefreshLocalName(false);
  c.members[0].name = c.localName;
  c.tickerId = core::AddTicker("coop", &CoopTick);
}

const std::array<Member, kMaxSlots>& Members() { return Ctx().members; }

int MemberCount() {
  int n = 0;
  for (const Member& m : Ctx().members) n += m.used;
  // Never below 1, since the local player always counts.
  return n < 1 ? 1 : n;
}

SlotInfo LocalSlot() {
  CoopContext& c = Ctx();
  // The host, or a player not in a guest state, is slot 0 and known. A guest waiting for its
  // Welcome reports known=false.
  if (!c.sessionReady || !IsGuestState(StateNow())) return {0, true};
  if (c.welcomed) return {c.ownSlot, true};
  return {0, false};
}

bool IsCoopActive() {
  CoopContext& c = Ctx();
  if (!c.sessionReady) return false;
  SessionState state = StateNow();
  // A host counts as active only once at least one guest holds a slot.
  if (state == SessionState::Hosting) return AnyRemoteMember();
  return state == SessionState::Connected && c.welcomed;
}

// True when playing alone, before the session is ready, or when hosting.
bool IsAuthority() { return !Ctx().sessionReady || !IsGuestState(StateNow()); }
bool CoopUsable() { return Ctx().sessionReady && !Ctx().disabled; }
bool SessionReady() { return Ctx().sessionReady; }

void RegisterMessageHandler(std::uint8_t type, MessageHandler handler) {
  // Null callables are ignored, so Dispatch and NotifyMember never meet an empty entry from here.
  if (handler) Ctx().handlers[type].push_back(std::move(handler));
}

void RegisterMemberListener(MemberListener listener) {
  if (listener) Ctx().memberListeners.push_back(std::move(listener));
}

void SendTo(std::uint64_t peer, std::uint8_t channel, const Bytes& bytes) {
  CoopContext& c = Ctx();
  // Peer 0 is dropped, so messages meant for unknown members or a missing host go nowhere.
  if (!c.sessionReady || bytes.empty() || peer == 0) return;
  if (c.seam.active) {
    // With the test seam active, sends are only recorded and the session is never touched.
    c.seam.sent.push_back({peer, channel, bytes});
    return;
  }
  c.session->Send(peer, channel, bytes.data(), bytes.size());
}

void SendToHost(std::uint8_t channel, const Bytes& bytes) {
  CoopContext& c = Ctx();
  if (!c.sessionReady || !IsGuestState(StateNow())) return;
  SendTo(HostIdNow(), channel, bytes);
}

void Broadcast(std::uint8_t exceptSlot, std::uint8_t channel, const Bytes& bytes) {
  for (const Member& m : Ctx().members)
    if (m.used && !m.isLocal && m.slot != exceptSlot && m.steamId != 0) SendTo(m.steamId, channel, bytes);
}

void SendToAll(std::uint8_t channel, const Bytes& bytes) {
  SessionState state = StateNow();
  // A guest reaches the others only through the host, which relays slot-carrying messages.
  if (IsGuestState(state)) SendToHost(channel, bytes);
  else if (state == SessionState::Hosting) Broadcast(kNoSlot, channel, bytes);
}

void SendToSlot(std::uint8_t slot, std::uint8_t channel, const Bytes& bytes) {
  CoopContext& c = Ctx();
  if (slot >= kMaxSlots || !c.members[slot].used || c.members[slot].isLocal) return;
  // Outside guest states, messages go straight to the member. A guest can reach only slot 0,
  // through the host; other guests get nothing.
  if (!IsGuestState(StateNow())) SendTo(c.members[slot].steamId, channel, bytes);
  else if (slot == 0) SendToHost(channel, bytes);
}

const std::string& LocalName() { return Ctx().localName; }
const std::string& ProfileKey() { return Ctx().profileKey; }
int SaveSlot() { return Ctx().saveSlot; }

void SetLocalName(const std::string& text) {
  CoopContext& c = Ctx();
  // SetLocalName may run before the first refresh, so the key is computed here if it is still
  // empty.
  if (c.profileKey.empty()) c.profileKey = ComputeProfileKey();
  // The raw text is stored and cleaned on use. Empty cleaned text falls back to the default name,
  // and a failed save still applies the name for this session.
  bool saved = StoreName(c.profileKey, c.saveSlot, text);
  std::string cleaned = CleanName(text);
  UseLocalName(cleaned.empty() ? DefaultName() : cleaned, true);
  if (saved) ui::PostToast(trf("name.saved", c.localName), ui::Success, 4);
  else ui::PostToast(tr("name.save_failed"), ui::Warning, 4);
}

std::string DefaultName() {
  std::string cleaned = CleanName(net::platform::SteamPersonaName());
  // An empty cleaned persona name falls back to the translated default.
  return cleaned.empty() ? std::string(tr("name.default")) : cleaned;
}

// References are returned so a caller can keep the previous callback and chain it.
std::function<void()>& OnCoopStarted() { return Ctx().onCoopStarted; }
std::function<void()>& OnCoopEnded() { return Ctx().onCoopEnded; }

void testing::SetSaveSlotSource(int (*source)()) { Ctx().saveSlotSource = source ? source : &NoSaveSlot; }
void testing::Tick(float dt) { CoopTick(dt); }

void testing::UseRoom(bool hosting, std::uint64_t hostId, const std::array<Member, kMaxSlots>& members) {
  CoopContext& c = Ctx();
  // The seam is reset completely, so messages recorded under a previous room are discarded.
  c.seam = {};
  c.seam.active = true;
  c.seam.state = hosting ? SessionState::Hosting : SessionState::Connected;
  c.seam.hostId = hostId;
  // Marking the session ready lets the send helpers record messages while the real session stays
  // untouched.
  c.sessionReady = true;
  c.refused.clear();
  c.rejected.clear();
  for (std::uint8_t s = 0; s < kMaxSlots; ++s) c.limits.Reset(s);
  c.members = members;
  c.ownSlot = 0;
  for (const Member& m : members)
    if (m.used && m.isLocal) {
      c.ownSlot = m.slot;
      c.seam.localId = m.steamId;
      c.localName = m.name;
    }
  // A guest room begins already welcomed, in the local member's slot.
  c.welcomed = !hosting;
}

void testing::DeliverFrom(std::uint64_t peer, std::uint8_t channel, const Bytes& bytes) {
  Route(net::Packet{peer, channel, bytes});
}

void testing::DeliverFromSlot(std::uint8_t slot, std::uint8_t channel, const Bytes& bytes) {
  // An out-of-range slot becomes peer 0. On the host that routes to TellNotAMember, whose send to
  // peer 0 is dropped.
  std::uint64_t peer = slot < kMaxSlots ? Ctx().members[slot].steamId : 0;
  DeliverFrom(peer, channel, bytes);
}

std::vector<testing::SentMessage> testing::TakeSent() {
  std::vector<SentMessage> sent;
  // Swapping empties the record, so the next call returns only later sends.
  sent.swap(Ctx().seam.sent);
  return sent;
}

}  // namespace bh::coop
