// The decisions of the combat relay and of health scaling that need no game:
// an enemy class's tier from its path, the health multipliers for a number
// of players, the health an enemy keeps when its maximum changes, the
// repeated-attack test, which relayed damage is acceptable, and the key of a
// prepared damage set.
//
// Offers: Tier, ClassTier, HpMultipliers (ComputeHpMultipliers, ForTier),
// HostMultiplier, GuestMultiplier, AssetNeedsUpdate, RescaledHp,
// IsRepeatedAttack, DamageAcceptable, DamageSetKey.
// Needs: the configured increments (core/config.h), the enemy messages (enemy_wire.h).
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "sync/enemy/enemy_wire.h"

namespace bh::sync {

enum Tier : std::uint8_t { kTierNormal = 0, kTierElite = 1, kTierBoss = 2 };

// The tier of an enemy class by its path name: the first of "Add_",
// "Bestiary" (normal), "Miniboss", "Duo", "Boss", "King_", "Lord_" (elite)
// found decides; none: normal.
Tier ClassTier(std::string_view classPath);

// Players at most 4 count; every player beyond the first adds the tier's
// increment to its multiplier.
inline constexpr int kMaxScaledPlayers = 4;
HpScaleMessage ComputeHpMultipliers(int players, const core::HpScale& increments);
float ForTier(const HpScaleMessage& scale, std::uint8_t tier);

// What the host applies: the member count clamped to 1..4, the configured
// increment; never below 0.1.
float HostMultiplier(std::uint8_t tier, int memberCount, const core::HpScale& increments);
// What a guest applies: the host's multiplier (1 when not finite); never below 0.1.
float GuestMultiplier(std::uint8_t tier, const HpScaleMessage& hostScale);
inline constexpr float kMinHpMultiplier = 0.1f;

// Whether an asset's health is far enough from its target to be set.
bool AssetNeedsUpdate(float assetHp, float target);

// The health that keeps an enemy's fraction of its new maximum (at least 1
// when it had any health left).
float RescaledHp(float newMax, float fraction, float oldHp);
// Health over maximum, clamped to 0..1 (0 for a maximum that is not above 0).
float HealthFraction(float hp, float max);

// The same attack index started again within 0.25 s.
inline constexpr double kAttackRepeatSeconds = 0.25;
bool IsRepeatedAttack(std::int32_t lastIndex, double lastSeconds, std::int32_t index, double nowSeconds);

// A relayed damage is finite and within 0..5000.
bool DamageAcceptable(float damage);

// The key of a prepared damage set: the tag names, then "|", then the value
// names (each list joined with ",").
std::string DamageSetKey(const std::vector<std::string>& tags, const std::vector<DamageValue>& values);

}  // namespace bh::sync
