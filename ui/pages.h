// The menu's page registry: which pages the menu shows, under which label,
// in which order. The front end (ui/front/menu.h) draws them.
//
// Offers: RegisterPage, SortedPages.
// Needs: nothing.
// Threads: any; the list is guarded by its own mutex, never held while a
// page draws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bh::ui {

struct Page {
  std::string id;
  std::string labelKey;       // looked up with tr when the tab is drawn
  std::function<void()> draw; // render thread, inside the menu window
  std::int32_t order = 0;
  std::uint64_t registration = 0;
};

// Adds a page, or replaces the label key, draw function and order of the
// page with that id (keeping its place among equal orders). A null label key
// uses the id.
void RegisterPage(const std::string& id, const char* labelKey, std::function<void()> draw, std::int32_t order);

// A copy of the pages by order, then by first registration.
std::vector<Page> SortedPages();

}  // namespace bh::ui
