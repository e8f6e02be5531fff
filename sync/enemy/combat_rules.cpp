/*
 * Combat and health-scaling rules that touch no game objects and keep no state between calls. A
 * class path is mapped to a tier by substring. The player count turns per-tier increments into
 * health multipliers, which host and guests read through ForTier. Other helpers keep an enemy's
 * health fraction when its maximum changes, detect a repeated attack, vet relayed damage and build
 * a damage set's key.
 */
#include "sync/enemy/combat_rules.h"

#include <algorithm>
#include <cmath>

namespace bh::sync {

Tier ClassTier(std::string_view classPath) {
  struct Rule {
    std::string_view text;
    Tier tier;
  };
  // The first match wins, so a path holding both "Add_" and "Boss" is normal.
  static constexpr Rule kRules[] = {
      {"Add_", kTierNormal}, {"Bestiary", kTierNormal}, {"Miniboss", kTierElite}, {"Duo", kTierElite},
      {"Boss", kTierElite},  {"King_", kTierElite},     {"Lord_", kTierElite},
  };
  for (const Rule& rule : kRules)
    if (classPath.find(rule.text) != std::string_view::npos) return rule.tier;
  return kTierNormal;
}

HpScaleMessage ComputeHpMultipliers(int players, const core::HpScale& increments) {
  // Example: 6 players clamp to 4, so extra is 3, and an elite increment of 0.5 gives 2.5; zero or
  // negative counts act as 1, giving multiplier 1.
  int counted = std::clamp(players, 1, kMaxScaledPlayers);
  float extra = static_cast<float>(counted - 1);
  HpScaleMessage m;
  m.normal = extra * increments.normal + 1;
  m.elite = extra * increments.elite + 1;
  m.boss = extra * increments.boss + 1;
  m.players = static_cast<std::uint8_t>(counted);
  return m;
}

float ForTier(const HpScaleMessage& scale, std::uint8_t tier) {
  switch (tier) {
    case kTierNormal:
      return scale.normal;
    case kTierElite:
      return scale.elite;
    // Any tier above elite, including unknown values, takes the boss multiplier.
    default:
      return scale.boss;
  }
}

float HostMultiplier(std::uint8_t tier, int memberCount, const core::HpScale& increments) {
  float m = ForTier(ComputeHpMultipliers(memberCount, increments), tier);
  // A non-finite multiplier becomes 1 directly, skipping the 0.1 floor.
  return std::isfinite(m) ? std::max(m, kMinHpMultiplier) : 1.0f;
}

float GuestMultiplier(std::uint8_t tier, const HpScaleMessage& hostScale) {
  float m = ForTier(hostScale, tier);
  if (!std::isfinite(m)) m = 1;
  return std::max(m, kMinHpMultiplier);
}

bool AssetNeedsUpdate(float assetHp, float target) {
  // The tolerance is 0.1% of the target, with targets below 1 treated as 1: a target of 500
  // tolerates a difference of 0.5.
  return std::fabs(assetHp - target) > std::max(target, 1.0f) * 0.001f;
}

float HealthFraction(float hp, float max) {
  // The negated comparison also rejects a NaN maximum.
  if (!(max > 0) || !std::isfinite(hp)) return 0;
  return std::clamp(hp / max, 0.0f, 1.0f);
}

float RescaledHp(float newMax, float fraction, float oldHp) {
  float hp = newMax * fraction;
  // Keeps an enemy that still had health from reaching 0 when fraction times newMax falls below 1.
  if (oldHp > 0) hp = std::max(hp, 1.0f);
  return hp;
}

bool IsRepeatedAttack(std::int32_t lastIndex, double lastSeconds, std::int32_t index, double nowSeconds) {
  return index == lastIndex && nowSeconds - lastSeconds < kAttackRepeatSeconds;
}

bool DamageAcceptable(float damage) { return std::isfinite(damage) && damage >= 0 && damage <= kDamageMax; }

std::string DamageSetKey(const std::vector<std::string>& tags, const std::vector<DamageValue>& values) {
  std::string key;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) key += ',';
    key += tags[i];
  }
  key += '|';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) key += ',';
    key += values[i].name;
  }
  return key;
}

}  // namespace bh::sync
