/*
 * Checks the config text both ways: SerializeConfig must give an exact default file, and
 * ReadConfigText reads a text into a fresh Settings while a LogCapture records its log lines. Each
 * read case compares the missing and wrongType flags and the warning logged, then runs its own
 * check on the settings. The last two tests cover what is refused outright: texts that are not
 * objects, and nesting that JsonDepthWithin finds too deep, with brackets inside strings and
 * comments not counted.
 */
#include <gtest/gtest.h>

#include "core/config.h"
#include "support/log_capture.h"

using bh::core::ConfigReadFlags;
using bh::core::Settings;

namespace {
// The hp_scale values are floats printed at double precision, so 0.12f appears as
// 0.11999999731779099; the keys appear in alphabetical order at every level.
const char kDefaultFile[] =
    "{\n"
    "  \"hp_scale\": {\n"
    "    \"boss\": 0.25,\n"
    "    \"elite\": 0.18000000715255737,\n"
    "    \"normal\": 0.11999999731779099\n"
    "  },\n"
    "  \"language\": \"en\",\n"
    "  \"log_level\": \"info\",\n"
    "  \"menu_key\": \"F5\"\n"
    "}\n";
}  // namespace

TEST(ConfigText, DefaultFileIsExactlyTheDocumentedOne) {
  // Any change to a default, to key order or to number formatting breaks this exact comparison.
  EXPECT_EQ(bh::core::SerializeConfig(Settings()), kDefaultFile);
}

TEST(ConfigText, NonAsciiTextIsWrittenAsUtf8) {
  Settings s;
  s.menuKey = "\xE9\x94\xAE";  // 键
  EXPECT_NE(bh::core::SerializeConfig(s).find("\"menu_key\": \"\xE9\x94\xAE\""), std::string::npos);
}

TEST(ConfigText, KeysAreReadWithTheirFlagsAndWarnings) {
  struct Case {
    const char* name;
    const char* text;
    bool missing, wrongType;
    const char* warning;  // a log line that must appear, or null for none at warning level
    void (*check)(const Settings&);
  };
  // Here missing is true whenever any known key is absent, and wrongType only for a value of the
  // wrong JSON type; an unknown language sets neither flag.
  const Case cases[] = {
      {"only menu_key", R"({"menu_key": "F6"})", true, false, nullptr,
       [](const Settings& s) {
         EXPECT_EQ(s.menuKey, "F6");
         // The language key was absent, so languageFromFile stays false and the default language
         // is kept.
         EXPECT_FALSE(s.languageFromFile);
       }},
      {"all keys", R"({"menu_key":"F7","log_level":"warn","language":"zh","hp_scale":{"normal":1,"elite":2.5,"boss":3}})",
       false, false, nullptr,
       [](const Settings& s) {
         EXPECT_EQ(s.menuKey, "F7");
         EXPECT_EQ(s.logLevel, "warn");
         EXPECT_EQ(s.language, "zh");
         EXPECT_TRUE(s.languageFromFile);
         EXPECT_FLOAT_EQ(s.hpScale.normal, 1.0f);
         EXPECT_FLOAT_EQ(s.hpScale.elite, 2.5f);
         EXPECT_FLOAT_EQ(s.hpScale.boss, 3.0f);
       }},
      {"hp_scale a number", R"({"menu_key":"F5","log_level":"info","language":"en","hp_scale":2})", false, true,
       "config.json: 'hp_scale' is not an object; keeping defaults",
       [](const Settings& s) { EXPECT_FLOAT_EQ(s.hpScale.normal, 0.12f); }},
      {"language fr", R"({"language":"fr"})", true, false,
       "config.json: unknown language 'fr' (use \"en\" or \"zh\"); keeping 'en'",
       [](const Settings& s) {
         EXPECT_EQ(s.language, "en");
         EXPECT_FALSE(s.languageFromFile);
       }},
      {"language ja", R"({"language":"ja"})", true, false, nullptr,
       [](const Settings& s) {
         // Unlike fr, ja is taken as it is, with no warning, and marked as coming from the file.
         EXPECT_EQ(s.language, "ja");
         EXPECT_TRUE(s.languageFromFile);
       }},
      {"boss true", R"({"hp_scale":{"normal":0.5,"elite":false,"boss":true}})", true, false, nullptr,
       [](const Settings& s) {
         // Booleans are read as the numbers 1 and 0 without setting wrongType.
         EXPECT_FLOAT_EQ(s.hpScale.boss, 1.0f);
         EXPECT_FLOAT_EQ(s.hpScale.elite, 0.0f);
       }},
      {"menu_key a number", R"({"menu_key":5})", true, true,
       "config.json: key 'menu_key' has the wrong type ([json.exception.type_error.302] type must be string, but is "
       "number); keeping default",
       [](const Settings& s) { EXPECT_EQ(s.menuKey, "F5"); }},
      {"normal a string", R"({"hp_scale":{"normal":"big"}})", true, true,
       "config.json: key 'normal' has the wrong type ([json.exception.type_error.302] type must be number, but is "
       "string); keeping default",
       [](const Settings& s) { EXPECT_FLOAT_EQ(s.hpScale.normal, 0.12f); }},
      {"comments", "// settings\n{ /* key */ \"menu_key\": \"F8\" }\n", true, false, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.menuKey, "F8"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fwtest::LogCapture capture;
    Settings s;
    ConfigReadFlags flags;
    // Every object text reads as true, even with missing or bad keys; only the flags and the log
    // report trouble.
    ASSERT_TRUE(bh::core::ReadConfigText(c.text, s, flags));
    EXPECT_EQ(flags.missing, c.missing);
    EXPECT_EQ(flags.wrongType, c.wrongType);
    if (c.warning) EXPECT_TRUE(capture.contains(std::string("[WRN] [config] ") + c.warning)) << capture.all();
    else EXPECT_FALSE(capture.contains("[WRN]")) << capture.all();
    c.check(s);
  }
}

TEST(ConfigText, DevOnlyKeysAreNamedAndIgnored) {
  fwtest::LogCapture capture;
  Settings s;
  ConfigReadFlags flags;
  ASSERT_TRUE(bh::core::ReadConfigText(R"({"transport":"udp","udp_port":1,"profile":7})", s, flags));
  // Dev-only keys are logged at info level, not as warnings, and their settings keep the defaults
  // "steam" and 1.
  EXPECT_TRUE(capture.contains("[INF] [config] config.json: dev-only key 'transport' ignored in the release build"));
  EXPECT_TRUE(capture.contains("dev-only key 'udp_port'"));
  EXPECT_TRUE(capture.contains("dev-only key 'profile'"));
  EXPECT_EQ(s.transport, "steam");
  EXPECT_EQ(s.profile, 1);
}

TEST(ConfigText, NonObjectsAreNotRead) {
  // The object and 65 arrays nest 66 deep, so the text is refused although it is valid JSON.
  const std::string deep = "{\"menu_key\": \"F6\", \"x\": " + std::string(65, '[') + std::string(65, ']') + "}";
  for (const char* text : {"[1,2]", "{ not json", "", "\"text\"", "42", deep.c_str()}) {
    Settings s;
    s.menuKey = "keep";
    ConfigReadFlags flags;
    EXPECT_FALSE(bh::core::ReadConfigText(text, s, flags)) << text;
    // A refused text leaves the Settings exactly as they were.
    EXPECT_EQ(s.menuKey, "keep");
  }
}

TEST(ConfigText, NestingDepthIsCountedOutsideStringsAndComments) {
  struct Case {
    std::string text;
    int depth;  // the deepest nesting the text holds
  };
  const Case cases[] = {
      {"{}", 1},
      {"{\"a\": [[1], {\"b\": []}]}", 4},
      {"{\"a\": \"[[[[\\\"[[\"}", 1},  // brackets inside a string, with an escaped quote
      {"{ // [[[[\n \"a\": /* {{{{ */ 1}", 1},
      {std::string(64, '[') + std::string(64, ']'), 64},
  };
  for (const Case& c : cases) {
    // Passing at the stated depth and failing one below pins the count exactly.
    EXPECT_TRUE(bh::core::JsonDepthWithin(c.text, c.depth, true)) << c.text;
    EXPECT_FALSE(bh::core::JsonDepthWithin(c.text, c.depth - 1, true)) << c.text;
  }
  // Without comments allowed, a comment's brackets count.
  EXPECT_FALSE(bh::core::JsonDepthWithin("{ // [[\n}", 1, false));
}
