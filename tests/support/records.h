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
#include <fstream>
#include <map>
#include <string>
#include <vector>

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
};

struct Record {
  double ms = 0;
  std::string level;
  bool hasPlayer = false;
  double x = 0, y = 0, z = 0, yaw = 0;  // capsule centre
  bool dead = false;
  std::vector<Puppet> puppets;
  std::vector<Enemy> enemies;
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
    }
    if (j.contains("puppets"))
      for (const auto& q : j["puppets"]) r.puppets.push_back({q.value("id", 0), q.value("x", 0.0), q.value("y", 0.0), q.value("z", 0.0)});
    if (j.contains("enemies"))
      for (const auto& e : j["enemies"])
        r.enemies.push_back({e.value("key", ""), e.value("x", 0.0), e.value("y", 0.0), e.value("z", 0.0),
                             e.value("hp", 0.0), e.value("dead", 0) != 0, e.value("driven", 0) != 0});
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

}  // namespace fwtest::records
