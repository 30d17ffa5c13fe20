// The operator's guide keeps the one reference of the service's settings, a table of flag, variable,
// default and what it bounds; `kivo-server --help` prints the same flags one a line. Each is read as
// it ships (the program run, the guide's markdown parsed), so a flag added, renamed or given another
// default in one place and not the other fails here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Setting {
  std::string variable;
  std::string fallback;
};

// `kivo-server --help`, with no KIVO_* variable of the test's surroundings in its way: a number
// variable that does not parse would refuse even --help.
std::string helpText() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("KIVO_")) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  std::string out;
  FILE* pipe = ::popen(KIVO_SERVER_BINARY " --help", "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) out.append(buf.data(), n);
  EXPECT_EQ(::pclose(pipe), 0) << "kivo-server --help failed";
  return out;
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  return s;
}

// The rows of the guide's settings table: the table whose header begins "| Flag | Variable | Default |".
std::map<std::string, Setting> guideTable(std::vector<std::string>& doubled) {
  std::ifstream in(KIVO_OPERATOR_GUIDE);
  EXPECT_TRUE(in) << "cannot read " << KIVO_OPERATOR_GUIDE;
  std::map<std::string, Setting> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line.starts_with("| Flag | Variable | Default |");
      continue;
    }
    if (!line.starts_with("|")) break;
    std::vector<std::string> cells;
    std::stringstream cut(line.substr(1));
    for (std::string cell; std::getline(cut, cell, '|');) cells.push_back(trimmed(cell));
    if (cells.size() < 4 || cells[0].find_first_not_of("-:") == std::string::npos) continue;  // the header's rule
    if (rows.contains(cells[0])) doubled.push_back(cells[0]);
    rows[cells[0]] = {cells[1], cells[2]};
  }
  return rows;
}

TEST(SettingsReferenceTest, TheGuideAndTheHelpNameTheSameFlagsVariablesAndDefaults) {
  const std::string help = helpText();
  const std::regex flagLine(R"(^  (--[a-z-]+) (?:VALUE|N) +\S.* \(default (.+)\) \[([A-Z_]+)\]$)");
  std::map<std::string, Setting> printed;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // --help and --version are things to ask, not settings: no variable, no default, no row.
    if (!line.starts_with("  --") || line.starts_with("  --help ") || line.starts_with("  --version ")) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, flagLine)) << "a flag's help line without its default and variable:\n" << line;
    printed[m[1]] = {m[3], m[2]};
  }
  ASSERT_FALSE(printed.empty()) << "no flag in:\n" << help;

  std::vector<std::string> doubled;
  const std::map<std::string, Setting> table = guideTable(doubled);
  EXPECT_TRUE(doubled.empty()) << "rows given twice in the guide, the first: " << doubled.front();
  for (const auto& [flag, setting] : printed) {
    const auto row = table.find(flag);
    if (row == table.end()) {
      ADD_FAILURE() << flag << " is in `kivo-server --help` but has no row in " << KIVO_OPERATOR_GUIDE;
      continue;
    }
    EXPECT_EQ(row->second.variable, setting.variable) << flag << "'s variable";
    EXPECT_EQ(row->second.fallback, setting.fallback) << flag << "'s default";
  }
  for (const auto& [flag, setting] : table)
    EXPECT_TRUE(printed.contains(flag)) << flag << " has a row in the guide but is not in `kivo-server --help`";
}

}  // namespace
