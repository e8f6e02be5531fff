// Health scaling: with more players every enemy kind gets more health. The
// kind's health lives in its shared data asset; the asset table remembers
// each asset's original health and tier, applying sets every asset to its
// tier's multiplier of the original and rescales the live enemies that use
// it so that they keep their fraction of health. The host decides the
// multipliers (from hp_scale in config.json) and sends them; guests use the
// host's. At the end of a session every asset goes back to its original.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "coop/coop.h"
#include "core/config.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "net/transport.h"
#include "sync/enemy/combat_rules.h"
#include "sync/enemy/enemy_internal.h"

namespace bh::sync::enemy {
namespace {

namespace fields = engine::game::enemy;
namespace game = engine::game;
using engine::Object;

// Holds one data asset's health as first seen, which every multiplier applies to and which Restore
// writes back. It also holds the highest tier any enemy using that asset was entered with.
struct AssetEntry {
  float originalHp = 0;
  std::uint8_t tier = kTierNormal;  // only ever raised
};

// The process-wide state of this file. Neither verifiedOnce nor maxHpIgnoresAsset is cleared by
// ResetHpScaleForSession or EndHpScaling, so each, once set, holds for the rest of the process.
// classTiers caches ClassTier per class, so each class's path name is looked up once.
struct ScalingState {
  std::unordered_map<Object*, AssetEntry> assets;
  std::unordered_map<const Object*, std::uint8_t> classTiers;
  HpScaleMessage scale;  // in force: the host's own, or what a guest received
  bool hostScaleChanged = false;
  bool resendRequested = false;
  int lastMemberCount = 1;
  bool verifiedOnce = false;
  bool maxHpIgnoresAsset = false;  // the guest correction found GetMaxHP not following the asset
};

ScalingState& S() {
  static ScalingState s;
  return s;
}

bool Live(const Object* o) { return o && engine::IsValidObject(o); }

// Returns null when the field holds null or an object that is no longer valid.
Object* DataOf(const Object* enemy) {
  Object* data = engine::ReadAt<Object*>(enemy, fields::kData);
  return Live(data) ? data : nullptr;
}

float AssetHp(const Object* data) { return engine::ReadAt<float>(data, fields::kDataHp); }

// The enemy's maximum health as the game answers it now (0 when it cannot or not finite).
float ReadMaxHp(Object* enemy) {
  // Calls the game's GetMaxHP through ProcessEvent with a zeroed, 16-byte-aligned frame and reads
  // the result at its offset. A missing function, a non-finite result or a result that is not
  // positive all give 0, which callers treat as unknown and skip.
  engine::Function* fn = engine::FindFunction(enemy, game::kGetMaxHP);
  if (!fn) return 0;
  alignas(16) std::uint8_t frame[game::kGetMaxHPFrameBytes] = {};
  engine::ProcessEvent(enemy, fn, frame);
  float max = engine::ReadAt<float>(frame, game::kGetMaxHPResult);
  return std::isfinite(max) && max > 0 ? max : 0;
}

std::uint8_t ClassTierOf(const Object* enemy) {
  const Object* cls = engine::ClassOf(enemy);
  // Inserts kTierNormal as a placeholder and fills in the real tier only on a class's first sight.
  auto [it, fresh] = S().classTiers.try_emplace(cls, kTierNormal);
  if (fresh) it->second = ClassTier(engine::PathName(cls));
  return it->second;
}

// Outside a session every tier gets 1. The host derives its multiplier from its own member count
// and the hp_scale settings, while a guest derives it from the scale last received from the host.
float Multiplier(std::uint8_t tier) {
  if (!InSession()) return 1;
  if (IsHost()) return HostMultiplier(tier, coop::MemberCount(), core::GetSettings().hpScale);
  return GuestMultiplier(tier, S().scale);
}

void ComputeAndSend(int players) {
  ScalingState& s = S();
  s.scale = ComputeHpMultipliers(players, core::GetSettings().hpScale);
  coop::SendToAll(net::kReliableChannel, EncodeHpScale(s.scale));
  core::LogInfo(tag::kEnemySync, "HpScale -> {} players: normal x{:.2f}, elite x{:.2f}, boss x{:.2f}", s.scale.players,
                s.scale.normal, s.scale.elite, s.scale.boss);
}

// Drops entries whose asset is gone and writes back every original that differs. It then caps each
// living copy's health at the maximum the game now reports; for example, a copy at 150 under a
// restored maximum of 100 is set to 100.
void Restore() {
  ScalingState& s = S();
  int restored = 0;
  for (auto it = s.assets.begin(); it != s.assets.end();) {
    if (!Live(it->first)) {
      it = s.assets.erase(it);
      continue;
    }
    if (AssetHp(it->first) != it->second.originalHp) {
      engine::WriteAt(it->first, fields::kDataHp, it->second.originalHp);
      ++restored;
    }
    ++it;
  }
  if (restored == 0) return;
  ForEachRecord([](EnemyRecord& r) {
    if (!CopyAlive(r)) return;
    float max = ReadMaxHp(r.enemy);
    if (max > 0 && engine::ReadAt<float>(r.enemy, fields::kHp) > max) engine::WriteAt(r.enemy, fields::kHp, max);
  });
  core::LogInfo(tag::kEnemySync, "restored {} EnemyData HP value(s)", restored);
}

}  // namespace

// Returns true when the asset is new or its tier was raised, the cases where its multiplier can
// change. The original health is read on first sight. No asset is written before it is entered
// here, since both ApplyHpScaling and FollowOwnersMaxHp act only on entered assets.
bool EnterEnemy(Object* enemy, bool boss) {
  Object* data = DataOf(enemy);
  if (!data) return false;
  std::uint8_t tier = boss || engine::ReadAt<std::uint8_t>(data, fields::kDataBoss) ? kTierBoss : ClassTierOf(enemy);
  auto [it, fresh] = S().assets.try_emplace(data);
  if (fresh) {
    it->second = {AssetHp(data), tier};
    return true;
  }
  // Entering an asset again with the same or a lower tier changes nothing.
  if (tier <= it->second.tier) return false;
  it->second.tier = tier;
  return true;
}

// Takes the highest of the class tier, the asset's boss byte and the tier recorded in the table.
std::uint8_t EnemyTier(Object* enemy) {
  std::uint8_t tier = ClassTierOf(enemy);
  if (Object* data = DataOf(enemy)) {
    if (engine::ReadAt<std::uint8_t>(data, fields::kDataBoss)) tier = kTierBoss;
    auto it = S().assets.find(data);
    if (it != S().assets.end()) tier = std::max(tier, it->second.tier);
  }
  return tier;
}

void ApplyHpScaling(const char* reason) {
  ScalingState& s = S();
  struct Target {
    Object* asset;
    float hp;
  };
  // First pass: queues every asset whose health is off its target of multiplier × original, as
  // AssetNeedsUpdate judges. For example, an original of 100 under a multiplier of 1.5 gives a
  // target of 150.
  std::vector<Target> queued;
  for (auto it = s.assets.begin(); it != s.assets.end();) {
    if (!Live(it->first)) {
      it = s.assets.erase(it);
      continue;
    }
    float target = Multiplier(it->second.tier) * it->second.originalHp;
    if (AssetNeedsUpdate(AssetHp(it->first), target)) queued.push_back({it->first, target});
    ++it;
  }
  if (queued.empty()) return;

  struct Rescaled {
    EnemyRecord* record;
    float fraction, oldHp, oldMax;
  };
  std::vector<Rescaled> rescaled;
  // Each copy's fraction must be taken before the assets are written, because afterwards GetMaxHP
  // reports the new maximum and the old fraction is lost. For example, a copy at 60/100 keeps the
  // fraction 0.6.
  ForEachRecord([&](EnemyRecord& r) {
    if (!CopyAlive(r)) return;
    Object* data = DataOf(r.enemy);
    if (!data || std::none_of(queued.begin(), queued.end(), [&](const Target& t) { return t.asset == data; })) return;
    float max = ReadMaxHp(r.enemy);
    if (max <= 0) return;
    float hp = engine::ReadAt<float>(r.enemy, fields::kHp);
    rescaled.push_back({&r, HealthFraction(hp, max), hp, max});
  });
  for (const Target& t : queued) engine::WriteAt(t.asset, fields::kDataHp, t.hp);

  double now = Now();
  int count = 0;
  for (const Rescaled& e : rescaled) {
    EnemyRecord& r = *e.record;
    float max = ReadMaxHp(r.enemy);
    if (max <= 0) continue;
    engine::WriteAt(r.enemy, fields::kHp, RescaledHp(max, e.fraction, e.oldHp));
    // Refreshes the record's cached maximum so it does not hold the pre-scaling value.
    r.maxHp = max;
    r.maxHpAt = now;
    ++count;
    // Only the first rescale of the process checks whether the maximum moved. A change under 0.01
    // is only logged; scaling carries on regardless.
    if (!s.verifiedOnce) {
      s.verifiedOnce = true;
      if (std::fabs(max - e.oldMax) < 0.01f) {
        core::LogWarn(tag::kEnemySync,
                      "HP scaling: GetMaxHP did not change after scaling EnemyData.HP ({} -> {}); scaling has no "
                      "effect on this build",
                      e.oldMax, max);
      } else {
        core::LogInfo(tag::kEnemySync, "HP scaling verified on {}: max {:.1f} -> {:.1f}", engine::ObjectName(r.enemy),
                      e.oldMax, max);
      }
    }
  }
  core::LogInfo(tag::kEnemySync, "HP scaling ({}): {} EnemyData asset(s) set, {} live enemies rescaled (players {})",
                reason, queued.size(), count, coop::MemberCount());
}

// Only guests in a session take the message. It is stored and flagged here, and HpScaleTick
// applies it.
void OnHpScale(std::uint8_t from, coop::ByteView data) {
  if (!InSession() || IsHost()) return;
  HpScaleMessage m;
  if (!DecodeHpScale(data, m)) {
    core::LogWarnFolded(tag::kEnemySync, "bad HpScale", "slot {} sent a malformed HpScale ({} bytes), ignored", from,
                        data.size());
    return;
  }
  ScalingState& s = S();
  s.scale = m;
  s.hostScaleChanged = true;
  core::LogInfo(tag::kEnemySync, "host HP scale: {} players, normal x{:.2f}, elite x{:.2f}, boss x{:.2f}", m.players,
                m.normal, m.elite, m.boss);
}

void ResetHpScaleForSession() {
  ScalingState& s = S();
  s.scale = HpScaleMessage{};
  s.hostScaleChanged = false;
  s.resendRequested = false;
  // Because the count starts at 1, the host's first tick with more members computes, sends and
  // applies a new scale.
  s.lastMemberCount = 1;  // a host alone has nothing to change or send
}

void EndHpScaling() {
  ScalingState& s = S();
  s.scale = HpScaleMessage{};
  s.hostScaleChanged = false;
  s.resendRequested = false;
  s.lastMemberCount = 1;
  // Applying before Restore lets living copies keep their fraction, which Restore alone would only
  // cap. Restore then writes back any asset that is still off its original.
  ApplyHpScaling("session end");
  Restore();
}

// Only bound records with a living copy are considered. A new asset, a raised tier or a changed
// applied tier leads to one ApplyHpScaling for the whole scan.
void ScanHpTiers() {
  bool changed = false;
  ForEachRecord([&](EnemyRecord& r) {
    if (!r.bound || !CopyAlive(r)) return;
    changed |= EnterEnemy(r.enemy, r.bossBar);
    std::int32_t tier = EnemyTier(r.enemy);
    if (tier != r.appliedTier) {
      r.appliedTier = tier;
      changed = true;
    }
  });
  if (changed) ApplyHpScaling("new enemy data");
}

// A guest applies the host's scale once per received message. On the host, a change in member
// count recomputes, sends and applies the scale, and also covers any pending resend request. A
// resend request alone only sends, since the scale itself is unchanged.
void HpScaleTick() {
  ScalingState& s = S();
  if (!IsHost()) {
    if (s.hostScaleChanged) {
      s.hostScaleChanged = false;
      ApplyHpScaling("host HpScale");
    }
    return;
  }
  int members = coop::MemberCount();
  if (members != s.lastMemberCount) {
    s.lastMemberCount = members;
    s.resendRequested = false;
    ComputeAndSend(members);
    ApplyHpScaling("player count");
  } else if (s.resendRequested) {
    s.resendRequested = false;
    ComputeAndSend(members);
  }
}

void RequestHpScaleResend() { S().resendRequested = true; }

// When this copy's maximum differs from the owner's by more than 0.5%, scales the asset's health
// by owner ÷ mine. For example, owner 300, mine 200 and asset 100 give an asset of 150. The asset
// is entered first so its original is kept, and maxHpAt is backdated so the cached maximum is read
// again.
void FollowOwnersMaxHp(EnemyRecord& r, float ownersMaxHp) {
  ScalingState& s = S();
  // The negated comparisons also turn away NaN.
  if (s.maxHpIgnoresAsset || !(ownersMaxHp > 0) || !CopyAlive(r)) return;
  float mine = CachedMaxHp(r, Now());
  if (!(mine > 0) || std::fabs(mine - ownersMaxHp) <= 0.005f * ownersMaxHp) return;
  Object* data = DataOf(r.enemy);
  if (!data) return;
  EnterEnemy(r.enemy, r.bossBar);
  float hp = AssetHp(data);
  if (hp > 0 && std::isfinite(hp)) {
    engine::WriteAt(data, fields::kDataHp, hp * ownersMaxHp / mine);
    // A build whose maximum does not follow the asset would have the asset
    // multiplied again every second for nothing: put it back and stop.
    if (std::fabs(ReadMaxHp(r.enemy) - mine) < 0.01f) {
      engine::WriteAt(data, fields::kDataHp, hp);
      s.maxHpIgnoresAsset = true;
      core::LogWarn(tag::kEnemySync,
                    "{:016X}: GetMaxHP does not follow EnemyData.HP; copies keep their own maximum (HP shown as the "
                    "owner's fraction)",
                    r.id);
    }
  }
  r.maxHpAt = -100;
}

}  // namespace bh::sync::enemy
