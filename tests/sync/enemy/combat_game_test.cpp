// The combat relay and health scaling inside a stand-in game with the
// detours installed: the game's own attack starts, shrine boss attacks,
// traps, boss bars, deaths and TryApplyDamage meet the hooks, and what the
// other members send is delivered through the co-op seam as if received.
// One monotonic test clock drives the pump, the registry's maintenance and
// the module clocks; frames are 0.05 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "coop/coop.h"
#include "core/clock.h"
#include "core/startup/pump.h"
#include "engine/calls.h"
#include "engine/game_paths.h"
#include "engine/objects.h"
#include "hooks/hooks.h"
#include "hooks/registry.h"
#include "standin/brackenhold_layout.h"
#include "standin/world.h"
#include "support/log_capture.h"
#include "support/game_room.h"
#include "support/standin_game.h"
#include "sync/enemy/enemy_sync.h"
#include "sync/enemy/enemy_wire.h"
#include "sync/presence/player_wire.h"
#include "sync/presence/presence.h"
#include "sync/presence/snapshots.h"

namespace seam = bh::coop::testing;
namespace sg = standin::game;
using bh::coop::Member;
using bh::coop::MessageType;
using namespace bh::sync;

namespace {

constexpr std::uint64_t kHost = 0x1100000000000001ull;
constexpr double kFrame = 0.05;

double& g_now = fwtest::g_gameNow;
using fwtest::Room;
void Solo() { seam::UseRoom(true, kHost, Room(0, 1)); }
void Hosting(int members = 2) { seam::UseRoom(true, kHost, Room(0, members)); }
void Guest() { seam::UseRoom(false, kHost, Room(1, 2)); }

bh::engine::Object* E(standin::UObject* o) { return fwtest::E(o); }
sg::AEnemyFields* Fields(standin::UObject* e) { return sg::As<sg::AEnemyFields>(e); }
sg::UEnemyDataFields* Data(standin::UObject* e) { return sg::As<sg::UEnemyDataFields>(Fields(e)->data); }

// The level's first live enemy whose class name contains the text.
standin::UObject* EnemyOfKind(const std::string& kind) {
  for (standin::UObject* e : sg::Enemies())
    if (bh::engine::ClassName(E(e)).find(kind) != std::string::npos && !Fields(e)->dead) return e;
  return nullptr;
}

void Call(standin::UObject* target, const char* function, void* block) {
  bh::engine::Object* object = E(target);
  bh::engine::Function* fn = bh::engine::FindFunction(object, function);
  ASSERT_NE(fn, nullptr) << function;
  bh::engine::ProcessEvent(object, fn, block);
}
void StartAttack(standin::UObject* enemy, std::int32_t index) {
  std::int32_t block[2] = {index, 0};
  Call(enemy, "BP_StartAttackState", block);
}

// The choices the stand-in's attack start makes from a seed of the game's rand.
std::pair<std::int32_t, std::int32_t> ChoicesFromSeed(std::uint32_t seed) {
  standin::SeedGameRand(seed);
  std::int32_t variant = standin::GameRand() % 2;
  std::int32_t swings = 1 + standin::GameRand() % 3;
  return {variant, swings};
}

std::vector<sg::AttackChoice> ChoicesOf(standin::UObject* enemy) {
  std::vector<sg::AttackChoice> out;
  for (const sg::AttackChoice& c : sg::AttackChoices())
    if (c.enemy == enemy) out.push_back(c);
  return out;
}

struct CombatGame : ::testing::Test {
  virtual void Options(standin::BootOptions&) {}

  void SetUp() override {
    standin::BootOptions options;
    options.gameplay = true;
    Options(options);
    fwtest::BootStandin(options);
    fwtest::UseGameClock();
    bh::sync::testing::SetClock(&fwtest::GameNow);
    enemy::testing::SetClock(&fwtest::GameNow);
    ASSERT_TRUE(bh::hooks::Init());
    PlayerSyncInit();
    EnemySyncInit();
    Solo();
    Frames(0.6);  // the hooks resolve at the registry's next maintenance
  }

  void Frame() {
    g_now += kFrame;
    seam::Tick(static_cast<float>(kFrame));  // the room's clock (its rate limits)
    standin::RunFrame(kFrame);
  }
  void Frames(double seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) Frame();
  }

  // The enemy events sent since the last call, for one enemy.
  static std::vector<EnemyEventMessage> EventsSent(std::uint64_t id) {
    std::vector<EnemyEventMessage> out;
    for (const seam::SentMessage& m : seam::TakeSent()) {
      EnemyEventMessage e;
      if (DecodeEnemyEvent(m.bytes, e) && e.id == id && m.peer == kHost + 1) out.push_back(e);
    }
    return out;
  }
  static void DeliverEvent(std::uint64_t id, EnemyEventKind kind, std::int32_t a, std::int32_t b) {
    seam::DeliverFromSlot(0, 0, EncodeEnemyEvent({id, static_cast<std::uint8_t>(kind), a, b, 0}));
  }
  // The host's state of an enemy as its copy stands here, with the given health.
  void DeliverHostState(standin::UObject* enemy, float hp, float maxHp) {
    standin::FVector at = standin::ActorLocation(enemy);
    EnemyStateRecord r;
    r.id = EnemyIdOf(E(enemy));
    r.x = at.x, r.y = at.y, r.z = at.z;
    r.hp = hp;
    r.maxHp = maxHp;
    seam::DeliverFromSlot(0, 1, EncodeEnemyStates({++hostSequence_, 0, {r}}));
  }

  // As the host of three: Kit (slot 2) stands beside the host and sends its
  // states of the enemy while it owns it (and kitSendsStates_ holds).
  void KitIsHere(standin::UObject* enemy) {
    std::uint64_t id = EnemyIdOf(E(enemy));
    standin::FVector host = standin::ActorLocation(standin::World().character);
    PlayerStateMessage state;
    state.slot = 2;
    state.sequence = ++kitSequence_;
    state.x = host.x + 100, state.y = host.y, state.z = host.z;
    state.worldHash = WorldHashOf(bh::engine::ObjectName(E(standin::World().world)));
    seam::DeliverFromSlot(2, 1, EncodePlayerState(state));
    if (!kitSendsStates_ || OwnerOf(id) != 2) return;
    EnemyStatesMessage states;
    states.sequence = kitSequence_;
    states.senderSlot = 2;
    EnemyStateRecord r;
    r.id = id;
    standin::FVector at = standin::ActorLocation(enemy);
    r.x = at.x, r.y = at.y, r.z = at.z;
    r.hp = 1000, r.maxHp = 1000;
    states.records.push_back(r);
    seam::DeliverFromSlot(2, 1, EncodeEnemyStates(states));
  }
  void KitFrames(standin::UObject* enemy, int frames) {
    for (int i = 0; i < frames; ++i) KitIsHere(enemy), Frame();
  }
  // Kit hits the enemy first, so Kit owns it.
  void KitTakes(standin::UObject* enemy) {
    KitFrames(enemy, 10);
    DamageRequestMessage notice;
    notice.id = EnemyIdOf(E(enemy));
    notice.damage = 12;
    notice.flags = kDamageHitNoticeOnly;
    seam::DeliverFromSlot(2, 0, EncodeDamageRequest(notice));
    KitFrames(enemy, 12);
    ASSERT_EQ(OwnerOf(notice.id), 2) << log_.all();
  }
  // As the host of three, a knight (its own AI stopped) that Kit owns.
  standin::UObject* KitOwnsAKnight() {
    Hosting(3);
    Frames(0.6);
    standin::UObject* knight = EnemyOfKind("Knight");
    if (!knight) return nullptr;
    Fields(knight)->customTimeDilation = 0;
    KitTakes(knight);
    seam::TakeSent();
    return knight;
  }
  // The hits sent since the last call, with the peer each went to.
  static std::vector<std::pair<std::uint64_t, DamageRequestMessage>> HitsSent() {
    std::vector<std::pair<std::uint64_t, DamageRequestMessage>> out;
    for (const seam::SentMessage& m : seam::TakeSent()) {
      DamageRequestMessage r;
      if (DecodeDamageRequest(m.bytes, r)) out.push_back({m.peer, r});
    }
    return out;
  }

  std::uint16_t hostSequence_ = 0;
  std::uint16_t kitSequence_ = 0;
  bool kitSendsStates_ = true;
  fwtest::LogCapture log_;
};

// ---------------------------------------------------------------- attack starts

TEST_F(CombatGame, AnOwnedAttackStartIsSentOnceWithinAQuarterSecondWithTheSeedItsChoicesCameFrom) {
  EXPECT_TRUE(log_.contains("[enemysync] initialized (17 hooks, ownership model WO-7, protocol v5)")) << log_.all();
  Hosting();
  Frames(0.6);  // the session starts, a scan and a broadcast run
  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  Fields(knight)->customTimeDilation = 0;  // its own AI stays out of this
  std::uint64_t id = EnemyIdOf(E(knight));
  ASSERT_NE(id, 0u);
  seam::TakeSent();

  StartAttack(knight, 1);
  StartAttack(knight, 1);  // the same attack again at once: not sent
  std::vector<EnemyEventMessage> events = EventsSent(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, static_cast<std::uint8_t>(EnemyEventKind::AttackStart));
  EXPECT_EQ(events[0].a, 1);
  EXPECT_EQ(events[0].senderSlot, 0);
  std::vector<sg::AttackChoice> choices = ChoicesOf(knight);
  ASSERT_EQ(choices.size(), 2u);
  auto [variant, swings] = ChoicesFromSeed(static_cast<std::uint32_t>(events[0].b));
  EXPECT_EQ(choices[0].variant, variant);
  EXPECT_EQ(choices[0].swings, swings);

  StartAttack(knight, 2);  // another attack within the quarter second is sent
  Frames(0.3);
  StartAttack(knight, 2);  // and the same one later
  events = EventsSent(id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].a, 2);
  EXPECT_EQ(events[1].a, 2);
  EXPECT_NE(events[0].b, events[1].b);
}

TEST_F(CombatGame, ARemoteAttackReplaysAnElitesOwnChoicesFromTheSeedAndPlaysANormalEnemysMontage) {
  Guest();
  Frames(0.6);
  standin::UObject* knight = EnemyOfKind("Knight");
  standin::UObject* skeleton = EnemyOfKind("BP_Skeleton");
  ASSERT_TRUE(knight && skeleton);
  std::size_t skeletonChoices = ChoicesOf(skeleton).size();

  const std::uint32_t seed = 0xC0FFEE11u;
  DeliverEvent(EnemyIdOf(E(knight)), EnemyEventKind::AttackStart, 1, static_cast<std::int32_t>(seed));
  std::vector<sg::AttackChoice> choices = ChoicesOf(knight);
  ASSERT_FALSE(choices.empty());
  auto [variant, swings] = ChoicesFromSeed(seed);
  EXPECT_EQ(choices.back().index, 1);
  EXPECT_EQ(choices.back().variant, variant);
  EXPECT_EQ(choices.back().swings, swings);
  EXPECT_EQ(Fields(knight)->remoteControlled, 1);  // driven from the host from now on

  DeliverEvent(EnemyIdOf(E(skeleton)), EnemyEventKind::AttackStart, 1, 7);
  EXPECT_EQ(ChoicesOf(skeleton).size(), skeletonChoices);  // no attack start of its own
  bh::engine::Object* montage = bh::engine::Character::GetCurrentMontage(E(skeleton));
  ASSERT_NE(montage, nullptr);
  EXPECT_NE(bh::engine::ObjectName(montage).find("Attack1"), std::string::npos) << bh::engine::ObjectName(montage);

  // Nothing is replayed from a member that does not own the enemy.
  seam::DeliverFromSlot(0, 0, EncodeEnemyEvent({EnemyIdOf(E(knight)), 1, 0, 5, 2}));
  EXPECT_EQ(ChoicesOf(knight).size(), choices.size());
}

// ---------------------------------------------------------------- the shrine boss

TEST_F(CombatGame, TheShrineBossesBigAttackIsRelayedAsOneCustomAttackAndReplayedOnTheOtherCopies) {
  Hosting();
  ASSERT_TRUE(sg::Travel(sg::kSecondLevel));
  standin::UObject* boss = EnemyOfKind("Shrineboss");
  ASSERT_NE(boss, nullptr);
  Fields(boss)->customTimeDilation = 0;
  standin::FVector at = standin::ActorLocation(standin::World().character);
  standin::SetActorLocation(boss, {at.x + 2000, at.y, at.z});  // in range, out of notice
  Frames(1.0);
  std::uint64_t id = EnemyIdOf(E(boss));
  ASSERT_NE(id, 0u);
  seam::TakeSent();

  std::uint8_t none[8] = {};
  Call(boss, "DoBigAttack", none);
  std::vector<EnemyEventMessage> events = EventsSent(id);
  ASSERT_EQ(events.size(), 1u);  // the attack start inside sends nothing
  EXPECT_EQ(events[0].kind, static_cast<std::uint8_t>(EnemyEventKind::CustomAttack));
  EXPECT_EQ(events[0].a, 1);
  ASSERT_FALSE(ChoicesOf(boss).empty());
  EXPECT_EQ(ChoicesOf(boss).back().index, 2);
  Call(boss, "DoNormalAttack", none);
  events = EventsSent(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].a, 0);

  // The other side of it: a guest's copy runs the same attack.
  Guest();
  Frames(0.6);
  std::size_t before = ChoicesOf(boss).size();
  Fields(boss)->turning = 0;
  DeliverEvent(id, EnemyEventKind::CustomAttack, 1, 0);
  ASSERT_EQ(ChoicesOf(boss).size(), before + 1);
  EXPECT_EQ(ChoicesOf(boss).back().index, 2);
  EXPECT_EQ(Fields(boss)->turning, 1);  // DoBigAttack's own mark
  EXPECT_TRUE(EventsSent(id).empty());
  DeliverEvent(id, EnemyEventKind::CustomAttack, 2, 0);  // no such attack
  EXPECT_EQ(ChoicesOf(boss).size(), before + 1);
}

// ---------------------------------------------------------------- traps, deaths, boss bars

TEST_F(CombatGame, ATrapWokenHereIsAnnouncedAndOneWokenElsewhereWakesHereOnce) {
  Hosting();
  Frames(0.6);
  standin::UObject* trap = EnemyOfKind("Trap");
  ASSERT_NE(trap, nullptr);
  ASSERT_EQ(Fields(trap)->dormant, 1);
  std::uint64_t id = EnemyIdOf(E(trap));
  seam::TakeSent();
  std::uint8_t intro[8] = {1};
  Call(trap, "ActivateTrap", intro);
  EXPECT_EQ(Fields(trap)->dormant, 0);
  EXPECT_TRUE(log_.contains("rose here, telling the others")) << log_.all();
  std::vector<EnemyEventMessage> events = EventsSent(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, static_cast<std::uint8_t>(EnemyEventKind::Wake));
  EXPECT_EQ(events[0].a, 1);

  // A guest (where the trap still sleeps) hears of it: woken once, announced to nobody.
  Fields(trap)->dormant = 1;
  Fields(trap)->heldByGame = 1;
  Guest();
  Frames(0.6);
  DeliverEvent(id, EnemyEventKind::Wake, 1, 0);
  DeliverEvent(id, EnemyEventKind::Wake, 1, 0);
  EXPECT_EQ(Fields(trap)->dormant, 0);
  EXPECT_EQ(log_.count("woken: remote Woke"), 1) << log_.all();
  EXPECT_EQ(log_.count("rose here, telling the others"), 1);
  EXPECT_TRUE(EventsSent(id).empty());
}

TEST_F(CombatGame, AnOwnedDeathIsSentOnceThoughTheSpawnerHearsOfItLater) {
  Hosting();
  Frames(0.6);
  standin::UObject* skeleton = EnemyOfKind("BP_Skeleton");
  ASSERT_NE(skeleton, nullptr);
  std::uint64_t id = EnemyIdOf(E(skeleton));
  seam::TakeSent();
  std::uint8_t kill[8] = {1, 0};
  Call(skeleton, "Kill", kill);
  Frames(1.5);  // the broadcast reports it; ManagedEnemyDied comes 0.6 s later
  int deaths = 0;
  for (const EnemyEventMessage& e : EventsSent(id)) deaths += e.kind == static_cast<std::uint8_t>(EnemyEventKind::Death);
  EXPECT_EQ(deaths, 1);
}

// A killing hit on a copy this member runs is told at once: a level left in
// the same frame (before the next broadcast) must not keep the enemy alive
// on the machines still there.
TEST_F(CombatGame, AKillingHitOnAnOwnedCopyIsToldAtOnceAndOnlyOnce) {
  Hosting();
  Frames(0.6);
  struct Case {
    const char* how;
    bool relayed;
    const char* kind;
  } cases[] = {{"the host's own hit", false, "Knight"}, {"a guest's hit the host applies", true, "BP_Skeleton"}};
  for (const Case& c : cases) {
    standin::UObject* knight = EnemyOfKind(c.kind);
    ASSERT_NE(knight, nullptr) << c.how;
    Fields(knight)->customTimeDilation = 0;
    std::uint64_t id = EnemyIdOf(E(knight));
    Fields(knight)->hp = 30;
    seam::TakeSent();
    if (c.relayed) {
      DamageRequestMessage m;
      m.id = id;
      m.damage = 40;
      seam::DeliverFromSlot(1, 0, EncodeDamageRequest(m));
    } else {
      sg::TryApplyDamageParams hit{};
      hit.damage.damage = 40;
      hit.damage.instigatorActor = sg::As<sg::APlayerCharFields>(standin::World().character)->weapon;
      hit.hitLocation = standin::ActorLocation(knight);
      Call(knight, "TryApplyDamage", &hit);
    }
    ASSERT_EQ(Fields(knight)->dead, 1) << c.how;
    std::vector<EnemyEventMessage> now = EventsSent(id);  // no frame has run since
    ASSERT_EQ(now.size(), 1u) << c.how;
    EXPECT_EQ(now[0].kind, static_cast<std::uint8_t>(EnemyEventKind::Death)) << c.how;
    EXPECT_EQ(now[0].a, 1) << c.how;  // killed by a player
    Frames(1.5);  // the broadcast and the spawner's late notice add nothing
    int deaths = 0;
    for (const EnemyEventMessage& e : EventsSent(id)) deaths += e.kind == static_cast<std::uint8_t>(EnemyEventKind::Death);
    EXPECT_EQ(deaths, 0) << c.how;
  }
}

// The enemy a spawner brings back may be given its dead predecessor's memory
// (the engine reuses freed object memory): its death is still news.
TEST_F(CombatGame, AnOwnedEnemyRespawnedWhereItsPredecessorLayHasItsOwnDeathSent) {
  Hosting();
  Frames(0.6);
  standin::UObject* skeleton = EnemyOfKind("BP_Skeleton");
  ASSERT_NE(skeleton, nullptr);
  standin::UObject* spawner = Fields(skeleton)->spawner;
  ASSERT_NE(spawner, nullptr);
  std::uint64_t id = EnemyIdOf(E(skeleton));
  std::uint8_t kill[8] = {1, 0};
  int lives = 0, reused = 0;
  // Each life: killed, removed, brought back by its spawner, killed again.
  for (; lives < 4; ++lives) {
    standin::UObject* enemy = sg::As<sg::ASpawnerFields>(spawner)->enemy;
    ASSERT_TRUE(enemy && standin::IsLive(enemy) && !Fields(enemy)->dead) << "life " << lives;
    if (lives > 0 && enemy == skeleton) ++reused;
    Frames(1.0);  // the table sees this life
    seam::TakeSent();
    Call(enemy, "Kill", kill);
    Frames(1.5);
    int deaths = 0;
    for (const EnemyEventMessage& e : EventsSent(id)) deaths += e.kind == static_cast<std::uint8_t>(EnemyEventKind::Death);
    EXPECT_EQ(deaths, 1) << "life " << lives << (enemy == skeleton ? " (at the first life's address)" : "");
    Frames(2.0);  // removed
    standin::CollectGarbage();  // its memory released, free for the next one
    Call(spawner, "Force Respawn", nullptr);
  }
  std::printf("%d of %d respawned enemies sat at the first one's address\n", reused, lives - 1);
}

TEST_F(CombatGame, ABossBarRaisesANormalKindToBossTierForGoodAndShowsOnTheOtherMembers) {
  Hosting();
  Frames(0.6);
  standin::UObject* skeleton = EnemyOfKind("BP_Skeleton");
  standin::UObject* golem = EnemyOfKind("Golem");
  ASSERT_TRUE(skeleton && golem);
  std::uint64_t id = EnemyIdOf(E(skeleton));
  EXPECT_NEAR(Data(skeleton)->hp, 120 * 1.12f, 0.01);  // two players, a normal kind
  seam::TakeSent();

  sg::BossBarParams bar{skeleton, {}, 0, 0};
  Call(standin::World().character, "ActivateBossHPBar", &bar);
  EXPECT_NEAR(Data(skeleton)->hp, 120 * 1.25f, 0.01);  // now a boss
  EXPECT_TRUE(log_.contains("HP scaling (boss bar): 1 EnemyData asset(s) set")) << log_.all();
  std::vector<EnemyEventMessage> events = EventsSent(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, static_cast<std::uint8_t>(EnemyEventKind::BossBarOn));
  Call(standin::World().character, "DeactivateBossHPBar", &bar);
  events = EventsSent(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, static_cast<std::uint8_t>(EnemyEventKind::BossBarOff));

  // Out of the session the asset is back; in the next one the kind is still a boss.
  Solo();
  Frames(0.2);
  EXPECT_FLOAT_EQ(Data(skeleton)->hp, 120);
  Hosting();
  Frames(0.6);
  EXPECT_NEAR(Data(skeleton)->hp, 120 * 1.25f, 0.01);

  // A guest shows the golem's bar when the host says so, and takes it down again.
  Guest();
  Frames(0.6);
  ASSERT_EQ(sg::BossBarEnemy(), nullptr);
  DeliverEvent(EnemyIdOf(E(golem)), EnemyEventKind::BossBarOn, 0, 0);
  EXPECT_EQ(sg::BossBarEnemy(), golem);
  DeliverEvent(EnemyIdOf(E(golem)), EnemyEventKind::BossBarOff, 0, 0);
  EXPECT_EQ(sg::BossBarEnemy(), nullptr);
  EXPECT_TRUE(EventsSent(EnemyIdOf(E(golem))).empty());
}

// ---------------------------------------------------------------- damage

TEST_F(CombatGame, AGuestsHitOnAHostOwnedCopyIsShieldedSentToTheHostAndShownThroughTheStates) {
  Guest();
  Frames(0.6);
  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  float max = Data(knight)->hp;
  for (int i = 0; i < 6; ++i) {
    DeliverHostState(knight, max, max);
    Frame();
  }
  ASSERT_EQ(Fields(knight)->remoteControlled, 1);
  seam::TakeSent();

  sg::TryApplyDamageParams hit{};
  auto* tag = static_cast<sg::FGameplayTag*>(std::malloc(sizeof(sg::FGameplayTag)));
  tag->tagName = standin::MakeName(L"Damage.Type.Slash");
  hit.damage.damage = 40;
  hit.damage.tags.gameplayTags = {tag, 1, 1};
  hit.damage.poise = 25;
  hit.damage.hitReaction = 1;
  hit.damage.instigatorActor = sg::As<sg::APlayerCharFields>(standin::World().character)->weapon;
  hit.hitLocation = standin::ActorLocation(knight);
  Call(knight, "TryApplyDamage", &hit);
  EXPECT_FLOAT_EQ(Fields(knight)->hp, max);  // shielded for the call

  std::vector<DamageRequestMessage> requests;
  for (const seam::SentMessage& m : seam::TakeSent()) {
    DamageRequestMessage r;
    if (DecodeDamageRequest(m.bytes, r)) {
      EXPECT_EQ(m.peer, kHost);
      EXPECT_EQ(m.channel, 0);
      requests.push_back(r);
    }
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, EnemyIdOf(E(knight)));
  EXPECT_FLOAT_EQ(requests[0].damage, 40);
  EXPECT_EQ(requests[0].tags, std::vector<std::string>{"Damage.Type.Slash"});
  EXPECT_EQ(requests[0].attackerSlot, 1);
  EXPECT_EQ(requests[0].flags, 0);
  float poise = 0;
  std::memcpy(&poise, requests[0].extra.data() + 4, 4);
  EXPECT_FLOAT_EQ(poise, 25);

  // The host's copy lost it; its states bring the new health here.
  for (int i = 0; i < 6; ++i) {
    DeliverHostState(knight, max - 40, max);
    Frame();
  }
  EXPECT_FLOAT_EQ(Fields(knight)->hp, max - 40);
  std::free(tag);
}

struct Seen {
  float damage = 0;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, float>> values;
  float poise = 0;
  bh::engine::Object* instigator = nullptr;
  int calls = 0;
} g_seen;

TEST_F(CombatGame, TheHostAppliesARequestForItsOwnEnemyItselfWithTheTagsAndValuesAndRejectsTooMuchDamage) {
  bh::hooks::AddPre(bh::engine::game::enemy::kTryApplyDamage, [](bh::hooks::CallInfo& call) {
    const auto* d = static_cast<const sg::FDamage*>(call.params);
    g_seen = {};
    g_seen.damage = d->damage;
    for (std::int32_t i = 0; i < d->tags.gameplayTags.count; ++i)
      g_seen.tags.push_back(bh::engine::NameText(bh::engine::ReadAt<bh::engine::EngineName>(&d->tags.gameplayTags.data[i], 0)));
    for (std::int32_t i = 0; i < d->values.count; ++i)
      g_seen.values.push_back(
          {bh::engine::NameText(bh::engine::ReadAt<bh::engine::EngineName>(&d->values.data[i].tag, 0)), d->values.data[i].value});
    g_seen.poise = d->poise;
    g_seen.instigator = fwtest::E(d->instigatorActor);
    return false;
  });
  Hosting();
  Frames(0.6);
  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  Fields(knight)->customTimeDilation = 0;
  std::uint64_t id = EnemyIdOf(E(knight));
  seam::TakeSent();

  auto request = [&](float damage, std::vector<std::string> tags, std::vector<DamageValue> values) {
    DamageRequestMessage m;
    m.id = id;
    m.damage = damage;
    m.tags = std::move(tags);
    m.values = std::move(values);
    float poise = 60;
    std::memcpy(m.extra.data() + 4, &poise, 4);
    m.attackerSlot = 3;  // the host takes the sender's slot, whatever this says
    seam::DeliverFromSlot(1, 0, EncodeDamageRequest(m));
  };
  struct Case {
    float damage;
    bool applied;
  } cases[] = {{40, true}, {5000, true}, {5000.5f, false}, {-1, false}};
  for (const Case& c : cases) {
    Fields(knight)->hp = 10000;
    g_seen = {};
    request(c.damage, {"Damage.Type.Heavy"}, {{"Crit", 2.5f}});
    EXPECT_FLOAT_EQ(Fields(knight)->hp, c.applied ? 10000 - c.damage : 10000) << c.damage;
  }
  EXPECT_EQ(log_.count("slot 1 damage request rejected: damage 5000.5"), 1) << log_.all();
  EXPECT_EQ(log_.count("slot 1 damage request rejected: damage -1"), 1) << log_.all();
  // What the game was given for the last accepted one.
  request(40, {"Damage.Type.Heavy"}, {{"Crit", 2.5f}});
  EXPECT_FLOAT_EQ(g_seen.damage, 40);
  EXPECT_EQ(g_seen.tags, std::vector<std::string>{"Damage.Type.Heavy"});
  ASSERT_EQ(g_seen.values.size(), 1u);
  EXPECT_EQ(g_seen.values[0].first, "Crit");
  EXPECT_FLOAT_EQ(g_seen.values[0].second, 2.5f);
  EXPECT_FLOAT_EQ(g_seen.poise, 60);
  EXPECT_EQ(g_seen.instigator, E(standin::World().character));
  // Applied here, not forwarded anywhere.
  for (const seam::SentMessage& m : seam::TakeSent()) EXPECT_NE(m.bytes[0], static_cast<std::uint8_t>(MessageType::DamageRequest));

  // A hit notice applies nothing.
  Fields(knight)->hp = 10000;
  DamageRequestMessage notice;
  notice.id = id;
  notice.damage = 40;
  notice.attackerSlot = 1;
  notice.flags = kDamageHitNoticeOnly;
  seam::DeliverFromSlot(1, 0, EncodeDamageRequest(notice));
  EXPECT_FLOAT_EQ(Fields(knight)->hp, 10000);

  // Every distinct signature keeps a prepared damage: a warning when there are 256.
  for (int i = 0; i < 256; ++i) {
    if (i % 50 == 49) seam::Tick(1.0f);  // within the room's rate for damage requests
    request(0, {"Tag." + std::to_string(i)}, {});
  }
  EXPECT_EQ(log_.count("256 distinct damage tag signatures cached (each keeps a few engine allocations)"), 1)
      << log_.all();
}

TEST_F(CombatGame, TheHostForwardsARequestToTheGuestWhoOwnsTheEnemyAndAppliesItItselfOnceThatOwnerHasLeft) {
  standin::UObject* knight = nullptr;
  ASSERT_NO_FATAL_FAILURE(knight = KitOwnsAKnight());
  ASSERT_NE(knight, nullptr);
  std::uint64_t id = EnemyIdOf(E(knight));

  // Ada (slot 1) hits Kit's enemy: the request goes to Kit alone, with Ada as the attacker.
  Fields(knight)->hp = 1000;
  DamageRequestMessage hit;
  hit.id = id;
  hit.damage = 40;
  hit.tags = {"Damage.Type.Slash"};
  hit.attackerSlot = 3;  // the host puts the sender's slot there
  seam::DeliverFromSlot(1, 0, EncodeDamageRequest(hit));
  auto forwarded = HitsSent();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].first, kHost + 2);
  EXPECT_EQ(forwarded[0].second.id, id);
  EXPECT_FLOAT_EQ(forwarded[0].second.damage, 40);
  EXPECT_EQ(forwarded[0].second.attackerSlot, 1);
  EXPECT_EQ(forwarded[0].second.tags, std::vector<std::string>{"Damage.Type.Slash"});
  EXPECT_NE(forwarded[0].second.hit, 0) << "numbered, for Kit's answer";
  EXPECT_FLOAT_EQ(Fields(knight)->hp, 1000) << "the host's copy is not the one that counts";
  seam::DeliverFromSlot(2, 0, EncodeDamageResult({id, forwarded[0].second.hit, DamageOutcome::Applied}));

  // Kit's states stop (its game stalls): a hit for Kit's enemy waits until
  // Kit is heard again, so it cannot land after the enemy has moved on.
  kitSendsStates_ = false;
  KitFrames(knight, 12);
  seam::TakeSent();
  seam::DeliverFromSlot(1, 0, EncodeDamageRequest(hit));
  KitFrames(knight, 4);
  EXPECT_TRUE(HitsSent().empty()) << "held while Kit is quiet";
  kitSendsStates_ = true;
  KitFrames(knight, 1);
  forwarded = HitsSent();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].first, kHost + 2);
  seam::DeliverFromSlot(2, 0, EncodeDamageResult({id, forwarded[0].second.hit, DamageOutcome::Applied}));

  // Kit leaves: once the enemy is the host's again (with the health Kit last
  // showed, scaled for two players), the host's copy takes the hit.
  seam::UseRoom(true, kHost, Room(0, 2));
  float fraction = Fields(knight)->hp / Data(knight)->hp;
  seam::DeliverFromSlot(1, 0, EncodeDamageRequest(hit));
  Frames(0.6);
  EXPECT_EQ(OwnerOf(id), 0);
  EXPECT_NEAR(Fields(knight)->hp, fraction * Data(knight)->hp - 40, 0.01);
  EXPECT_TRUE(HitsSent().empty());
}

TEST_F(CombatGame, AHitTheOwnerCouldNotTakeOrNeverAnsweredGoesToTheEnemysOwnerAgainAndCountsOnce) {
  standin::UObject* knight = nullptr;
  ASSERT_NO_FATAL_FAILURE(knight = KitOwnsAKnight());
  ASSERT_NE(knight, nullptr);
  std::uint64_t id = EnemyIdOf(E(knight));
  DamageRequestMessage hit;
  hit.id = id;
  hit.damage = 40;
  auto adaHits = [&] {
    seam::DeliverFromSlot(1, 0, EncodeDamageRequest(hit));
    auto sent = HitsSent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? DamageRequestMessage{} : sent[0].second;
  };
  auto kitAnswers = [&](const DamageRequestMessage& m, DamageOutcome outcome) {
    seam::DeliverFromSlot(2, 0, EncodeDamageResult({m.id, m.hit, outcome}));
  };

  // Applied, or too late (dead there): that is the end of it.
  kitAnswers(adaHits(), DamageOutcome::Applied);
  kitAnswers(adaHits(), DamageOutcome::CopyDead);
  KitFrames(knight, 20);
  EXPECT_TRUE(HitsSent().empty());

  // Kit's table is behind (not its enemy there yet): the hit goes to Kit
  // again after a moment, under a new number; an answer to the old number,
  // or to one never sent, changes nothing.
  DamageRequestMessage first = adaHits();
  kitAnswers(first, DamageOutcome::NotOwnedHere);
  KitFrames(knight, 4);
  EXPECT_TRUE(HitsSent().empty()) << "not at once to the member that sent it back";
  KitFrames(knight, 8);
  auto again = HitsSent();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, kHost + 2);
  EXPECT_NE(again[0].second.hit, first.hit);
  kitAnswers(first, DamageOutcome::NotOwnedHere);
  seam::DeliverFromSlot(2, 0, EncodeDamageResult({id, 9999, DamageOutcome::NoCopy}));
  KitFrames(knight, 20);
  EXPECT_TRUE(HitsSent().empty());

  // Sent back every time: given up after four tries, with one line.
  DamageRequestMessage m = again[0].second;
  for (int tries = 2; tries <= 4; ++tries) {
    kitAnswers(m, DamageOutcome::NoCopy);
    KitFrames(knight, 12);
    auto sent = HitsSent();
    if (tries == 4) {
      EXPECT_TRUE(sent.empty());
      break;
    }
    ASSERT_EQ(sent.size(), 1u) << "try " << tries;
    m = sent[0].second;
  }
  kitAnswers(m, DamageOutcome::NoCopy);
  KitFrames(knight, 12);
  EXPECT_TRUE(HitsSent().empty());
  EXPECT_TRUE(log_.contains("given up after 4 tries")) << log_.all();

  // Kit leaves with a hit unanswered: it counts on the host's copy once the
  // enemy is the host's again, and only once.
  adaHits();
  float fraction = Fields(knight)->hp / Data(knight)->hp;
  seam::UseRoom(true, kHost, Room(0, 2));
  Frames(0.6);
  EXPECT_EQ(OwnerOf(id), 0);
  float expected = fraction * Data(knight)->hp - 40;  // scaled for two players
  EXPECT_NEAR(Fields(knight)->hp, expected, 0.01);
  Frames(1);
  EXPECT_NEAR(Fields(knight)->hp, expected, 0.01);
  EXPECT_TRUE(HitsSent().empty());
}

TEST_F(CombatGame, AGuestAnswersEachHitTheHostSendsAndLeavesWhatWaitedOutAStallToTheHost) {
  Guest();
  Frames(0.6);
  standin::UObject* knight = EnemyOfKind("Knight");
  standin::UObject* skeleton = EnemyOfKind("BP_Skeleton");
  ASSERT_TRUE(knight && skeleton);
  Fields(knight)->customTimeDilation = Fields(skeleton)->customTimeDilation = 0;
  std::uint64_t id = EnemyIdOf(E(skeleton));
  std::uint64_t other = EnemyIdOf(E(knight));
  EnemyOwnerMessage mine{id, 1, 0, 0, 0, 0, 0, 0};
  seam::DeliverFromSlot(0, 0, EncodeEnemyOwner(mine));
  Frames(0.2);
  ASSERT_EQ(OwnerOf(id), 1);
  Fields(skeleton)->hp = 100;
  float knightHp = Fields(knight)->hp;
  seam::TakeSent();

  std::uint16_t number = 0;
  auto hostSends = [&](std::uint64_t enemy) {
    DamageRequestMessage m;
    m.id = enemy;
    m.damage = 30;
    m.attackerSlot = 0;
    m.hit = ++number;
    seam::DeliverFromSlot(0, 0, EncodeDamageRequest(m));
  };
  auto answers = [] {
    std::vector<DamageResultMessage> out;
    for (const seam::SentMessage& m : seam::TakeSent()) {
      DamageResultMessage r;
      if (DecodeDamageResult(m.bytes, r)) out.push_back(r);
    }
    return out;
  };
  hostSends(id);      // its own enemy: applied
  hostSends(other);   // the host's: sent back
  auto got = answers();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hit, 1);
  EXPECT_EQ(got[0].outcome, DamageOutcome::Applied);
  EXPECT_EQ(got[1].hit, 2);
  EXPECT_EQ(got[1].outcome, DamageOutcome::NotOwnedHere);
  EXPECT_FLOAT_EQ(Fields(skeleton)->hp, 70);
  EXPECT_FLOAT_EQ(Fields(knight)->hp, knightHp) << "a copy this guest does not own";

  // This game stalls for ten seconds; what waited in the queue meanwhile
  // (a hit, an attack start, the owner changes behind them) is stale.
  std::size_t knightChoices = ChoicesOf(knight).size();
  g_now += 10;
  hostSends(id);
  DeliverEvent(other, EnemyEventKind::AttackStart, 1, 12345);
  got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, DamageOutcome::AfterStall);
  EXPECT_FLOAT_EQ(Fields(skeleton)->hp, 70);
  EXPECT_EQ(ChoicesOf(knight).size(), knightChoices) << "no stale attack replayed";
  EXPECT_TRUE(log_.contains("waited out a 10.0 s stall")) << log_.all();
  // The next frame is an ordinary one again.
  Frame();
  hostSends(id);
  got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, DamageOutcome::Applied);
  EXPECT_FLOAT_EQ(Fields(skeleton)->hp, 40);
  DeliverEvent(other, EnemyEventKind::AttackStart, 1, 12345);
  EXPECT_EQ(ChoicesOf(knight).size(), knightChoices + 1) << "attacks replay again";
}

TEST_F(CombatGame, AnEnemyTakenOverLosesWhatThePreviousOwnerTookOffAfterTheChangeOnce) {
  seam::UseRoom(false, kHost, Room(1, 3));
  Frames(0.6);
  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  Fields(knight)->customTimeDilation = 0;
  std::uint64_t id = EnemyIdOf(E(knight));
  std::uint16_t sequence = 0;
  // Kit's (slot 2) states of the knight, relayed by the host.
  auto kitShows = [&](std::uint8_t sender, float hp) {
    EnemyStateRecord r;
    r.id = id;
    standin::FVector at = standin::ActorLocation(knight);
    r.x = at.x, r.y = at.y, r.z = at.z;
    r.hp = hp, r.maxHp = 1000;
    seam::DeliverFromSlot(0, 1, EncodeEnemyStates({++sequence, sender, {r}}));
  };
  seam::DeliverFromSlot(0, 0, EncodeEnemyOwner({id, 2, 0, 0, 0, 0, 0, 0}));
  for (int i = 0; i < 6; ++i) kitShows(2, 800), Frame();
  float max = Data(knight)->hp;
  EXPECT_NEAR(Fields(knight)->hp, 0.8f * max, 0.01) << "driven by Kit's states";

  // The knight is this guest's now; Kit hit it just before it heard so.
  seam::DeliverFromSlot(0, 0, EncodeEnemyOwner({id, 1, 800, 1000, 0, 0, 0, 0}));
  ASSERT_EQ(OwnerOf(id), 1);
  EXPECT_NEAR(Fields(knight)->hp, 0.8f * max, 0.01);
  kitShows(2, 700);
  Frame();
  EXPECT_NEAR(Fields(knight)->hp, 0.7f * max, 0.01) << log_.all();
  kitShows(2, 700);  // the same again: nothing more
  kitShows(3, 100);  // another member's word on it counts for nothing
  Frame();
  EXPECT_NEAR(Fields(knight)->hp, 0.7f * max, 0.01);
  EXPECT_TRUE(log_.contains("health lost at P3 after it gave the enemy up"));

  // Given back to Kit: this guest's last word on it goes out at once.
  Fields(knight)->hp = 0.5f * max;
  seam::TakeSent();
  seam::DeliverFromSlot(0, 0, EncodeEnemyOwner({id, 2, 0, 0, 0, 0, 0, 0}));
  std::vector<EnemyStateRecord> said;
  for (const seam::SentMessage& m : seam::TakeSent()) {
    EnemyStatesMessage states;
    if (DecodeEnemyStates(m.bytes, states) && states.senderSlot == 1)
      for (const EnemyStateRecord& r : states.records) said.push_back(r);
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].id, id);
  EXPECT_NEAR(said[0].hp, 0.5f * max, 0.01);
}

// A hit goes to a member once that member's own states of the enemy come,
// and never to a member whose game has stopped: when a level's stand-in
// changes (the one there left, the next is stalled behind a loading screen),
// the last one's states say nothing of the next, and a stalled member keeps
// a hit until long after the enemy died.
TEST_F(CombatGame, AHitWaitsForStatesFromTheMemberItGoesToAndSkipsAStalledOne) {
  Hosting(4);
  Frames(0.6);
  constexpr std::uint64_t id = 0x5EED0000000000A1ull;  // an enemy of a level the host is not in
  std::uint16_t sequences[4] = {};
  auto isIn = [&](std::uint8_t slot, const char* world) {
    PlayerStateMessage state;
    state.slot = slot;
    state.sequence = ++sequences[slot];
    state.worldHash = WorldHashOf(world);
    seam::DeliverFromSlot(slot, 1, EncodePlayerState(state));
  };
  auto statesFrom = [&](std::uint8_t slot) {
    EnemyStateRecord r;
    r.id = id;
    r.hp = r.maxHp = 500;
    seam::DeliverFromSlot(slot, 1, EncodeEnemyStates({++sequences[slot], slot, {r}}));
  };
  // Ada (1), Kit (2) and Tove (3) play a level of their own; Ada stands in for it.
  const char* adasWorld = "Brackenhold_Elsewhere";
  bool kitAnswers = true;
  auto frame = [&] {
    isIn(1, adasWorld);
    if (kitAnswers) isIn(2, "Brackenhold_Elsewhere");
    isIn(3, "Brackenhold_Elsewhere");
    Frame();
  };
  for (int i = 0; i < 6; ++i) statesFrom(1), frame();
  seam::TakeSent();
  DamageRequestMessage hit;
  hit.id = id;
  hit.damage = 40;
  seam::DeliverFromSlot(3, 0, EncodeDamageRequest(hit));
  auto sent = HitsSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, kHost + 1);

  // Ada travels on just after her last state; Kit, next, has sent none of it.
  statesFrom(1);
  adasWorld = "Brackenhold_Beyond";
  frame();
  seam::DeliverFromSlot(3, 0, EncodeDamageRequest(hit));
  for (int i = 0; i < 6; ++i) frame();
  EXPECT_TRUE(HitsSent().empty()) << "held while Kit's states of it have not come";
  // Kit's game stalls: held past the two seconds after which a quiet owner
  // gets it all the same, while Kit still stands in.
  kitAnswers = false;
  for (int i = 0; i < 38; ++i) frame();
  EXPECT_TRUE(HitsSent().empty()) << "not to a member whose game has stopped";
  // Kit gone quiet for over two seconds: Tove stands in, and her states bring the hit.
  for (int i = 0; i < 10; ++i) frame();
  for (int i = 0; i < 4; ++i) statesFrom(3), frame();
  sent = HitsSent();
  ASSERT_EQ(sent.size(), 1u) << log_.all();
  EXPECT_EQ(sent[0].first, kHost + 3);
}

TEST_F(CombatGame, AHitOnTheHostsEnemyJustAfterItsSpawnerResetLandsOnTheNewEnemy) {
  Hosting(2);
  Frames(0.6);
  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  std::uint64_t id = EnemyIdOf(E(knight));
  standin::UObject* spawner = nullptr;
  for (standin::UObject* sp : sg::Spawners())
    if (sg::As<sg::ASpawnerFields>(sp)->enemy == knight) spawner = sp;
  ASSERT_NE(spawner, nullptr);
  // Someone rested: the spawner puts a new knight in place of the old one,
  // and Ada's hit comes before the next scan has bound it.
  Call(spawner, "Reset", nullptr);
  standin::UObject* fresh = sg::As<sg::ASpawnerFields>(spawner)->enemy;
  ASSERT_NE(fresh, knight);
  Fields(fresh)->customTimeDilation = 0;
  float full = Fields(fresh)->hp;
  DamageRequestMessage hit;
  hit.id = id;
  hit.damage = 40;
  seam::DeliverFromSlot(1, 0, EncodeDamageRequest(hit));
  Frames(1.2);
  EXPECT_EQ(EnemyIdOf(E(fresh)), id);
  EXPECT_FLOAT_EQ(Fields(fresh)->hp, full - 40) << log_.all();
}

// ---------------------------------------------------------------- health scaling

TEST_F(CombatGame, ThreePlayersScaleEachTierAndKeepEachEnemysFractionUntilTheSessionEnds) {
  standin::UObject* knight = EnemyOfKind("Knight");
  standin::UObject* golem = EnemyOfKind("Golem");
  standin::UObject* rat = EnemyOfKind("BossRat");
  ASSERT_TRUE(knight && golem && rat);
  Fields(knight)->hp = 200;  // half of 400
  Hosting(3);
  Frames(1.0);
  EXPECT_TRUE(log_.contains("HpScale -> 3 players: normal x1.24, elite x1.36, boss x1.50")) << log_.all();
  int sent = 0;
  for (const seam::SentMessage& m : seam::TakeSent()) {
    HpScaleMessage s;
    if (!DecodeHpScale(m.bytes, s)) continue;
    ++sent;
    EXPECT_EQ(s.players, 3);
    EXPECT_FLOAT_EQ(s.elite, 1.36f);
  }
  EXPECT_EQ(sent, 2);  // one to each guest
  EXPECT_NEAR(Data(knight)->hp, 400 * 1.36f, 0.01);  // elite
  EXPECT_NEAR(Data(golem)->hp, 900 * 1.5f, 0.01);    // boss by its data
  EXPECT_NEAR(Data(rat)->hp, 40 * 1.24f, 0.01);      // normal ("Add_")
  EXPECT_NEAR(Fields(knight)->hp, 272, 0.01);        // still half
  EXPECT_TRUE(log_.contains("HP scaling verified on")) << log_.all();
  EXPECT_TRUE(log_.contains("live enemies rescaled (players 3)")) << log_.all();

  // A member leaves: two players' worth.
  Hosting(2);
  Frames(0.2);
  EXPECT_NEAR(Data(knight)->hp, 400 * 1.18f, 0.01);
  EXPECT_NEAR(Fields(knight)->hp, 236, 0.01);

  Fields(golem)->hp = 5000;  // above any maximum
  Solo();
  Frames(0.2);
  EXPECT_FLOAT_EQ(Data(knight)->hp, 400);
  EXPECT_FLOAT_EQ(Data(golem)->hp, 900);
  EXPECT_FLOAT_EQ(Data(rat)->hp, 40);
  EXPECT_NEAR(Fields(knight)->hp, 200, 0.01);
  for (standin::UObject* e : sg::Enemies())
    if (!Fields(e)->dead) EXPECT_LE(Fields(e)->hp, Data(e)->hp) << bh::engine::ObjectName(E(e));
}

TEST_F(CombatGame, AGuestUsesTheHostsMultipliersAndFollowsTheHostsMaximum) {
  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  Guest();
  Frames(0.6);
  EXPECT_FLOAT_EQ(Data(knight)->hp, 400);  // nothing from the host yet
  seam::DeliverFromSlot(0, 0, EncodeHpScale({1.24f, 1.36f, 1.5f, 3}));
  EXPECT_TRUE(log_.contains("host HP scale: 3 players, normal x1.24, elite x1.36, boss x1.50")) << log_.all();
  Frame();
  EXPECT_NEAR(Data(knight)->hp, 544, 0.01);
  EXPECT_TRUE(log_.contains("HP scaling (host HpScale): ")) << log_.all();

  bh::coop::Bytes bad = EncodeHpScale({2, 2, 2, 3});
  bad[13] = 5;  // five players
  seam::DeliverFromSlot(0, 0, bad);
  Frame();
  EXPECT_NEAR(Data(knight)->hp, 544, 0.01);

  // The host's copy has another maximum (its asset differs): the guest follows it.
  for (int i = 0; i < 30; ++i) {
    DeliverHostState(knight, 300, 600);
    Frame();
  }
  EXPECT_NEAR(Data(knight)->hp, 600, 0.5);
  EXPECT_NEAR(Fields(knight)->hp, 300, 0.5);
}

struct FixedMaxHpGame : CombatGame {
  void Options(standin::BootOptions& options) override { options.maxHpFollowsData = false; }
};

TEST_F(FixedMaxHpGame, ABuildWhoseMaximumIgnoresTheAssetIsReportedOnceAndAGuestStopsCorrecting) {
  Hosting(3);
  Frames(1.0);
  EXPECT_EQ(log_.count("HP scaling: GetMaxHP did not change after scaling EnemyData.HP ("), 1) << log_.all();
  EXPECT_TRUE(log_.contains("scaling has no effect on this build"));
  EXPECT_FALSE(log_.contains("HP scaling verified on"));

  standin::UObject* knight = EnemyOfKind("Knight");
  ASSERT_NE(knight, nullptr);
  Solo();
  Frames(0.2);
  Guest();
  Frames(0.6);
  for (int i = 0; i < 60; ++i) {  // three seconds of a host maximum this copy cannot reach
    DeliverHostState(knight, 300, 600);
    Frame();
  }
  EXPECT_FLOAT_EQ(Data(knight)->hp, 400);  // not multiplied again and again
  EXPECT_NEAR(Fields(knight)->hp, 200, 0.5);  // the host's fraction of this copy's maximum
}

}  // namespace
