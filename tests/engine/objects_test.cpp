// Object and function access against the stand-in engine.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/calls.h"
#include "engine/objects.h"
#include "support/standin_game.h"
#include "support/log_capture.h"

using namespace bh::engine;
using fwtest::E;

namespace {

class Objects : public ::testing::Test {
 protected:
  void SetUp() override { fwtest::BootStandin(); }
};

standin::UClass* StandinClass(const wchar_t* name) { return standin::ClassNamed(name); }

}  // namespace

TEST_F(Objects, ObjectTestRefusesDeadDestroyedAndForeignPointers) {
  standin::UObject* live = fwtest::Lantern(0);
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(IsValidObject(E(live)));

  // Each case builds a pointer that fails exactly one check, and labels the failure message with
  // its description.
  struct Case {
    const char* what;
    std::function<standin::UObject*()> make;
  } cases[] = {
      {"item pending kill",
       [] {
         // Each case uses a different lantern index, so a change made for one case leaves the
         // other cases' objects alone.
         standin::UObject* o = fwtest::Lantern(1);
         standin::MarkPendingKill(o);
         return o;
       }},
      {"item unreachable",
       [] {
         standin::UObject* o = fwtest::Lantern(2);
         // The unreachable flag goes on the object-array item, not on the object's own flags.
         standin::ItemAt(o->index)->flags |= standin::kItemUnreachable;
         return o;
       }},
      {"begin destroyed",
       [] {
         standin::UObject* o = fwtest::Lantern(3);
         // The destroyed flags, unlike the two above, are set on the object itself.
         o->flags |= standin::kObjectBeginDestroyed;
         return o;
       }},
      {"finish destroyed",
       [] {
         standin::UObject* o = fwtest::Lantern(4);
         o->flags |= standin::kObjectFinishDestroyed;
         return o;
       }},
      {"index past the array",
       [] {
         // A zeroed heap block that was never registered. Only its index is set, five past the
         // last element, so the range check has to reject it.
         auto* o = static_cast<standin::UObject*>(calloc(1, 0x100));
         o->index = standin::ObjectArray().numElements + 5;
         return o;
       }},
      {"negative index",
       [] {
         auto* o = static_cast<standin::UObject*>(calloc(1, 0x100));
         o->index = -3;
         return o;
       }},
      {"item points elsewhere (a copy of a live object)",
       [] {
         // The copy carries a live lantern's index, but that array item points at the original.
         // The check therefore has to compare the item's object pointer with the address it was
         // given.
         auto* o = static_cast<standin::UObject*>(calloc(1, 0x300));
         std::memcpy(o, fwtest::Lantern(5), 0x260);
         return o;
       }},
      {"unmapped address", [] { return reinterpret_cast<standin::UObject*>(0x10); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(IsValidObject(E(c.make()))) << c.what;
  EXPECT_FALSE(IsValidObject(nullptr));
}

// Follows an actor through destroy (pending kill), garbage collection (memory released), and the
// reuse of its array index.
TEST_F(Objects, FreedObjectIsNotValidAndItsIndexIsReused) {
  standin::UObject* actor = standin::SpawnActor(StandinClass(L"BP_Lantern_C"), {1, 2, 3}, {});
  ASSERT_TRUE(IsValidObject(E(actor)));
  std::int32_t index = actor->index;
  standin::DestroyActor(actor);
  EXPECT_FALSE(IsValidObject(E(actor)));  // pending kill, memory still there
  standin::CollectGarbage();
  // Its pages are released: the test must fault inside and answer false.
  EXPECT_FALSE(IsValidObject(E(actor)));
  // Its index goes to the next object (components were freed after it, so
  // their indices come first).
  standin::UObject* a = standin::NewObject(StandinClass(L"Texture2D"), nullptr, L"T_A");
  standin::UObject* b = standin::NewObject(StandinClass(L"Texture2D"), nullptr, L"T_B");
  EXPECT_TRUE(a->index == index || b->index == index);
  // ObjectAt resolves the freed index to whichever new texture took it.
  EXPECT_EQ(ObjectAt(index), a->index == index ? E(a) : E(b));
}

TEST_F(Objects, ObjectAtAndWeakReferences) {
  standin::UObject* lantern = fwtest::Lantern(6);
  EXPECT_EQ(ObjectAt(lantern->index), E(lantern));
  EXPECT_EQ(Resolve({lantern->index, 12345}), E(lantern));  // the serial is not compared
  // A reference with index 0 and serial 0 resolves to null.
  EXPECT_EQ(Resolve({0, 0}), nullptr);
  EXPECT_EQ(ObjectAt(-1), nullptr);
  EXPECT_EQ(ObjectAt(ObjectCount()), nullptr);
  standin::MarkPendingKill(lantern);
  // An object pending kill is no longer returned by ObjectAt, even though its index is still in
  // range.
  EXPECT_EQ(ObjectAt(lantern->index), nullptr);
  EXPECT_EQ(ObjectCount(), standin::ObjectArray().numElements);
  EXPECT_GE(ObjectCount(), 100000);
}

// For a package, ObjectName returns the whole "/Script/Engine", while ShortName keeps only the
// part after the last slash, "Engine".
TEST_F(Objects, NamesAndPaths) {
  standin::UObject* enginePackage = standin::Package(L"/Script/Engine");
  EXPECT_EQ(ObjectName(E(enginePackage)), "/Script/Engine");
  EXPECT_EQ(ShortName(E(enginePackage)), "Engine");
  EXPECT_EQ(ClassName(E(enginePackage)), "Package");

  standin::UClass* lantern = StandinClass(L"BP_Lantern_C");
  struct Case {
    standin::UObject* object;
    const char* path;
  } cases[] = {
      {enginePackage, "/Script/Engine"},
      {StandinClass(L"Actor"), "/Script/Engine.Actor"},
      {standin::OwnFunction(lantern, L"UpdateGlow"), "/Game/Props/BP_Lantern.BP_Lantern_C:UpdateGlow"},
      {fwtest::Lantern(7), "/Game/Maps/Brackenhold_Hold.Brackenhold_Hold:BP_Lantern_C_7"},
      {standin::RootComponent(fwtest::Lantern(7)),
       "/Game/Maps/Brackenhold_Hold.Brackenhold_Hold:BP_Lantern_C_7.DefaultSceneRoot"},
      {lantern->defaultObject, "/Game/Props/BP_Lantern.Default__BP_Lantern_C"},
  };
  // The expected paths show the separators: '.' after the package, ':' for an object under the
  // map's world, and '.' again for the root component under its lantern.
  for (const Case& c : cases) EXPECT_EQ(PathName(E(c.object)), c.path);

  // Every name function answers "None" for null instead of failing.
  EXPECT_EQ(ObjectName(nullptr), "None");
  EXPECT_EQ(ShortName(nullptr), "None");
  EXPECT_EQ(ClassName(nullptr), "None");
  EXPECT_EQ(PathName(nullptr), "None");
  EXPECT_EQ(ClassName(E(fwtest::Lantern(7))), "BP_Lantern_C");
}

TEST_F(Objects, NameTextsBeyondAsciiAndBeyondTheBuffer) {
  // Covers UTF-8 conversion of 2-, 3- and 4-byte characters; a lone high surrogate, whose expected
  // text holds one zero byte and is built with an explicit length of 9; and a name longer than the
  // buffer.
  std::wstring unicode = L"Laterne_\u00C4\u6575\U0001F600";
  std::wstring lone = std::wstring(L"Half") + wchar_t(0xD83D) + L"Pair";
  std::wstring longName(1500, L'x');
  struct Case {
    std::wstring name;
    std::string text;
  } cases[] = {
      {unicode, "Laterne_\xC3\x84\xE6\x95\xB5\xF0\x9F\x98\x80"},
      {lone, std::string("Half\0Pair", 9)},
      {longName, std::string(1500, 'x')},  // the engine grows the text past the 1024-unit buffer
      {L"Mesh_12", "Mesh_12"},             // a number suffix comes back
  };
  for (const Case& c : cases) {
    standin::UObject* o = standin::NewObject(StandinClass(L"Texture2D"), standin::Package(L"/Game/Names"), c.name);
    EXPECT_EQ(ObjectName(E(o)), c.text);
  }
}

// A hit is stored in the slot; a miss leaves the slot null, so a later call searches again instead
// of keeping the miss.
TEST_F(Objects, FindClassCachesHitsAndRetriesMisses) {
  ClassSlot slot;
  EXPECT_EQ(FindClass("Engine", slot), E(StandinClass(L"Engine")));  // the class, not the package /Script/Engine
  EXPECT_EQ(slot.value.load(), E(StandinClass(L"Engine")));
  ClassSlot lower;
  EXPECT_EQ(FindClass("engine", lower), nullptr);  // case-sensitive
  EXPECT_EQ(lower.value.load(), nullptr);

  standin::UnloadClass(L"FS_PlayerCharacter");
  ClassSlot player;
  EXPECT_EQ(FindClass("FS_PlayerChar_C", player), nullptr);
  EXPECT_EQ(player.value.load(), nullptr);
  standin::LoadClass(L"FS_PlayerCharacter");
  // The same slot that missed while the class was unloaded finds the class once it is loaded
  // again.
  EXPECT_EQ(FindClass("FS_PlayerChar_C", player), E(StandinClass(L"FS_PlayerChar_C")));
}

TEST_F(Objects, FindAndLoadByPath) {
  fwtest::LogCapture log;
  standin::UClass* lantern = StandinClass(L"BP_Lantern_C");
  EXPECT_EQ(FindObject("/Script/Engine.Actor"), E(StandinClass(L"Actor")));
  // The part after ':' names a subobject; leaving it empty gives back the outer object itself.
  EXPECT_EQ(FindObject("/Game/Props/BP_Lantern.BP_Lantern_C:"), E(lantern));  // empty sub-path
  EXPECT_EQ(FindObject("/Game/Props/BP_Lantern.BP_Lantern_C:UpdateGlow"), E(standin::OwnFunction(lantern, L"UpdateGlow")));
  EXPECT_EQ(FindObject(""), nullptr);
  EXPECT_EQ(FindObject("/Game/Nowhere.Nothing"), nullptr);
  EXPECT_EQ(FindClassByPath("/Game/Props/BP_Lantern.BP_Lantern_C"), E(lantern));
  // FindClassByPath refuses an object that is not a class, even when the path resolves.
  EXPECT_EQ(FindClassByPath("/Game/Props/BP_Lantern.BP_Lantern_C:UpdateGlow"), nullptr);  // a function

  // An asset that exists only once loaded.
  EXPECT_EQ(FindObject("/Game/Props/SM_Crate.SM_Crate"), nullptr);
  Object* crate = LoadObject("/Game/Props/SM_Crate.SM_Crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_EQ(PathName(crate), "/Game/Props/SM_Crate.SM_Crate");
  EXPECT_EQ(FindObject("/Game/Props/SM_Crate.SM_Crate"), crate);

  // Call recording shows whether LoadObject actually called LoadAsset_Blocking.
  standin::SetCallRecording(true);
  auto* loadAsset = standin::OwnFunction(StandinClass(L"KismetSystemLibrary"), L"LoadAsset_Blocking");
  EXPECT_EQ(LoadObject(":OnlyASubPath"), nullptr);  // empty asset part: no load, no warning
  EXPECT_FALSE(standin::LastCall(loadAsset).has_value());
  EXPECT_EQ(LoadObject("/Game/Nowhere.Nothing"), nullptr);
  EXPECT_TRUE(standin::LastCall(loadAsset).has_value());
  // A failed load logs exactly one warning line, which carries the requested path.
  EXPECT_EQ(log.count("[WRN] [ue] LoadObject failed: "), 1);
  EXPECT_TRUE(log.contains("[WRN] [ue] LoadObject failed: /Game/Nowhere.Nothing\n"));
}

// FindFunction searches the object's class chain starting from the most derived class;
// FindFunctionIn searches only the named class in the chain.
TEST_F(Objects, FindFunctionWalksTheParentsAndFindFunctionInTheDeclaringClass) {
  standin::UObject* lantern = fwtest::Lantern(8);
  standin::UClass* lanternClass = StandinClass(L"BP_Lantern_C");
  standin::UClass* actor = StandinClass(L"Actor");
  EXPECT_EQ(FindFunction(E(lantern), "UpdateGlow"), E(standin::OwnFunction(lanternClass, L"UpdateGlow")));
  EXPECT_EQ(FindFunction(E(lantern), "K2_GetActorLocation"), E(standin::OwnFunction(actor, L"K2_GetActorLocation")));
  // The override, most derived first; FindFunctionIn picks the declaring class's own.
  EXPECT_EQ(FindFunction(E(lantern), "ReceiveTick"), E(standin::OwnFunction(lanternClass, L"ReceiveTick")));
  EXPECT_EQ(FindFunctionIn(E(lanternClass), "Actor", "ReceiveTick"), E(standin::OwnFunction(actor, L"ReceiveTick")));
  // Character is not in the lantern's class chain, so there is nowhere to look and the answer is
  // null.
  EXPECT_EQ(FindFunctionIn(E(lanternClass), "Character", "GetCurrentMontage"), nullptr);
  EXPECT_EQ(FindFunction(E(lantern), "DeltaSeconds"), nullptr);  // a parameter is not a function
  EXPECT_EQ(FindFunction(E(lantern), "NoSuchFunction"), nullptr);
  EXPECT_EQ(FindFunction(E(lantern), ""), nullptr);
  EXPECT_EQ(FindFunction(nullptr, "UpdateGlow"), nullptr);
}

// IsA follows the object's class and its parents. A class object is itself a Class, not an
// instance of the class it describes, which is the last case.
TEST_F(Objects, ClassTestAndDefaultObjects) {
  standin::UObject* lantern = fwtest::Lantern(9);
  standin::WorldView w = standin::World();
  struct Case {
    standin::UObject* object;
    const wchar_t* cls;
    bool is;
  } cases[] = {
      {lantern, L"Actor", true},      {lantern, L"Object", true},
      {lantern, L"BP_Lantern_C", true}, {lantern, L"Character", false},
      {w.character, L"FS_PlayerCharacter", true}, {w.character, L"Pawn", true},
      {w.engine, L"Engine", true},    {StandinClass(L"Actor"), L"Class", true},
      {StandinClass(L"Actor"), L"Actor", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsA(E(c.object), E(StandinClass(c.cls))), c.is) << standin::Narrow(standin::PathOf(c.object));
  EXPECT_FALSE(IsA(nullptr, E(StandinClass(L"Actor"))));
  EXPECT_TRUE(IsDefaultObject(E(StandinClass(L"Engine")->defaultObject)));
  // The live engine object is not a default object, although its class has one.
  EXPECT_FALSE(IsDefaultObject(E(w.engine)));
}

TEST_F(Objects, WorldChain) {
  standin::WorldView w = standin::World();
  EXPECT_EQ(GetEngine(), E(w.engine));  // not the Engine or GameEngine default objects before it
  EXPECT_EQ(GetWorld(), E(w.world));
  EXPECT_EQ(GetLocalPlayerController(), E(w.controller));
  EXPECT_EQ(GetLocalPlayerCharacter(), E(w.character));

  // No viewport: the global world pointer; neither: none.
  standin::SetViewport(false);
  EXPECT_EQ(GetWorld(), E(standin::FallbackWorld()));
  standin::UWorld* fallback = standin::FallbackWorld();
  standin::SetFallbackWorld(nullptr);
  EXPECT_EQ(GetWorld(), nullptr);
  EXPECT_EQ(GetLocalPlayerController(), nullptr);
  standin::SetFallbackWorld(fallback);
  standin::SetViewport(true);

  // A pawn of another class is not the player character.
  w.controller->character = fwtest::Lantern(10);
  EXPECT_EQ(GetLocalPlayerCharacter(), nullptr);
  w.controller->character = w.character;

  // The class is unloaded and loaded again (new objects): found again.
  standin::UnloadClass(L"FS_PlayerCharacter");
  EXPECT_EQ(GetLocalPlayerCharacter(), nullptr);
  standin::UObject* reborn = standin::SpawnPlayerCharacter();
  ASSERT_NE(reborn, nullptr);
  EXPECT_EQ(GetLocalPlayerCharacter(), E(reborn));
}

// The rotator {0, 90, 0} is a 90-degree yaw, as the actor's final yaw confirms. Its quaternion has
// z = sin 45° ≈ 0.7071 and w = cos 45° ≈ 0.7071, with x = y = 0.
TEST_F(Objects, SpawnActorBuildsTheTransform) {
  fwtest::LogCapture log;
  standin::SetCallRecording(true);
  auto* begin = standin::OwnFunction(StandinClass(L"GameplayStatics"), L"BeginDeferredActorSpawnFromClass");
  Object* actor = SpawnActor(E(StandinClass(L"BP_Lantern_C")), {10, 20, 30}, {0, 90, 0});
  ASSERT_NE(actor, nullptr);
  auto call = standin::LastCall(begin);
  ASSERT_TRUE(call);
  // Argument 2 of the deferred-spawn call is the built transform; argument 0 is the world.
  auto t = call->Arg<standin::FTransform>(begin, 2);
  EXPECT_NEAR(t.rotation.x, 0, 1e-6);
  EXPECT_NEAR(t.rotation.y, 0, 1e-6);
  EXPECT_NEAR(t.rotation.z, 0.7071, 1e-4);
  EXPECT_NEAR(t.rotation.w, 0.7071, 1e-4);
  EXPECT_EQ(t.translation.x, 10);
  EXPECT_EQ(t.scale.z, 1);
  EXPECT_EQ(call->Arg<std::uint8_t>(begin, 3), 1);  // always spawn, ignoring collisions
  EXPECT_EQ(call->Arg<standin::UObject*>(begin, 4), nullptr);
  EXPECT_EQ(call->Arg<standin::UObject*>(begin, 0), standin::World().world);
  auto* spawned = reinterpret_cast<standin::UObject*>(actor);
  // The deferred spawn must also be finished, not only begun, and it must carry the requested
  // rotation.
  EXPECT_TRUE(standin::ActorFinished(spawned));
  EXPECT_NEAR(standin::ActorRotation(spawned).yaw, 90, 1e-3);

  // Not a class, or no world: none, silently. A class the engine will not spawn: a warning.
  EXPECT_EQ(SpawnActor(actor, {}, {}), nullptr);
  EXPECT_EQ(SpawnActor(nullptr, {}, {}), nullptr);
  // The two rejections above happen before any engine call, so nothing is logged.
  EXPECT_EQ(log.lines().size(), 0u);
  EXPECT_EQ(SpawnActor(E(StandinClass(L"StaticMesh")), {}, {}), nullptr);
  EXPECT_TRUE(log.contains("[WRN] [ue] BeginDeferredActorSpawnFromClass failed for /Script/Engine.StaticMesh\n"));
  standin::SetViewport(false);
  standin::UWorld* fallback = standin::FallbackWorld();
  standin::SetFallbackWorld(nullptr);
  EXPECT_EQ(SpawnActor(E(StandinClass(L"BP_Lantern_C")), {}, {}), nullptr);
  // The missing world returns null without adding a second warning line.
  EXPECT_EQ(log.lines().size(), 1u);
  standin::SetFallbackWorld(fallback);
}

TEST_F(Objects, EngineNamesThroughTheEngine) {
  EngineName glow = ToEngineName("UpdateGlow");
  EXPECT_EQ(NameText(glow), "UpdateGlow");
  EXPECT_EQ(ToEngineName(""), EngineName{});
  // An empty string and the invalid UTF-8 byte 0xFF both produce the default name.
  EXPECT_EQ(ToEngineName("\xFF"), EngineName{});
  EngineName numbered = ToEngineName("Socket_3");
  // The suffix is stored one higher than written: "Socket_3" has number 4, and NameText writes it
  // back as "_3".
  EXPECT_EQ(numbered.number, 4);
  EXPECT_EQ(NameText(numbered), "Socket_3");
  char16_t units[] = u"Hand_R";
  // A count of 7 covers the six characters of "Hand_R" plus the terminator, which is not copied
  // into the UTF-8 result.
  EXPECT_EQ(EngineStringToUtf8(EngineString{units, 7, 7}), "Hand_R");
  EXPECT_EQ(EngineStringToUtf8(EngineString{}), "");
}

// Seeding with the same value repeats the game's six draws exactly; a different seed changes them.
TEST_F(Objects, SeedGameRandomSeedsTheGamesRuntime) {
  auto draws = [] {
    std::vector<int> v;
    for (int i = 0; i < 6; ++i) v.push_back(standin::GameRand());
    return v;
  };
  SeedGameRandom(42);
  std::vector<int> first = draws();
  SeedGameRandom(43);
  std::vector<int> other = draws();
  SeedGameRandom(42);
  EXPECT_EQ(draws(), first);
  EXPECT_NE(other, first);
}

TEST_F(Objects, RootObjectsAndClassRelations) {
  Object* crate = LoadObject("/Game/Props/SM_Crate.SM_Crate");
  ASSERT_NE(crate, nullptr);
  // Reads the int32 at offset 0xC of the object and uses it as the object-array index to reach its
  // item, whose flags are checked directly.
  standin::FUObjectItem* item = standin::ItemAt(standin::FieldAt<std::int32_t>(reinterpret_cast<standin::UObject*>(crate), 0xC));
  ASSERT_NE(item, nullptr);
  std::int32_t before = item->flags;
  EXPECT_FALSE(IsRootObject(crate));
  EXPECT_TRUE(MarkRootObject(crate));
  EXPECT_EQ(item->flags, before | 0x40000000) << "only the root flag is added";
  EXPECT_TRUE(IsRootObject(crate));
  EXPECT_TRUE(IsValidObject(crate));
  // Marking fails for null and for an object pending kill.
  EXPECT_FALSE(MarkRootObject(nullptr));
  standin::UObject* doomed = fwtest::Lantern(3);
  standin::MarkPendingKill(doomed);
  EXPECT_FALSE(MarkRootObject(E(doomed)));

  Object* lantern = E(StandinClass(L"BP_Lantern_C"));
  EXPECT_TRUE(IsClass(lantern));
  EXPECT_FALSE(IsClass(E(fwtest::Lantern(4))));
  EXPECT_TRUE(IsChildOf(lantern, E(StandinClass(L"Actor"))));
  // IsChildOf counts a class as its own child, and a parent is not a child of its subclass.
  EXPECT_TRUE(IsChildOf(lantern, lantern));
  EXPECT_FALSE(IsChildOf(E(StandinClass(L"Actor")), lantern));
  EXPECT_FALSE(IsChildOf(lantern, nullptr));
}
