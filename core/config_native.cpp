// Native (sanitizer) build: no config.json is read or written; the settings
// stay at their defaults, as for a missing file whose write failed.
#include "core/config.h"

namespace bh::core {
namespace {

Settings& State() {
  static Settings* settings = new Settings();
  return *settings;
}

}  // namespace

const Settings& GetSettings() { return State(); }
bool LoadConfig() { return true; }
bool testing::LoadConfigFrom(const std::wstring&) { return true; }

bool SaveLanguage(const std::string& requested) {
  State().language = IsLanguageCode(requested) ? requested : "en";
  State().languageFromFile = true;
  return false;
}

bool WriteFileAtomically(const std::wstring&, std::string_view) { return false; }

}  // namespace bh::core
