// The menu window, its page list, the language picker and the About page.
#include <vector>

#include "imgui.h"

#include "core/config.h"
#include "core/gamethread.h"
#include "core/identity.h"
#include "ui/i18n.h"
#include "ui/menu_key.h"
#include "ui/pages.h"
#include "ui/front/colours.h"
#include "ui/front/menu.h"
#include "ui/front/overlay.h"

namespace bh::ui {
namespace {

// The palette's accent colour, converted once, used for the mod name on the About page.
const ImVec4 kAccent = ToImVec4(palette::kAccent);

}  // namespace

void DrawMenuWindow() {
  // A local copy taken each frame, so a page registered between frames shows up on the next one.
  std::vector<Page> pages = SortedPages();

  const ImGuiIO& io = ImGui::GetIO();
  // FirstUseEver with a 0.5 pivot centres the window only the first time it appears; later moves
  // and resizes are kept. On a 1920x1080 display the centre is (960, 540), so the 600x480 window
  // spans x 660 to 1260.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(600, 480), ImGuiCond_FirstUseEver);
  bool open = true;
  // The text after "###" is the ImGui ID, so the window keeps its position and size whatever the
  // visible title says. The close button clears open.
  if (ImGui::Begin("Fenwarden \xE2\x80\x94 by Varrow###bhcoop_main", &open, ImGuiWindowFlags_NoCollapse)) {
    if (pages.empty()) {
      ImGui::TextDisabled("%s", tr("menu.empty"));
    } else if (ImGui::BeginTabBar("##bhcoop_tabs")) {
      for (const Page& page : pages) {
        // The "###" suffix ties each tab's ID to page.id, so a language switch changes the caption
        // without losing the selected tab.
        std::string label = std::string(tr(page.labelKey.c_str())) + "###" + page.id;
        if (ImGui::BeginTabItem(label.c_str())) {
          // A page without a draw function shows an empty tab.
          if (page.draw) page.draw();
          ImGui::EndTabItem();
        }
      }
      ImGui::EndTabBar();
    }
    ImGui::Separator();
    ImGui::TextDisabled("%s", trf("menu.footer", MenuKeyLabel(core::GetSettings().menuKey)).c_str());
  }
  // End is called whether or not Begin returned true, as ImGui requires.
  ImGui::End();
  // The close button goes through SetMenuOpen, the same path as the menu key, so input capture is
  // released either way.
  if (!open) SetMenuOpen(false);
}

void DrawLanguageSwitch() {
  ImGui::Text("%s:", tr("coop.language"));
  struct Choice {
    const char* label;
    Language language;
  };
  // The "##" suffixes keep the three radio IDs distinct from any other widget with the same
  // visible text.
  static constexpr Choice kChoices[] = {{"English##lang_en", Language::English},
                                        {"\xE4\xB8\xAD\xE6\x96\x87##lang_zh", Language::Chinese},
                                        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E##lang_ja", Language::Japanese}};
  Language current = CurrentLanguage();
  for (const Choice& choice : kChoices) {
    ImGui::SameLine();
    // Clicking the language already in use does nothing.
    if (ImGui::RadioButton(choice.label, current == choice.language) && current != choice.language) {
      // The preview changes the text from the next frame on. The saving call runs later on the
      // game thread, with the choice captured by value.
      PreviewLanguage(choice.language);
      Language chosen = choice.language;
      core::PostToGameThread([chosen] { SelectLanguage(chosen); });
    }
  }
}

void DrawAboutPage() {
  ImGui::TextColored(kAccent, "%s", core::ModName);
  ImGui::Text("%s: %s", tr("about.version"), core::ModVersion);
  ImGui::Text("%s: %s", tr("about.author"), core::ModAuthor);
  ImGui::Spacing();
  ImGui::TextWrapped("%s", tr("about.desc"));
  ImGui::Spacing();
  ImGui::TextDisabled("%s", tr("about.disclaimer"));
  ImGui::Spacing();
  ImGui::Separator();
  DrawLanguageSwitch();
}

}  // namespace bh::ui
