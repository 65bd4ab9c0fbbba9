// Every kernel family of the runtime against the build: the sets each family's tables name,
// read from the table files the build declares, are exactly the sets the build compiled the
// family for; every table in a generated folder is some family's, and every family folder holds
// a declared table. A row whose set the build does not compile, a declaration dropped, or a
// family folder added without its declaration fails here.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Sets = std::map<std::string, std::set<std::string>>;

struct Table {
  std::string family, path;
  int column;  // the argument that names the set; 0: the first that names one
};

// The tables the build declares, paths relative to the runtime's folder.
const std::vector<Table> &declaredTables() {
  static const std::vector<Table> tables = {
#define YEW_FAMILY_TABLE(family, path, column) {#family, path, column},
#include "yew_family_tables.inc"
#undef YEW_FAMILY_TABLE
  };
  return tables;
}

// The sets the build compiled each family for.
Sets compiledSets() {
  Sets sets;
#define PELORA_FAMILY_SET(family, set) sets[#family].insert(#set);
#include "yew_kernel_families.inc"
#undef PELORA_FAMILY_SET
  return sets;
}

bool isSet(const std::string &name) {
  static const std::set<std::string> sets = {
#define PELORA_ISA_LEVEL(name, ...) #name,
#define PELORA_ISA_SET(name, ...) #name,
#include "simd/isa_levels.inc"
#undef PELORA_ISA_SET
#undef PELORA_ISA_LEVEL
  };
  return sets.count(name) != 0;
}

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The set of each row of a table file: NAME(a, b, ...) at the start of a line.
std::vector<std::string> rowSets(const Table &t, std::string *error) {
  std::ifstream in(std::string(YEW_RUNTIME_SOURCE_DIR) + "/" + t.path);
  if (!in) {
    *error = "cannot read " + t.path;
    return {};
  }
  static const std::regex row("^[A-Z][A-Z0-9_]*\\((.*)\\)[^)]*$");
  std::vector<std::string> sets;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    std::vector<std::string> args;
    std::string arg;
    for (char c : m[1].str() + ",") {
      if (c != ',') {
        arg += c;
        continue;
      }
      args.push_back(trim(arg));
      arg.clear();
    }
    std::string found;
    if (t.column > 0) {
      if (static_cast<size_t>(t.column) <= args.size() && isSet(args[t.column - 1]))
        found = args[t.column - 1];
    } else {
      for (const std::string &a : args)
        if (isSet(a)) {
          found = a;
          break;
        }
    }
    if (found.empty()) {
      *error = t.path + ": a row that names no set: " + line;
      return {};
    }
    sets.push_back(found);
  }
  if (sets.empty()) *error = t.path + " has no rows";
  return sets;
}

std::vector<std::string> entries(const std::string &dir, bool folders) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) == folders) out.push_back(name);
  }
  closedir(d);
  return out;
}

const char *const kGeneratedFolders[] = {"src/yew/generated",
                                         "src/yew/neuron/runtime/x86/generated"};

TEST(KernelFamilies, BuildCompilesExactlyTheSetsTheTablesName) {
  Sets listed;
  for (const Table &t : declaredTables()) {
    std::string error;
    for (const std::string &set : rowSets(t, &error)) listed[t.family].insert(set);
    EXPECT_EQ(error, "") << t.family;
  }
  EXPECT_EQ(compiledSets(), listed);
}

// A family folder (a folder of a generated folder, other than the tests') holds a declared table.
TEST(KernelFamilies, EveryFamilyFolderIsDeclared) {
  std::set<std::string> declaredFolders;
  for (const Table &t : declaredTables())
    declaredFolders.insert(t.path.substr(0, t.path.rfind('/')));
  int folders = 0;
  for (const char *generated : kGeneratedFolders)
    for (const std::string &name :
         entries(std::string(YEW_RUNTIME_SOURCE_DIR) + "/" + generated, true)) {
      if (name == "tests") continue;
      ++folders;
      EXPECT_TRUE(declaredFolders.count(std::string(generated) + "/" + name))
          << generated << "/" << name << " holds no table the build declares";
    }
  EXPECT_GT(folders, 0) << "no family folder found under " << YEW_RUNTIME_SOURCE_DIR;
}

// A table file in a generated folder whose rows all name a set belongs to a declared family.
TEST(KernelFamilies, EveryTableIsDeclared) {
  std::set<std::string> declared;
  for (const Table &t : declaredTables()) declared.insert(t.path);
  static const std::regex table(".*_kernels\\.inc");
  for (const char *generated : kGeneratedFolders) {
    std::vector<std::string> folders = {generated};
    for (const std::string &name :
         entries(std::string(YEW_RUNTIME_SOURCE_DIR) + "/" + generated, true))
      folders.push_back(std::string(generated) + "/" + name);
    for (const std::string &folder : folders)
      for (const std::string &name :
           entries(std::string(YEW_RUNTIME_SOURCE_DIR) + "/" + folder, false)) {
        if (!std::regex_match(name, table)) continue;
        const std::string path = folder + "/" + name;
        std::string error;
        if (declared.count(path) || rowSets({"", path, 0}, &error).empty()) continue;
        ADD_FAILURE() << path << " names sets but no family declares it";
      }
  }
}

}  // namespace
