// The menu window: one overlay window with a tab per registered page
// (ui/pages.h), the language picker and the About page.
//
// Offers: DrawMenuWindow (overlay frame), DrawLanguageSwitch, DrawAboutPage.
// Needs: the page registry, tr/trf, the overlay (SetMenuOpen), the settings
// (menu_key text).
// Threads: drawing on the render thread; actions are posted to the game thread.
#pragma once

namespace bh::ui {

// The menu window; called by the overlay frame while the menu is open.
void DrawMenuWindow();

// "Language:" and three radio buttons; a click previews at once and posts
// the saved choice to the game thread.
void DrawLanguageSwitch();

// The About page (mod name, version, author, description, language switch).
void DrawAboutPage();

}  // namespace bh::ui
