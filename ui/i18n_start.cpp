// The language at start-up, first-run detection from Steam, and the saved choice.
#include <atomic>

#include "core/config.h"
#include "core/gamethread.h"
#include "core/log.h"
#include "core/log_tags.h"
#include "net/platform.h"
#include "ui/i18n.h"

namespace bh::ui {
namespace {

// After each question to Steam the countdown is refilled to this, so Steam is asked once per 2 s
// of summed tick time.
constexpr float kAskEverySeconds = 2.0f;
// Checked only after an empty answer. The give-up log line spells out "90 s" in its own text, so
// that message has to change together with this value.
constexpr float kGiveUpSeconds = 90.0f;

// Game thread only, except the source, which tests swap before start-up.
struct DetectionState {
  // Starts at 0, so the first tick asks at once.
  float countdownSeconds = 0;
  float elapsedSeconds = 0;  // sum of the ticks' steps: the pump's clock
  // 0 means no detection ticker is registered. StopDetection and InitI18n both rely on this.
  std::int32_t tickerId = 0;
  // Atomic because tests may swap the source from another thread. It is loaded afresh on every
  // question.
  std::atomic<std::string (*)()> gameLanguage{&net::platform::SteamGameLanguage};
};

DetectionState& Detection() {
  // Never deleted, so the state stays reachable until the process ends.
  static DetectionState* state = new DetectionState();
  return *state;
}

void StopDetection() {
  DetectionState& d = Detection();
  // Safe to call when nothing is running, which happens when SelectLanguage is used after
  // detection has already ended.
  if (d.tickerId == 0) return;
  core::RemoveTicker(d.tickerId);
  d.tickerId = 0;
}

Language LanguageFromSteam(const std::string& answer) {
  // Every other non-empty answer, including languages the UI lacks, becomes English.
  if (answer == "schinese" || answer == "tchinese") return Language::Chinese;
  if (answer == "japanese") return Language::Japanese;
  return Language::English;
}

void DetectionStep(float step) {
  DetectionState& d = Detection();
  d.countdownSeconds -= step;
  d.elapsedSeconds += step;
  // With 0.5 s steps, the countdown goes 2 → 1.5 → 1 → 0.5 → 0, so the next question comes on the
  // fourth step after the last one.
  if (d.countdownSeconds > 0) return;
  d.countdownSeconds = kAskEverySeconds;

  std::string answer = d.gameLanguage.load()();
  // An empty answer means Steam has not reported a language yet, so the pump keeps asking until
  // the give-up time.
  if (!answer.empty()) {
    Language language = LanguageFromSteam(answer);
    core::LogInfo(tag::kI18n, "first run: Steam game language '{}' -> UI language {}", answer, LanguageCode(language));
    PreviewLanguage(language);
    // Saving means the next start reads the language from the file, and InitI18n then starts no
    // detection.
    core::SaveLanguage(LanguageCode(language));
    StopDetection();
  } else if (d.elapsedSeconds >= kGiveUpSeconds) {
    core::LogInfo(tag::kI18n, "first run: Steam game language unavailable after 90 s; keeping {}",
                  LanguageCode(CurrentLanguage()));
    StopDetection();
  }
}

}  // namespace

// A player's choice stops detection, so a later Steam answer can never overwrite it.
void SelectLanguage(Language language) {
  PreviewLanguage(language);
  core::SaveLanguage(LanguageCode(language));
  StopDetection();
}

void InitI18n() {
  const core::Settings& settings = core::GetSettings();
  Language language = LanguageFromCode(settings.language);
  PreviewLanguage(language);
  core::LogInfo(tag::kI18n, "UI language {} ({})", LanguageCode(language),
                settings.languageFromFile ? "from config.json" : "default; detecting from Steam");
  DetectionState& d = Detection();
  // The tickerId test keeps a repeated InitI18n from adding a second ticker.
  if (settings.languageFromFile || d.tickerId != 0) return;
  // Both counters are reset so that a fresh detection asks on its first tick and gets the full 90
  // s.
  d.countdownSeconds = 0;
  d.elapsedSeconds = 0;
  d.tickerId = core::AddTicker("i18n-detect", &DetectionStep);
}

void testing::SetGameLanguageSource(std::string (*source)()) {
  Detection().gameLanguage.store(source ? source : &net::platform::SteamGameLanguage);
}

bool testing::DetectionRunning() { return Detection().tickerId != 0; }

}  // namespace bh::ui
