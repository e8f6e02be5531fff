/*
 * Keeps one shared label list behind its own mutex, plus the pure rules for a label's opacity,
 * colour and text. Publishing swaps the new list in under the lock; copying takes a whole copy
 * out, so the render thread draws from its own list.
 */
#include "sync/presence/labels.h"

#include <mutex>

namespace bh::sync {
namespace {

// Never destroyed: the render thread may still draw a frame while the
// process exits.
std::mutex& LabelMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::vector<NameLabel>& SharedLabels() {
  static std::vector<NameLabel>* labels = new std::vector<NameLabel>();
  return *labels;
}

}  // namespace

std::optional<float> LabelAlpha(float distance) {
  // The test is negated so that a NaN distance also gives no label, since NaN fails every
  // comparison.
  if (!(distance <= kLabelMaxDistance)) return std::nullopt;
  if (distance <= kLabelFullUntil) return 1.0f;
  // Example: 3250 units gives 1 - 750 / 1500 = 0.5.
  return 1.0f - (distance - kLabelFullUntil) / kLabelFadeOver;
}

std::uint32_t LabelColour(std::uint8_t slot) { return slot == 0 ? kHostLabelColour : kGuestLabelColour; }

std::string LabelText(std::string_view name, std::string_view defaultName, std::uint8_t slot) {
  if (!name.empty()) return std::string(name);
  return std::string(defaultName) + std::to_string(static_cast<int>(slot) + 1);
}

void PublishNameLabels(std::vector<NameLabel> labels) {
  std::lock_guard lock(LabelMutex());
  SharedLabels().swap(labels);
}

void CopyNameLabels(std::vector<NameLabel>& out) {
  std::lock_guard lock(LabelMutex());
  out = SharedLabels();
}

}  // namespace bh::sync
