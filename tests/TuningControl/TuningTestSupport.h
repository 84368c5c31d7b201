#pragma once
// Helpers shared by the tuning-value tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

// Collects what the log receives from its construction on.
class LogCapture {
 public:
  LogCapture() : m_Start(GlobalLog.GetText().size()) {}
  std::string Text() const { return GlobalLog.GetText().substr(m_Start); }
  // Occurrences of a piece of text in what was logged.
  int Count(const std::string &piece) const {
    std::string text = Text();
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
  }

 private:
  size_t m_Start;
};

// Parses every line of the text (split at line feeds) in the load mode;
// returns the 1-based numbers of the lines that failed.
inline std::vector<int> ParseText(TuningControl &tuning, const std::string &text, int mode) {
  std::vector<int> bad;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    if (!tuning.GetLoader().ParseLine(text.substr(start, end - start), mode)) bad.push_back(number);
    start = end + 1;
  }
  return bad;
}

// The writer's text of the whole tree, as the save writes it.
inline std::string WriteTree(TuningControl &tuning) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *file = open_memstream(&buffer, &length);
  tuning.GetRoot().WriteLines(file, std::string());
  tuning.GetRoot().WriteOpenState(file, std::string());
  tuning.WriteSelectedPath(file);
  fclose(file);
  std::string text(buffer, length);
  free(buffer);
  return text;
}

// Reads every enabled leaf, as a program that uses all its values would.
inline void ReadEnabledLeaves(TuningControl::CBranch &branch) {
  for (auto &child : branch.m_Branches) ReadEnabledLeaves(child.second);
  for (auto &child : branch.m_Leaves)
    if (!child.second.IsDisabled()) child.second.UseFirstValue();
}

inline void ReadAllLeaves(TuningControl::CBranch &branch) {
  for (auto &child : branch.m_Branches) ReadAllLeaves(child.second);
  for (auto &child : branch.m_Leaves) child.second.UseFirstValue();
}

inline TuningControl::CLeaf *Leaf(TuningControl &tuning, const std::string &name) {
  return tuning.FindLeaf(TuningControl::CLeafFinder::SplitName(name));
}

// The built-in text as embedded in the test program.
std::string BuiltInText();
