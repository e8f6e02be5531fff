// Lookup and formatting over the string table.
#include "ui/i18n.h"

#include <atomic>
#include <exception>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "ui/strings.h"

namespace bh::ui {
namespace {

using LookupMap = std::unordered_map<std::string_view, const char*>;

// One key-to-text map per Language, indexed by its underlying number: 0 English, 1 Chinese, 2
// Japanese.
struct LookupMaps {
  LookupMap byLanguage[3];
};

void Build(LookupMaps& maps, std::span<const StringRow> table) {
  for (const StringRow& row : table) {
    // A null text leaves the key out of that language's map, so a lookup for it falls back to
    // English.
    const char* texts[3] = {row.english, row.chinese, row.japanese};
    for (int i = 0; i < 3; ++i)
      if (texts[i]) maps.byLanguage[i].emplace(row.key, texts[i]);  // the first text of a key wins
  }
}

// Built on the first lookup from any thread, read-only afterwards.
const LookupMaps& Maps() {
  // Built once on the first call, since function-local static initialisation is thread-safe; the
  // maps are never deleted.
  static const LookupMaps* maps = [] {
    auto* built = new LookupMaps();
    Build(*built, StringTable());
    return built;
  }();
  return *maps;
}

std::atomic<std::uint8_t> g_current{0};

const char* Find(const LookupMap& map, const char* key) {
  auto it = map.find(std::string_view(key));
  return it == map.end() ? nullptr : it->second;
}

const char* LookUp(const LookupMaps& maps, Language language, const char* key) {
  if (!key) return "";
  // English goes straight to map 0, while Chinese and Japanese try their own map first. A missing
  // Chinese text for a key yields the English text, and a key absent from both maps yields the key
  // itself.
  if (language == Language::Chinese || language == Language::Japanese)
    if (const char* text = Find(maps.byLanguage[static_cast<int>(language)], key)) return text;
  if (const char* text = Find(maps.byLanguage[0], key)) return text;
  return key;
}

template <typename... Args>
std::string Format(const char* key, const Args&... args) {
  const char* templ = tr(key);
  try {
    // fmt::runtime defers checking to the call. A malformed brace or more placeholders than
    // arguments throws, and the raw template is returned instead.
    return fmt::format(fmt::runtime(templ), args...);
  } catch (const std::exception&) {
    return templ;
  }
}

}  // namespace

const char* LanguageCode(Language language) {
  switch (language) {
    case Language::Chinese: return "zh";
    case Language::Japanese: return "ja";
    default: return "en";
  }
}

Language LanguageFromCode(const std::string& code) {
  if (code == "zh") return Language::Chinese;
  if (code == "ja") return Language::Japanese;
  return Language::English;
}

const char* tr(const char* key) { return LookUp(Maps(), CurrentLanguage(), key); }

std::string trf(const char* key, const char* arg) { return Format(key, arg ? arg : ""); }
std::string trf(const char* key, const std::string& arg) { return Format(key, arg); }
std::string trf(const char* key, const std::string& first, const std::string& second) {
  return Format(key, first, second);
}

Language CurrentLanguage() {
  std::uint8_t value = g_current.load(std::memory_order_relaxed);
  // Values above 2 are mapped to English rather than cast into an invalid enum value.
  return value <= 2 ? static_cast<Language>(value) : Language::English;
}

void PreviewLanguage(Language language) {
  g_current.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

namespace testing {
const char* LookUpIn(std::span<const StringRow> table, Language language, const char* key) {
  LookupMaps maps;
  Build(maps, table);
  return LookUp(maps, language, key);
}
}  // namespace testing

}  // namespace bh::ui
