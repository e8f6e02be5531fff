// The "Teleport" page: what the summon module publishes (this machine's role
// in the room and whether a teleport is running), and its button, which
// posts the request to the game thread. The module registers the page; this
// file hands it the draw function when the library is loaded.
#include "imgui.h"

#include "sync/rules/rules.h"
#include "ui/i18n.h"

namespace bh::ui {
namespace {

void DrawTeleportPage() {
  switch (sync::SummonPageMode()) {
    case sync::SummonMode::Host: ImGui::TextWrapped("%s", tr("summon.you_host")); return;
    case sync::SummonMode::Solo: ImGui::TextWrapped("%s", tr("summon.solo")); return;
    case sync::SummonMode::Guest: break;
  }
  ImGui::TextWrapped("%s", tr("summon.desc"));
  ImGui::Spacing();
  bool busy = sync::SummonBusy();
  ImGui::BeginDisabled(busy);
  if (ImGui::Button(tr("summon.button"))) sync::PostSummonRequest();
  ImGui::EndDisabled();
  if (busy) ImGui::TextDisabled("%s", tr("summon.busy"));
}

const bool g_handedOver = [] {
  sync::SetSummonPageDraw(&DrawTeleportPage);
  return true;
}();

}  // namespace
}  // namespace bh::ui
