// Reading tuning values by name, handlers linked to names, and name aliases.
#include "Engine/Utils/TuningControl.h"

#include <set>

#include "Engine/Utils/Log.h"
#include "TuningInternal.h"

using namespace TuningDetail;

// ---------------------------------------------------------------- TuningControl basics

TuningControl::TuningControl()
    : m_pLoader(std::make_unique<CStructLoader>(&m_Root)),
      m_pFinder(std::make_unique<CLeafFinder>(&m_Root)),
      m_pFilter(std::make_unique<CVisibleFilter>(&m_Root)) {}

TuningControl::~TuningControl() = default;

TuningControl::CLeaf *TuningControl::FindLeaf(const TNameParts &parts) { return m_Root.FindLeafPath(parts); }

TuningControl::CLeaf &TuningControl::InsertLeaf(const TNameParts &parts, const TLeafInfo &info,
                                                const std::vector<float> &numbers) {
  return m_Root.InsertLeaf(parts, info, numbers);
}

// ---------------------------------------------------------------- CLeafFinder

TuningControl::TNameParts TuningControl::CLeafFinder::SplitName(const std::string &name) {
  // Splits at every dot and keeps empty parts: "a..b" gives "a", "", "b", a trailing dot adds an
  // empty last part, and "" gives one empty part.
  TNameParts parts;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) {
      parts.push_back(name.substr(start));
      return parts;
    }
    parts.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
}

TuningControl::CLeaf *TuningControl::CLeafFinder::FindLeaf(const std::string &name) {
  // The split parts are kept in m_Parts, replacing those from the previous lookup.
  m_Parts = SplitName(name);
  return m_pRoot->FindLeafPath(m_Parts);
}

// A missing leaf is created with a single value of 0; the array flag only takes effect at
// creation.
TuningControl::CLeaf *TuningControl::CLeafFinder::GetLeaf(const std::string &name, bool array) {
  m_Parts = SplitName(name);
  if (CLeaf *leaf = m_pRoot->FindLeafPath(m_Parts)) return leaf;
  TLeafInfo info;
  info.m_bArray = array;
  return &m_pRoot->InsertLeaf(m_Parts, info, std::vector<float>{0.0f});
}

// ---------------------------------------------------------------- value access

bool TuningControl::HasValue(const std::string &name) { return m_pFinder->FindLeaf(name) != nullptr; }

float &TuningControl::GetValue(const std::string &name, float defaultValue) {
  // An existing value wins over the default. A missing name is created with 0 and then set to the
  // default, so GetValue("A.b", 3) followed by GetValue("A.b", 5) returns 3 both times.
  if (CLeaf *leaf = m_pFinder->FindLeaf(name)) return leaf->UseFirstValue();
  float &value = m_pFinder->GetLeaf(name, false)->UseFirstValue();
  value = defaultValue;
  return value;
}

float &TuningControl::GetValueRef(const std::string &name) {
  // Never fails: a missing name is created with the value 0.
  return m_pFinder->GetLeaf(name, false)->UseFirstValue();
}

std::vector<float> TuningControl::GetValues(const std::string &name) {
  // Creates the leaf as an array when it is missing.
  return m_pFinder->GetLeaf(name, true)->GetFloatValues();
}

// Creates the value if needed and returns a copy of its first value.
float TuningControl::TouchValue(const std::string &name) { return GetValueRef(name); }

// ---------------------------------------------------------------- links

void TuningControl::AddLink(const TNameParts &names, const boost::function<void(const float *)> &call,
                            const CLinkOwner *owner) {
  // Links given no owner stay unguarded; a guarded link holds its owner's life token for IsAlive
  // to check.
  TLink link;
  link.m_Names = names;
  link.m_Call = call;
  if (owner) {
    link.m_Guard = owner->GetLifeToken();
    link.m_bGuarded = true;
  }
  // The table is picked by the number of names (1 to 5 names map to tables 0 to 4), and the link
  // is stored once under each of its names, so a change to any one name finds it.
  TLinkTable &table = m_Links[names.size() - 1];
  for (const std::string &name : names) table.emplace(name, link);
  // Touch from the last name back to the first, then call once.
  for (size_t i = names.size(); i-- > 0;) TouchValue(names[i]);
  // The new link is called at once with the current values.
  CallLink(link);
}

void TuningControl::CallLink(const TLink &link) {
  if (!link.IsAlive()) return;
  // Only the first m_Names.size() slots are filled; each handler adapter reads only as many as its
  // arity.
  float values[5];
  for (size_t i = 0; i < link.m_Names.size() && i < 5; ++i) values[i] = TouchValue(link.m_Names[i]);
  link.m_Call(values);
}

void TuningControl::AddParameterLink(const std::string &name, const THandler1 &handler,
                                     const CLinkOwner *owner) {
  // An empty handler adds no link.
  if (handler.empty()) return;
  // The adapter unpacks the value array into the handler's arguments; the 2- to 5-name variants
  // below follow the same pattern.
  AddLink(
      {name}, [handler](const float *v) { handler(v[0]); }, owner);
}

void TuningControl::AddParameterLink2(const std::string &name1, const std::string &name2,
                                      const THandler2 &handler, const CLinkOwner *owner) {
  if (handler.empty()) return;
  AddLink(
      {name1, name2}, [handler](const float *v) { handler(v[0], v[1]); }, owner);
}

void TuningControl::AddParameterLink3(const std::string &name1, const std::string &name2,
                                      const std::string &name3, const THandler3 &handler,
                                      const CLinkOwner *owner) {
  if (handler.empty()) return;
  AddLink(
      {name1, name2, name3}, [handler](const float *v) { handler(v[0], v[1], v[2]); }, owner);
}

void TuningControl::AddParameterLink4(const std::string &name1, const std::string &name2,
                                      const std::string &name3, const std::string &name4,
                                      const THandler4 &handler, const CLinkOwner *owner) {
  if (handler.empty()) return;
  AddLink(
      {name1, name2, name3, name4}, [handler](const float *v) { handler(v[0], v[1], v[2], v[3]); }, owner);
}

void TuningControl::AddParameterLink5(const std::string &name1, const std::string &name2,
                                      const std::string &name3, const std::string &name4,
                                      const std::string &name5, const THandler5 &handler,
                                      const CLinkOwner *owner) {
  if (handler.empty()) return;
  AddLink(
      {name1, name2, name3, name4, name5},
      [handler](const float *v) { handler(v[0], v[1], v[2], v[3], v[4]); }, owner);
}

void TuningControl::NotifyTables(const std::string &name, int firstTable) {
  // Scanning a table also erases any dead links found under the name.
  for (int t = firstTable; t < 5; ++t) {
    // Handlers may add or remove links while they run: call copies.
    std::vector<TLink> links;
    auto range = m_Links[t].equal_range(name);
    for (auto it = range.first; it != range.second;) {
      if (it->second.IsAlive()) {
        links.push_back(it->second);
        ++it;
      } else {
        it = m_Links[t].erase(it);
      }
    }
    for (const TLink &link : links) CallLink(link);
  }
}

// Notifies links of every arity that use the name.
void TuningControl::NotifyLinks(const std::string &name) { NotifyTables(name, 0); }

void TuningControl::ApplyAllLinks() {
  // A link with N names is stored N times in its table, so this calls it N times.
  PruneDeadLinks();
  for (int t = 0; t < 5; ++t) {
    std::vector<TLink> links;
    for (const auto &entry : m_Links[t]) links.push_back(entry.second);
    for (const TLink &link : links) CallLink(link);
  }
}

void TuningControl::OnValueEdited(float &value, const std::string &name) {
  // The change handler hears first. Single-name links then get the edited value directly, without
  // re-reading it; dead ones are skipped but not erased here.
  if (m_pChangeHandler) m_pChangeHandler->OnValueChanged(name, value);
  std::vector<TLink> links;
  auto range = m_Links[0].equal_range(name);
  for (auto it = range.first; it != range.second; ++it) links.push_back(it->second);
  float passed = value;
  for (const TLink &link : links)
    if (link.IsAlive()) link.m_Call(&passed);
  // Multi-name links re-read all their values through CallLink.
  NotifyTables(name, 1);
}

void TuningControl::PruneDeadLinks() {
  for (TLinkTable &table : m_Links) {
    for (auto it = table.begin(); it != table.end();) {
      if (it->second.IsAlive())
        ++it;
      else
        it = table.erase(it);
    }
  }
}

// Arities outside 1 to 5 give 0; a link with N names counts N times in its own arity.
size_t TuningControl::GetLinkCount(int arity) {
  if (arity < 1 || arity > 5) return 0;
  PruneDeadLinks();
  return m_Links[arity - 1].size();
}

void TuningControl::RemoveParameterLinks(const std::string &pattern) {
  CNamePattern expression;
  if (!expression.Compile(pattern)) {
    LogPrintf(GlobalLog, "TuningControl::RemoveParameterLinks error: bad pattern %s\n", pattern.c_str());
    return;
  }
  for (TLinkTable &table : m_Links) {
    for (auto it = table.begin(); it != table.end();) {
      // Matches against the name each entry is stored under, so removing one name of a multi-name
      // link leaves its entries under the other names.
      if (expression.FullMatch(it->first))
        it = table.erase(it);
      else
        ++it;
    }
  }
}

// ---------------------------------------------------------------- aliases

std::string TuningControl::ApplyNameAlias(const std::string &name) {
  std::vector<std::string> match;
  // Aliases are tried in the order they were added, and the first full match wins; an empty result
  // means no alias applied.
  for (const TAlias &alias : m_Aliases) {
    if (!alias.m_Expression.FullMatch(name, match)) continue;
    std::string out;
    const std::string &r = alias.m_sReplacement;
    for (size_t i = 0; i < r.size(); ++i) {
      char c = r[i];
      if (c == '&') {
        // & inserts the whole match.
        out += match[0];
      } else if (c == '\\') {
        // A lone backslash at the end stops the replacement there.
        if (i + 1 >= r.size()) break;
        char next = r[++i];
        if (next >= '0' && next <= '9') {
          size_t group = static_cast<size_t>(next - '0');
          // \N inserts group N, one digit only; a group that does not exist adds nothing. If group
          // 1 matched "x", "New.\1" gives "New.x".
          if (group < match.size()) out += match[group];
        } else {
          // Any other escaped character is copied as is, so "\&" gives "&".
          out += next;
        }
      } else {
        out += c;
      }
    }
    return out;
  }
  return std::string();
}

void TuningControl::AddNameAlias(const std::string &pattern, const std::string &replacement) {
  TAlias alias;
  if (!alias.m_Expression.Compile(pattern)) {
    LogPrintf(GlobalLog, "TuningControl::AddNameAlias error: bad pattern %s\n", pattern.c_str());
    return;
  }
  alias.m_sReplacement = replacement;
  m_Aliases.push_back(std::move(alias));

  PruneDeadLinks();
  // Only single-name links are re-mapped. Every alias is applied, not just the new one, so an
  // earlier alias can also move a link here.
  TLinkTable &table = m_Links[0];
  std::vector<std::pair<std::string, std::string>> moves;
  std::set<std::string> targets;
  for (const auto &entry : table) {
    std::string target = ApplyNameAlias(entry.first);
    if (target.empty()) continue;
    targets.insert(target);
    // A name that maps onto itself keeps its links and stays enabled.
    if (target != entry.first) moves.emplace_back(entry.first, target);
  }
  for (const auto &move : moves) {
    auto range = table.equal_range(move.first);
    std::vector<TLink> links;
    for (auto it = range.first; it != range.second; ++it) links.push_back(it->second);
    table.erase(range.first, range.second);
    for (const TLink &link : links) {
      TLink moved = link;
      // The moved link is renamed so that CallLink reads the target's value.
      moved.m_Names = {move.second};
      table.emplace(move.second, moved);
    }
    // The old name's leaf is disabled, and is created first if it does not exist.
    m_pFinder->GetLeaf(move.first, false)->Disable();
  }
  // Each target is created if missing and its links are called, so handlers see the value they now
  // follow.
  for (const std::string &target : targets) {
    TouchValue(target);
    NotifyLinks(target);
  }
}
