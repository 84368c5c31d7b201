// Every name the program looks up in the generated packs is there, with the
// right kind: the list in pack_names.txt against the packs in the build tree.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "PackContent.h"

namespace {

// One bracketed header of the name list and the kind/expression lines that follow it, up to the
// next header.
struct TSection {
  std::vector<std::string> packs;
  std::vector<std::pair<std::string, std::string>> lines;  // kind, expression
};

// A header like "[A.SSS B.SSS]" starts a section whose packs are split on whitespace. Any other
// line splits at its first space into kind and expression. A line before any header, or one with
// no space, is reported as a failure and skipped. An unreadable list file gives no sections, which
// the size check in the test catches.
std::vector<TSection> ReadNameList() {
  std::vector<TSection> sections;
  std::ifstream in(PACK_NAMES_FILE);
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing carriage return so that lists with CRLF line endings parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      sections.emplace_back();
      // Without a closing ']', find gives npos and substr takes the rest of the line.
      std::istringstream packs(line.substr(1, line.find(']') - 1));
      std::string pack;
      while (packs >> pack) sections.back().packs.push_back(pack);
      continue;
    }
    const size_t blank = line.find(' ');
    if (sections.empty() || blank == std::string::npos) {
      ADD_FAILURE() << "unreadable line in the name list: " << line;
      continue;
    }
    // The expression is everything after the first space, so it may itself contain spaces.
    sections.back().lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return sections;
}

// The names of each kind in a group of packs.
std::map<std::string, std::set<std::string>> NamesByKind(const std::vector<std::string> &files) {
  std::map<std::string, std::set<std::string>> names;
  for (const std::string &file : files) {
    ScenePack::Scene pack;
    EXPECT_TRUE(PackContent::ReadPack(file, &pack)) << file;
    for (const ScenePack::GeomObject &g : pack.geomobject()) {
      names["object"].insert(g.object().name());
      // "mesh" counts only objects whose first frame has at least one mesh.
      if (g.meshframe_size() > 0 && g.meshframe(0).mesh_size() > 0) names["mesh"].insert(g.object().name());
    }
    for (const ScenePack::Camera &c : pack.camera()) names["camera"].insert(c.object().name());
    for (const ScenePack::Light &l : pack.light()) names["light"].insert(l.object().name());
    for (const ScenePack::Material &m : pack.material()) names["material"].insert(m.name());
  }
  return names;
}

}  // namespace

TEST(PackNames, EveryListedNameIsInItsPacks) {
  const std::vector<TSection> sections = ReadNameList();
  ASSERT_EQ(sections.size(), 3u) << "the main scene, the planets and the units";
  int checked = 0;
  for (const TSection &section : sections) {
    const auto names = NamesByKind(section.packs);
    for (const auto &[kind, expression] : section.lines) {
      ASSERT_TRUE(kind == "mesh" || kind == "object" || kind == "camera" || kind == "light" ||
                  kind == "material")
          << kind;
      // std::regex_match needs the whole name to match, so "Fir0." matches "Fir07" but not
      // "Fir07b".
      const std::regex pattern(expression);
      bool found = false;
      // The count check comes first because at() throws when no pack in the section has a name of
      // that kind.
      if (names.count(kind))
        for (const std::string &name : names.at(kind)) found = found || std::regex_match(name, pattern);
      EXPECT_TRUE(found) << kind << " \"" << expression << "\" missing from " << section.packs[0]
                         << (section.packs.size() > 1 ? " and the others of its section" : "");
      ++checked;
    }
  }
  // Stops a list that parses but has lost most of its lines from passing.
  EXPECT_GT(checked, 60);
}

// Names are unique across the packs loaded into one scene: a repeated one is
// refused when the second pack loads.
TEST(PackNames, NoNameRepeatsWithinTheMainScene) {
  // Materials are not counted, so a material may share a name with an object.
  std::map<std::string, int> seen;
  for (const char *file : {"Frostmere.SSS", "Space.SSS"}) {
    ScenePack::Scene pack;
    ASSERT_TRUE(PackContent::ReadPack(file, &pack)) << file;
    for (const ScenePack::GeomObject &g : pack.geomobject()) ++seen[g.object().name()];
    for (const ScenePack::Camera &c : pack.camera()) ++seen[c.object().name()];
    for (const ScenePack::Light &l : pack.light()) ++seen[l.object().name()];
  }
  for (const auto &[name, count] : seen) EXPECT_EQ(count, 1) << name;
}
