// Every text key the product names in its sources is a row of the string
// table: a typo would show the key itself to the player. Reads the sources,
// so it runs in the native build (FW_SOURCE_ROOT is the source tree).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "ui/strings.h"

namespace {

std::set<std::string> TableKeys() {
  std::set<std::string> keys;
  for (const bh::ui::StringRow& row : bh::ui::StringTable()) keys.insert(row.key);
  return keys;
}

// First segments of the table's keys ("toast", "coop", ...): a string literal
// of the product that starts with one of them and a dot is a text key.
std::set<std::string> KeyPrefixes(const std::set<std::string>& keys) {
  std::set<std::string> prefixes;
  for (const std::string& key : keys) prefixes.insert(key.substr(0, key.find('.')));
  return prefixes;
}

}  // namespace

TEST(TextKeys, EveryKeyTheProductNamesIsInTheStringTable) {
  const std::set<std::string> keys = TableKeys();
  const std::set<std::string> prefixes = KeyPrefixes(keys);
  const std::regex literal(R"re("([a-z]+)\.([a-z0-9_.]+)")re");
  const std::filesystem::path root = FW_SOURCE_ROOT;
  int checked = 0;
  for (const char* folder : {"core", "engine", "hooks", "net", "coop", "sync", "ui"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const auto& path = entry.path();
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      if (path.filename() == "strings.cpp") continue;  // the table itself
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
        if (!prefixes.count((*it)[1].str())) continue;
        const std::string key = (*it)[1].str() + "." + (*it)[2].str();
        ++checked;
        EXPECT_TRUE(keys.count(key)) << std::filesystem::relative(path, root).string() << " names \"" << key
                                     << "\", which is not in the string table";
      }
    }
  }
  EXPECT_GT(checked, 0) << "no text keys found under " << root;
}
