// game.exe's state record (--record FILE): ten times a second of real time,
// one JSON line with what is true in this game: the wall-clock time (shared
// by every process on the machine), the level, the player (capsule centre,
// yaw, dead flag, health) and every puppet the library has placed here (its
// actor index and feet). Comparing the records of several players shows how
// far each puppet was from where its member really was.
//
// Each line also carries the process's own health: its memory (private bytes
// and working set, MB) and the game frames since the last line (how many,
// their mean and longest wall time), so a starved or stalled game shows in
// its own record.
//
// And the damage since the last line: "hits", each hit the local player's
// swing landed on an enemy, and "drops", each time an enemy's health really
// fell (with whether that copy was driven by another member then, and the
// health it left), each with its own time; and "attacks", each attack start
// with the choices made in it (a driven copy's were replayed from its owner's).
#include <windows.h>
#include <psapi.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "standin/brackenhold.h"
#include "standin/brackenhold_layout.h"
#include "standin/world.h"

namespace {

constexpr double kIntervalSeconds = 0.1;

double WallMs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<double>(t.QuadPart) / 10000.0 - 11644473600000.0;  // Unix epoch, milliseconds
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += (c < 0x80 && c != '"' && c != '\\') ? static_cast<char>(c) : '?';
  return out;
}

struct DamageEvent {
  double ms;
  std::string key;
  float damage;
  bool driven;
  float left;  // a drop: the enemy's health after it
};

struct AttackEvent {
  double ms;
  std::string key;
  int index, variant, swings;
  bool driven;
};

struct Recorder {
  std::FILE* file = nullptr;
  std::vector<DamageEvent> hits, drops;  // since the last line
  std::vector<AttackEvent> attacks;
  double lastMs = 0;
  double lastFrameMs = 0;  // wall time of the previous frame
  int frames = 0;          // frames since the last line
  double frameSumMs = 0, frameMaxMs = 0;
};

Recorder& R() {
  static Recorder r;
  return r;
}

// An enemy's key: its spawner's path, as in the enemies list.
std::string EnemyKey(standin::UObject* enemy) {
  for (standin::UObject* spawner : standin::game::Spawners())
    if (standin::game::As<standin::game::ASpawnerFields>(spawner)->enemy == enemy) return Utf8(standin::PathOf(spawner));
  return Utf8(standin::PathOf(enemy));
}

void NoteDamage(const standin::game::DamageNote& note) {
  Recorder& r = R();
  if (!r.file) return;
  float left = note.playerHit ? 0.0f : standin::game::As<standin::game::AEnemyFields>(note.enemy)->hp;
  (note.playerHit ? r.hits : r.drops).push_back({WallMs(), EnemyKey(note.enemy), note.damage, note.driven, left});
}

void NoteAttack(const standin::game::AttackChoice& a, bool driven) {
  Recorder& r = R();
  if (r.file) r.attacks.push_back({WallMs(), EnemyKey(a.enemy), a.index, a.variant, a.swings, driven});
}

std::string AttackList() {
  std::string out = ",\"attacks\":[";
  auto& events = R().attacks;
  for (std::size_t i = 0; i < events.size(); ++i) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%s{\"t\":%.1f,\"key\":\"%s\",\"i\":%d,\"v\":%d,\"s\":%d,\"driven\":%d}",
                  i ? "," : "", events[i].ms, events[i].key.c_str(), events[i].index, events[i].variant,
                  events[i].swings, events[i].driven ? 1 : 0);
    out += buffer;
  }
  events.clear();
  return out + "]";
}

std::string DamageList(const char* name, std::vector<DamageEvent>& events) {
  std::string out = std::string(",\"") + name + "\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%s{\"t\":%.1f,\"key\":\"%s\",\"d\":%.2f,\"driven\":%d", i ? "," : "",
                  events[i].ms, events[i].key.c_str(), events[i].damage, events[i].driven ? 1 : 0);
    out += buffer;
    if (std::string_view(name) == "drops" && std::isfinite(events[i].left)) {
      std::snprintf(buffer, sizeof buffer, ",\"hp\":%.2f", events[i].left);
      out += buffer;
    }
    out += "}";
  }
  events.clear();
  return out + "]";
}

void WriteRecord() {
  Recorder& r = R();
  double now = WallMs();
  if (r.lastFrameMs > 0) {
    double frame = now - r.lastFrameMs;
    ++r.frames;
    r.frameSumMs += frame;
    if (frame > r.frameMaxMs) r.frameMaxMs = frame;
  }
  r.lastFrameMs = now;
  if (now - r.lastMs < kIntervalSeconds * 1000) return;
  r.lastMs = now;
  std::string line = "{\"t\":" + std::to_string(static_cast<long long>(now));
  {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    double privateMb = 0, workingMb = 0;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
      privateMb = static_cast<double>(memory.PrivateUsage) / (1024.0 * 1024.0);
      workingMb = static_cast<double>(memory.WorkingSetSize) / (1024.0 * 1024.0);
    }
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, ",\"mem\":%.1f,\"ws\":%.1f,\"frames\":%d,\"frame_ms\":%.2f,\"frame_max_ms\":%.1f",
                  privateMb, workingMb, r.frames, r.frames ? r.frameSumMs / r.frames : 0.0, r.frameMaxMs);
    line += buffer;
    r.frames = 0;
    r.frameSumMs = r.frameMaxMs = 0;
  }
  line += ",\"level\":\"" + Utf8(standin::game::GameplayOn() ? standin::game::CurrentLevel() : L"") + "\"";
  if (standin::UObject* character = standin::World().character; character && standin::IsLive(character)) {
    standin::FVector at = standin::ActorLocation(character);
    standin::FRotator rotation = standin::ActorRotation(character);
    char buffer[256];
    int dead = 0;
    float health = 0;
    if (standin::UClass* player = standin::ClassNamed(L"FS_PlayerChar_C"); player && standin::IsA(character, player)) {
      auto* fields = standin::game::As<standin::game::APlayerCharFields>(character);
      dead = fields->dead;
      health = fields->health;
    }
    std::snprintf(buffer, sizeof buffer, ",\"player\":{\"x\":%.1f,\"y\":%.1f,\"z\":%.1f,\"yaw\":%.1f,\"dead\":%d,\"hp\":%.1f}",
                  at.x, at.y, at.z, rotation.yaw, dead, health);
    line += buffer;
  }
  line += ",\"puppets\":[";
  bool first = true;
  standin::UClass* skeletal = standin::ClassNamed(L"SkeletalMeshActor");
  for (standin::UObject* actor : standin::Actors()) {
    if (!skeletal || !standin::IsLive(actor) || !standin::IsA(actor, skeletal)) continue;
    standin::FVector at = standin::ActorLocation(actor);
    standin::FRotator rotation = standin::ActorRotation(actor);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%s{\"id\":%d,\"x\":%.1f,\"y\":%.1f,\"z\":%.1f,\"yaw\":%.1f}", first ? "" : ",",
                  actor->index, at.x, at.y, at.z, rotation.yaw);
    line += buffer;
    first = false;
  }
  line += "]";
  if (standin::game::GameplayOn()) {
    // The level's enemies, named by their spawner (the same in every process
    // with the same level), else by their own name.
    line += ",\"enemies\":[";
    first = true;
    for (standin::UObject* spawner : standin::game::Spawners()) {
      auto* s = standin::game::As<standin::game::ASpawnerFields>(spawner);
      standin::UObject* enemy = s->enemy;
      if (!enemy || !standin::IsLive(enemy)) continue;
      auto* e = standin::game::As<standin::game::AEnemyFields>(enemy);
      standin::FVector at = standin::ActorLocation(enemy);
      // Its maximum as GetMaxHP answers it: its data asset's (health scaling changes that).
      float max = e->data && standin::IsLive(e->data) ? standin::game::As<standin::game::UEnemyDataFields>(e->data)->hp : 0;
      char buffer[300];
      std::snprintf(buffer, sizeof buffer,
                    "%s{\"key\":\"%s\",\"x\":%.1f,\"y\":%.1f,\"z\":%.1f,\"hp\":%.1f,\"max\":%.1f,\"dead\":%d,\"driven\":%d}",
                    first ? "" : ",", Utf8(standin::PathOf(spawner)).c_str(), at.x, at.y, at.z, e->hp, max,
                    e->dead ? 1 : 0, e->remoteControlled ? 1 : 0);
      line += buffer;
      first = false;
    }
    line += "]";
  }
  if (!r.hits.empty()) line += DamageList("hits", r.hits);
  if (!r.drops.empty()) line += DamageList("drops", r.drops);
  if (!r.attacks.empty()) line += AttackList();
  line += "}\n";
  std::fputs(line.c_str(), r.file);
  std::fflush(r.file);
}

}  // namespace

void StartRecording(const std::wstring& file) {
  R().file = _wfopen(file.c_str(), L"wb");
  if (!R().file) {
    std::printf("game: cannot write the record %ls\n", file.c_str());
    return;
  }
  standin::game::SetDamageObserver(&NoteDamage);
  standin::game::SetAttackObserver(&NoteAttack);
  standin::AddFrameExtension(&WriteRecord);
}
