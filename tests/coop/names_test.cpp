/*
 * Checks that CleanName keeps at most 24 characters and 72 bytes of well-formed UTF-8, cutting
 * before it trims spaces and dropping control characters, broken or overlong sequences and
 * direction marks. It also checks that MemberName and ProfileSlotKey fall back to numbered
 * defaults.
 */
#include <gtest/gtest.h>

#include "coop/names.h"
#include "ui/i18n.h"

using bh::coop::CleanName;

TEST(CleanName, KeepsValidPrintableTextWithinTheLimits) {
  const std::string three = "\xE5\x90\x8D";  // 名
  std::string twentyFive;
  // 25 copies make 75 bytes, so the 24-character and 72-byte limits both cut the text to its first
  // 24 characters.
  for (int i = 0; i < 25; ++i) twentyFive += three;
  struct Case {
    const char* name;
    std::string in, out;
  };
  // The cut comes before trimming: two spaces plus thirty letters keep the two spaces and 22
  // letters, and trimming then leaves 22 letters.
  const Case cases[] = {
      {"plain", "Ada", "Ada"},
      {"thirty letters keep 24", std::string(30, 'x'), std::string(24, 'x')},
      {"trimmed", "   Ada Lovelace  ", "Ada Lovelace"},
      {"24 counted before trimming", "  " + std::string(30, 'y'), std::string(22, 'y')},
      {"25 three-byte characters keep 24", twentyFive, twentyFive.substr(0, 72)},
      {"control characters only", "\x01\x02\t\n\x7F", ""},
      {"controls dropped inside", "A\tB\x7F" "C", "ABC"},
      {"stray continuation skipped", "A\x80\xBF" "B", "AB"},
      {"invalid lead skipped", "A\xFF\xF8" "B", "AB"},
      {"broken sequence resumes after its lead", "A\xE5" "BC", "ABC"},
      {"sequence past the end ends the walk", "A\xE5" "B", "A"},
      {"truncated sequence ends the walk", "AB\xE5\x90", "AB"},
      {"overlong two-byte", "A\xC1\x81" "B", "AB"},
      {"overlong three-byte", "A\xE0\x81\x81" "B", "AB"},
      {"surrogate dropped", "A\xED\xA0\x80" "B", "AB"},
      {"beyond U+10FFFF dropped", "A\xF4\x90\x80\x80" "B", "AB"},
      {"four-byte kept", "A\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x80"},
      {"only spaces", "     ", ""},
      {"C1 controls dropped", "A\xC2\x85\xC2\x9F" "B", "AB"},
      {"right-to-left override dropped", "Ada\xE2\x80\xAE" "reversed", "Adareversed"},
      {"marks, embeddings and isolates dropped",
       "\xE2\x80\x8F" "A\xE2\x80\xAA" "B\xE2\x81\xA6" "C\xE2\x81\xA9\xD8\x9C\xE2\x80\xA8", "ABC"},
      {"no-break space and zero-width joiner kept", "A\xC2\xA0" "B\xE2\x80\x8D" "C", "A\xC2\xA0" "B\xE2\x80\x8D" "C"},
  };
  // A lead byte whose length fits but whose continuation bytes are wrong is skipped on its own, so
  // the ASCII after it survives. A lead byte whose length runs past the end stops the walk.
  for (const Case& c : cases) EXPECT_EQ(CleanName(c.in), c.out) << c.name;
  // 70 bytes of ASCII then a 3-byte character: it would pass 72 bytes, so it stops there.
  EXPECT_EQ(CleanName(std::string(20, 'a') + twentyFive), std::string(20, 'a') + twentyFive.substr(0, 12));
}

TEST(CleanName, MemberNamesFallBackToThePlayerNumber) {
  // The fallback name is language-dependent text, so English is fixed before comparing.
  bh::ui::PreviewLanguage(bh::ui::Language::English);
  EXPECT_EQ(bh::coop::MemberName("  Bo ", 1), "Bo");
  // The index is zero-based: 1 gives Player2, and a name that cleans to nothing falls back as an
  // empty one does.
  EXPECT_EQ(bh::coop::MemberName("\x01", 1), "Player2");
  EXPECT_EQ(bh::coop::MemberName("", 0), "Player1");
  // A negative slot gives slot0.
  EXPECT_EQ(bh::coop::ProfileSlotKey(-3), "slot0");
  EXPECT_EQ(bh::coop::ProfileSlotKey(2), "slot2");
}
