// Comparing the state records of several game processes (game.exe --record):
// how far each puppet stood from where its member really was.
//
// A puppet on show is the member as it was some time ago (the render delay,
// the network's latency, the send interval). The error of one observation is
// its distance from the member's true path over the last `windowSeconds`
// before it (the path between consecutive records taken as straight), so the
// latency is taken out and what remains is the interpolation's own error.
// Observations are skipped while the member's path jumps (a teleport: two
// records more than 1000 units apart), while the two are in different
// levels, and while either has no record.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace fwtest::records {

struct Puppet {
  int id = 0;
  double x = 0, y = 0, z = 0;  // feet
};

struct Enemy {
  std::string key;  // its spawner's path: the same enemy in every process
  double x = 0, y = 0, z = 0;
  double hp = 0;
  bool dead = false;
  bool driven = false;  // this copy follows another member's states
  double maxHp = 0;     // 0 when the record does not say
};

// A hit a player's swing landed, or a drop of an enemy's health (see game.exe --record).
struct Damage {
  double ms = 0;
  std::string key;
  double damage = 0;
  bool driven = false;
  double left = 1;  // a drop: the health it left (older records: unknown, taken as alive)
};

// An attack start with the choices made in it (driven: replayed from the owner's).
struct Attack {
  double ms = 0;
  std::string key;
  int index = 0, variant = 0, swings = 0;
  bool driven = false;
};

struct Record {
  double ms = 0;
  std::string level;
  bool hasPlayer = false;
  double x = 0, y = 0, z = 0, yaw = 0;  // capsule centre
  bool dead = false;
  double hp = 0;
  // The process itself: memory (MB) and the frames since the previous record.
  double memMb = 0, workingSetMb = 0;
  int frames = 0;
  double frameMs = 0, frameMaxMs = 0;
  std::vector<Puppet> puppets;
  std::vector<Enemy> enemies;
  std::vector<Damage> hits, drops;
  std::vector<Attack> attacks;
  const Enemy* FindEnemy(const std::string& key) const {
    for (const Enemy& e : enemies)
      if (e.key == key) return &e;
    return nullptr;
  }
};

struct Player {
  std::string name;
  std::vector<Record> records;  // oldest first
};

inline Player Load(const std::string& name, const std::string& path) {
  Player p{name, {}};
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;  // a line cut short when the process ended
    Record r;
    r.ms = j.value("t", 0.0);
    r.level = j.value("level", "");
    if (j.contains("player")) {
      const auto& pl = j["player"];
      r.hasPlayer = true;
      r.x = pl.value("x", 0.0);
      r.y = pl.value("y", 0.0);
      r.z = pl.value("z", 0.0);
      r.yaw = pl.value("yaw", 0.0);
      r.dead = pl.value("dead", 0) != 0;
      r.hp = pl.value("hp", 0.0);
    }
    r.memMb = j.value("mem", 0.0);
    r.workingSetMb = j.value("ws", 0.0);
    r.frames = j.value("frames", 0);
    r.frameMs = j.value("frame_ms", 0.0);
    r.frameMaxMs = j.value("frame_max_ms", 0.0);
    if (j.contains("puppets"))
      for (const auto& q : j["puppets"]) r.puppets.push_back({q.value("id", 0), q.value("x", 0.0), q.value("y", 0.0), q.value("z", 0.0)});
    if (j.contains("enemies"))
      for (const auto& e : j["enemies"])
        r.enemies.push_back({e.value("key", ""), e.value("x", 0.0), e.value("y", 0.0), e.value("z", 0.0),
                             e.value("hp", 0.0), e.value("dead", 0) != 0, e.value("driven", 0) != 0,
                             e.value("max", 0.0)});
    for (auto [name, list] : {std::pair{"hits", &r.hits}, std::pair{"drops", &r.drops}})
      if (j.contains(name) && j[name].is_array())
        for (const auto& d : j[name])
          list->push_back({d.value("t", 0.0), d.value("key", ""), d.value("d", 0.0), d.value("driven", 0) != 0,
                           d.value("hp", 1.0)});
    if (j.contains("attacks") && j["attacks"].is_array())
      for (const auto& a : j["attacks"])
        r.attacks.push_back({a.value("t", 0.0), a.value("key", ""), a.value("i", 0), a.value("v", 0), a.value("s", 0),
                             a.value("driven", 0) != 0});
    p.records.push_back(std::move(r));
  }
  return p;
}

struct Options {
  double windowSeconds = 0.6;
  double halfHeight = 90;      // capsule centre above the feet
  double teleportUnits = 1000;
  double warmupSeconds = 3;    // after both first record in the same level, before missing puppets count
  double enemyRange = 5800;    // enemies this near a player are kept in step (6000, less a margin for movement)
};

struct PairStats {
  std::string observer, member;
  std::vector<double> errors;  // one per compared observation
  int expected = 0;            // observations where a puppet of the member should be on show
  int shown = 0;               // ... and one was
  double Percentile(double p) const {
    if (errors.empty()) return 0;
    std::vector<double> e = errors;
    std::sort(e.begin(), e.end());
    std::size_t i = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(e.size()))) ;
    return e[std::min(e.size() - 1, i == 0 ? 0 : i - 1)];
  }
  double Max() const { return errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end()); }
};

namespace detail {

inline double SegmentDistance(double px, double py, double pz, const Record& a, const Record& b, double half) {
  double ax = a.x, ay = a.y, az = a.z - half, bx = b.x, by = b.y, bz = b.z - half;
  double dx = bx - ax, dy = by - ay, dz = bz - az;
  double len2 = dx * dx + dy * dy + dz * dz;
  double t = len2 > 1e-9 ? ((px - ax) * dx + (py - ay) * dy + (pz - az) * dz) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  double cx = ax + t * dx - px, cy = ay + t * dy - py, cz = az + t * dz - pz;
  return std::sqrt(cx * cx + cy * cy + cz * cz);
}

// The member's records in [ms - window, ms] plus the one just before; empty
// when the member has none there.
inline std::vector<const Record*> PathBefore(const Player& m, double ms, double windowMs) {
  std::vector<const Record*> path;
  const auto& rs = m.records;
  auto it = std::upper_bound(rs.begin(), rs.end(), ms, [](double t, const Record& r) { return t < r.ms; });
  if (it == rs.begin()) return path;
  auto last = it - 1;
  auto first = last;
  while (first != rs.begin() && (first - 1)->ms >= ms - windowMs) --first;
  if (first != rs.begin()) --first;
  if (ms - last->ms > 500) return path;  // the member stopped recording
  for (auto r = first; r <= last; ++r) path.push_back(&*r);
  return path;
}

}  // namespace detail

// Every ordered pair (observer, member) of distinct players.
inline std::vector<PairStats> Compare(const std::vector<Player>& players, const Options& o = {}) {
  std::vector<PairStats> out;
  for (const Player& obs : players) {
    std::map<int, std::size_t> owner;  // puppet actor index -> member, fixed while it stays on show
    std::vector<int> previous;         // the puppets of the last record (an index is reused after a despawn)
    std::vector<PairStats> pairs;
    for (const Player& m : players)
      if (&m != &obs) pairs.push_back({obs.name, m.name, {}, 0, 0});
    std::vector<double> sameLevelSince(players.size(), -1);
    for (const Record& r : obs.records) {
      std::vector<std::vector<const Record*>> paths;
      std::vector<bool> comparable;
      std::size_t k = 0;
      for (const Player& m : players) {
        if (&m == &obs) continue;
        auto path = detail::PathBefore(m, r.ms, o.windowSeconds * 1000);
        bool ok = !path.empty() && r.hasPlayer && path.back()->hasPlayer && path.back()->level == r.level;
        for (std::size_t i = 1; ok && i < path.size(); ++i) {
          double dx = path[i]->x - path[i - 1]->x, dy = path[i]->y - path[i - 1]->y, dz = path[i]->z - path[i - 1]->z;
          if (std::sqrt(dx * dx + dy * dy + dz * dz) > o.teleportUnits || path[i]->level != path[i - 1]->level) ok = false;
        }
        if (ok && sameLevelSince[k] < 0) sameLevelSince[k] = r.ms;
        if (!ok && (path.empty() || path.back()->level != r.level)) sameLevelSince[k] = -1;
        paths.push_back(std::move(path));
        comparable.push_back(ok);
        ++k;
      }
      std::vector<bool> seen(pairs.size(), false);
      for (const Puppet& p : r.puppets) {
        auto best = [&](std::size_t i) {
          double d = 1e18;
          const auto& path = paths[i];
          for (std::size_t j = 0; j + 1 < path.size(); ++j)
            d = std::min(d, detail::SegmentDistance(p.x, p.y, p.z, *path[j], *path[j + 1], o.halfHeight));
          if (path.size() == 1) d = detail::SegmentDistance(p.x, p.y, p.z, *path[0], *path[0], o.halfHeight);
          return d;
        };
        auto found = owner.find(p.id);
        if (found != owner.end() && std::find(previous.begin(), previous.end(), p.id) == previous.end()) {
          owner.erase(found);
          found = owner.end();
        }
        if (found == owner.end()) {
          std::size_t choice = pairs.size();
          double bestD = 1e18;
          for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (!comparable[i]) continue;
            double d = best(i);
            if (d < bestD) bestD = d, choice = i;
          }
          if (choice == pairs.size()) continue;
          found = owner.emplace(p.id, choice).first;
        }
        std::size_t i = found->second;
        seen[i] = true;
        if (comparable[i]) pairs[i].errors.push_back(best(i));
      }
      previous.clear();
      for (const Puppet& p : r.puppets) previous.push_back(p.id);
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!comparable[i] || sameLevelSince[i] < 0 || r.ms - sameLevelSince[i] < o.warmupSeconds * 1000) continue;
        ++pairs[i].expected;
        if (seen[i]) ++pairs[i].shown;
      }
    }
    for (auto& p : pairs) out.push_back(std::move(p));
  }
  return out;
}

// ---------------------------------------------------------------- enemies

struct EnemyStats {
  int moments = 0;            // (time, enemy) pairs alive on every machine in one level
  int oneOwner = 0;           // ... of which exactly one machine simulated it
  int noOwner = 0, manyOwners = 0;
  double longestLifeDisagreementSeconds = 0;  // alive on one machine, dead on another
  std::string longestLifeDisagreementKey;
  // Longest time one enemy had no owner or several (a change of owner takes
  // the link's latency to reach everyone).
  double longestOwnerDisagreementSeconds = 0;
  std::string longestOwnerDisagreementKey;
  std::vector<double> drivenErrors;  // a driven copy's distance from its owner's path
  double Percentile(double p) const {
    PairStats s;
    s.errors = drivenErrors;
    return s.Percentile(p);
  }
  double Max() const { return drivenErrors.empty() ? 0 : *std::max_element(drivenErrors.begin(), drivenErrors.end()); }
};

namespace detail {

// The record of a player nearest in time to ms (within 150 ms), or null.
inline const Record* RecordAt(const Player& p, double ms) {
  const auto& rs = p.records;
  auto it = std::lower_bound(rs.begin(), rs.end(), ms, [](const Record& r, double t) { return r.ms < t; });
  const Record* best = nullptr;
  double bestGap = 150;
  for (auto c : {it, it == rs.begin() ? it : it - 1}) {
    if (c == rs.end()) continue;
    double gap = std::fabs(c->ms - ms);
    if (gap <= bestGap) bestGap = gap, best = &*c;
  }
  return best;
}

}  // namespace detail

// Every moment of the first player's record once the room is formed: each
// enemy known on every machine in the same level. Owners: how many machines
// simulate it (alive and not driven). Life: how long an enemy stays alive on
// one machine and dead on another. Driven copies: distance from the owner's
// true path over the last window (latency taken out, as for puppets).
inline EnemyStats CompareEnemies(const std::vector<Player>& players, const Options& o = {}) {
  EnemyStats out;
  if (players.size() < 2 || players[0].records.empty()) return out;
  // From warmupSeconds after every player first shows another as a puppet
  // (the room is formed and states flow).
  double start = players[0].records.front().ms;
  for (const Player& p : players) {
    auto shown = std::find_if(p.records.begin(), p.records.end(), [](const Record& r) { return !r.puppets.empty(); });
    if (shown == p.records.end()) return out;
    start = std::max(start, shown->ms);
  }
  start += o.warmupSeconds * 1000;
  std::map<std::string, double> disagreeSince;
  std::map<std::string, double> ownersDisagreeSince;
  for (const Record& base : players[0].records) {
    if (base.ms < start) continue;
    std::vector<const Record*> now;
    for (const Player& p : players) now.push_back(detail::RecordAt(p, base.ms));
    bool together = true;
    for (const Record* r : now) together = together && r && r->level == base.level;
    if (!together) continue;
    for (const Enemy& e : base.enemies) {
      // Only enemies within 6000 units of a player are kept in step.
      bool inRange = false;
      for (const Record* r : now) {
        double dx = r->x - e.x, dy = r->y - e.y, dz = r->z - e.z;
        inRange = inRange || (r->hasPlayer && std::sqrt(dx * dx + dy * dy + dz * dz) <= o.enemyRange);
      }
      if (!inRange) {
        ownersDisagreeSince.erase(e.key);
        continue;
      }
      std::vector<const Enemy*> copies;
      for (const Record* r : now) copies.push_back(r->FindEnemy(e.key));
      bool everywhere = std::all_of(copies.begin(), copies.end(), [](const Enemy* c) { return c != nullptr; });
      if (!everywhere) continue;
      bool allAlive = std::all_of(copies.begin(), copies.end(), [](const Enemy* c) { return !c->dead; });
      bool anyAlive = std::any_of(copies.begin(), copies.end(), [](const Enemy* c) { return !c->dead; });
      if (allAlive) {
        ++out.moments;
        int owners = 0;
        std::size_t owner = 0;
        for (std::size_t i = 0; i < copies.size(); ++i)
          if (!copies[i]->driven) ++owners, owner = i;
        if (owners != 1) {
          auto [it, fresh] = ownersDisagreeSince.try_emplace(e.key, base.ms);
          double seconds = (base.ms - it->second) / 1000;
          if (seconds > out.longestOwnerDisagreementSeconds) {
            out.longestOwnerDisagreementSeconds = seconds;
            out.longestOwnerDisagreementKey = e.key;
          }
        } else {
          ownersDisagreeSince.erase(e.key);
        }
        if (owners == 1) {
          ++out.oneOwner;
          // Each driven copy against the owner's path.
          for (std::size_t i = 0; i < copies.size(); ++i) {
            if (i == owner) continue;
            const Enemy& c = *copies[i];
            double best = 1e18;
            const Enemy* prev = nullptr;
            for (const Record& r : players[owner].records) {
              if (r.ms > base.ms) break;
              if (r.ms < base.ms - o.windowSeconds * 1000) continue;
              const Enemy* oe = r.FindEnemy(e.key);
              if (!oe) continue;
              Record here, there;
              here.x = oe->x, here.y = oe->y, here.z = oe->z;
              there = here;
              if (prev) there.x = prev->x, there.y = prev->y, there.z = prev->z;
              best = std::min(best, detail::SegmentDistance(c.x, c.y, c.z, there, here, 0));
              prev = oe;
            }
            if (best < 1e17) out.drivenErrors.push_back(best);
          }
        } else if (owners == 0) {
          ++out.noOwner;
        } else {
          ++out.manyOwners;
        }
      }
      if (!allAlive) ownersDisagreeSince.erase(e.key);
      if (anyAlive && !allAlive) {
        auto [it, fresh] = disagreeSince.try_emplace(e.key, base.ms);
        double seconds = (base.ms - it->second) / 1000;
        if (seconds > out.longestLifeDisagreementSeconds) {
          out.longestLifeDisagreementSeconds = seconds;
          out.longestLifeDisagreementKey = e.key;
        }
      } else {
        disagreeSince.erase(e.key);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------- sessions
//
// A whole session of several games: their records, their logs (the lines of
// Fenwarden.log with their times) and the driver's timeline of what it made
// happen (events.jsonl). The invariants hold for the members of the session
// at each moment (a player between leaving and rejoining plays alone), and a
// breach is a disagreement that lasts past its grace: messages take their
// latency to arrive, so a moment's difference is no fault.

// Damage accounting: every hit a player's swing landed must take the
// enemy's health down exactly once, on the copy that counts (the one not
// driven from another member's states), within a few seconds: a drop with
// the same damage. A drop no hit explains was applied twice (or from
// nowhere); a hit no drop follows was lost, unless the copy that counts was
// dead or dying around then (a hit on a copy whose owner's had just died) or
// began a new life (its spawner reset it when a player rested).
struct DamageStats {
  int hits = 0, drops = 0, matched = 0;
  int lost = 0, doubled = 0;
  double firstLostMs = 0, firstDoubledMs = 0;
  std::string firstLost, firstDoubled;
  std::vector<double> delaysMs;  // from each hit to its drop
};

inline DamageStats CheckDamage(const std::vector<const Player*>& players, double fromMs, double toMs,
                               double settleMs = 4000) {
  struct Event {
    double ms;
    double damage;
    const Player* who;
    bool matched = false;
    double dropMs = 0;  // a hit's drop
  };
  std::map<std::string, std::vector<Event>> hits, drops;
  for (const Player* p : players)
    for (const Record& r : p->records) {
      for (const Damage& d : r.hits) hits[d.key].push_back({d.ms, d.damage, p});
      for (const Damage& d : r.drops)
        if (!d.driven) drops[d.key].push_back({d.ms, d.damage, p});
    }
  // The copy that counts was dead, or began a new life (its spawner reset
  // it: health back up), between from and to.
  auto lifeEndedAround = [&](const std::string& key, double from, double to) {
    for (const Player* p : players) {
      auto it = std::lower_bound(p->records.begin(), p->records.end(), from,
                                 [](const Record& r, double t) { return r.ms < t; });
      const Enemy* before = nullptr;
      for (; it != p->records.end() && it->ms <= to; ++it) {
        // A killing drop counts though the level was left before a frame showed the death.
        for (const Damage& d : it->drops)
          if (d.key == key && !d.driven && d.left <= 0 && d.ms >= from && d.ms <= to) return true;
        const Enemy* e = it->FindEnemy(key);
        if (e && !e->driven && (e->dead || e->hp <= 0)) return true;
        if (e && before && !e->driven && e->hp > before->hp + std::max(1.0, 0.01 * e->maxHp)) return true;
        before = e;
      }
    }
    return false;
  };
  DamageStats s;
  for (auto& [key, ds] : drops) {
    auto& hs = hits[key];
    std::sort(hs.begin(), hs.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
    std::sort(ds.begin(), ds.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
    for (Event& d : ds) {
      // The latest unmatched hit with that damage up to the drop: a hit is
      // applied where it landed at once (the two notes may come in either
      // order), or a round trip later elsewhere (never before it: the games
      // share one clock).
      Event* found = nullptr;
      for (Event& h : hs) {
        if (h.ms > d.ms + 100) break;
        if (h.who != d.who && h.ms > d.ms) continue;
        if (!h.matched && h.ms >= d.ms - settleMs && std::fabs(h.damage - d.damage) < 0.01) found = &h;
      }
      bool judged = d.ms >= fromMs + settleMs && d.ms <= toMs;
      if (found) {
        found->matched = d.matched = true;
        found->dropMs = d.ms;
      } else if (judged && ++s.doubled == 1) {
        s.firstDoubledMs = d.ms;
        s.firstDoubled = fmt::format("{} on {}'s copy: a drop of {:.1f} no hit explains", key, d.who->name, d.damage);
      }
      if (judged) ++s.drops;
    }
  }
  for (auto& [key, hs] : hits)
    for (const Event& h : hs) {
      if (h.ms < fromMs || h.ms > toMs - settleMs) continue;
      ++s.hits;
      if (h.matched) ++s.matched, s.delaysMs.push_back(h.dropMs - h.ms);
      if (h.matched || lifeEndedAround(key, h.ms - 1000, h.ms + 2000)) continue;
      if (++s.lost == 1) {
        s.firstLostMs = h.ms;
        s.firstLost = fmt::format("{}: {}'s hit of {:.1f} never took the owner's copy down", key, h.who->name, h.damage);
      }
    }
  return s;
}

// Attacks replayed on driven copies: each must follow an attack start on the
// owner's copy (another player's, not driven) of the same enemy shortly
// before, with the same index and the same choices inside the attack.
struct AttackStats {
  int replayed = 0, same = 0, differing = 0, unexplained = 0;
  int late = 0;  // of the unexplained: an owner's start with those choices came longer before
  std::string firstOff;
  double firstOffMs = 0;
};

inline AttackStats CheckAttacks(const std::vector<const Player*>& players, double fromMs, double toMs,
                                double withinMs = 2000) {
  AttackStats s;
  for (const Player* p : players)
    for (const Record& r : p->records)
      for (const Attack& a : r.attacks) {
        if (!a.driven || a.ms < fromMs || a.ms > toMs) continue;
        ++s.replayed;
        const Attack* best = nullptr;
        for (const Player* q : players) {
          if (q == p) continue;
          for (const Record& qr : q->records) {
            if (qr.ms < a.ms - withinMs - 200 || qr.ms > a.ms + 300) continue;
            for (const Attack& o : qr.attacks)
              if (!o.driven && o.key == a.key && o.ms >= a.ms - withinMs && o.ms <= a.ms + 100 &&
                  (!best || (o.index == a.index && o.variant == a.variant && o.swings == a.swings)))
                best = &o;
          }
        }
        bool same = best && best->index == a.index && best->variant == a.variant && best->swings == a.swings;
        if (same) {
          ++s.same;
          continue;
        }
        best ? ++s.differing : ++s.unexplained;
        // An unexplained replay may be a late one: the same start up to 30 s before.
        const Attack* earlier = nullptr;
        const Player* earlierBy = nullptr;
        if (!best)
          for (const Player* q : players) {
            if (q == p) continue;
            for (const Record& qr : q->records) {
              if (qr.ms < a.ms - 30200 || qr.ms > a.ms) continue;
              for (const Attack& o : qr.attacks)
                if (!o.driven && o.key == a.key && o.ms >= a.ms - 30000 && o.index == a.index &&
                    o.variant == a.variant && o.swings == a.swings)
                  earlier = &o, earlierBy = q;
            }
          }
        if (earlier) ++s.late;
        if (s.firstOff.empty()) {
          s.firstOffMs = a.ms;
          s.firstOff = best    ? fmt::format("{}: {} replayed {}/{}/{}, the owner's was {}/{}/{}", a.key, p->name, a.index,
                                             a.variant, a.swings, best->index, best->variant, best->swings)
                       : earlier ? fmt::format("{}: {} replayed {}'s attack start of {:.1f} s before", a.key, p->name,
                                               earlierBy->name, (a.ms - earlier->ms) / 1000)
                                 : fmt::format("{}: {} replayed an attack no owner's copy started", a.key, p->name);
        }
      }
  return s;
}

namespace session {

struct LogLine {
  double ms = 0;  // wall clock, Unix epoch (the log's local time of day on the record's day)
  std::string text;
};

// The Fenwarden.log that game.exe printed at its end, its times of day placed
// on the day of dayMs (the machine's clock is UTC: Wine shows the host's zone).
inline std::vector<LogLine> LoadLog(const std::string& outputPath, double dayMs) {
  std::vector<LogLine> out;
  std::ifstream in(outputPath);
  std::string line;
  bool inside = false;
  const double day = std::floor(dayMs / 86400000.0) * 86400000.0;
  double previous = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("--- Fenwarden.log ---", 0) == 0) { inside = true; continue; }
    if (line.rfind("--- end ---", 0) == 0) { inside = false; continue; }
    int h = 0, m = 0, s = 0, ms = 0;
    if (!inside || std::sscanf(line.c_str(), "[%d:%d:%d.%d]", &h, &m, &s, &ms) != 4) continue;
    double at = day + ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
    while (at < previous - 43200000.0) at += 86400000.0;  // past midnight
    previous = at;
    out.push_back({at, line});
  }
  return out;
}

// How many members a player's own table held over time (0: in no session),
// from its log: the host counts the guests it welcomed and saw leave; a guest
// starts from its welcome and follows the joins and departures it is told of.
inline std::vector<std::pair<double, int>> MemberCounts(const std::vector<LogLine>& log) {
  std::vector<std::pair<double, int>> out;
  int count = 0;
  enum class Role { None, Host, Guest } role = Role::None;
  auto has = [](const std::string& t, const char* what) { return t.find(what) != std::string::npos; };
  for (const LogLine& l : log) {
    const std::string& t = l.text;
    int before = count;
    if (has(t, "co-op session ended")) {
      count = 0, role = Role::None;
    } else if (has(t, "session: hosting Steam lobby") || (role == Role::None && has(t, "co-op session started") && !has(t, "welcomed"))) {
      if (role != Role::Guest) role = Role::Host, count = std::max(count, 1);
    } else if (int slot = 0, others = 0; std::sscanf(t.c_str() + std::min(t.size(), t.find("welcomed as slot")), "welcomed as slot %d (%d other", &slot, &others) == 2) {
      role = Role::Guest, count = 1 + others;
    } else if (role == Role::Host && has(t, "[coop] peer ") && has(t, " joined as slot ")) {
      ++count;
    } else if (role == Role::Host && has(t, "[coop] slot ") && t.size() > 5 && t.compare(t.size() - 5, 5, " left") == 0) {
      count = std::max(1, count - 1);
    } else if (role == Role::Guest && has(t, "toast[")) {
      if (has(t, "The host left") || has(t, "You left the co-op session")) count = 0, role = Role::None;
      else if (t.size() > 7 && t.compare(t.size() - 7, 7, " joined") == 0) ++count;
      else if (t.size() > 5 && t.compare(t.size() - 5, 5, " left") == 0) count = std::max(1, count - 1);
    } else if (role == Role::Host && has(t, "toast[") && has(t, "You left the co-op session")) {
      count = 0, role = Role::None;
    }
    if (count != before) out.push_back({l.ms, count});
  }
  return out;
}

inline int CountAt(const std::vector<std::pair<double, int>>& counts, double ms) {
  int c = 0;
  for (const auto& [at, n] : counts) {
    if (at > ms) break;
    c = n;
  }
  return c;
}

struct Event {
  double ms = 0;
  std::string kind, player;
  nlohmann::json fields;
};

inline std::vector<Event> LoadEvents(const std::string& path) {
  std::vector<Event> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    out.push_back({j.value("t", 0.0), j.value("event", ""), j.value("player", ""), j});
  }
  return out;
}

struct Invariant {
  std::string name;
  bool held = true;
  double firstMs = 0;  // the first breach
  std::string evidence;
  int breaches = 0;
  void Breach(double ms, const std::string& what) {
    if (held) firstMs = ms, evidence = what;
    held = false;
    ++breaches;
  }
};

// A disagreement that counts once it has lasted longer than its grace.
// A key not looked at in a step (its enemy gone, its members apart) starts
// afresh when it is next seen.
struct Persisting {
  std::map<std::string, double> since;
  std::map<std::string, bool> reported;
  std::map<std::string, bool> touched;
  void EndStep() {
    for (auto it = since.begin(); it != since.end();) {
      if (touched.count(it->first)) {
        ++it;
      } else {
        reported.erase(it->first);
        it = since.erase(it);
      }
    }
    touched.clear();
  }
  // True once when the key's disagreement first passes grace seconds.
  bool Update(const std::string& key, bool disagree, double ms, double graceSeconds, double* lasted = nullptr) {
    touched[key] = true;
    if (!disagree) {
      since.erase(key);
      reported.erase(key);
      return false;
    }
    double start = since.try_emplace(key, ms).first->second;
    if (lasted) *lasted = (ms - start) / 1000;
    if (ms - start <= graceSeconds * 1000 || reported[key]) return false;
    reported[key] = true;
    return true;
  }
};

struct Member {
  std::string name;  // the player's name in the session driver (host, ada ...)
  Player records;
  std::vector<LogLine> log;
  std::vector<std::pair<double, int>> counts;
  bool InSession(double ms) const { return CountAt(counts, ms) > 0; }
};

struct Check {
  std::vector<Invariant> invariants;
  // Figures.
  int enemyMoments = 0, oneOwnerMoments = 0;
  // Of those, the moments in a level the host was not in (where a guest
  // stands in for it), and how many of them had no owner or several.
  int withoutHostMoments = 0, withoutHostUnowned = 0;
  DamageStats damage;
  AttackStats attacks;
  int deaths = 0, deathsAgreed = 0;
  std::vector<double> drivenErrors;
  std::vector<double> ownershipChangeMs;  // the host's owner changes
  std::vector<std::pair<double, double>> divergence;  // per second: the largest driven-copy error then
  std::vector<std::pair<double, int>> disagreements;  // per second: enemies whose copies disagree (owners, life or health)
  Invariant* Find(const std::string& name) {
    for (Invariant& i : invariants)
      if (i.name == name) return &i;
    return nullptr;
  }
};

struct CheckOptions {
  // An owner that went away (another level, a stall) is given up by the
  // host after 2 s without its states, checked twice a second, and the new
  // owner learns it one reliable message later: enemies may stand ownerless
  // that long.
  double ownerGraceSeconds = 3.0;
  double lifeGraceSeconds = 3.0;
  double healthGraceSeconds = 3.0;
  double tableGraceSeconds = 5.0;
  double healthLagSeconds = 1.5;    // a driven copy shows the owner's health of up to this long ago
  double windowSeconds = 0.6;
};

namespace detail {

inline const Enemy* OwnerEnemyNear(const Player& p, const std::string& key, double ms, double lagMs,
                                   const std::function<bool(const Enemy&)>& match) {
  auto& rs = p.records;
  auto it = std::upper_bound(rs.begin(), rs.end(), ms, [](double t, const Record& r) { return t < r.ms; });
  while (it != rs.begin()) {
    --it;
    if (it->ms < ms - lagMs) break;
    if (const Enemy* e = it->FindEnemy(key); e && match(*e)) return e;
  }
  return nullptr;
}

}  // namespace detail

// The enemies and tables of every member from fromMs to toMs, on a 100 ms grid.
// members[0] is the host; owners and the driven copies' health are judged in
// every level two or more members share.
inline Check CheckSession(const std::vector<Member>& members, double fromMs, double toMs, const CheckOptions& o = {}) {
  Check c;
  c.invariants = {{"one owner per enemy, agreed by all"},
                  {"no enemy alive on one machine and dead on another for more than 3 s"},
                  {"health of driven copies follows their owner's"},
                  {"every member's table the same"},
                  {"damage neither lost nor applied twice"},
                  {"attacks replayed on driven copies make the owner's choices"}};
  Invariant& owners = c.invariants[0];
  Invariant& life = c.invariants[1];
  Invariant& health = c.invariants[2];
  Invariant& tables = c.invariants[3];
  Invariant& damage = c.invariants[4];
  Invariant& attacks = c.invariants[5];
  Persisting ownerP, lifeP, healthP, tableP;
  std::map<std::string, double> deathStart;  // key -> when the first copy died
  std::map<std::string, bool> wasAlive;
  double secondStart = fromMs, secondMax = 0;
  int secondDisagree = 0;
  for (double ms = fromMs; ms <= toMs; ms += 100) {
    // Members now, with a record near this moment.
    std::vector<std::pair<const Member*, const Record*>> now;
    for (const Member& m : members)
      if (m.InSession(ms))
        if (const Record* r = ::fwtest::records::detail::RecordAt(m.records, ms); r && r->hasPlayer)
          now.push_back({&m, r});
    // Tables: every member counts the same number.
    if (now.size() >= 2) {
      int first = CountAt(now[0].first->counts, ms);
      std::string what;
      for (auto& [m, r] : now) {
        int n = CountAt(m->counts, ms);
        what += fmt::format("{}={} ", m->name, n);
        if (n != first) first = -1;
      }
      double lasted = 0;
      if (tableP.Update("tables", first < 0, ms, o.tableGraceSeconds, &lasted))
        tables.Breach(ms, fmt::format("member counts {}for {:.1f} s", what, lasted));
    }
    std::map<std::string, std::vector<std::pair<const Member*, const Record*>>> levels;
    for (auto& mr : now) levels[mr.second->level].push_back(mr);
    for (auto& [level, group] : levels) {
      if (group.size() < 2) continue;
      for (const Enemy& e : group[0].second->enemies) {
        std::vector<const Enemy*> copies;
        for (auto& [m, r] : group) copies.push_back(r->FindEnemy(e.key));
        if (!std::all_of(copies.begin(), copies.end(), [](const Enemy* x) { return x != nullptr; })) continue;
        bool allAlive = std::all_of(copies.begin(), copies.end(), [](const Enemy* x) { return !x->dead; });
        bool anyAlive = std::any_of(copies.begin(), copies.end(), [](const Enemy* x) { return !x->dead; });
        std::string id = level + " " + e.key;
        bool disagree = false;
        // Owners.
        int n = 0;
        std::size_t owner = 0;
        for (std::size_t i = 0; i < copies.size(); ++i)
          if (!copies[i]->driven) ++n, owner = i;
        bool hostHere = std::any_of(group.begin(), group.end(), [&](const auto& g) { return g.first == &members[0]; });
        if (allAlive) {
          ++c.enemyMoments;
          if (n == 1) ++c.oneOwnerMoments;
          if (!hostHere) ++c.withoutHostMoments, c.withoutHostUnowned += n != 1;
        }
        double lasted = 0;
        if (ownerP.Update(id, allAlive && n != 1, ms, o.ownerGraceSeconds, &lasted)) {
          std::string who;
          for (std::size_t i = 0; i < copies.size(); ++i)
            if (!copies[i]->driven) who += group[i].first->name + " ";
          owners.Breach(ms, fmt::format("{}: {} owners ({}) for {:.1f} s", e.key, n, who.empty() ? "none " : who, lasted));
        }
        disagree = disagree || (allAlive && n != 1);
        // Life.
        if (lifeP.Update(id, anyAlive && !allAlive, ms, o.lifeGraceSeconds, &lasted)) {
          std::string states;
          for (std::size_t i = 0; i < copies.size(); ++i)
            states += fmt::format("{} {}, ", group[i].first->name, copies[i]->dead ? "dead" : "alive");
          life.Breach(ms, fmt::format("{}: {}for {:.1f} s", e.key, states, lasted));
        }
        disagree = disagree || (anyAlive && !allAlive);
        // Deaths: when the first copy dies, agreed once every copy has.
        if (!allAlive && wasAlive[id]) deathStart.try_emplace(id, ms), ++c.deaths;
        if (!anyAlive) {
          if (auto d = deathStart.find(id); d != deathStart.end()) {
            if (ms - d->second <= o.lifeGraceSeconds * 1000) ++c.deathsAgreed;
            deathStart.erase(d);
          }
        }
        if (anyAlive && allAlive) deathStart.erase(id);
        wasAlive[id] = allAlive;
        // Driven copies: where they stand and their health, against the owner's.
        if (allAlive && n == 1) {
          const Player& op = group[owner].first->records;
          bool healthOff = false;
          std::string healthWhat;
          for (std::size_t i = 0; i < copies.size(); ++i) {
            if (i == owner) continue;
            const Enemy& d = *copies[i];
            double hp = d.hp, max = d.maxHp;
            // Copies whose maxima differ show the owner's fraction of their own maximum.
            auto same = [hp, max](const Enemy& x) {
              if (max > 0 && x.maxHp > 0 && std::fabs(max - x.maxHp) > 0.005 * x.maxHp)
                return std::fabs(hp / max - x.hp / x.maxHp) <= 0.01;
              return std::fabs(x.hp - hp) <= 0.5;
            };
            if (!detail::OwnerEnemyNear(op, e.key, ms, o.healthLagSeconds * 1000, same)) {
              healthOff = true;
              healthWhat = fmt::format("{}: {} shows {:.1f}, owner {} {:.1f}", e.key, group[i].first->name, hp,
                                       group[owner].first->name, copies[owner]->hp);
            }
            double best = 1e18;
            const Enemy* prev = nullptr;
            for (auto r = std::lower_bound(op.records.begin(), op.records.end(), ms - o.windowSeconds * 1000,
                                           [](const Record& x, double t) { return x.ms < t; });
                 r != op.records.end() && r->ms <= ms; ++r) {
              const Enemy* oe = r->FindEnemy(e.key);
              if (!oe) continue;
              Record here, there;
              here.x = oe->x, here.y = oe->y, here.z = oe->z;
              there = here;
              if (prev) there.x = prev->x, there.y = prev->y, there.z = prev->z;
              best = std::min(best, ::fwtest::records::detail::SegmentDistance(d.x, d.y, d.z, there, here, 0));
              prev = oe;
            }
            if (best < 1e17) {
              c.drivenErrors.push_back(best);
              secondMax = std::max(secondMax, best);
            }
          }
          if (healthP.Update(id, healthOff, ms, o.healthGraceSeconds, &lasted))
            health.Breach(ms, fmt::format("{} for {:.1f} s", healthWhat, lasted));
          disagree = disagree || healthOff;
        } else {
          healthP.Update(id, false, ms, o.healthGraceSeconds);
        }
        if (disagree) ++secondDisagree;
      }
    }
    ownerP.EndStep();
    lifeP.EndStep();
    healthP.EndStep();
    if (ms - secondStart >= 1000) {
      c.divergence.push_back({secondStart, secondMax});
      c.disagreements.push_back({secondStart, secondDisagree});
      secondStart = ms, secondMax = 0, secondDisagree = 0;
    }
  }
  std::vector<const Player*> players;
  for (const Member& m : members) players.push_back(&m.records);
  c.damage = CheckDamage(players, fromMs, toMs);
  if (c.damage.lost > 0)
    damage.Breach(c.damage.firstLostMs, fmt::format("{} ({} hits lost)", c.damage.firstLost, c.damage.lost));
  if (c.damage.doubled > 0)
    damage.Breach(c.damage.firstDoubledMs,
                  fmt::format("{} ({} drops unexplained)", c.damage.firstDoubled, c.damage.doubled));
  c.attacks = CheckAttacks(players, fromMs, toMs);
  if (c.attacks.differing + c.attacks.unexplained > 0)
    attacks.Breach(c.attacks.firstOffMs, fmt::format("{} ({} of {} replays)", c.attacks.firstOff,
                                       c.attacks.differing + c.attacks.unexplained, c.attacks.replayed));
  return c;
}

}  // namespace session

}  // namespace fwtest::records
