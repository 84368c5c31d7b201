#pragma once
// Plain scans over shader text (generated, or from effect files): linear in
// the text, whatever it holds.
#include <cctype>
#include <string>

namespace d3d9 {

inline bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where `word` stands in `text` as a whole identifier, from `from` on.
inline size_t FindWord(const std::string &text, const std::string &word, size_t from = 0) {
  for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !IsWordChar(text[at - 1])) && (end >= text.size() || !IsWordChar(text[end]))) return at;
  }
  return std::string::npos;
}

}  // namespace d3d9
