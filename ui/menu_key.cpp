/*
 * Turns the menu-key text from config.json into a virtual-key code. KeyCodeOf does the matching:
 * it upper-cases the text, tries the F-key numbers, then the named keys, then a single letter or
 * digit, and returns 0 when nothing matches. ParseMenuKey uses that result and, on 0, logs a
 * warning and falls back to F5. MenuKeyLabel runs the same test without logging.
 */
#include "ui/menu_key.h"

#include <cstdlib>

#include "core/log.h"
#include "core/log_tags.h"

namespace bh::ui {

namespace {

// The key's virtual-key code, or 0 when the text names no key.
int KeyCodeOf(const std::string& text) {
  std::string upper;
  // Only ASCII a-z are folded, so any other byte, including each byte of a non-ASCII name, passes
  // through unchanged and can never match.
  for (char c : text) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  // A lone "F" has size 1, so it skips this branch and ends up as the letter F.
  if (upper.size() > 1 && upper[0] == 'F') {
    // Like a standard integer conversion: leading blanks and a sign allowed,
    // trailing characters ignored.
    const char* digits = upper.c_str() + 1;
    char* end = nullptr;
    long n = std::strtol(digits, &end, 10);
    // F1..F24 give 112..135. For example, "f5" gives 111 + 5 = 116, which is kDefaultMenuKey.
    // "F0", "F25" and "Fx" fall through to the table and single-letter tests and end as 0.
    if (end != digits && n >= 1 && n <= 24) return 111 + static_cast<int>(n);
  }
  struct Named {
    const char* name;
    int code;
  };
  static constexpr Named kNamed[] = {
      {"INSERT", 0x2D}, {"INS", 0x2D},      {"HOME", 0x24},     {"END", 0x23},  {"DELETE", 0x2E},
      {"DEL", 0x2E},    {"PAGEUP", 0x21},   {"PGUP", 0x21},     {"PAGEDOWN", 0x22}, {"PGDN", 0x22},
      {"`", 0xC0},      {"~", 0xC0},        {"TILDE", 0xC0},    {"GRAVE", 0xC0},
  };
  for (const Named& named : kNamed)
    if (upper == named.name) return named.code;
  // A single letter or digit is its own upper-case ASCII code, so "a" and "A" both give 65.
  if (upper.size() == 1 && ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9')))
    return upper[0];
  return 0;
}

}  // namespace

int ParseMenuKey(const std::string& text) {
  // 0 is the no-key result, so any non-zero code is a match.
  if (int code = KeyCodeOf(text)) return code;
  std::string upper;
  for (char c : text) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  core::LogWarn(tag::kOverlay, "unknown menuKey \"{}\", using F5", upper);
  return kDefaultMenuKey;
}

// The configured text is returned exactly as written, not upper-cased, when it names a key.
std::string MenuKeyLabel(const std::string& text) { return KeyCodeOf(text) ? text : std::string("F5"); }

}  // namespace bh::ui
