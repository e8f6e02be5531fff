// Native (sanitizer) build: there is no saved folder, so names live only for
// the process, and storing one reports that nothing was saved.
#include <map>
#include <mutex>

#include "coop/names.h"

namespace bh::coop {
namespace {

struct MemoryStore {
  std::mutex lock;  // guards names; game thread, tests
  std::map<std::string, std::string> names;  // profile key + slot key -> name
};

MemoryStore& Store() {
  static MemoryStore* store = new MemoryStore();
  return *store;
}

}  // namespace

std::optional<std::string> LookupName(const std::string& profileKey, int saveSlot) {
  MemoryStore& s = Store();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.names.find(profileKey + "/" + ProfileSlotKey(saveSlot));
  if (it == s.names.end()) return std::nullopt;
  return it->second;
}

bool StoreName(const std::string& profileKey, int saveSlot, std::string_view name) {
  MemoryStore& s = Store();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string key = profileKey + "/" + ProfileSlotKey(saveSlot);
  std::string cleaned = CleanName(name);
  if (cleaned.empty()) s.names.erase(key);
  else s.names[key] = cleaned;
  return false;
}

void testing::UseProfilesFolder(const std::wstring&) {
  std::lock_guard<std::mutex> guard(Store().lock);
  Store().names.clear();
}

}  // namespace bh::coop
