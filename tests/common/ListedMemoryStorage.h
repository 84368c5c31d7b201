#pragma once
// In-memory files by name, listed in the order they were first put (whole,
// case-insensitive names, as the storages match), with settable modification
// times and names that refuse to open; counts the files it has open and
// records the patterns it was asked to list.
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Utils/Storage.h"
#include "MemoryFile.h"

class ListedMemoryStorage : public Storage::IStorage {
 public:
  void Put(const std::string &name, const std::string &text) {
    for (auto &file : m_Files)
      if (file.first == name) {
        file.second = text;
        return;
      }
    m_Files.emplace_back(name, text);
  }
  void Put(const std::string &name, const std::string &text, int64_t time) {
    Put(name, text);
    m_Times[name] = time;
  }

  Storage::IStorageFile *Open(const std::string &name) override {
    if (m_Unopenable.count(name)) return nullptr;
    for (const auto &file : m_Files)
      if (file.first == name) {
        ++m_nOpen;
        return new MemoryFile(file.second);
      }
    return nullptr;
  }
  void Close(Storage::IStorageFile *file) override {
    --m_nOpen;
    delete file;
  }
  bool List(const std::string &pattern, std::vector<std::string> *names) override {
    m_Patterns.push_back(pattern);
    const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
    for (const auto &file : m_Files)
      if (std::regex_match(file.first, re)) names->push_back(file.first);
    return true;
  }
  int64_t GetModificationTime(const std::string &name) override {
    auto it = m_Times.find(name);
    return it == m_Times.end() ? 0 : it->second;
  }

  std::vector<std::pair<std::string, std::string>> m_Files;
  std::map<std::string, int64_t> m_Times;
  std::set<std::string> m_Unopenable;
  std::vector<std::string> m_Patterns;
  int m_nOpen = 0;
};
