/*
 * Construction marks GlobalLog's current text length, so a capture must exist before the code it
 * checks runs; Lines() splits only the text past that mark, and Count() filters Lines().
 */
#pragma once
// The lines written to GlobalLog since the capture began, without their time
// stamps.
#include <regex>
#include <string>
#include <vector>

#include "Engine/Utils/Log.h"

class LogCapture {
 public:
  LogCapture() : m_uStart(GlobalLog.GetText().size()) {}

  std::vector<std::string> Lines() const {
    std::string text = GlobalLog.GetText().substr(m_uStart);
    static const std::regex kStamp("^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(std::regex_replace(text.substr(start, end - start), kStamp, ""));
      // Stepping past '\n' means a trailing newline adds no empty last line, while blank lines in
      // the middle are kept.
      start = end + 1;
    }
    return lines;
  }

  size_t Count(const std::string &prefix) const {
    size_t n = 0;
    for (const std::string &line : Lines())
      if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

 private:
  size_t m_uStart;
};
