#pragma once
// A regular expression for names and texts that come from files, scripts or
// libraries. Matching takes time linear in the text and never recurses over
// it (RE2), so no pattern or text can exhaust the stack or backtrack without
// end. The grammar is the common subset of ECMAScript: no back-references or
// look-around; a pattern using them does not compile.
#include <memory>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

class CNamePattern {
 public:
  CNamePattern();
  ~CNamePattern();
  CNamePattern(CNamePattern &&) noexcept;
  CNamePattern &operator=(CNamePattern &&) noexcept;

  // False (with the reason in `error` when given) for a bad pattern; the
  // pattern then matches nothing.
  bool Compile(const std::string &pattern, bool ignoreCase = false, std::string *error = nullptr);
  bool IsValid() const;
  // The whole text matches; `group` (when given) receives the first group.
  bool FullMatch(const std::string &text, std::string *group = nullptr) const;
  // The whole text matches; `groups` receives the whole match, then every
  // group in order (empty for a group that took no part).
  bool FullMatch(const std::string &text, std::vector<std::string> &groups) const;

 private:
  std::unique_ptr<re2::RE2> m_pRegex;
};
