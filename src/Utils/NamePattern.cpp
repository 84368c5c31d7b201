/*
 * Holds one compiled RE2 regular expression. Compile replaces it or, on a bad pattern, clears it
 * and reports RE2's message. Both FullMatch forms require the whole text to match and fail while
 * nothing is compiled.
 */
#include "Engine/Utils/NamePattern.h"

#include <re2/re2.h>

#include <vector>

CNamePattern::CNamePattern() = default;
CNamePattern::~CNamePattern() = default;
CNamePattern::CNamePattern(CNamePattern &&) noexcept = default;
CNamePattern &CNamePattern::operator=(CNamePattern &&) noexcept = default;

bool CNamePattern::Compile(const std::string &pattern, bool ignoreCase, std::string *error) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignoreCase);
  // "." stops at a line break, as in ECMAScript.
  options.set_dot_nl(false);
  auto regex = std::make_unique<RE2>(pattern, options);
  if (!regex->ok()) {
    if (error) *error = regex->error();
    m_pRegex.reset();
    return false;
  }
  m_pRegex = std::move(regex);
  return true;
}

bool CNamePattern::IsValid() const { return m_pRegex != nullptr; }

bool CNamePattern::FullMatch(const std::string &text, std::string *group) const {
  if (!m_pRegex) return false;
  // Only the first group is extracted, and only when one exists and the caller asks for it.
  if (!group || m_pRegex->NumberOfCapturingGroups() < 1) return RE2::FullMatch(text, *m_pRegex);
  return RE2::FullMatch(text, *m_pRegex, group);
}

bool CNamePattern::FullMatch(const std::string &text, std::vector<std::string> &groups) const {
  if (!m_pRegex) return false;
  const int count = 1 + m_pRegex->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(count));
  // Slot 0 receives the whole match and the rest receive the groups. A group that took no part
  // comes back empty, and `groups` is left untouched on failure.
  if (!m_pRegex->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, pieces.data(), count)) return false;
  groups.clear();
  for (const re2::StringPiece &piece : pieces)
    groups.emplace_back(piece.data() ? std::string(piece) : std::string());
  return true;
}
