// session_check: judges a co-op session that scripts/session.py played (the
// demo or a soak) from the folder it left: each game's state record and
// output (its Fenwarden.log), the broker's traffic counters and the driver's
// timeline. Prints a short summary with figures and one line per invariant
// (held, or broken with the first breach's time and evidence), and writes the
// same as JSON for the soak's report.
//
//   session_check DIR [--json FILE] [--strict]
//
// Exit code: 0, or 1 with --strict when an invariant is broken; 2 when the
// folder holds no session.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/records.h"

namespace {

using namespace fwtest::records;
using namespace fwtest::records::session;

// One entry per player that the driver launched, filled first from events.jsonl and then from that
// player's record, log and output files; exitCode keeps "not started" when no exit event names the
// player, and the crash check then counts that player as crashed because the value is not "0".
struct Game {
  std::string name, persona;
  int account = 0;
  Member member;
  std::string output;
  std::string exitCode = "not started";
};

// A missing or unreadable file yields an empty string rather than an error, so later searches in
// the output simply find nothing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Nearest-rank percentile on a sorted copy, so the caller's vector keeps its order. With 5 values,
// p 50 gives ceil(2.5) = 3, which is index 2, the middle one; p 95 gives ceil(4.75) = 5, which is
// index 4, the largest. p 0 clamps to index 0, and an empty vector gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
}

// Formats a time relative to the session start, e.g. ms 65400 with startMs 60000 gives "5.4 s".
std::string Clock(double ms, double startMs) { return fmt::format("{:.1f} s", (ms - startMs) / 1000); }

// Whether an event of one of the kinds (for that player, when named) lies in
// [toast - before, toast + after].
bool Near(const std::vector<Event>& events, double ms, std::initializer_list<const char*> kinds, const std::string& player,
          double beforeS, double afterS = 10) {
  // The window is beforeS seconds before ms to afterS seconds after it. An empty player accepts
  // events from any player.
  for (const Event& e : events) {
    if (e.ms < ms - beforeS * 1000 || e.ms > ms + afterS * 1000) continue;
    if (!player.empty() && e.player != player) continue;
    for (const char* k : kinds)
      if (e.kind == k) return true;
  }
  return false;
}

// What the Teleport page's button answers: done, under way, or why not.
bool IsTeleportAnswer(const std::string& t) {
  // Each start is tested as a prefix, so "Teleport" covers both "Teleporting to the host…" and
  // "Teleported to the host".
  for (const char* start : {"Teleport", "You can only teleport", "You are not in the game world", "You can't teleport",
                            "The host's position hasn't arrived", "The host is on another map"})
    if (t.rfind(start, 0) == 0) return true;
  return false;
}

// Whether the player's record shows it dead within the seconds before ms.
bool DiedBefore(const Player& p, double ms, double seconds) {
  // The window also reaches one second past ms, so a death recorded just after the toast still
  // counts.
  for (const Record& r : p.records)
    if (r.dead && r.ms <= ms + 1000 && r.ms >= ms - seconds * 1000) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing folder argument exits with 2, the same as a folder that holds no session.
  if (argc < 2) {
    std::fprintf(stderr, "usage: session_check DIR [--json FILE] [--strict]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string jsonPath;
  bool strict = false;
  for (int i = 2; i < argc; ++i) {
    // --json takes the next argument as its file; a trailing --json and any unknown arguments are
    // ignored.
    if (!std::strcmp(argv[i], "--json") && i + 1 < argc) jsonPath = argv[++i];
    else if (!std::strcmp(argv[i], "--strict")) strict = true;
  }
  std::vector<Event> events = LoadEvents(dir + "/events.jsonl");
  std::vector<Game> games;
  // A value of 0 means the event never appeared, and the code below tests for exactly that.
  double startMs = 0, allInMs = 0, hostEndsMs = 0;
  for (const Event& e : events) {
    if (startMs == 0) startMs = e.ms;
    // Only a player's first launch creates a Game, so a relaunch under the same name adds no
    // second entry. The order of first launches fixes the order of games, and the first one is
    // treated as the host further down.
    if (e.kind == "launch" && std::none_of(games.begin(), games.end(), [&](const Game& g) { return g.name == e.player; })) {
      Game g;
      g.name = e.player;
      g.persona = e.fields.value("persona", e.player);
      g.account = e.fields.value("account", 0);
      games.push_back(std::move(g));
    }
    // When one of these events occurs more than once, the last occurrence wins.
    if (e.kind == "all_in") allInMs = e.ms;
    if (e.kind == "host_ends") hostEndsMs = e.ms;
    // The exit code arrives either as a number or as a word such as "hang"; both are kept as text
    // for the checks below.
    if (e.kind == "exit")
      for (Game& g : games)
        if (g.name == e.player) g.exitCode = e.fields["code"].is_number() ? std::to_string(e.fields["code"].get<int>()) : e.fields["code"].get<std::string>();
  }
  if (games.empty()) {
    std::fprintf(stderr, "session_check: no session in %s\n", dir.c_str());
    return 2;
  }
  for (Game& g : games) {
    g.member.name = g.name;
    g.member.records = Load(g.name, dir + "/" + g.name + ".jsonl");
    g.output = ReadAll(dir + "/" + g.name + ".txt");
    // When the record is empty, the session start stands in as the time base for reading the log.
    g.member.log = LoadLog(dir + "/" + g.name + ".txt", g.member.records.records.empty() ? startMs : g.member.records.records.front().ms);
    g.member.counts = MemberCounts(g.member.log);
  }
  double fromMs = allInMs, toMs = hostEndsMs;
  // Without host_ends, the window closes at the earliest final record among the games that have
  // records. If no game has a record, it stays at 1e300.
  if (toMs == 0) {
    toMs = 1e300;
    for (const Game& g : games)
      if (!g.member.records.records.empty()) toMs = std::min(toMs, g.member.records.records.back().ms);
  }
  std::vector<Member> members;
  for (const Game& g : games) members.push_back(g.member);
  // Without all_in there is no window, so CheckSession is skipped and the owner invariant is added
  // with only its name set.
  Check c = fromMs > 0 ? CheckSession(members, fromMs, toMs) : Check{};
  if (fromMs == 0) c.invariants = {{"one owner per enemy, agreed by all"}};

  // Every guest welcomed.
  Invariant welcomed{"every guest welcomed"};
  if (allInMs == 0) welcomed.Breach(startMs, "not every guest was welcomed (events.jsonl has no all_in)");
  // No crash, no hang on exit.
  Invariant crash{"no crash"}, hang{"no hang on exit"};
  for (const Game& g : games) {
    bool exited = g.output.find("game: exiting after") != std::string::npos;
    // Each game falls under at most one of the two: "hang" counts against the hang invariant, and
    // any other nonzero code, or a missing exit line, counts against the crash invariant.
    if (g.exitCode == "hang") hang.Breach(toMs, g.name + " did not exit within its time");
    else if (g.exitCode != "0" || !exited)
      crash.Breach(toMs, fmt::format("{} exit code {}{}", g.name, g.exitCode, exited ? "" : ", no \"game: exiting after\" line"));
  }
  // Toasts: each explained by what the driver made happen.
  Invariant toasts{"every toast one that the events explain"};
  // Toasts name players by persona, for example "Ada joined"; this map turns that persona back
  // into the game name that events use.
  std::map<std::string, std::string> byPersona;
  for (const Game& g : games) byPersona[g.persona] = g.name;
  const std::string host = games.front().name;
  // Captures the toast text after "toast[N]: ", where N is a single digit.
  std::regex toastLine(R"(toast\[\d\]: (.*)$)");
  int toastCount = 0;
  for (const Game& g : games) {
    for (const LogLine& l : g.member.log) {
      std::smatch m;
      if (!std::regex_search(l.text, m, toastLine)) continue;
      ++toastCount;
      std::string t = m[1];
      auto ends = [&](const char* tail) { return t.size() >= std::strlen(tail) && t.compare(t.size() - std::strlen(tail), std::strlen(tail), tail) == 0; };
      // An unknown persona gives "?", which matches no event's player, so the toast is counted as
      // a breach.
      auto personaOf = [&](const char* tail) { return byPersona.count(t.substr(0, t.size() - std::strlen(tail))) ? byPersona[t.substr(0, t.size() - std::strlen(tail))] : std::string("?"); };
      bool ok = false;
      // Each toast kind needs a matching event in a window of the given seconds before it, and by
      // default up to 10 s after it. For the host, "You left" accepts any player's events. A toast
      // of any other kind leaves ok false and is therefore a breach.
      if (t.rfind("Co-op room created", 0) == 0) ok = g.name == host && Near(events, l.ms, {"room"}, "", 60);
      else if (t.rfind("Joined ", 0) == 0 && ends("'s room")) ok = Near(events, l.ms, {"launch", "guest_rejoins", "invite"}, g.name, 120);
      else if (t == "The host left" || t == "Co-op failed: host left the lobby") ok = Near(events, l.ms, {"host_ends", "exit"}, "", 30) ;
      else if (t == "You left the co-op session") ok = Near(events, l.ms, {"guest_leaves", "host_ends"}, g.name == host ? "" : g.name, 15);
      else if (IsTeleportAnswer(t)) ok = Near(events, l.ms, {"teleport"}, g.name, 30);
      else if (t.rfind("You're back at your save point", 0) == 0) ok = DiedBefore(g.member.records, l.ms, 30);
      else if (ends(" joined")) { std::string who = personaOf(" joined"); ok = Near(events, l.ms, {"launch", "guest_rejoins", "invite"}, who, 120); }
      else if (ends(" left")) { std::string who = personaOf(" left"); ok = Near(events, l.ms, {"guest_leaves", "exit", "host_ends"}, who, 30); }
      if (!ok) toasts.Breach(l.ms, fmt::format("{} at {}: \"{}\"", g.name, Clock(l.ms, startMs), t));
    }
  }
  // The welcome invariant is printed first, and these three are printed after the ones that
  // CheckSession produced.
  c.invariants.insert(c.invariants.begin(), welcomed);
  c.invariants.push_back(crash);
  c.invariants.push_back(hang);
  c.invariants.push_back(toasts);

  // Figures: the host's table, its owner changes, the traffic per member.
  std::vector<std::string> memberNames;
  // Only the host's log is scanned, so both the member list and the owner changes reflect the
  // host's view.
  std::regex joinedLine(R"(joined as slot (\d) \"([^\"]*)\")");
  for (const LogLine& l : games.front().member.log) {
    std::smatch m;
    if (std::regex_search(l.text, m, joinedLine)) memberNames.push_back(fmt::format("{} {}", m[1].str(), m[2].str()));
    if (l.text.find("[enemysync] owner ") != std::string::npos && l.text.find(" -> P") != std::string::npos)
      c.ownershipChangeMs.push_back(l.ms);
  }
  std::map<std::string, std::pair<double, double>> bytesAt;  // steam id -> bytes at fromMs, at toMs
  {
    std::ifstream in(dir + "/traffic.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      // Parsing runs without exceptions, so a malformed line is skipped instead of aborting the
      // check.
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.contains("sent_bytes")) continue;
      double t = j.value("t", 0.0);
      for (auto& [id, n] : j["sent_bytes"].items()) {
        auto& [a, b] = bytesAt[id];
        // a holds the latest sample at or before fromMs in file order; if every sample comes after
        // fromMs, it holds the first one seen. b holds the latest sample at or before toMs.
        if (t <= fromMs || a == 0) a = n.get<double>();
        if (t <= toMs) b = n.get<double>();
      }
    }
  }
  // The measured time is clamped to at least one second, so the rate below never divides by zero
  // or by a negative span.
  const double seconds = std::max(1.0, (toMs - fromMs) / 1000);
  // This is the SteamID64 base for individual accounts, so account 2 maps to 76561197960265730,
  // the key used in traffic.jsonl.
  const std::uint64_t base = 76561197960265728ull;

  std::printf("===== session check: %zu players, measured over %.0f s once every guest was welcomed =====\n", games.size(),
              fromMs > 0 ? seconds : 0.0);
  std::printf("members (the host's table): 0 %s%s%s\n", games.front().persona.c_str(), memberNames.empty() ? "" : ", ",
              fmt::format("{}", fmt::join(memberNames, ", ")).c_str());
  std::printf("ownership changes (the host's decisions): %zu\n", c.ownershipChangeMs.size());
  if (c.withoutHostMoments > 0)
    std::printf("in levels the host was not in (a guest stands in for it): %d of %d enemy moments with no owner or "
                "several\n",
                c.withoutHostUnowned, c.withoutHostMoments);
  std::printf("damage: %d hits landed, %d matched by one drop on the owner's copy (median %.0f ms later), %d lost, "
              "%d drops unexplained\n",
              c.damage.hits, c.damage.matched, Percentile(c.damage.delaysMs, 50), c.damage.lost, c.damage.doubled);
  std::printf("attacks replayed on driven copies: %d, with the owner's choices: %d\n", c.attacks.replayed,
              c.attacks.same);
  std::printf("enemy deaths: %d, agreed by every member within 3 s: %d; moments with one owner: %d of %d\n", c.deaths,
              c.deathsAgreed, c.oneOwnerMoments, c.enemyMoments);
  std::printf("driven copies from their owners: %zu observations, median %.1f, p95 %.1f, max %.1f units\n",
              c.drivenErrors.size(), Percentile(c.drivenErrors, 50), Percentile(c.drivenErrors, 95),
              c.drivenErrors.empty() ? 0.0 : *std::max_element(c.drivenErrors.begin(), c.drivenErrors.end()));
  nlohmann::json traffic = nlohmann::json::object();
  for (const Game& g : games) {
    auto it = bytesAt.find(std::to_string(base + static_cast<std::uint64_t>(g.account)));
    // For example, 120000 bytes at fromMs and 480000 at toMs over 300 s give 1200 bytes/s. A
    // player whose id has no samples reports 0.
    double rate = it == bytesAt.end() ? 0 : (it->second.second - it->second.first) / seconds;
    traffic[g.name] = rate;
    std::printf("traffic sent by %-5s (%s): %.0f bytes/s\n", g.name.c_str(), g.persona.c_str(), rate);
  }
  std::printf("toasts: %d\n", toastCount);
  bool allHeld = true;
  nlohmann::json inv = nlohmann::json::array();
  for (const Invariant& i : c.invariants) {
    allHeld = allHeld && i.held;
    if (i.held) std::printf("[held]   %s\n", i.name.c_str());
    else std::printf("[BROKEN] %s: first at %s: %s (%d breaches)\n", i.name.c_str(), Clock(i.firstMs, startMs).c_str(),
                     i.evidence.c_str(), i.breaches);
    // first_s is measured from the session start and is 0 for an invariant that held.
    inv.push_back({{"name", i.name}, {"held", i.held}, {"first_s", i.held ? 0 : (i.firstMs - startMs) / 1000},
                   {"evidence", i.evidence}, {"breaches", i.breaches}});
  }
  if (!jsonPath.empty()) {
    nlohmann::json out;
    out["start_ms"] = startMs;
    out["from_ms"] = fromMs;
    out["to_ms"] = toMs;
    out["invariants"] = inv;
    out["traffic_bytes_per_s"] = traffic;
    out["ownership_changes_ms"] = c.ownershipChangeMs;
    nlohmann::json div = nlohmann::json::array();
    // disagreements is read at the same index as divergence, so the two lists must have the same
    // length.
    for (std::size_t i = 0; i < c.divergence.size(); ++i)
      div.push_back({c.divergence[i].first, c.divergence[i].second, c.disagreements[i].second});
    out["divergence"] = div;  // [ms, largest driven-copy error, enemies disagreeing]
    out["figures"] = {{"deaths", c.deaths},
                      {"deaths_agreed", c.deathsAgreed},
                      {"enemy_moments", c.enemyMoments},
                      {"one_owner_moments", c.oneOwnerMoments},
                      {"without_host_moments", c.withoutHostMoments},
                      {"without_host_unowned", c.withoutHostUnowned},
                      {"damage_hits", c.damage.hits},
                      {"damage_matched", c.damage.matched},
                      {"damage_lost", c.damage.lost},
                      {"damage_unexplained", c.damage.doubled},
                      {"damage_delay_median_ms", Percentile(c.damage.delaysMs, 50)},
                      {"attacks_replayed", c.attacks.replayed},
                      {"attacks_same", c.attacks.same},
                      {"ownership_changes", c.ownershipChangeMs.size()},
                      {"driven_median", Percentile(c.drivenErrors, 50)},
                      {"driven_p95", Percentile(c.drivenErrors, 95)},
                      {"toasts", toastCount},
                      {"members", memberNames}};
    // The JSON file is written whatever the outcome, including when invariants are broken.
    std::ofstream(jsonPath) << out.dump(1) << "\n";
  }
  std::fflush(stdout);
  // Only --strict turns a broken invariant into exit code 1; otherwise the tool exits 0 and the
  // outcome appears only in the printed lines and the JSON.
  return strict && !allHeld ? 1 : 0;
}
