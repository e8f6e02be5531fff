// Session: roles, the generation and stop rule, the tick, heartbeats and
// timeouts, member sync, friends' rooms, joins, the keepalive thread.
//
// [SECTION] Helpers
// [SECTION] Init and Shutdown
// [SECTION] Roles: Host, JoinLobby, Leave
// [SECTION] Tick
// [SECTION] Steam events and API calls
// [SECTION] Peers: heard, heartbeats, timeouts, member sync
// [SECTION] Friends' rooms
// [SECTION] Keepalive thread
//
// The stop rule: a callback may leave or shut the session down. Every loop
// that calls one remembers the generation first and stops as soon as it
// changed or the session is no longer initialised.
#include "net/session.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/log_tags.h"
#include "net/clock.h"
#include "net/platform.h"

namespace bh::net {

// [SECTION] Helpers

namespace {

// Heartbeats uses this as a single timer for all peers, so each connected or expected peer gets at
// most one heartbeat per second from the game thread.
constexpr std::int64_t kHeartbeatIntervalNs = kNsPerSecond;
// Host-side lobby member sync runs at least this often; membersDirty_ makes it run earlier, in the
// same PumpSteam.
constexpr std::int64_t kMemberSyncIntervalNs = 500 * kNsPerMs;
// PollFriendLobbies drops a friend-lobby request if its fw_mod data has not matched within 10 s of
// the request.
constexpr std::int64_t kFriendLobbyWaitNs = 10 * kNsPerSecond;
// The keepalive thread wakes this often to check stop_ and how long the game thread has gone
// without a Tick.
constexpr std::int64_t kKeepaliveWaitMs = 250;
constexpr int kMaxLobbyMembers = 250;  // Steam's own ceiling; a larger count is not believed
// RefreshFriendLobbies clamps Steam's friend count to 0..4096 before looping over it.
constexpr int kMaxFriends = 4096;
// sizeof includes the terminating NUL, which is why ParseConnectLobby skips sizeof - 1 characters
// past the match.
constexpr char kConnectLobby[] = "+connect_lobby";

// Text from Steam or a peer, made safe for one log line.
std::string Printable(std::string_view text) {
  // The text is cut to 256 characters first. Control bytes and DEL then become '?', so "a\nb" logs
  // as "a?b"; bytes of 0x80 and above are kept.
  std::string out(text.substr(0, 256));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// A null from Steam becomes "", so callers can compare and test for empty without null checks.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// Any value outside the listed states falls through to "?".
const char* SessionStateName(SessionState state) {
  switch (state) {
    case SessionState::Idle: return "Idle";
    case SessionState::CreatingLobby: return "CreatingLobby";
    case SessionState::Hosting: return "Hosting";
    case SessionState::JoiningLobby: return "JoiningLobby";
    case SessionState::Connecting: return "Connecting";
    case SessionState::Connected: return "Connected";
    case SessionState::Failed: return "Failed";
  }
  return "?";
}

// Only the first "+connect_lobby" counts. Spaces, tabs, quotes and '=' after it are skipped, then
// up to 20 digits are read. For example, "game.exe +connect_lobby \"1234\"" gives 1234. It returns
// 0 when the token is missing, no digit follows or the value overflows.
std::uint64_t ParseConnectLobby(std::string_view text) {
  std::size_t at = text.find(kConnectLobby);
  if (at == std::string_view::npos) return 0;
  at += sizeof kConnectLobby - 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '"' || text[at] == '=')) ++at;
  std::uint64_t value = 0;
  // Digits beyond the twentieth are not read, so they neither change the value nor cause a
  // failure.
  for (int digits = 0; digits < 20 && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++digits, ++at) {
    std::uint64_t d = static_cast<std::uint64_t>(text[at] - '0');
    // This tests value * 10 + d > UINT64_MAX without overflowing. Twenty nines exceed
    // 18446744073709551615, so they return 0.
    if (value > (UINT64_MAX - d) / 10) return 0;  // 20 digits can overflow
    value = value * 10 + d;
  }
  return value;
}

Session::Session() = default;

// Destruction goes through Shutdown, so the keepalive thread is joined (or detached at process
// teardown) before the members it uses go away.
Session::~Session() { Shutdown(); }

// The state changes at once, but onStateChanged runs directly only inside Tick. A change made
// elsewhere (Host, JoinLobby, Leave from game code) is queued and delivered, in order, at the
// start of the next Tick. Setting the same state again does nothing, so nothing is reported twice.
void Session::SetState(SessionState s) {
  if (s == state_) return;
  core::LogInfo(tag::kNet, "session: {} -> {}", SessionStateName(state_), SessionStateName(s));
  state_ = s;
  if (inTick_) {
    if (onStateChanged) onStateChanged(s);
  } else {
    queuedStates_.push_back(s);
  }
}

void Session::Fail(const std::string& reason) {
  core::LogWarn(tag::kNet, "session: failed: {}", reason);
  // The reason is stored before the state changes, so it is already set when the Failed
  // notification reaches onStateChanged.
  failureReason_ = reason;
  SetState(SessionState::Failed);
}

void Session::SendHeartbeat(std::uint64_t peer) {
  // This is a one-byte unreliable packet. On arrival it only refreshes the peer through Heard;
  // PollTransport never passes it to onPacket.
  const std::uint8_t heartbeat = kHeartbeatByte;
  locked_.Send(peer, kUnreliableChannel, &heartbeat, 1);
}

void Session::CloseAllPeers() {
  // The lock matters because the keepalive thread reads transport_ and peerSnapshot_ under it.
  // Clearing the snapshot stops stall heartbeats to these peers. Unlike DropPeer, this runs no
  // onPeerDisconnected callbacks.
  std::lock_guard<std::mutex> guard(transportLock_);
  if (transport_) {
    for (auto& [peer, heard] : connected_) transport_->CloseSession(peer);
    for (std::uint64_t peer : expected_) transport_->CloseSession(peer);
  }
  connected_.clear();
  expected_.clear();
  peerSnapshot_.clear();
}

// A guest gets 0 here until LobbyEntered has found the lobby owner.
std::uint64_t Session::HostId() { return isHost_ ? LocalId() : hostId_; }

std::uint64_t Session::LocalId() { return locked_.LocalId(); }

bool Session::Send(std::uint64_t peer, std::uint8_t channel, const void* data, std::size_t size) {
  return locked_.Send(peer, channel, data, size);
}

// [SECTION] Init and Shutdown

bool Session::Init(const SessionConfig& config) {
  // Init can be called again: a previous session is shut down completely first.
  if (initialised_) Shutdown();
  config_ = config;
  // maxMembers is clamped to 2..4, so 6 becomes 4 and 1 becomes 2. The time-out is at least 100
  // ms.
  if (config_.maxMembers < 2 || config_.maxMembers > 4) {
    core::LogWarn(tag::kNet, "session: maxMembers {} out of range, clamping to 2..{}", config_.maxMembers, 4);
    config_.maxMembers = std::clamp(config_.maxMembers, 2, 4);
  }
  config_.timeoutMs = std::max(config_.timeoutMs, 100);
  failureReason_.clear();
  queuedStates_.clear();
  // state_ is set directly, not through SetState, so no notification is queued for this reset.
  state_ = SessionState::Idle;

  // Only transport 0 (Steam) exists. On this and the later early returns, initialised_ stays
  // false, and a transport created at 312 dies with its local unique_ptr.
  if (config_.transport != 0) {
    failureReason_ = "UDP transport is not available in this build";
    core::LogWarn(tag::kNet, "session: {}", failureReason_);
    return false;
  }
  if (!BindSteamApi()) {
    failureReason_ = "Steam API unavailable";
    return false;
  }
  auto transport = std::make_unique<SteamTransport>();
  if (!transport->Init()) {
    failureReason_ = "Steam transport init failed";
    return false;
  }
  {
    // transport_ is assigned under the lock the keepalive thread takes before it uses transport_.
    std::lock_guard<std::mutex> guard(transportLock_);
    transport_ = std::move(transport);
  }
  api_ = SteamApiOrNull();

  joinRequests_ = std::make_unique<CallbackQueue<steam::GameLobbyJoinRequested_t>>();
  richPresenceJoins_ = std::make_unique<CallbackQueue<steam::GameRichPresenceJoinRequested_t>>();
  chatUpdates_ = std::make_unique<CallbackQueue<steam::LobbyChatUpdate_t>>();
  serversConnected_ = std::make_unique<CallbackQueue<steam::SteamServersConnected_t>>();
  serverConnectFailures_ = std::make_unique<CallbackQueue<steam::SteamServerConnectFailure_t>>();
  serversDisconnected_ = std::make_unique<CallbackQueue<steam::SteamServersDisconnected_t>>();
  // Failed registrations only produce a warning: the session runs, but without those Steam events.
  bool registered = joinRequests_->Register(steam::kLobbyJoinRequestedId);
  registered &= richPresenceJoins_->Register(steam::kRichPresenceJoinId);
  registered &= chatUpdates_->Register(steam::kLobbyChatUpdateId);
  registered &= serversConnected_->Register(steam::kServersConnectedId);
  registered &= serverConnectFailures_->Register(steam::kServerConnectFailureId);
  registered &= serversDisconnected_->Register(steam::kServersDisconnectedId);
  // Steam is assumed online at start. SteamServers clears this on a disconnect and sets it again
  // on reconnect.
  steamOnline_ = true;
  if (!registered) core::LogWarn(tag::kNet, "session: could not register every Steam callback");

  // The lobby is only remembered here. The first PumpSteam passes it to JoinRequest.
  commandLineLobby_ = ParseConnectLobby(platform::ProcessCommandLine());
  if (commandLineLobby_) core::LogInfo(tag::kNet, "session: command line asks to join lobby {}", commandLineLobby_);

  {
    std::lock_guard<std::mutex> guard(keepaliveLock_);
    // Resetting the token before the thread starts means the wait below can only be satisfied by
    // the new thread's token.
    stop_ = false;
    keepaliveToken_ = nullptr;
  }
  heartbeatsSinceTick_.store(0);
  // Seeding the tick time keeps the keepalive thread from seeing a large gap before the first
  // Tick.
  lastTickNs_.store(MonotonicNs());
  try {
    // If std::thread fails to start, it throws. The handler undoes the queues and the transport,
    // then rethrows.
    keepalive_ = std::thread([this] { KeepaliveLoop(); });
  } catch (...) {
    // Without its keepalive the session would drop peers on every loading
    // screen; this is fatal to Init, and the caller's guard reports it.
    joinRequests_.reset();
    richPresenceJoins_.reset();
    chatUpdates_.reset();
    serversConnected_.reset();
    serverConnectFailures_.reset();
    serversDisconnected_.reset();
    std::lock_guard<std::mutex> guard(transportLock_);
    transport_.reset();
    api_ = nullptr;
    throw;
  }
  {
    // The thread hands over a token that tells later whether it has ended.
    std::unique_lock<std::mutex> lock(keepaliveLock_);
    // Init waits at most 5 s for KeepaliveLoop to publish its token, then continues either way.
    keepaliveWake_.wait_for(lock, std::chrono::seconds(5), [&] { return keepaliveToken_ != nullptr; });
  }
  initialised_ = true;
  core::LogInfo(tag::kNet, "session: initialised ({} transport, local id {:016x}, timeout {} ms)", "Steam", LocalId(),
                config_.timeoutMs);
  return true;
}

void Session::Shutdown() {
  // Shutdown does nothing unless Init succeeded.
  if (!initialised_) return;
  void* token;
  {
    std::lock_guard<std::mutex> guard(keepaliveLock_);
    token = keepaliveToken_;
  }
  // A token of 1 means the platform gave none, so there is no ended-thread test and the normal
  // path is taken.
  if (token != reinterpret_cast<void*>(1) && platform::ThreadEnded(token)) {
    // Process teardown: the thread was ended with the others, perhaps while
    // it held a lock. Touch nothing it shares, and call nothing in Steam.
    // The transport and the queues are left to the process's end: their
    // destructors would call into Steam.
    keepalive_.detach();
    (void)transport_.release();
    (void)joinRequests_.release();
    (void)richPresenceJoins_.release();
    (void)chatUpdates_.release();
    (void)serversConnected_.release();
    (void)serverConnectFailures_.release();
    (void)serversDisconnected_.release();
    // Nothing is reset here besides the flag.
    initialised_ = false;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(keepaliveLock_);
    // stop_ is set under the lock so the thread's wait predicate cannot miss it. The notify then
    // wakes it before its 250 ms timeout.
    stop_ = true;
  }
  keepaliveWake_.notify_all();
  if (keepalive_.joinable()) keepalive_.join();
  if (token != reinterpret_cast<void*>(1)) platform::CloseThreadToken(token);

  // Leave runs while api_ and the transport still exist, so it can leave the lobby, clear rich
  // presence and close peer sessions.
  Leave();
  ++generation_;
  // Results of calls still in flight are never read; any lobby they produce is not left by this
  // session.
  if (!apiCalls_.empty()) {
    core::LogWarn(tag::kNet, "session: shutting down with {} Steam API call(s) still in flight", apiCalls_.size());
    apiCalls_.clear();
  }
  joinRequests_.reset();
  richPresenceJoins_.reset();
  chatUpdates_.reset();
  serversConnected_.reset();
  serverConnectFailures_.reset();
  serversDisconnected_.reset();
  {
    // The transport is shut down under the lock, so the keepalive thread cannot be sending on it
    // while it goes.
    std::lock_guard<std::mutex> guard(transportLock_);
    if (transport_) transport_->Shutdown();
    transport_.reset();
    peerSnapshot_.clear();
  }
  api_ = nullptr;
  friendRequests_.clear();
  friendLobbies_.clear();
  queuedStates_.clear();
  // With this cleared, a later Init parses the command line again.
  commandLineLobby_ = 0;
  initialised_ = false;
  core::LogInfo(tag::kNet, "session: shut down");
}

// [SECTION] Roles: Host, JoinLobby, Leave

void Session::StartRole(bool host) {
  // Bumping the generation makes LobbyCreated and LobbyEntered discard results of calls started
  // for an earlier role, and ends loops that are running. A refusal lasts only for the current
  // room.
  ++generation_;
  failureReason_.clear();
  CloseAllPeers();
  isHost_ = host;
  hostId_ = 0;
  lobbyId_ = 0;
  roomFullWarned_ = false;
  refused_.clear();
}

void Session::Host() {
  if (!initialised_) {
    core::LogWarn(tag::kNet, "session: Host() before Init()");
    return;
  }
  // Only Idle is accepted, so a Failed session must go through Leave before it can host again.
  if (state_ != SessionState::Idle) {
    core::LogWarn(tag::kNet, "session: Host() ignored in state {}", SessionStateName(state_));
    return;
  }
  // StartRole runs before the api_ check, so a missing API ends in Failed with a reason rather
  // than a silent return.
  StartRole(true);
  if (!api_) {
    Fail("Steam session required");
    return;
  }
  // This creates a friends-only lobby sized to maxMembers. A call handle of 0 means Steam did not
  // start the request.
  steam::ApiCall call = api_->CreateLobby(api_->matchmaking, steam::kLobbyFriendsOnly, config_.maxMembers);
  if (call == 0) {
    Fail("CreateLobby could not be started");
    return;
  }
  // The record carries the current generation so a late result can be recognised as abandoned.
  apiCalls_.push_back({call, CallKind::CreateLobby, generation_});
  SetState(SessionState::CreatingLobby);
}

void Session::JoinLobby(std::uint64_t lobby) {
  if (!initialised_ || !api_) {
    core::LogWarn(tag::kNet, "session: JoinLobby() needs an initialised Steam session");
    return;
  }
  if (state_ != SessionState::Idle) {
    core::LogWarn(tag::kNet, "session: JoinLobby({}) ignored in state {}", lobby, SessionStateName(state_));
    return;
  }
  // Lobby 0 is ignored without a warning. Joining the pending invite clears it, so it is not acted
  // on twice.
  if (lobby == 0) return;
  if (lobby == pendingInvite_) pendingInvite_ = 0;
  StartRole(false);
  steam::ApiCall call = api_->JoinLobby(api_->matchmaking, lobby);
  if (call == 0) {
    Fail("JoinLobby could not be started");
    return;
  }
  apiCalls_.push_back({call, CallKind::JoinLobby, generation_});
  core::LogInfo(tag::kNet, "session: joining lobby {}", lobby);
  SetState(SessionState::JoiningLobby);
}

void Session::Leave() {
  if (!initialised_) return;
  // After this bump, any create or join still in flight is left as soon as its result arrives.
  ++generation_;
  if (api_) {
    if (lobbyId_) {
      api_->LeaveLobby(api_->matchmaking, lobbyId_);
      core::LogInfo(tag::kNet, "session: left lobby {}", lobbyId_);
    }
    if (richPresenceSet_) {
      api_->ClearRichPresence(api_->friends);
      richPresenceSet_ = false;
    }
  }
  CloseAllPeers();
  lobbyId_ = 0;
  hostId_ = 0;
  isHost_ = false;
  // Leave always ends in Idle, which is the only state Host and JoinLobby accept.
  SetState(SessionState::Idle);
}

void Session::Refuse(std::uint64_t peer) {
  // Only a host refuses. Heard and SyncMembers then ignore the peer until the next StartRole.
  if (!initialised_ || !isHost_ || peer == 0) return;
  refused_.insert(peer);
  // A current peer is dropped with its callback. Anyone else only has its session closed.
  if (connected_.count(peer) || expected_.count(peer)) {
    DropPeer(peer, "refused");
  } else {
    locked_.CloseSession(peer);
  }
}

// [SECTION] Tick

void Session::Tick() {
  if (!initialised_) return;
  // RAII keeps inTick_ true for the whole Tick, including early returns and exceptions, so
  // SetState calls onStateChanged directly meanwhile.
  struct InTick {
    bool& flag;
    explicit InTick(bool& f) : flag(f) { flag = true; }
    ~InTick() { flag = false; }
  } inTick(inTick_);

  std::int64_t now = MonotonicNs();
  // Both values are swapped atomically with the keepalive thread. A nonzero count means that
  // thread covered a stall since the previous Tick.
  std::int64_t previous = lastTickNs_.exchange(now);
  std::int32_t heartbeats = heartbeatsSinceTick_.exchange(0);
  if (heartbeats != 0) {
    core::LogInfo(tag::kNet, "session: game thread was stalled for {:.1f} s; keepalive sent {} heartbeat(s) meanwhile",
                  static_cast<double>(now - previous) / kNsPerSecond, heartbeats);
  }

  // States queued outside Tick are taken out before they are delivered, then delivered in order.
  // Delivery stops if a callback leaves or shuts down.
  std::vector<SessionState> states;
  states.swap(queuedStates_);
  const std::int32_t generation = generation_;
  for (SessionState s : states) {
    if (Stopped(generation)) break;
    if (onStateChanged) onStateChanged(s);
  }
  if (!initialised_) return;

  // The clock is read again because the callbacks above may have taken time.
  now = MonotonicNs();
  if (api_) PumpSteam(now);
  if (!initialised_) return;
  // Packets are polled before Timeouts so that a packet from this tick refreshes its peer's time
  // before that peer is judged silent.
  if (transport_) PollTransport(now);
  if (!initialised_) return;
  Heartbeats(now);
  Timeouts(now);
  if (!initialised_) return;

  // The snapshot is rebuilt at the end of every tick. During a stall the keepalive thread
  // heartbeats exactly these connected peers; expected peers are not included.
  std::lock_guard<std::mutex> guard(transportLock_);
  peerSnapshot_.clear();
  for (auto& [peer, heard] : connected_) peerSnapshot_.push_back(peer);
}

void Session::PollTransport(std::int64_t now) {
  std::vector<Packet> packets;
  locked_.Poll(packets);
  const std::int32_t generation = generation_;
  for (const Packet& p : packets) {
    if (Stopped(generation)) return;
    // Every packet goes through Heard first. Packets from unknown or refused senders, empty
    // packets and heartbeats stop here; only the rest reach onPacket.
    if (!Heard(p.from, now) || p.bytes.empty() || p.bytes[0] == kHeartbeatByte) continue;
    // Heard may have promoted the sender and run onPeerConnected, so the stop test is repeated.
    if (Stopped(generation)) return;
    if (onPacket) onPacket(p);
  }
  if (Stopped(generation)) return;
  CloseStrayPeers();
}

// Every member of a room runs the same protocol (the Hello checks it), and
// it never uses these channels: a peer that sends there is broken or
// hostile, and its session is closed (a host's guest: refused for the rest
// of the room; a guest's host: lost).
void Session::CloseStrayPeers() {
  std::vector<StrayMessages> strays;
  locked_.TakeStrays(strays);
  const std::int32_t generation = generation_;
  for (const StrayMessages& s : strays) {
    if (Stopped(generation)) return;
    // Strays from senders that are neither connected nor expected are only logged.
    bool ours = connected_.count(s.from) || expected_.count(s.from);
    core::LogWarnFolded(tag::kNet, "stray channel",
                        "session: {:016x} sent {} message(s) on channel {}, which this game never reads{}", s.from,
                        s.count, s.channel, ours ? "; closing its session" : "");
    if (!ours) continue;
    // A guest reacts only to its host; strays from anyone else are logged and left.
    if (isHost_) Refuse(s.from);
    else if (s.from == hostId_) LoseHost("host sent on a channel this game never reads");
  }
}

// [SECTION] Steam events and API calls

void Session::JoinRequest(std::uint64_t lobby, const char* source) {
  // A lobby already joined is ignored. When Idle, the lobby is joined at once; otherwise it is
  // kept in pendingInvite_, replacing any earlier one.
  if (!steam::IsLobbyId(lobby)) {
    core::LogWarnFolded(tag::kNet, "invalid lobby id", "session: {} gave an invalid lobby id {}", source, lobby);
    return;
  }
  if (lobby == lobbyId_) return;
  core::LogInfo(tag::kNet, "session: {} -> lobby {}", source, lobby);
  if (state_ == SessionState::Idle) JoinLobby(lobby);
  else pendingInvite_ = lobby;
}

// Steam's word on its own servers. Lost: the lobby and every session with
// it, so the room ends here at once (no peer waits out its time-out) and
// the session is Idle, ready to host or join once Steam is back.
void Session::SteamServers() {
  // Connect failures are only logged, folded under one key.
  for (const auto& e : serverConnectFailures_->Take())
    core::LogWarnFolded(tag::kNet, "steam connect failure", "session: Steam could not reach its servers (EResult {}{})",
                        e.result, e.stillRetrying ? ", retrying" : "");
  // Both queues are emptied every pass. Losses are handled first, so if a loss and a reconnect
  // arrive in the same tick, the room ends and the session is then reported online again.
  std::vector<steam::SteamServersDisconnected_t> lost = serversDisconnected_->Take();
  std::vector<steam::SteamServersConnected_t> back = serversConnected_->Take();
  if (!lost.empty()) {
    bool inRoom = state_ != SessionState::Idle;
    // Only the last disconnect's result is logged.
    core::LogWarn(tag::kNet, "session: Steam lost its servers (EResult {}){}", lost.back().result,
                  inRoom ? fmt::format("; ending the room (state {})", SessionStateName(state_)) : "");
    steamOnline_ = false;
    pendingInvite_ = 0;
    friendRequests_.clear();
    friendLobbies_.clear();
    if (inRoom) Leave();
    if (onSteamConnection) onSteamConnection(false);
    // onSteamConnection may have shut the session down.
    if (!initialised_) return;
  }
  if (!back.empty() && !steamOnline_) {
    core::LogInfo(tag::kNet, "session: Steam has its servers again");
    steamOnline_ = true;
    if (onSteamConnection) onSteamConnection(true);
  }
}

void Session::PumpSteam(std::int64_t now) {
  SteamServers();
  if (!initialised_) return;
  for (const auto& e : joinRequests_->Take()) {
    JoinRequest(e.lobby, "lobby join request");
    if (!initialised_) return;
  }

  for (auto e : richPresenceJoins_->Take()) {
    // The connect field is a fixed array from Steam. Forcing its last byte to NUL keeps
    // ParseConnectLobby and Printable inside the buffer.
    e.connect[sizeof e.connect - 1] = 0;
    std::uint64_t lobby = ParseConnectLobby(e.connect);
    if (lobby) JoinRequest(lobby, "rich presence join");
    else core::LogInfo(tag::kNet, "session: rich presence join without +connect_lobby: '{}'", Printable(e.connect));
    if (!initialised_) return;
  }

  if (commandLineLobby_) {
    std::uint64_t lobby = commandLineLobby_;
    // The lobby is cleared before JoinRequest, so the command line is acted on once even if the
    // join fails.
    commandLineLobby_ = 0;
    JoinRequest(lobby, "command line +connect_lobby");
    if (!initialised_) return;
  }

  for (const auto& e : chatUpdates_->Take()) {
    // Updates for other lobbies are ignored. On a host, any change marks the members dirty so they
    // are synced this same PumpSteam.
    if (lobbyId_ == 0 || e.lobby != lobbyId_) continue;
    if (isHost_) {
      membersDirty_ = true;
    } else if (e.changedUser == hostId_ && (e.stateBits & steam::kMemberGoneBits) &&
               (state_ == SessionState::Connecting || state_ == SessionState::Connected)) {
      LoseHost("host left the lobby");
      if (!initialised_) return;
    }
  }

  // An erased entry leaves i in place. The record is copied before erasing because the handlers
  // may add calls to apiCalls_ (through Host or JoinLobby).
  for (std::size_t i = 0; i < apiCalls_.size();) {
    bool ioFailure = false;
    if (!api_->IsAPICallCompleted(api_->utils, apiCalls_[i].call, &ioFailure)) {
      ++i;
      continue;
    }
    ApiCallRecord record = apiCalls_[i];
    apiCalls_.erase(apiCalls_.begin() + static_cast<std::ptrdiff_t>(i));
    if (record.kind == CallKind::JoinLobby) LobbyEntered(record, ioFailure, now);
    else LobbyCreated(record, ioFailure);
    if (!initialised_) return;
  }

  // Member sync runs only for a host with a live lobby, either when dirty or every 500 ms.
  if (isHost_ && state_ == SessionState::Hosting && lobbyId_ &&
      (membersDirty_ || now - lastMemberSyncNs_ >= kMemberSyncIntervalNs)) {
    SyncMembers(now);
    if (!initialised_) return;
  }

  PollFriendLobbies(now);
}

void Session::LobbyCreated(const ApiCallRecord& record, bool ioFailure) {
  steam::LobbyCreated_t result{};
  bool fetched = false, failed = false;
  // The result is fetched only without an I/O failure. Success needs kResultOk and a nonzero lobby
  // id.
  if (!ioFailure)
    fetched = api_->GetAPICallResult(api_->utils, record.call, &result, sizeof result, steam::kLobbyCreatedId, &failed);
  bool success = fetched && !failed && result.result == steam::kResultOk && result.lobby != 0;

  // A lobby nobody asked for any more is left at once; that includes a
  // result arriving in a state that cannot use it.
  if (record.generation != generation_ || state_ != SessionState::CreatingLobby) {
    // Even a successful result is not used in this branch: the lobby is left so it does not stay
    // open without a host.
    if (success) {
      api_->LeaveLobby(api_->matchmaking, result.lobby);
      core::LogInfo(tag::kNet, "session: left lobby {} created by an abandoned Host()", result.lobby);
    }
    return;
  }
  if (!success) {
    Fail(fmt::format("CreateLobby failed (EResult {}, ioFailure {})", result.result, ioFailure || failed));
    return;
  }
  lobbyId_ = result.lobby;
  // The configured name comes first, then the Steam persona, else "".
  std::string hostName = config_.hostName.empty() ? Text(api_->GetPersonaName(api_->friends)) : config_.hostName;
  void* mm = api_->matchmaking;
  // PollFriendLobbies reads these keys on other players' sides, and LobbyEntered checks fw_mod.
  api_->SetLobbyData(mm, lobbyId_, "fw_ver", config_.modVersion.c_str());
  api_->SetLobbyData(mm, lobbyId_, "game_build", config_.gameBuild.c_str());
  api_->SetLobbyData(mm, lobbyId_, "host_name", hostName.c_str());
  api_->SetLobbyData(mm, lobbyId_, "fw_author", config_.modAuthor.c_str());
  api_->SetLobbyData(mm, lobbyId_, "fw_mod", config_.modName.c_str());
  // For lobby 123 this is "+connect_lobby 123", which a friend's rich presence join hands back to
  // ParseConnectLobby.
  std::string connect = fmt::format("{} {}", kConnectLobby, lobbyId_);
  std::string status = config_.modName.empty() ? std::string("co-op") : config_.modName + " co-op";
  api_->SetRichPresence(api_->friends, "connect", connect.c_str());
  api_->SetRichPresence(api_->friends, "status", status.c_str());
  // The flag lets Leave clear the rich presence. The dirty mark makes the first member sync run in
  // the next PumpSteam.
  richPresenceSet_ = true;
  membersDirty_ = true;
  core::LogInfo(tag::kNet, "session: hosting Steam lobby {}", lobbyId_);
  SetState(SessionState::Hosting);
}

void Session::LobbyEntered(const ApiCallRecord& record, bool ioFailure, std::int64_t now) {
  steam::LobbyEnter_t result{};
  bool fetched = false, failed = false;
  if (!ioFailure)
    fetched = api_->GetAPICallResult(api_->utils, record.call, &result, sizeof result, steam::kLobbyEnterId, &failed);
  bool success = fetched && !failed && result.response == steam::kEnterSuccess && result.lobby != 0;

  // The same abandoned rule as LobbyCreated applies: a successful late join is left at once.
  if (record.generation != generation_ || state_ != SessionState::JoiningLobby) {
    if (success) {
      api_->LeaveLobby(api_->matchmaking, result.lobby);
      core::LogInfo(tag::kNet, "session: left lobby {} entered by an abandoned JoinLobby()", result.lobby);
    }
    return;
  }
  if (!success) {
    Fail(fmt::format("JoinLobby failed (response {}, ioFailure {})", result.response, ioFailure || failed));
    return;
  }
  lobbyId_ = result.lobby;
  std::string mod = Text(api_->GetLobbyData(api_->matchmaking, lobbyId_, "fw_mod"));
  // A different fw_mod only warns; the join continues.
  if (mod != config_.modName) {
    core::LogWarn(tag::kNet, "session: lobby {} has {}='{}' (expected '{}'); trying anyway (the host checks the Hello)",
                  lobbyId_, "fw_mod", Printable(mod), config_.modName);
  }
  std::uint64_t owner = api_->GetLobbyOwner(api_->matchmaking, lobbyId_);
  // A guest needs an owner other than itself to connect to.
  if (owner == 0 || owner == LocalId()) {
    Fail("lobby has no other owner to connect to");
    return;
  }
  hostId_ = owner;
  core::LogInfo(tag::kNet, "session: entered lobby {}, host {}", lobbyId_, hostId_);
  // The host becomes expected, the connect clock starts for Timeouts, and one heartbeat goes out
  // at once instead of waiting up to a second for Heartbeats.
  locked_.OpenSession(hostId_);
  expected_.insert(hostId_);
  connectStartNs_ = now;
  SendHeartbeat(hostId_);
  SetState(SessionState::Connecting);
}

// [SECTION] Peers: heard, heartbeats, timeouts, member sync

bool Session::Heard(std::uint64_t peer, std::int64_t now) {
  // The return value decides whether the packet is processed. A known peer only has its last-heard
  // time refreshed.
  auto known = connected_.find(peer);
  if (known != connected_.end()) {
    known->second = now;
    return true;
  }
  const std::int32_t generation = generation_;
  // A host admits only peers that SyncMembers made expected and that are not refused. Capacity
  // counts the host itself: with maxMembers 4 and 3 guests connected, 3 + 1 >= 4, so a new peer is
  // ignored, with one warning per room.
  if (isHost_ && state_ == SessionState::Hosting) {
    if (!expected_.count(peer) || refused_.count(peer)) return false;
    if (static_cast<std::int32_t>(connected_.size()) + 1 >= config_.maxMembers) {
      if (!roomFullWarned_) {
        roomFullWarned_ = true;
        core::LogWarn(tag::kNet, "session: room is full ({}), ignoring {:016x}", config_.maxMembers, peer);
      }
      return false;
    }
    expected_.erase(peer);
    connected_[peer] = now;
    core::LogInfo(tag::kNet, "session: peer {:016x} connected", peer);
    SendHeartbeat(peer);
    if (onPeerConnected) onPeerConnected(peer);
    // onPeerConnected may leave or shut down; false then stops the caller's packet loop.
    return !Stopped(generation);
  }
  // A guest accepts only its host, and only while Connecting. Every other case returns false.
  if (!isHost_ && state_ == SessionState::Connecting && peer == hostId_) {
    expected_.erase(peer);
    connected_[peer] = now;
    core::LogInfo(tag::kNet, "session: connected to host {:016x}", peer);
    SetState(SessionState::Connected);
    if (Stopped(generation)) return false;
    if (onPeerConnected) onPeerConnected(peer);
    return !Stopped(generation);
  }
  return false;
}

void Session::Heartbeats(std::int64_t now) {
  // A guest that is still connecting heartbeats its host, who is not yet in connected_. A host
  // also heartbeats expected members, whose own first packet is what Heard waits for.
  if (now - lastHeartbeatNs_ < kHeartbeatIntervalNs) return;
  lastHeartbeatNs_ = now;
  for (auto& [peer, heard] : connected_) SendHeartbeat(peer);
  if (!isHost_ && state_ == SessionState::Connecting && hostId_) SendHeartbeat(hostId_);
  if (isHost_)
    for (std::uint64_t peer : expected_) SendHeartbeat(peer);
}

// The peer is removed from both sets before the callback runs. The result is false if the callback
// stopped the session, so callers stop their loops.
bool Session::DropPeer(std::uint64_t peer, const char* reason) {
  const std::int32_t generation = generation_;
  connected_.erase(peer);
  expected_.erase(peer);
  locked_.CloseSession(peer);
  core::LogInfo(tag::kNet, "session: peer {:016x} disconnected ({})", peer, reason);
  if (onPeerDisconnected) onPeerDisconnected(peer);
  return !Stopped(generation);
}

void Session::LoseHost(const std::string& reason) {
  // A host that had connected is dropped with onPeerDisconnected; one still being connected to is
  // only closed. Fail is skipped if the callback already stopped the session.
  if (connected_.count(hostId_)) {
    if (!DropPeer(hostId_, reason.c_str())) return;
  } else {
    expected_.erase(hostId_);
    locked_.CloseSession(hostId_);
  }
  Fail(reason);
}

void Session::Timeouts(std::int64_t now) {
  // For example, 5000 ms becomes 5,000,000,000 ns. A guest's connect attempt is timed from
  // connectStartNs_.
  const std::int64_t timeout = static_cast<std::int64_t>(config_.timeoutMs) * kNsPerMs;
  if (!isHost_ && state_ == SessionState::Connecting && now - connectStartNs_ > timeout) {
    expected_.erase(hostId_);
    locked_.CloseSession(hostId_);
    Fail("host did not respond");
    return;
  }
  // Silent peers are collected first because DropPeer erases from connected_, which would
  // invalidate this loop.
  std::vector<std::uint64_t> silent;
  for (auto& [peer, heard] : connected_)
    if (now - heard > timeout) silent.push_back(peer);
  const std::int32_t generation = generation_;
  for (std::uint64_t peer : silent) {
    if (Stopped(generation)) return;
    // On a guest, losing the host also fails the session; any other peer is just dropped.
    if (isHost_ || peer != hostId_) {
      DropPeer(peer, "timed out");
    } else {
      LoseHost("host lost");
    }
  }
}

void Session::SyncMembers(std::int64_t now) {
  // Both timers are reset first, so a failed query is not retried until the next interval or chat
  // update.
  lastMemberSyncNs_ = now;
  membersDirty_ = false;
  void* mm = api_->matchmaking;
  int count = api_->GetNumLobbyMembers(mm, lobbyId_);
  // A count of 0 or less returns before anything changes, so a failed query never drops the room.
  if (count <= 0) return;
  if (count > kMaxLobbyMembers) {
    core::LogWarn(tag::kNet, "session: Steam reports {} members in lobby {}; reading the first {}", count, lobbyId_,
                  kMaxLobbyMembers);
    count = kMaxLobbyMembers;
  }
  const std::uint64_t local = LocalId();
  // Zero ids and the local user are left out, and the set removes duplicates.
  std::set<std::uint64_t> members;
  for (int i = 0; i < count; ++i) {
    std::uint64_t m = api_->GetLobbyMemberByIndex(mm, lobbyId_, i);
    if (m != 0 && m != local) members.insert(m);
  }
  for (std::uint64_t m : members) {
    // New members become expected and get a session opened; connected, expected and refused ones
    // are skipped.
    if (connected_.count(m) || expected_.count(m) || refused_.count(m)) continue;
    core::LogInfo(tag::kNet, "session: new lobby member {}", m);
    expected_.insert(m);
    locked_.OpenSession(m);
  }
  // Expected peers no longer in the lobby are closed without a callback, since they never
  // connected.
  for (auto it = expected_.begin(); it != expected_.end();) {
    if (members.count(*it)) {
      ++it;
      continue;
    }
    core::LogInfo(tag::kNet, "session: lobby member {} left before connecting", *it);
    locked_.CloseSession(*it);
    it = expected_.erase(it);
  }
  // Connected peers missing from the lobby are collected, then dropped with a callback; the loop
  // stops if a callback stopped the session.
  std::vector<std::uint64_t> gone;
  for (auto& [peer, heard] : connected_)
    if (!members.count(peer)) gone.push_back(peer);
  for (std::uint64_t peer : gone)
    if (!DropPeer(peer, "left the lobby")) return;
}

// [SECTION] Friends' rooms

void Session::RefreshFriendLobbies() {
  if (!api_) return;
  // Earlier results and requests are discarded, so the room list holds only answers to this
  // refresh.
  friendLobbies_.clear();
  friendRequests_.clear();
  const std::int64_t now = MonotonicNs();
  // Negative or implausibly large friend counts are clamped to 0..4096.
  int count = std::clamp(api_->GetFriendCount(api_->friends, steam::kFriendFlagImmediate), 0, kMaxFriends);
  for (int i = 0; i < count; ++i) {
    std::uint64_t friendId = api_->GetFriendByIndex(api_->friends, i, steam::kFriendFlagImmediate);
    steam::FriendGameInfo_t info{};
    if (!api_->GetFriendGamePlayed(api_->friends, friendId, &info)) continue;
    if (!steam::IsLobbyId(info.lobby)) continue;
    // Two friends in the same lobby cause one request. Only requests Steam accepted are tracked.
    bool requested = std::any_of(friendRequests_.begin(), friendRequests_.end(),
                                 [&](const FriendRequest& r) { return r.lobby == info.lobby; });
    if (requested) continue;
    if (api_->RequestLobbyData(api_->matchmaking, info.lobby)) friendRequests_.push_back({info.lobby, friendId, now});
  }
  core::LogInfo(tag::kNet, "session: requested lobby data for {} friend lobbies", friendRequests_.size());
}

void Session::PollFriendLobbies(std::int64_t now) {
  void* mm = api_->matchmaking;
  // This runs every PumpSteam. A request resolves once the lobby's fw_mod equals a nonempty
  // modName, so with an empty modName nothing ever matches and requests expire after 10 s.
  for (auto it = friendRequests_.begin(); it != friendRequests_.end();) {
    std::string mod = Text(api_->GetLobbyData(mm, it->lobby, "fw_mod"));
    if (!config_.modName.empty() && mod == config_.modName) {
      FriendLobby room;
      room.lobby = it->lobby;
      room.owner = api_->GetLobbyOwner(mm, it->lobby);
      // The lobby owner falls back to the friend, and the host name to the friend's persona. The
      // member limit is 0 when that export is absent.
      if (room.owner == 0) room.owner = it->friendId;
      room.hostName = Text(api_->GetLobbyData(mm, it->lobby, "host_name"));
      if (room.hostName.empty()) room.hostName = Text(api_->GetFriendPersonaName(api_->friends, it->friendId));
      room.mod = mod;
      room.author = Text(api_->GetLobbyData(mm, it->lobby, "fw_author"));
      room.version = Text(api_->GetLobbyData(mm, it->lobby, "fw_ver"));
      room.gameBuild = Text(api_->GetLobbyData(mm, it->lobby, "game_build"));
      room.members = api_->GetNumLobbyMembers(mm, it->lobby);
      room.memberLimit = api_->GetLobbyMemberLimit ? api_->GetLobbyMemberLimit(mm, it->lobby) : 0;
      auto same = std::find_if(friendLobbies_.begin(), friendLobbies_.end(),
                               [&](const FriendLobby& f) { return f.lobby == room.lobby; });
      // An existing entry for the same lobby is replaced rather than duplicated.
      if (same != friendLobbies_.end()) *same = std::move(room);
      else friendLobbies_.push_back(std::move(room));
      it = friendRequests_.erase(it);
    } else if (now - it->requestedNs > kFriendLobbyWaitNs) {
      it = friendRequests_.erase(it);
    } else {
      ++it;
    }
  }
}

// [SECTION] Keepalive thread

void Session::KeepaliveLoop() {
  {
    // The token is published under the lock, and the notify ends Init's wait. 1 stands for "no
    // token", which Shutdown checks before calling ThreadEnded.
    std::lock_guard<std::mutex> guard(keepaliveLock_);
    void* token = platform::CurrentThreadToken();
    keepaliveToken_ = token ? token : reinterpret_cast<void*>(1);  // 1: no token on this platform
  }
  keepaliveWake_.notify_all();
  const std::uint8_t heartbeat = kHeartbeatByte;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(keepaliveLock_);
      // The predicate catches a stop_ set before the wait began. Otherwise the thread wakes every
      // 250 ms.
      keepaliveWake_.wait_for(lock, std::chrono::milliseconds(kKeepaliveWaitMs), [&] { return stop_; });
      if (stop_) return;
    }
    // Heartbeats are sent only while the time since the last Tick lies between kStallStartNs and
    // kStallEndNs.
    std::int64_t gap = MonotonicNs() - lastTickNs_.load();
    if (gap < kStallStartNs || gap > kStallEndNs) continue;
    const steam::SteamApi* api = SteamApiOrNull();
    // Steam is rechecked on every wake, and the thread skips sending when the module or its
    // matchmaking interface is gone.
    if (!api || !SteamModuleLoaded() || !api->SteamMatchmaking()) continue;
    // Holding the lock keeps Shutdown from resetting transport_, and Tick from rewriting
    // peerSnapshot_, while sending.
    std::lock_guard<std::mutex> guard(transportLock_);
    if (!transport_) continue;
    for (std::uint64_t peer : peerSnapshot_)
      if (transport_->Send(peer, kUnreliableChannel, &heartbeat, 1)) heartbeatsSinceTick_.fetch_add(1);
  }
}

}  // namespace bh::net
