/*
 * Keeps the menu's pages in one list guarded by a mutex. RegisterPage inserts a new id or updates
 * an existing one in place, and each new id gets the next registration number. SortedPages copies
 * the list under the lock and sorts the copy outside it.
 */
#include "ui/pages.h"

#include <algorithm>
#include <mutex>

namespace bh::ui {
namespace {

struct PageList {
  std::mutex lock;  // guards pages and nextRegistration; any thread registers, the render thread copies
  std::vector<Page> pages;
  // Starts at 1 and grows only for new ids. A replaced page keeps its number, so ties keep
  // first-registration order.
  std::uint64_t nextRegistration = 1;
};

PageList& Pages() {
  // Never deleted, so the list stays reachable until the process ends.
  static PageList* list = new PageList();
  return *list;
}

}  // namespace

void RegisterPage(const std::string& id, const char* labelKey, std::function<void()> draw, std::int32_t order) {
  PageList& list = Pages();
  std::lock_guard<std::mutex> guard(list.lock);
  // A linear search by id, which keeps each id to a single entry.
  for (Page& page : list.pages) {
    if (page.id == id) {
      page.labelKey = labelKey ? labelKey : id;
      page.draw = std::move(draw);
      page.order = order;
      return;
    }
  }
  list.pages.push_back(Page{id, labelKey ? labelKey : id, std::move(draw), order, list.nextRegistration++});
}

std::vector<Page> SortedPages() {
  std::vector<Page> pages;
  {
    PageList& list = Pages();
    std::lock_guard<std::mutex> guard(list.lock);
    // Only the copy is made under the lock. Sorting happens afterwards, so registering is never
    // blocked by a sort or a draw.
    pages = list.pages;
  }
  // Registration numbers are unique, so the order is total. For example, order 0 registered third
  // comes before order 1 registered first.
  std::stable_sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) {
    return a.order != b.order ? a.order < b.order : a.registration < b.registration;
  });
  return pages;
}

}  // namespace bh::ui
