// The game's weapon items and what they draw as: FS_ItemData_C items, one
// per kind of weapon, whose Default_Visual_BP (a soft class reference) and
// _Fallback_Visual_BP (a class) take every form the game's data has — the
// weak part live, only an asset path (the class loads on demand), a path
// with a sub-path, only the fallback, a path that is no class, a class that
// is no Actor, nothing at all — and the visual actor classes: a root scene
// component with a static mesh component shaped like the kind. The player
// takes up any of them (EquipWeapon).
#include <algorithm>
#include <cwctype>

#include "brackenhold/game_internal.h"
#include "standin/skeletal.h"

namespace standin {
namespace game {
namespace {

enum class Form {
  kWeak,             // the weak part points at the loaded class (the asset path too)
  kPath,             // only the asset path; the class loads on demand
  kPathWithSubPath,  // the asset path of the class's holder and the class's name as sub-path
  kFallback,         // only _Fallback_Visual_BP
  kPathNotClass,     // the path names a static mesh; _Fallback_Visual_BP is set
  kNotActor,         // the weak part points at a class that is no Actor
  kNothing,          // no visual at all
};

struct WeaponDef {
  const wchar_t* item;    // the item's path
  const wchar_t* visual;  // the visual class's name ("BP_HagDagger_C"), in the item's folder
  Form form;
  bool itemOnDemand;  // the item itself exists only once loaded
  StaticMeshShape shape;
};

using K = StaticMeshShape;
const WeaponDef kWeapons[] = {
    {kSwordItem, L"BP_Sword_Iron_C", Form::kWeak, false, {K::kBlade, {-4, -1.5f, -18}, {4, 1.5f, 95}}},
    {kGreatSwordItem, L"BP_RustedGreatSword_C", Form::kWeak, false, {K::kBlade, {-6, -2, -35}, {6, 2, 150}}},
    {kHagDaggerItem, L"BP_HagDagger_C", Form::kPath, true, {K::kBlade, {-2.5f, -1, -10}, {2.5f, 1, 35}}},
    {L"/Game/Items/Weapons/Spear/DA_IronSpear.DA_IronSpear", L"BP_IronSpear_C", Form::kFallback, false,
     {K::kHaft, {-3, -3, -70}, {3, 3, 170}}},
    {L"/Game/Items/Weapons/Hammer/DA_WarHammer.DA_WarHammer", L"BP_WarHammer_C", Form::kWeak, false,
     {K::kHaft, {-14, -8, -20}, {14, 8, 90}}},
    {L"/Game/Items/Weapons/Club/DA_WoodClub.DA_WoodClub", L"BP_WoodClub_C", Form::kPathNotClass, false,
     {K::kHaft, {-7, -7, -15}, {7, 7, 80}}},
    {kSimpleAxeItem, L"BP_SimpleAxe_C", Form::kPath, false, {K::kHaft, {-16, -2, -20}, {16, 2, 85}}},
    {L"/Game/Items/Weapons/Scythe/DA_GraveScythe.DA_GraveScythe", L"BP_GraveScythe_C", Form::kNotActor, false,
     {K::kHaft, {-45, -2, -40}, {8, 2, 160}}},
    {L"/Game/Items/Weapons/Cestus/DA_IronCestus.DA_IronCestus", L"BP_IronCestus_C", Form::kWeak, false,
     {K::kBox, {-6, -6, -6}, {6, 6, 10}}},
    {L"/Game/Items/Weapons/Gun/DA_Slashgun.DA_Slashgun", L"BP_Slashgun_C", Form::kPathWithSubPath, false,
     {K::kBox, {-4, -3, -10}, {4, 3, 70}}},
    {L"/Game/Items/Weapons/Shield/DA_KiteShield.DA_KiteShield", L"BP_KiteShield_C", Form::kFallback, false,
     {K::kBox, {-35, -4, -10}, {35, 4, 90}}},
    {L"/Game/Items/Weapons/Torch/DA_Torch.DA_Torch", L"BP_Torch_C", Form::kPath, true, {K::kHaft, {-4, -4, -10}, {4, 4, 60}}},
    {kNullWeaponItem, nullptr, Form::kNothing, false, {}},
};

struct Items {
  UClass* visualBase = nullptr;
  std::unordered_map<const UObject*, const WeaponDef*> defs;  // item -> its row
};
Items& I() {
  static Items* items = new Items();
  return *items;
}

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.rfind(L'/')); }
// "BP_HagDagger_C" -> "BP_HagDagger".
std::wstring Stem(const std::wstring& cls) { return cls.substr(0, cls.size() - 2); }
std::wstring ClassPath(const WeaponDef& w) {
  std::wstring stem = Stem(w.visual);
  return Folder(w.item) + L"/" + stem + L"." + w.visual;
}

// The visual class: its mesh, and a construction that gives every instance
// a "WeaponMesh" under its root. In holder's package, or its own.
UClass* DefineVisual(const WeaponDef& w, UObject* holder = nullptr) {
  std::wstring stem = Stem(w.visual);
  std::wstring folder = Folder(w.item);
  UObject* mesh = NewStaticMesh(Package(folder + L"/SM_" + stem.substr(3)), L"SM_" + stem.substr(3), w.shape);
  UObject* outer = holder ? holder : Package(folder + L"/" + stem);
  UClass* cls = DefineClass({w.visual, I().visualBase, outer, kWeaponVisualSize, 0, true});
  detail::SetConstruction(cls, [mesh](UObject* actor) {
    UObject* part = detail::NewComponent(ClassNamed(L"StaticMeshComponent"), actor, L"WeaponMesh");
    reinterpret_cast<UStaticMeshComponentFields*>(part)->staticMesh = mesh;
    detail::ActorState& root = detail::ActorOf(detail::ActorOf(actor).root);
    detail::ActorOf(part).attachParent = detail::ActorOf(actor).root;
    root.attachChildren.push_back(part);
  });
  return cls;
}

FName PathName(const std::wstring& path) { return MakeName(path); }

FString EngineString(const std::wstring& text) {
  auto* data = static_cast<wchar_t*>(detail::EngineAlloc(sizeof(wchar_t) * (text.size() + 1)));
  std::copy(text.begin(), text.end(), data);
  auto n = static_cast<std::int32_t>(text.size() + 1);
  return FString{data, n, n};
}

void PointWeakly(FSoftObjectPtr& ref, UObject* target) {
  ref.weakIndex = target->index;
  ref.weakSerial = ItemAt(target->index)->serialNumber;
}

// The item's fields for its form; classes that exist at boot are defined here.
void FillItem(UObject* item, const WeaponDef& w) {
  auto* fields = As<UItemDataFields>(item);
  fields->defaultVisual.tag = -1;
  I().defs[item] = &w;
  switch (w.form) {
    case Form::kWeak: {
      UClass* cls = ClassNamed(w.visual);
      PointWeakly(fields->defaultVisual, cls);
      fields->defaultVisual.assetPathName = PathName(ClassPath(w));
      break;
    }
    case Form::kPath:
      fields->defaultVisual.assetPathName = PathName(ClassPath(w));
      break;
    case Form::kPathWithSubPath:
      fields->defaultVisual.assetPathName = PathName(Folder(w.item) + L"/BP_Guns.BP_Guns");
      fields->defaultVisual.subPath = EngineString(w.visual);
      break;
    case Form::kFallback:
      fields->fallbackVisual = ClassNamed(w.visual);
      break;
    case Form::kPathNotClass: {
      std::wstring stem = Stem(w.visual).substr(3);
      fields->defaultVisual.assetPathName = PathName(Folder(w.item) + L"/SM_" + stem + L".SM_" + stem);
      fields->fallbackVisual = ClassNamed(w.visual);
      break;
    }
    case Form::kNotActor:
      PointWeakly(fields->defaultVisual, ClassNamed(w.visual));
      break;
    case Form::kNothing:
      break;
  }
}

UObject* NewItem(const WeaponDef& w) {
  std::wstring path = w.item;
  std::size_t dot = path.rfind(L'.');
  UObject* item = NewObject(ClassNamed(L"FS_ItemData_C"), Package(path.substr(0, dot)), path.substr(dot + 1));
  FillItem(item, w);
  return item;
}

void OnFree(UObject* o) { I().defs.erase(o); }

}  // namespace

void DefineItems() {
  Items& items = I();
  items.visualBase = DefineClass({L"BP_WeaponVisualBase_C", ClassNamed(L"Actor"),
                                  Package(L"/Game/Items/Weapons/Visuals/BP_WeaponVisualBase"), kWeaponVisualSize, 0, true});
  for (const WeaponDef& w : kWeapons) {
    switch (w.form) {
      case Form::kWeak:
      case Form::kFallback:
      case Form::kPathNotClass:
        DefineVisual(w);
        break;
      case Form::kPath:
        RegisterLoadableAsset(ClassPath(w), [&w] { return static_cast<UObject*>(DefineVisual(w)); });
        break;
      case Form::kPathWithSubPath: {
        std::wstring holder = Folder(w.item) + L"/BP_Guns.BP_Guns";
        RegisterLoadableAsset(holder, [&w] {
          UObject* guns = NewObject(ClassNamed(L"Object"), Package(Folder(w.item) + L"/BP_Guns"), L"BP_Guns");
          DefineVisual(w, guns);
          return guns;
        });
        break;
      }
      case Form::kNotActor: {
        std::wstring stem = Stem(w.visual);
        DefineClass({w.visual, ClassNamed(L"Object"), Package(Folder(w.item) + L"/" + stem), 0x40, 0, true});
        break;
      }
      case Form::kNothing:
        break;
    }
  }
  for (const WeaponDef& w : kWeapons) {
    if (w.item == std::wstring(kSwordItem)) FillItem(G().weaponItem, w);
    else if (w.itemOnDemand) RegisterLoadableAsset(w.item, [&w] { return NewItem(w); });
    else NewItem(w);
  }
  NewObject(DefineClass({L"FS_ConsumableData_C", ClassNamed(L"Object"), Package(L"/Game/Items/FS_ConsumableData"), 0x110, 0, true}),
            Package(L"/Game/Items/Consumables/DA_HealthPotion"), L"DA_HealthPotion");
  detail::AddFreeListener(&OnFree);
}

std::vector<std::wstring> WeaponItems() {
  std::vector<std::wstring> paths;
  for (const WeaponDef& w : kWeapons) paths.push_back(w.item);
  return paths;
}

StaticMeshShape WeaponShape(const UObject* item) {
  auto it = I().defs.find(item);
  return it != I().defs.end() && it->second->visual ? it->second->shape : kWeapons[0].shape;
}

bool EquipWeapon(const std::wstring& wanted) {
  auto lower = [](std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return s;
  };
  std::wstring path = wanted;
  if (!wanted.empty() && wanted[0] != L'/')
    for (const WeaponDef& w : kWeapons)
      if (lower(w.item).find(lower(wanted)) != std::wstring::npos) {
        path = w.item;
        break;
      }
  UObject* item = LoadAsset(path);
  UObject* self = World().character;
  if (!item || !IsA(item, ClassNamed(L"FS_ItemData_C")) || !self || !G().weaponClass) {
    Say("no weapon item %s", Narrow(wanted).c_str());
    return false;
  }
  auto* player = As<APlayerCharFields>(self);
  if (player->weapon) DestroyActor(player->weapon);
  UObject* weapon = SpawnActor(G().weaponClass, ActorLocation(self), {});
  auto* w = As<AWeaponFields>(weapon);
  w->owner = self;
  w->instigator = self;
  w->item = item;
  player->weapon = weapon;
  Say("player holds %s", Narrow(NameText(item->name)).c_str());
  return true;
}

}  // namespace game
}  // namespace standin
