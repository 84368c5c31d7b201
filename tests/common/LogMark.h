#pragma once
// What GlobalLog gained since a mark was made.
#include <regex>
#include <string>

#include "Engine/Utils/Log.h"

class LogMark {
 public:
  LogMark() : m_Start(GlobalLog.GetKeptSize()) {}
  // The new lines without their time stamps.
  std::string Text() const {
    static const std::regex stamp("^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ");
    const std::string raw = GlobalLog.GetTextSince(m_Start);
    std::string text;
    size_t at = 0;
    while (at < raw.size()) {
      size_t end = raw.find('\n', at);
      end = end == std::string::npos ? raw.size() : end + 1;
      text +=
          std::regex_replace(raw.substr(at, end - at), stamp, "", std::regex_constants::format_first_only);
      at = end;
    }
    return text;
  }
  // Occurrences of `needle` in Text().
  size_t Count(const std::string &needle) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

 private:
  size_t m_Start;
};
