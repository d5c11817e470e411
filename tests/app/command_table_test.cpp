// The command table contract: 167 unique names, each runnable its way, and the committed
// front-end api module sending exactly the table's keys in the table's order.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/command_table.hpp"

namespace wc::app {
namespace {

// Each entry must carry exactly one of its two function members, the one its kind calls for: start
// for a task, call for the other kinds. A default value, where the readiness is empty, has to
// parse as JSON because the dispatcher's answer is built from it as text.
TEST(CommandTable, ListsEachOfTheCommandsOnceWithARunner) {
  std::set<std::string_view> names;
  for (const auto& entry : command_table()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " is listed twice";
    // Compares addresses, so the lookup has to hand back the table's own element and not a copy of
    // it.
    EXPECT_EQ(find_command(entry.name), &entry);
    if (entry.kind == RunKind::task) {
      EXPECT_TRUE(entry.start && !entry.call) << entry.name;
    } else {
      EXPECT_TRUE(entry.call && !entry.start) << entry.name;
    }
    if (entry.readiness == Readiness::empty) {
      EXPECT_TRUE(nlohmann::json::accept(entry.empty_value)) << entry.name;
    }
  }
  // A fixed count: adding or removing a command means changing this number as well.
  EXPECT_EQ(names.size(), 167u);
}

// Splits "a, b: f(x, y), c" at the commas outside parentheses.
std::vector<std::string> top_level_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::string current;
  // Open parentheses so far. For "a, b: f(x, y)" the comma after x is met at depth 1 and stays in
  // the field, which gives "a" and " b: f(x, y)".
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      fields.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last field has no comma after it. Text of nothing but spaces adds no field, so empty
  // braces stand for a command without keys.
  if (current.find_first_not_of(' ') != std::string::npos) fields.push_back(current);
  return fields;
}

TEST(CommandTable, AgreesWithTheCommittedApiModule) {
  const char* source_dir = std::getenv("WAVECASK_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  std::ifstream file(std::string(source_dir) + "/web/shared/api.ts");
  ASSERT_TRUE(file) << "web/shared/api.ts is missing";
  std::stringstream text;
  text << file.rdbuf();
  std::string api = text.str();

  std::map<std::string, std::vector<std::string>> sent;  // command -> keys in order
  // Captures the command name and the text up to the first closing brace. An argument with braces
  // of its own would not match, and its command would then turn up below as having no api
  // function.
  static const std::regex call(R"re(invokeCommand\("([a-z0-9_]+)", \{([^}]*)\}\))re");
  // Takes both the shorthand "id" and the long form "id: value"; only the name before the colon is
  // kept.
  static const std::regex key(R"(^\s*([A-Za-z0-9]+)\s*(:.*)?$)");
  for (std::sregex_iterator it(api.begin(), api.end(), call), end; it != end; ++it) {
    std::vector<std::string> keys;
    for (const auto& field : top_level_fields((*it)[2].str())) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(field, m, key)) << field;
      keys.push_back(m[1].str());
    }
    EXPECT_TRUE(sent.emplace((*it)[1].str(), keys).second) << (*it)[1].str() << " has two api functions";
  }

  // Equal sizes, together with every table name being found below, rule out api functions for
  // commands the table does not have.
  EXPECT_EQ(sent.size(), command_table().size());
  for (const auto& entry : command_table()) {
    auto found = sent.find(std::string(entry.name));
    ASSERT_NE(found, sent.end()) << entry.name << " has no api function";
    std::vector<std::string> keys;
    for (const auto& arg : entry.args) keys.emplace_back(arg.key);
    EXPECT_EQ(found->second, keys) << entry.name;
  }
}

}  // namespace
}  // namespace wc::app
