// The broker: a reader thread per client or control connection, a scheduler
// thread for timed deliveries (messages under impairment, call results after
// their delay), and the accounts, friends and lobbies. One mutex guards all of
// it; a reader holds it while it handles what it read, Command() while it
// runs a command. (A select() loop was tried first: under Wine it often woke
// only at its time-out, which put milliseconds on every message.)
//
// [SECTION] State
// [SECTION] Sockets and frames
// [SECTION] Lobbies
// [SECTION] Routing and impairments
// [SECTION] Client requests
// [SECTION] Control commands
// [SECTION] Serving loop
#include <winsock2.h>
#include <ws2tcpip.h>

#include "broker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol.h"

namespace fwsteam {

// [SECTION] State

namespace {

using Json = nlohmann::json;

// Microseconds on the steady clock, so scheduled due times and rate windows never jump when the
// wall clock is changed; every time in this file is on this scale.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A message held in a virtual account's inbox until a vrecv command reads and clears it; atUs is
// when Deliver put it there.
struct VirtualMessage {
  std::uint64_t from;
  int channel;
  std::vector<std::uint8_t> bytes;
  std::int64_t atUs;
};

// Created on first mention by AccountFor, whether by a Hello, a control command or a message sent
// to it, and kept for the broker's lifetime.
struct Account {
  std::uint64_t id = 0;
  std::string persona;
  std::string language = "english";
  std::set<std::uint64_t> friends;
  std::map<std::string, std::string> presence;
  bool isVirtual = false;            // driven by control commands, never connects
  std::deque<VirtualMessage> inbox;  // virtual accounts only
};

// Owned by State::lobbies; the owner is always a member, and the lobby is erased as soon as its
// last member leaves.
struct Lobby {
  std::uint64_t id = 0;
  std::uint64_t owner = 0;
  int type = 0;
  int limit = 0;
  std::vector<std::uint64_t> members;  // in order of entry
  std::map<std::string, std::string> data;
};

// One per accepted socket, keyed by that socket in State::connections; its kind is fixed by the
// first four bytes it sends and never changes afterwards.
struct Connection {
  SOCKET socket = INVALID_SOCKET;
  enum class Kind { Unknown, Client, Control } kind = Kind::Unknown;
  std::uint64_t account = 0;  // after Hello
  std::vector<std::uint8_t> input;
  // Set by RequestLobbyData; GetLobbyData and LobbyMemberCount use it to let a non-member read a
  // lobby it asked about.
  std::map<std::uint64_t, std::int64_t> lobbyDataRequested;  // lobby -> when (us)
  std::vector<std::uint8_t> output;  // frames waiting for Flush()
  bool closing = false;  // its reader thread cleans up once the socket is shut down
  bool shutDown = false;
};

// A rule found by ImpairmentFor; every field left unset by an impair command stays 0, which means
// no effect.
struct Impairment {
  double loss = 0, duplicate = 0, reorder = 0;  // probabilities, unreliable channel
  double latencyMs = 0, jitterMs = 0;           // unreliable channel
  double reliableLatencyMs = 0;                 // reliable channel
};

// Bytes and messages over the last two seconds, in 200 ms buckets.
class RateMeter {
 public:
  // Counts into the bucket for now after Roll has cleared any buckets the clock has moved past.
  void Add(std::int64_t nowUs, std::size_t bytes) {
    Roll(nowUs);
    buckets_[current_ % kBuckets].bytes += bytes;
    ++buckets_[current_ % kBuckets].messages;
  }
  // Per second, over the window that ends now.
  void Rates(std::int64_t nowUs, double& bytesPerSec, double& messagesPerSec) {
    // Always divides by the full window of 2 s, including the bucket still filling; 300 bytes
    // added in the last 200 ms reads as 150 bytes a second.
    Roll(nowUs);
    double bytes = 0, messages = 0;
    for (const Bucket& b : buckets_) bytes += static_cast<double>(b.bytes), messages += static_cast<double>(b.messages);
    const double seconds = kBuckets * kBucketUs / 1e6;
    bytesPerSec = bytes / seconds;
    messagesPerSec = messages / seconds;
  }

 private:
  // Ten buckets of 200 ms give the two-second window.
  static constexpr int kBuckets = 10;
  static constexpr std::int64_t kBucketUs = 200000;
  struct Bucket {
    std::uint64_t bytes = 0, messages = 0;
  };
  // Example: current_ 7 and nowUs 1.9 s give index 9, so buckets 8 and 9 are cleared before use; a
  // gap of ten or more buckets clears them all at once. The first call, with current_ still 0,
  // always takes the clear-all branch.
  void Roll(std::int64_t nowUs) {
    std::int64_t index = nowUs / kBucketUs;
    if (index - current_ >= kBuckets) {
      for (Bucket& b : buckets_) b = Bucket();
    } else {
      while (current_ < index) buckets_[++current_ % kBuckets] = Bucket();
    }
    current_ = index;
  }
  Bucket buckets_[kBuckets];
  std::int64_t current_ = 0;
};

// What one direction of a link carried: routed (handed over by the sender,
// dropped or not) and delivered (pushed to the receiver).
struct LinkCounters {
  std::uint64_t sentBytes = 0, sentMessages = 0;
  std::uint64_t deliveredBytes = 0, deliveredMessages = 0;
  std::uint64_t droppedMessages = 0;
  RateMeter sentRate, deliveredRate;
};

// A timed item in State::queue: a routed message, or the result of a lobby create or join call
// that answers after callDelayMs.
struct Scheduled {
  std::int64_t dueUs;
  std::uint64_t seq;
  enum class Kind { Message, CreateLobby, JoinLobby } kind;
  std::uint64_t from = 0, to = 0;  // message: sender, receiver; calls: caller in `from`
  int channel = 0;                 // message channel; CreateLobby: max members
  int lobbyType = 0;
  std::uint64_t lobby = 0, handle = 0;
  std::vector<std::uint8_t> bytes;
  // Used with std::greater, this makes the queue a min-heap on dueUs; items due at the same
  // microsecond leave in the order Schedule numbered them, so equal due times keep FIFO order.
  bool operator>(const Scheduled& o) const { return dueUs != o.dueUs ? dueUs > o.dueUs : seq > o.seq; }
};

}  // namespace

// Everything below is touched only with `lock` held: by reader threads in Serve, by the scheduler
// thread in Run, and by Broker::Command.
struct Broker::State {
  std::mutex lock;  // guards everything below; serving thread and Command() callers
  SOCKET listener = INVALID_SOCKET;
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Schedule notifies it so the scheduler rewaits for an earlier head; Serve notifies it when a
  // reader ends, which Run and Restart wait on.
  std::condition_variable wake;  // with `lock`: the scheduler's next due item, reader threads ending
  int readers = 0;               // reader threads alive; under lock

  std::map<SOCKET, Connection> connections;
  std::map<std::uint64_t, Account> accounts;
  std::map<std::uint64_t, Lobby> lobbies;
  std::uint64_t nextLobby = 1;
  std::uint64_t nextHandle = 1;
  std::uint64_t nextSeq = 0;
  // Ordered by due time, then by sequence number; see Scheduled::operator>.
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<Scheduled>> queue;

  // Impairment rules by (from, to); 0 stands for any.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Impairment> impairments;
  // The due time of the last reliable message per (from, to); Route never schedules a reliable
  // message before it, so reliable traffic arrives in send order whatever the latency rule does.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> lastReliableDue;
  // Each connection (from, to) sends at most sendRateBytes a second, as
  // Steam's do, and holds at most sendBufferBytes not yet sent; past that a
  // send is refused (Steam's LimitExceeded). One peer's flood therefore
  // queues on its own connection and never delays another's traffic.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> sendingUntilUs;
  // Defaults of 256 KiB a second and 512 KiB of buffer; the set command changes them and accepts
  // only positive values.
  std::int64_t sendRateBytes = 256 * 1024;
  std::int64_t sendBufferBytes = 512 * 1024;
  // Accounts all of whose traffic, in and out, is dropped at Route and again at Deliver.
  std::set<std::uint64_t> cut;
  std::set<std::pair<std::uint64_t, std::uint64_t>> cutLinks;  // one direction: from, to
  // A fixed seed makes loss, jitter, reorder and duplication repeat from run to run; the seed
  // switch reseeds it.
  std::mt19937_64 random{12345};

  // Switches.
  int callDelayMs = 100;
  // When set, EnterLobby ignores the member limit.
  bool allowOverfill = false;
  // Sent to each client in its Config frame at Hello and again to all clients whenever the
  // unsolicited switch changes.
  bool unsolicited = false;

  // Counters.
  std::map<std::uint64_t, std::uint64_t> sentBy;
  // Counted at Route, before any drop, so these show what each sender tried to send.
  std::map<std::uint64_t, std::uint64_t> sentBytesBy;  // payload bytes, as Steam would count them
  std::uint64_t delivered = 0, dropped = 0, overBuffer = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, LinkCounters> links;  // (from, to)

  // ---- helpers (lock held) ----
  Account& AccountFor(std::uint64_t id) {
    // operator[] default-constructs an account with id 0, which marks it as new; its persona then
    // comes from the low 32 bits of the id.
    Account& a = accounts[id];
    if (a.id == 0) {
      a.id = id;
      a.persona = "Player" + std::to_string(static_cast<std::uint32_t>(id));
    }
    return a;
  }
  Connection* ClientFor(std::uint64_t id) {
    // Skips connections marked closing, so an account being dropped already counts as offline.
    for (auto& [s, c] : connections)
      if (c.kind == Connection::Kind::Client && c.account == id && !c.closing) return &c;
    return nullptr;
  }
  bool Online(std::uint64_t id) {
    // A virtual account counts as online without any connection.
    auto it = accounts.find(id);
    return ClientFor(id) || (it != accounts.end() && it->second.isVirtual);
  }
  void Push(Connection& c, const std::vector<std::uint8_t>& frame);
  void PushTo(std::uint64_t account, Writer& w) {
    // Does nothing when the account has no live client connection, which includes virtual
    // accounts.
    if (Connection* c = ClientFor(account)) Push(*c, w.Frame());
  }
  void Schedule(Scheduled s) {
    // Numbers items in the order scheduled, the tie-break for equal due times.
    s.seq = nextSeq++;
    queue.push(std::move(s));
    wake.notify_all();
  }

  // Lobbies.
  Lobby* FindLobby(std::uint64_t id) {
    auto it = lobbies.find(id);
    return it == lobbies.end() ? nullptr : &it->second;
  }
  bool IsMember(const Lobby& l, std::uint64_t id) {
    return std::find(l.members.begin(), l.members.end(), id) != l.members.end();
  }
  std::uint64_t CreateLobbyNow(std::uint64_t owner, int type, int limit);
  int EnterLobby(std::uint64_t lobby, std::uint64_t who);  // EChatRoomEnterResponse
  void RemoveMember(std::uint64_t lobby, std::uint64_t who, std::uint32_t stateBits);
  void ChatUpdate(const Lobby& l, std::uint64_t changed, std::uint32_t bits);
  std::uint64_t LobbyOf(std::uint64_t who) {
    for (auto& [id, l] : lobbies)
      if (IsMember(l, who)) return id;
    return 0;
  }

  // Routing.
  const Impairment& ImpairmentFor(std::uint64_t from, std::uint64_t to) {
    static const Impairment none;
    // The first rule found wins, in this order: exact pair, sender to anyone, anyone to receiver,
    // anyone to anyone; with none, a static zero rule means no impairment.
    for (auto key : {std::pair{from, to}, std::pair{from, std::uint64_t{0}}, std::pair{std::uint64_t{0}, to},
                     std::pair{std::uint64_t{0}, std::uint64_t{0}}}) {
      auto it = impairments.find(key);
      if (it != impairments.end()) return it->second;
    }
    return none;
  }
  // Draws from the shared seeded generator, so the order of calls decides the results.
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random); }
  void Route(std::uint64_t from, std::uint64_t to, int channel, bool reliable, std::vector<std::uint8_t> bytes);
  void Deliver(Scheduled& s);
  void LinkStatus(Connection& c, std::uint64_t peer);
  void RunDue(std::int64_t now);

  // Serving.
  void Serve(SOCKET socket);
  void ReadFrom(Connection& c, const char* data, int size);
  void HandleFrame(Connection& c, const std::uint8_t* body, std::size_t size);
  void HandleControlLines(Connection& c);
  void Drop(Connection& c);
  void Reap();
  void Flush();
  std::string Command(const std::string& line);
};

// [SECTION] Sockets and frames

// Frames are gathered per connection and written by Flush() once the work
// at hand is done: a burst read in one go leaves in one send per receiver.
void Broker::State::Push(Connection& c, const std::vector<std::uint8_t>& frame) {
  // Anything pushed to a closing connection is discarded.
  if (!c.closing) c.output.insert(c.output.end(), frame.begin(), frame.end());
}

// Writes each connection's whole buffer, looping over partial sends; a failing send marks the
// connection closing and the rest of its bytes are thrown away, since the buffer is cleared either
// way.
void Broker::State::Flush() {
  for (auto& [socket, c] : connections) {
    std::size_t sent = 0;
    while (!c.closing && sent < c.output.size()) {
      int n = ::send(socket, reinterpret_cast<const char*>(c.output.data() + sent),
                     static_cast<int>(c.output.size() - sent), 0);
      if (n <= 0) c.closing = true;
      else sent += static_cast<std::size_t>(n);
    }
    c.output.clear();
  }
}

// [SECTION] Lobbies

std::uint64_t Broker::State::CreateLobbyNow(std::uint64_t owner, int type, int limit) {
  Lobby l;
  // Lobby ids count up from kLobbyBase; numbers are never reused, even after a lobby is erased.
  l.id = kLobbyBase + nextLobby++;
  l.owner = owner;
  l.type = type;
  l.limit = limit;
  // The creator is the first member and the owner; no chat update is sent on creation.
  l.members.push_back(owner);
  lobbies[l.id] = l;
  return l.id;
}

// Each member, the changed one included when still in the list, gets its own frame; the changed id
// is written twice.
void Broker::State::ChatUpdate(const Lobby& l, std::uint64_t changed, std::uint32_t bits) {
  for (std::uint64_t m : l.members) {
    Writer w(Op::ChatUpdate);
    w.U64(l.id).U64(changed).U64(changed).U32(bits);
    PushTo(m, w);
  }
}

// Returns 1 both on entering and when already a member, 2 when the lobby is unknown and 4 when the
// limit is reached; a limit of 0 or less means no limit.
int Broker::State::EnterLobby(std::uint64_t lobby, std::uint64_t who) {
  Lobby* l = FindLobby(lobby);
  if (!l) return 2;  // doesn't exist
  if (IsMember(*l, who)) return 1;
  if (!allowOverfill && l->limit > 0 && static_cast<int>(l->members.size()) >= l->limit) return 4;  // full
  l->members.push_back(who);
  ChatUpdate(*l, who, 1);  // entered; the newcomer hears it too, as on Steam
  return 1;
}

void Broker::State::RemoveMember(std::uint64_t lobby, std::uint64_t who, std::uint32_t stateBits) {
  Lobby* l = FindLobby(lobby);
  // A lobby that is gone or a non-member makes this a no-op.
  if (!l || !IsMember(*l, who)) return;
  std::erase(l->members, who);
  if (l->members.empty()) {
    // The last member leaving erases the lobby, so l must not be used after this point.
    lobbies.erase(lobby);
    return;
  }
  // Ownership passes to the earliest remaining member, since members is kept in order of entry.
  if (l->owner == who) l->owner = l->members.front();
  // Sent after removal, so only those who remain hear it.
  ChatUpdate(*l, who, stateBits);
}

// [SECTION] Routing and impairments

void Broker::State::Route(std::uint64_t from, std::uint64_t to, int channel, bool reliable,
                          std::vector<std::uint8_t> bytes) {
  // Counters go up before any drop check, so a message to an offline or cut peer still counts as
  // sent.
  ++sentBy[from];
  std::int64_t now = NowUs();
  LinkCounters& link = links[{from, to}];
  link.sentBytes += bytes.size();
  ++link.sentMessages;
  link.sentRate.Add(now, bytes.size());
  sentBytesBy[from] += bytes.size();
  // A message is dropped at once when either end is cut, the one-way link is cut, or the receiver
  // is neither connected nor virtual.
  if (cut.count(from) || cut.count(to) || cutLinks.count({from, to}) || !Online(to)) {
    ++dropped;
    ++link.droppedMessages;
    return;
  }
  const Impairment& imp = ImpairmentFor(from, to);
  // The connection's own queue: this message leaves once those before it have.
  std::int64_t& sendingUntil = sendingUntilUs[{from, to}];
  // The message starts after those already queued on this connection; an idle connection starts
  // now.
  std::int64_t start = std::max(now, sendingUntil);
  // The backlog in bytes is the time still queued times the rate; example at 256 KiB/s: a queue
  // running 1.5 s ahead holds 393216 bytes, so a message over 131072 bytes is refused while
  // smaller ones fit.
  if ((start - now) * sendRateBytes / 1000000 + static_cast<std::int64_t>(bytes.size()) > sendBufferBytes) {
    ++dropped;
    ++overBuffer;
    ++link.droppedMessages;
    return;
  }
  // The message occupies the connection for its size at the send rate; 1000 bytes at 262144 bytes
  // a second add 3814 us.
  sendingUntil = start + static_cast<std::int64_t>(bytes.size()) * 1000000 / sendRateBytes;
  const std::int64_t leaves = sendingUntil;  // then the link's latency applies
  Scheduled s;
  s.kind = Scheduled::Kind::Message;
  s.from = from;
  s.to = to;
  s.channel = channel;
  // Reliable messages skip loss, jitter, reorder and duplication and get only the reliable
  // latency, never landing before the previous reliable message on the same link.
  if (reliable) {
    std::int64_t& last = lastReliableDue[{from, to}];
    s.dueUs = std::max(leaves + static_cast<std::int64_t>(imp.reliableLatencyMs * 1000), last);
    last = s.dueUs;
    s.bytes = std::move(bytes);
    Schedule(std::move(s));
    return;
  }
  // The draw happens only when loss is set, so a rule without loss leaves the random sequence
  // alone for the other draws.
  if (imp.loss > 0 && Uniform() < imp.loss) {
    ++dropped;
    ++link.droppedMessages;
    return;
  }
  auto delayUs = [&] {
    double ms = imp.latencyMs + imp.jitterMs * Uniform();
    // Example: latency 50 and jitter 10 give 50 to 60 ms; a reordered message gets 40 ms more, 90
    // to 100 ms, behind messages sent after it. With no jitter the extra is still 40 ms.
    if (imp.reorder > 0 && Uniform() < imp.reorder) ms += std::max(imp.jitterMs, 20.0) * 2;  // overtaken by later ones
    return static_cast<std::int64_t>(ms * 1000);
  };
  // The copy draws its own delay, so the two copies may arrive in either order.
  bool twice = imp.duplicate > 0 && Uniform() < imp.duplicate;
  s.dueUs = leaves + delayUs();
  s.bytes = std::move(bytes);
  if (twice) {
    Scheduled copy = s;
    copy.dueUs = leaves + delayUs();
    Schedule(std::move(copy));
  }
  Schedule(std::move(s));
}

// Called by RunDue once the item's due time has passed.
void Broker::State::Deliver(Scheduled& s) {
  switch (s.kind) {
    case Scheduled::Kind::Message: {
      LinkCounters& link = links[{s.from, s.to}];
      // Checked again at delivery, so a cut made while a message was in flight still drops it.
      if (cut.count(s.from) || cut.count(s.to) || cutLinks.count({s.from, s.to})) {
        ++dropped;
        ++link.droppedMessages;
        return;
      }
      const std::int64_t now = NowUs();
      const std::size_t size = s.bytes.size();
      Account& target = AccountFor(s.to);
      if (target.isVirtual) {
        target.inbox.push_back({s.from, s.channel, std::move(s.bytes), now});
        // An inbox past 100000 messages loses its oldest one; that loss is not counted as dropped.
        if (target.inbox.size() > 100000) target.inbox.pop_front();
      } else {
        Connection* c = ClientFor(s.to);
        // The receiver went offline after Route scheduled the message.
        if (!c) {
          ++dropped;
          ++link.droppedMessages;
          return;
        }
        Writer w(Op::Message);
        w.U64(s.from).I32(s.channel).Bytes(s.bytes.data(), s.bytes.size());
        Push(*c, w.Frame());
      }
      ++delivered;
      link.deliveredBytes += size;
      ++link.deliveredMessages;
      link.deliveredRate.Add(now, size);
      return;
    }
    case Scheduled::Kind::CreateLobby: {
      // The max-members value travels in channel; a caller who left during the call delay gets no
      // lobby and result 2.
      std::uint64_t lobby = Online(s.from) ? CreateLobbyNow(s.from, s.lobbyType, s.channel) : 0;
      Writer w(Op::CallResult);
      // The U8 after the handle tags the call kind: 0 for create here, 1 for join below.
      w.U64(s.handle).U8(0).U64(lobby).I32(lobby ? 1 : 2);  // EResult OK / Fail
      PushTo(s.from, w);
      return;
    }
    case Scheduled::Kind::JoinLobby: {
      // A caller who went offline during the delay gets response 5 instead of entering.
      int response = Online(s.from) ? EnterLobby(s.lobby, s.from) : 5;
      Writer w(Op::CallResult);
      w.U64(s.handle).U8(1).U64(s.lobby).I32(response);
      PushTo(s.from, w);
      return;
    }
  }
}

// The session's state as Steam would measure it between c's account and
// peer: the round trip is the mean delay the link's rules put on each
// direction (latency plus half the jitter), each side's quality the share
// its rules let through, the rates what the link carried lately.
void Broker::State::LinkStatus(Connection& c, std::uint64_t peer) {
  // Both directions are reported from c's account's side: out is me to peer, in is peer to me.
  const std::uint64_t me = c.account;
  const std::int64_t now = NowUs();
  // Down when the peer is offline or either account or either direction of the link is cut.
  const bool up = Online(peer) && !cut.count(me) && !cut.count(peer) && !cutLinks.count({me, peer}) &&
                  !cutLinks.count({peer, me});
  const Impairment& out = ImpairmentFor(me, peer);
  const Impairment& in = ImpairmentFor(peer, me);
  double outBytes = 0, outMessages = 0, inBytes = 0, inMessages = 0;
  links[{me, peer}].sentRate.Rates(now, outBytes, outMessages);
  links[{peer, me}].deliveredRate.Rates(now, inBytes, inMessages);
  // Example: out latency 40 and jitter 10, in latency 20 and jitter 0 give 40 + 5 + 20 + 0 = 65
  // ms, reported rounded as 65.
  const double roundTripMs = out.latencyMs + out.jitterMs / 2 + in.latencyMs + in.jitterMs / 2;
  // How far this connection's send queue runs ahead of now, never negative; the queued bytes below
  // follow from it at the send rate.
  const std::int64_t queueUs = std::max<std::int64_t>(sendingUntilUs[{me, peer}] - now, 0);
  Writer w(Op::LinkStatus);
  w.U64(peer)
      .I32(up ? 3 : 5)  // connected / problem detected locally
      .I32(up ? static_cast<std::int32_t>(roundTripMs + 0.5) : -1)
      .F32(up ? static_cast<float>(1 - in.loss) : 0)
      .F32(up ? static_cast<float>(1 - out.loss) : 0)
      .F32(static_cast<float>(outMessages))
      .F32(static_cast<float>(outBytes))
      .F32(static_cast<float>(inMessages))
      .F32(static_cast<float>(inBytes))
      .I32(static_cast<std::int32_t>(sendRateBytes))
      .I32(static_cast<std::int32_t>(queueUs * sendRateBytes / 1000000))
      .U64(static_cast<std::uint64_t>(queueUs));
  Push(c, w.Frame());
}

void Broker::State::RunDue(std::int64_t now) {
  // Takes items one at a time so Deliver can push new frames; the caller's Flush then sends them.
  while (!queue.empty() && queue.top().dueUs <= now) {
    Scheduled s = queue.top();
    queue.pop();
    Deliver(s);
  }
}

// [SECTION] Client requests

void Broker::State::HandleFrame(Connection& c, const std::uint8_t* body, std::size_t size) {
  Reader r(body, size);
  Op op = static_cast<Op>(r.U8());
  // A request id of 0 asks for no reply; the Reply writer is still filled but never pushed.
  std::uint32_t request = r.U32();
  Writer reply(Op::Reply, request);
  bool answer = request != 0;
  std::uint64_t me = c.account;
  // Every request except Hello needs an account; a client that skips Hello is closed.
  if (op != Op::Hello && me == 0) {
    std::fprintf(stderr, "steam broker: request %d before Hello; dropping the client\n", static_cast<int>(op));
    c.closing = true;
    return;
  }
  switch (op) {
    case Op::Hello: {
      std::uint64_t id = ExpandAccountId(r.U64());
      Account& a = AccountFor(id);
      // A Hello for an account made virtual by a control command turns it back into a connected
      // one.
      a.isVirtual = false;
      c.account = id;
      reply.Str(a.persona).Str(a.language);
      Writer config(Op::Config);
      // Config goes into the same output buffer after nothing else, so the client gets it with its
      // Hello reply in the next Flush.
      config.U32(unsolicited ? kConfigUnsolicited : 0);
      Push(c, config.Frame());
      break;
    }
    case Op::CreateLobby: {
      Scheduled s;
      s.kind = Scheduled::Kind::CreateLobby;
      s.lobbyType = r.I32();
      s.channel = r.I32();
      s.from = me;
      // The handle returned now is what the later CallResult carries, so the client can match
      // them.
      s.handle = nextHandle++;
      s.dueUs = NowUs() + callDelayMs * 1000ll;
      reply.U64(s.handle);
      Schedule(std::move(s));
      break;
    }
    case Op::JoinLobby: {
      Scheduled s;
      s.kind = Scheduled::Kind::JoinLobby;
      s.lobby = r.U64();
      s.from = me;
      s.handle = nextHandle++;
      s.dueUs = NowUs() + callDelayMs * 1000ll;
      reply.U64(s.handle);
      Schedule(std::move(s));
      break;
    }
    case Op::LeaveLobby:
      // State bits 2 go to the remaining members as the change; unknown lobbies and non-members
      // are ignored.
      RemoveMember(r.U64(), me, 2);
      break;
    case Op::LobbyOwner: {
      Lobby* l = FindLobby(r.U64());
      reply.U64(l && IsMember(*l, me) ? l->owner : 0);  // Steam reports the owner to members only
      break;
    }
    case Op::LobbyMemberCount: {
      std::uint64_t id = r.U64();
      Lobby* l = FindLobby(id);
      // A non-member sees the count as soon as it has requested the lobby's data, without the
      // delay GetLobbyData waits for.
      bool visible = l && (IsMember(*l, me) || c.lobbyDataRequested.count(id));
      reply.I32(visible ? static_cast<std::int32_t>(l->members.size()) : 0);
      // Members also get the list itself, read at the same moment as the count.
      if (l && IsMember(*l, me))
        for (std::uint64_t m : l->members) reply.U64(m);
      break;
    }
    case Op::SetLobbyData: {
      Lobby* l = FindLobby(r.U64());
      std::string key = r.Str(), value = r.Str();
      // Only the owner can write, and an empty key is refused.
      bool ok = l && l->owner == me && !key.empty();
      if (ok) l->data[key] = value;
      reply.U8(ok);
      break;
    }
    case Op::GetLobbyData: {
      std::uint64_t id = r.U64();
      std::string key = r.Str();
      Lobby* l = FindLobby(id);
      // Non-members see the data once their request has had time to arrive.
      auto req = c.lobbyDataRequested.find(id);
      bool visible = l && (IsMember(*l, me) ||
                           (req != c.lobbyDataRequested.end() && NowUs() - req->second >= callDelayMs * 1000ll));
      std::string value;
      if (visible) {
        auto it = l->data.find(key);
        if (it != l->data.end()) value = it->second;
      }
      reply.Str(value);
      break;
    }
    case Op::RequestLobbyData: {
      std::uint64_t id = r.U64();
      // Only ids whose bits 52 to 55 hold 8 are accepted; the lobby need not exist yet.
      bool ok = ((id >> 52) & 0xF) == 8;
      if (ok) c.lobbyDataRequested[id] = NowUs();
      reply.U8(ok);
      break;
    }
    case Op::LobbyMemberLimit: {
      Lobby* l = FindLobby(r.U64());
      reply.I32(l ? l->limit : 0);
      break;
    }
    case Op::Send: {
      std::uint64_t to = r.U64();
      std::int32_t channel = r.I32();
      bool reliable = r.U8() != 0;
      std::vector<std::uint8_t> bytes = r.Bytes();
      // A truncated frame leaves the reader not ok and nothing is routed.
      if (r.ok()) Route(me, to, channel, reliable, std::move(bytes));
      break;
    }
    case Op::FriendCount: {
      std::int32_t flags = r.I32();
      // Friends are counted only when flag value 4 is set; otherwise the count is 0.
      reply.I32((flags & 4) ? static_cast<std::int32_t>(AccountFor(me).friends.size()) : 0);
      break;
    }
    case Op::FriendByIndex: {
      std::int32_t i = r.I32(), flags = r.I32();
      const auto& friends = AccountFor(me).friends;
      std::uint64_t id = 0;
      // Friends sit in a std::set, so index i is the i-th smallest id; out-of-range indexes give
      // 0.
      if ((flags & 4) && i >= 0 && i < static_cast<std::int32_t>(friends.size())) id = *std::next(friends.begin(), i);
      reply.U64(id);
      break;
    }
    case Op::FriendGamePlayed: {
      std::uint64_t id = r.U64();
      bool inGame = AccountFor(me).friends.count(id) && Online(id);
      // A friend who is online reports the fixed value 480 and the first lobby, by id, that holds
      // them; otherwise all zeros.
      reply.U8(inGame).U64(inGame ? 480 : 0).U64(inGame ? LobbyOf(id) : 0);
      break;
    }
    case Op::FriendPersona: {
      std::uint64_t id = r.U64();
      auto it = accounts.find(id);
      // Only accounts already known report a persona; this lookup never creates one.
      reply.Str(it != accounts.end() ? it->second.persona : "[unknown]");
      break;
    }
    case Op::SetRichPresence: {
      std::string key = r.Str(), value = r.Str();
      auto& presence = AccountFor(me).presence;
      // An empty value removes the key instead of storing it; the reply is false only for an empty
      // key.
      if (value.empty()) presence.erase(key);
      else presence[key] = value;
      reply.U8(!key.empty());
      break;
    }
    case Op::ClearRichPresence:
      AccountFor(me).presence.clear();
      break;
    case Op::LinkQuery: {
      std::uint64_t peer = r.U64();
      // The answer is a LinkStatus frame, pushed besides any Reply.
      if (r.ok() && peer != 0) LinkStatus(c, peer);
      break;
    }
    default:
      std::fprintf(stderr, "steam broker: unknown request %d\n", static_cast<int>(op));
      // Unknown requests get no reply even with a request id.
      answer = false;
      break;
  }
  if (answer) Push(c, reply.Frame());
}

// [SECTION] Control commands

namespace {

// Words are split on any whitespace, and runs of it count once.
std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// The text after the first n words.
std::string RestAfter(const std::string& line, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return {};
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string::npos) return {};
  }
  pos = line.find_first_not_of(" \t", pos);
  return pos == std::string::npos ? std::string() : line.substr(pos);
}

std::uint64_t ParseId(const std::string& s) {
  // "*" gives 0, which impairment rules read as any account; a number that fails to parse also
  // gives 0.
  if (s == "*") return 0;
  try {
    // Base 0 accepts decimal, 0x hex and leading-0 octal.
    return ExpandAccountId(std::stoull(s, nullptr, 0));
  } catch (...) {
    return 0;
  }
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> Unhex(const std::string& s) {
  std::vector<std::uint8_t> out;
  // Reads pairs of hex digits; an odd last digit is skipped, and a non-hex pair throws, which
  // Command reports as a bad argument.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

Json Error(const std::string& what) { return Json{{"ok", false}, {"error", what}}; }

}  // namespace

std::string Broker::State::Command(const std::string& line) {
  std::vector<std::string> w = Split(line);
  Json out{{"ok", true}};
  // Each command names its least word count; with fewer words it falls through to the unknown or
  // incomplete error.
  auto need = [&](std::size_t n) { return w.size() >= n; };
  try {
    if (w.empty()) return Error("empty command").dump();
    const std::string& cmd = w[0];
    if (cmd == "account" && need(2)) {
      Account& a = AccountFor(ParseId(w[1]));
      if (need(3)) a.language = w[2];
      // The persona is the rest of the line, so it may contain spaces.
      if (need(4)) a.persona = RestAfter(line, 3);
      out["id"] = a.id;
    } else if (cmd == "virtual" && need(2)) {
      Account& a = AccountFor(ParseId(w[1]));
      a.isVirtual = true;
      out["id"] = a.id;
    } else if (cmd == "friend" && need(3)) {
      std::uint64_t a = ParseId(w[1]), b = ParseId(w[2]);
      // Friendship is always made both ways.
      AccountFor(a).friends.insert(b);
      AccountFor(b).friends.insert(a);
    } else if (cmd == "invite" && need(4)) {
      Writer m(Op::JoinRequested);
      // The lobby id comes from the fourth word as a plain number; the frame goes to the second
      // account, naming the first as inviter.
      m.U64(std::stoull(w[3], nullptr, 0)).U64(ParseId(w[1]));
      PushTo(ParseId(w[2]), m);
    } else if (cmd == "richjoin" && need(3)) {
      std::uint64_t from = ParseId(w[1]);
      // Without text, the sender's stored connect presence is used; operator[] adds that key,
      // empty, when missing.
      std::string text = need(4) ? RestAfter(line, 3) : AccountFor(from).presence["connect"];
      Writer m(Op::RichPresenceJoin);
      m.U64(from).Str(text);
      PushTo(ParseId(w[2]), m);
      out["connect"] = text;
    } else if (cmd == "lobby" && need(2)) {
      Lobby* l = FindLobby(std::stoull(w[1], nullptr, 0));
      if (!l) return Error("no such lobby").dump();
      out["lobby"] = l->id;
      out["owner"] = l->owner;
      out["type"] = l->type;
      out["limit"] = l->limit;
      out["members"] = l->members;
      out["data"] = l->data;
    } else if (cmd == "lobbies") {
      Json list = Json::array();
      for (auto& [id, l] : lobbies) list.push_back({{"lobby", id}, {"owner", l.owner}, {"members", l.members}});
      out["lobbies"] = list;
    } else if (cmd == "presence" && need(2)) {
      out["presence"] = AccountFor(ParseId(w[1])).presence;
    } else if (cmd == "clients") {
      Json list = Json::array();
      for (auto& [s, c] : connections)
        if (c.kind == Connection::Kind::Client && c.account && !c.closing) list.push_back(c.account);
      out["clients"] = list;
    } else if (cmd == "impair" && need(3)) {
      // Replaces any earlier rule for this pair: fields not given are reset to 0.
      Impairment& imp = impairments[{ParseId(w[1]), ParseId(w[2])}];
      imp = Impairment();
      for (std::size_t i = 3; i < w.size(); ++i) {
        std::size_t eq = w[i].find('=');
        if (eq == std::string::npos) return Error("expected key=value: " + w[i]).dump();
        std::string key = w[i].substr(0, eq);
        // std::stod throws on a non-numeric value, which the catch below turns into an error
        // reply.
        double v = std::stod(w[i].substr(eq + 1));
        if (key == "loss") imp.loss = v;
        else if (key == "latency") imp.latencyMs = v;
        else if (key == "jitter") imp.jitterMs = v;
        else if (key == "dup") imp.duplicate = v;
        else if (key == "reorder") imp.reorder = v;
        else if (key == "rlatency") imp.reliableLatencyMs = v;
        else return Error("unknown impairment " + key).dump();
      }
    } else if (cmd == "cutlink" && need(4)) {
      std::pair<std::uint64_t, std::uint64_t> link{ParseId(w[1]), ParseId(w[2])};
      // Only a fourth word of exactly "1" cuts; anything else restores the one-way link.
      if (w[3] == "1") cutLinks.insert(link);
      else cutLinks.erase(link);
    } else if (cmd == "cut" && need(3)) {
      // As with cutlink, "1" cuts the account and any other value restores it.
      if (w[2] == "1") cut.insert(ParseId(w[1]));
      else cut.erase(ParseId(w[1]));
    } else if (cmd == "set" && need(3)) {
      long long v = std::stoll(w[2]);
      if (w[1] == "call_delay_ms") callDelayMs = static_cast<int>(v);
      else if (w[1] == "allow_overfill") allowOverfill = v != 0;
      else if (w[1] == "seed") random.seed(static_cast<std::uint64_t>(v));
      else if (w[1] == "send_rate" && v > 0) sendRateBytes = v;
      else if (w[1] == "send_buffer" && v > 0) sendBufferBytes = v;
      else if (w[1] == "unsolicited") {
        // Each client connection gets a fresh Config frame so the change takes effect at once.
        unsolicited = v != 0;
        for (auto& [s, c] : connections) {
          if (c.kind != Connection::Kind::Client) continue;
          Writer m(Op::Config);
          m.U32(unsolicited ? kConfigUnsolicited : 0);
          Push(c, m.Frame());
        }
      } else return Error("unknown switch " + w[1]).dump();
    } else if (cmd == "vcreate" && need(3)) {
      std::uint64_t id = ParseId(w[1]);
      AccountFor(id).isVirtual = true;
      // Type 1 is used for every virtual lobby; the second word is the member limit.
      out["lobby"] = CreateLobbyNow(id, 1, std::stoi(w[2]));
    } else if (cmd == "vjoin" && need(3)) {
      std::uint64_t id = ParseId(w[1]);
      AccountFor(id).isVirtual = true;
      // Returns EnterLobby's code, so 1, 2 or 4.
      out["response"] = EnterLobby(std::stoull(w[2], nullptr, 0), id);
    } else if (cmd == "vleave" && need(3)) {
      RemoveMember(std::stoull(w[2], nullptr, 0), ParseId(w[1]), 2);
    } else if (cmd == "vsetdata" && need(4)) {
      Lobby* l = FindLobby(std::stoull(w[2], nullptr, 0));
      // The value is the rest of the line after the key, spaces kept.
      if (!l || l->owner != ParseId(w[1])) return Error("not the owner").dump();
      l->data[w[3]] = RestAfter(line, 4);
    } else if (cmd == "vsend" && need(5)) {
      // An optional count sends the same message that many times (a flood, in one command).
      int count = need(6) ? std::max(1, std::min(std::stoi(w[5]), 100000)) : 1;
      // Each copy goes through Route on its own, so a flood fills the send buffer and later copies
      // are refused as over buffer; a channel written as "0" is sent reliable, any other
      // unreliable.
      std::vector<std::uint8_t> bytes = Unhex(w[4]);
      for (int i = 0; i < count; ++i) Route(ParseId(w[1]), ParseId(w[2]), std::stoi(w[3]), w[3] == "0", bytes);
    } else if (cmd == "vrecv" && need(2)) {
      Account& a = AccountFor(ParseId(w[1]));
      Json list = Json::array();
      for (auto& m : a.inbox) list.push_back({{"from", m.from}, {"channel", m.channel}, {"hex", Hex(m.bytes)}, {"us", m.atUs}});
      // Reading drains the inbox, so each message is reported once.
      a.inbox.clear();
      out["messages"] = list;
    } else if (cmd == "stats") {
      Json sent = Json::object();
      for (auto& [id, n] : sentBy) sent[std::to_string(id)] = n;
      out["sent"] = sent;
      Json sentBytes = Json::object();
      for (auto& [id, n] : sentBytesBy) sentBytes[std::to_string(id)] = n;
      out["sent_bytes"] = sentBytes;
      out["delivered"] = delivered;
      out["dropped"] = dropped;
      out["over_send_buffer"] = overBuffer;
    } else if (cmd == "links") {
      Json list = Json::array();
      for (auto& [key, l] : links)
        list.push_back({{"from", key.first},
                        {"to", key.second},
                        {"sent_bytes", l.sentBytes},
                        {"sent_messages", l.sentMessages},
                        {"delivered_bytes", l.deliveredBytes},
                        {"delivered_messages", l.deliveredMessages},
                        {"dropped_messages", l.droppedMessages}});
      out["links"] = list;
    } else if (cmd == "kick" && need(2)) {
      // The connection closes on the Reap that follows in Broker::Command; kicking an unknown
      // account does nothing.
      if (Connection* c = ClientFor(ParseId(w[1]))) c->closing = true;
    } else {
      return Error("unknown or incomplete command: " + line).dump();
    }
  } catch (const std::exception& e) {
    // Catches the std::sto* parse errors thrown by any command, so a bad word ends the command
    // with an error reply instead of ending the thread.
    return Error(std::string("bad argument: ") + e.what()).dump();
  }
  return out.dump();
}

// [SECTION] Serving loop

void Broker::State::HandleControlLines(Connection& c) {
  // Handles every complete line in the buffer; a partial line stays for the next read.
  for (;;) {
    auto nl = std::find(c.input.begin(), c.input.end(), '\n');
    if (nl == c.input.end()) return;
    std::string line(c.input.begin(), nl);
    c.input.erase(c.input.begin(), nl + 1);
    // Lines ending in CRLF are accepted as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every line, even an empty one, gets exactly one JSON reply ending in a newline.
    std::string reply = Command(line) + "\n";
    Push(c, std::vector<std::uint8_t>(reply.begin(), reply.end()));
  }
}

void Broker::State::ReadFrom(Connection& c, const char* data, int n) {
  c.input.insert(c.input.end(), data, data + n);
  if (c.kind == Connection::Kind::Unknown) {
    // Fewer than four bytes cannot yet decide the kind, so they are kept.
    if (c.input.size() < 4) return;
    if (std::equal(c.input.begin(), c.input.begin() + 4, kClientMagic)) {
      c.kind = Connection::Kind::Client;
      c.input.erase(c.input.begin(), c.input.begin() + 4);
    } else {
      // A control connection keeps its first four bytes, since they are part of its first command.
      c.kind = Connection::Kind::Control;
    }
  }
  if (c.kind == Connection::Kind::Control) {
    HandleControlLines(c);
    return;
  }
  std::size_t at = 0;
  // Each frame is a 4-byte size in host byte order, then that many bytes of body; stops early once
  // a handler marks the connection closing.
  while (!c.closing && c.input.size() - at >= 4) {
    std::uint32_t size;
    std::memcpy(&size, c.input.data() + at, 4);
    // A body needs at least the op byte and the 4-byte request id, hence 5; an oversized or
    // undersized length closes the connection.
    if (size > kMaxFrame || size < 5) {
      std::fprintf(stderr, "steam broker: bad frame of %u bytes; dropping the client\n", size);
      c.closing = true;
      break;
    }
    // A partial frame waits for more input.
    if (c.input.size() - at - 4 < size) break;
    HandleFrame(c, c.input.data() + at + 4, size);
    at += 4 + size;
  }
  // Consumed frames are erased once, after the loop, to avoid shifting the buffer per frame.
  c.input.erase(c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(std::min(at, c.input.size())));
}

void Broker::State::Drop(Connection& c) {
  // Clears the account first so ClientFor cannot find this connection; lobby and presence cleanup
  // runs only when no other live connection holds the same account.
  if (c.kind == Connection::Kind::Client && c.account) {
    std::uint64_t who = c.account;
    c.account = 0;
    if (!ClientFor(who)) {
      std::vector<std::uint64_t> in;
      for (auto& [id, l] : lobbies)
        if (IsMember(l, who)) in.push_back(id);
      // State bits 4 tell remaining members the account disconnected rather than left.
      for (std::uint64_t id : in) RemoveMember(id, who, 4);  // disconnected
      AccountFor(who).presence.clear();
    }
  }
  closesocket(c.socket);
}

// Connections marked closing are shut down; their reader threads then see
// the end of the stream and clean up.
void Broker::State::Reap() {
  for (auto& [socket, c] : connections) {
    // Shutdown instead of closing lets the reader's recv return so Serve, not this thread, erases
    // the connection; shutDown makes this happen once.
    if (c.closing && !c.shutDown) {
      c.shutDown = true;
      shutdown(socket, SD_BOTH);
    }
  }
}

void Broker::State::Serve(SOCKET socket) {
  char buffer[65536];
  for (;;) {
    // recv runs without the lock so other readers and the scheduler go on while this one waits.
    int n = ::recv(socket, buffer, sizeof buffer, 0);
    std::lock_guard<std::mutex> guard(lock);
    // The entry was made at accept, so this finds it; only this thread erases it.
    Connection& c = connections[socket];  // stays until this thread erases it
    if (n <= 0) {
      // Erasing the entry and lowering readers in the same locked step is what lets Run and
      // Restart see every reader gone.
      Drop(c);
      connections.erase(socket);
      --readers;
      wake.notify_all();
      return;
    }
    if (!c.closing) ReadFrom(c, buffer, n);
    // After the new input, anything now due is delivered, every buffer flushed, and connections
    // marked closing by either step are shut down.
    RunDue(NowUs());
    Flush();
    Reap();
  }
}

Broker::Broker() : state_(std::make_unique<State>()) {}
// Stop joins the serving thread before the listener is closed.
Broker::~Broker() {
  Stop();
  if (state_->listener != INVALID_SOCKET) closesocket(state_->listener);
}

bool Broker::Listen(std::uint16_t port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to loopback only, so only this machine can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::fprintf(stderr, "steam broker: cannot listen on port %u (error %d)\n", static_cast<unsigned>(port),
                 WSAGetLastError());
    closesocket(s);
    return false;
  }
  int len = sizeof addr;
  // With port 0 the system picks a free port; reading it back here lets Port report it.
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->listener = s;
  state_->port = ntohs(addr.sin_port);
  return true;
}

std::uint16_t Broker::Port() const { return state_->port; }

void Broker::Run(int idleExitSeconds) {
  State& st = *state_;
  // Sleeps until the head of the queue is due, or 100 ms when it is empty, so the stop flag is
  // checked often; Schedule wakes it when an earlier item arrives.
  std::thread scheduler([&st] {
    std::unique_lock<std::mutex> lock(st.lock);
    while (!st.stop.load()) {
      if (st.queue.empty()) st.wake.wait_for(lock, std::chrono::milliseconds(100));
      else st.wake.wait_for(lock, std::chrono::microseconds(std::max<std::int64_t>(st.queue.top().dueUs - NowUs(), 0)));
      st.RunDue(NowUs());
      st.Flush();
      st.Reap();
    }
  });
  std::int64_t lastClientUs = NowUs();
  while (!st.stop.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(st.listener, &readable);
    // select times out every 200 ms so the stop flag and idle time are checked even without new
    // connections.
    timeval tv{0, 200000};
    if (::select(0, &readable, nullptr, nullptr, &tv) > 0) {
      SOCKET s = ::accept(st.listener, nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        BOOL on = TRUE;
        // Disables Nagle's delay so small frames leave at once.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        std::lock_guard<std::mutex> guard(st.lock);
        // The entry exists before its reader starts, so Serve finds it.
        st.connections[s].socket = s;
        ++st.readers;
        std::thread([&st, s] { st.Serve(s); }).detach();
      }
    }
    std::lock_guard<std::mutex> guard(st.lock);
    bool anyClient = false;
    // Control connections do not keep the broker alive; clients and connections whose kind is
    // still unknown do.
    for (auto& [s, c] : st.connections) anyClient |= c.kind != Connection::Kind::Control;
    if (anyClient) lastClientUs = NowUs();
    // An idle limit of 0 or less never exits.
    if (idleExitSeconds > 0 && NowUs() - lastClientUs > idleExitSeconds * 1000000ll) break;
  }
  st.stop.store(true);
  {
    std::unique_lock<std::mutex> lock(st.lock);
    for (auto& [s, c] : st.connections) c.closing = true;
    st.Reap();
    st.wake.notify_all();
    // Waits at most 5 s for every reader thread to clean up after its shutdown.
    st.wake.wait_for(lock, std::chrono::seconds(5), [&st] { return st.readers == 0; });
  }
  scheduler.join();
}

bool Broker::Start(std::uint16_t port) {
  if (!Listen(port)) return false;
  // Run owns the accept loop; Stop sets the flag it polls and joins this thread.
  state_->thread = std::thread([this] { Run(0); });
  return true;
}

void Broker::Stop() {
  state_->stop.store(true);
  if (state_->thread.joinable()) state_->thread.join();
}

bool Broker::Restart() {
  Stop();
  // A restart needs the listener from an earlier Listen; the new state takes it over so the port
  // stays the same.
  if (state_->listener == INVALID_SOCKET) return false;
  auto fresh = std::make_unique<State>();
  fresh->listener = state_->listener;
  fresh->port = state_->port;
  state_->listener = INVALID_SOCKET;
  bool readersGone;
  {
    std::unique_lock<std::mutex> lock(state_->lock);
    // Waits up to 10 s for readers from the old state to end.
    readersGone = state_->wake.wait_for(lock, std::chrono::seconds(10), [this] { return state_->readers == 0; });
  }
  // A reader thread still running holds the old state: it is left to it.
  if (!readersGone) (void)state_.release();
  state_ = std::move(fresh);
  state_->thread = std::thread([this] { Run(0); });
  return true;
}

std::string Broker::Command(const std::string& line) {
  std::lock_guard<std::mutex> guard(state_->lock);
  std::string reply = state_->Command(line);
  // Runs the same steps as a reader, so a command's effects and any due deliveries leave before
  // the reply is returned.
  state_->RunDue(NowUs());
  state_->Flush();
  state_->Reap();
  return reply;
}

}  // namespace fwsteam
