/*
 * Keeps settings as a tree whose entries are reached by "/"-separated paths. Each TEntry holds an
 * int, a float, a string or an owned subtree, and copying an entry clones its subtree. Get builds
 * missing entries and subtrees along the way and throws KeyNotFound when a path runs through an
 * entry that is not a subtree; the loaders catch this to skip such records. The tree is written to
 * and merged back from the registry (one subkey per subtree, values as "kind: value" texts) and
 * from a text file of three-line records.
 */
#include "Engine/Utils/Node.h"

#include "Engine/Utils/SystemUtils.h"
#include "RegistryKeyHolder.h"

#include <platform/files.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "Engine/Utils/Log.h"

namespace {

// Splits at the first "/": head before it, rest after it.
void SplitPath(const std::string &path, std::string &head, std::string &rest) {
  // For example, "a/b/c" gives "a" and "b/c"; with no "/" the rest is empty, which callers take to
  // mean the last part.
  size_t slash = path.find('/');
  if (slash == std::string::npos) {
    head = path;
    rest.clear();
  } else {
    head = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
}

// How many subtrees a "/" path runs through, counting its last part.
int NestingOf(const char *path) {
  int levels = 1;
  for (const char *p = path; *p; ++p)
    if (*p == '/') ++levels;
  return levels;
}

void ReportUnreadable(const char *name, const char *why) {
  LogPrintf(GlobalLog, "Setting \"%s\" cannot be read: %s; skipped\n", name, why);
}

// A number that is the whole text (blanks around it allowed): decimal,
// 0x-hexadecimal or 0-octal for integers, as "%i" reads them.
bool ParseWhole(const char *text, int &value) {
  char *end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 0);
  if (end == text || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  while (*end == ' ' || *end == '\r' || *end == '\n') ++end;
  value = static_cast<int>(parsed);
  return *end == '\0';
}

bool ParseWhole(const char *text, float &value) {
  char *end = nullptr;
  errno = 0;
  float parsed = std::strtof(text, &end);
  // ERANGE rejects values that strtof reports as out of range.
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\r' || *end == '\n') ++end;
  value = parsed;
  return *end == '\0';
}

std::string NarrowFileName(const wchar_t *name) {
  if (!name) return std::string();
  // The first call measures the UTF-8 size including the terminating zero, the second fills the
  // buffer, and the resize drops that zero.
  int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return PlatformResolvePath(out.c_str());
}

}  // namespace

// ------------------------------------------------------------------- entries

Node::TEntry::TEntry(int value) : m_iValue(value), m_iKind(KindInt) {}
Node::TEntry::TEntry(float value) : m_fValue(value), m_iKind(KindFloat) {}
// A double is narrowed to float.
Node::TEntry::TEntry(double value) : m_fValue(static_cast<float>(value)), m_iKind(KindFloat) {}
Node::TEntry::TEntry(const std::string &value) : m_sValue(value), m_iKind(KindString) {}
Node::TEntry::TEntry(const char *value) : m_sValue(value ? value : ""), m_iKind(KindString) {}
Node::TEntry::TEntry(Node *subtree) : m_pSubtree(subtree), m_iKind(KindSubtree) {}

// Each entry owns its subtree, so a copy clones it and never shares the pointer.
Node::TEntry::TEntry(const TEntry &other)
    : m_pSubtree(other.m_pSubtree ? new Node(*other.m_pSubtree) : nullptr),
      m_fValue(other.m_fValue),
      m_iValue(other.m_iValue),
      m_sValue(other.m_sValue),
      m_iKind(other.m_iKind) {}

// The source gives up its subtree, so only one entry deletes it.
Node::TEntry::TEntry(TEntry &&other) noexcept
    : m_pSubtree(std::exchange(other.m_pSubtree, nullptr)),
      m_fValue(other.m_fValue),
      m_iValue(other.m_iValue),
      m_sValue(std::move(other.m_sValue)),
      m_iKind(other.m_iKind) {}

Node::TEntry &Node::TEntry::operator=(const TEntry &other) {
  // Copies first and then moves in: if the copy throws, this entry is unchanged.
  if (this != &other) *this = TEntry(other);
  return *this;
}

Node::TEntry &Node::TEntry::operator=(TEntry &&other) noexcept {
  if (this != &other) {
    // The old subtree goes last: `other` may live inside it.
    Node *old = m_pSubtree;
    m_pSubtree = std::exchange(other.m_pSubtree, nullptr);
    m_fValue = other.m_fValue;
    m_iValue = other.m_iValue;
    m_sValue = std::move(other.m_sValue);
    m_iKind = other.m_iKind;
    delete old;
  }
  return *this;
}

Node::TEntry::~TEntry() { delete m_pSubtree; }

// ---------------------------------------------------------------------- tree

Node::Node() : m_bWow64View(IsWow64()) {}
// Copying the entries copies each TEntry, so the whole tree is cloned.
Node::Node(const Node &other) = default;
Node &Node::operator=(const Node &other) = default;
Node::~Node() = default;

// Walks one path part per level. Get("a/b") on an empty tree creates subtree "a" and a new entry
// "b" inside it; with "a" holding an int, it throws KeyNotFound.
Node::TEntry &Node::Get(const std::string &path) {
  std::string head, rest;
  SplitPath(path, head, rest);
  auto it = m_Entries.find(head);
  if (it != m_Entries.end()) {
    if (rest.empty()) return it->second;
    if (it->second.m_iKind != KindSubtree || !it->second.m_pSubtree) throw KeyNotFound();
    return it->second.m_pSubtree->Get(rest);
  }
  if (rest.empty()) return m_Entries[head];
  TEntry &entry = m_Entries[head] = TEntry(new Node);
  return entry.m_pSubtree->Get(rest);
}

// Both lookups go through Get, so missing entries are created for `path` and, when it is unset,
// for `fallbackPath` too.
Node::TEntry &Node::GetOr(const std::string &path, const std::string &fallbackPath) {
  TEntry &entry = Get(path);
  if (entry.m_iKind != KindUnset) return entry;
  return Get(fallbackPath);
}

// Unlike Get, creates nothing and returns false where a path crosses a value.
bool Node::Has(const std::string &path, int kind) const {
  std::string head, rest;
  SplitPath(path, head, rest);
  auto it = m_Entries.find(head);
  if (it == m_Entries.end()) return false;
  if (rest.empty()) return it->second.m_iKind == kind;
  if (it->second.m_iKind != KindSubtree || !it->second.m_pSubtree) return false;
  return it->second.m_pSubtree->Has(rest, kind);
}

// ------------------------------------------------------------ registry form

bool Node::SaveToRegistry(HKEY parent, const char *subkey) const {
  RegistryKeyHolder key;
  // KEY_WOW64_64KEY makes a 32-bit process under WOW64 use the 64-bit registry view.
  REGSAM access = KEY_SET_VALUE | (m_bWow64View ? KEY_WOW64_64KEY : 0);
  if (RegCreateKeyExA(parent, subkey, 0, const_cast<LPSTR>(""), REG_OPTION_NON_VOLATILE, access, nullptr,
                      key.Out(), nullptr) != ERROR_SUCCESS)
    return false;
  for (const auto &[name, entry] : m_Entries) {
    char text[4096];
    switch (entry.m_iKind) {
      case KindSubtree:
        // A subtree becomes a subkey written under this key. Any failure ends the save with false
        // and leaves what was already written.
        if (!entry.m_pSubtree || !entry.m_pSubtree->SaveToRegistry(key.Get(), name.c_str())) return false;
        continue;
      case KindFloat:
        std::snprintf(text, sizeof(text), "%u: %f", static_cast<unsigned>(entry.m_iKind),
                      static_cast<double>(entry.m_fValue));
        break;
      case KindInt:
        std::snprintf(text, sizeof(text), "%u: %i", static_cast<unsigned>(entry.m_iKind), entry.m_iValue);
        break;
      case KindString:
        // Empty strings, and unset or other kinds, produce no value.
        if (entry.m_sValue.empty()) continue;
        break;
      default:
        continue;
    }
    // Texts are written whole, without a terminating zero.
    std::string data = entry.m_iKind == KindString ? "3: " + entry.m_sValue : std::string(text);
    if (RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.data()),
                       static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
      return false;
  }
  RegFlushKey(key.Get());
  key.Close();
  return true;
}

bool Node::LoadFromRegistry(HKEY parent, const char *subkey) { return LoadFromRegistryAt(parent, subkey, 1); }

// `depth` is the level of this key, 1 at the top. Subkeys are read first, recursing into each, and
// then the values of this key.
bool Node::LoadFromRegistryAt(HKEY parent, const char *subkey, int depth) {
  RegistryKeyHolder key;
  REGSAM access = KEY_READ | (m_bWow64View ? KEY_WOW64_64KEY : 0);
  if (RegOpenKeyExA(parent, subkey, 0, access, key.Out()) != ERROR_SUCCESS) return false;
  DWORD valueCount = 0;
  if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;

  // The buffers live on the heap: this recurses once per subtree.
  std::vector<char> nameBuffer(2048), dataBuffer(2049), textBuffer(2049);
  char *name = nameBuffer.data();
  const DWORD nameCapacity = static_cast<DWORD>(nameBuffer.size());
  for (DWORD index = 0; RegEnumKeyA(key.Get(), index, name, nameCapacity) == ERROR_SUCCESS; ++index) {
    // A name containing "/" spans several levels: depth 3 and "x/y" give 5. Keys past kMaxDepth
    // are skipped.
    int nested = depth + NestingOf(name);
    if (nested > kMaxDepth) {
      LogPrintf(GlobalLog, "Settings key \"%s\" nests deeper than %d levels: skipped\n", name, kMaxDepth);
      continue;
    }
    try {
      // An entry of that name that is not a subtree is replaced by an empty subtree before loading
      // into it.
      if (!Has(name, KindSubtree)) Get(name) = TEntry(new Node);
      Node *subtree = Get(name).GetSubtree();
      // A failing subkey ends the whole load with false; entries read until then stay.
      if (!subtree || !subtree->LoadFromRegistryAt(key.Get(), name, nested)) return false;
    } catch (const KeyNotFound &) {
      // A key name whose "/" runs through a value: not representable, skipped.
    }
  }

  char *data = dataBuffer.data();
  char *text = textBuffer.data();
  for (DWORD index = 0; index < valueCount; ++index) {
    // One byte of the data buffer is held back for the terminating zero added below.
    DWORD nameSize = nameCapacity, dataSize = static_cast<DWORD>(dataBuffer.size()) - 1, type = 0;
    name[0] = '\0';
    LONG rc = RegEnumValueA(key.Get(), index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data),
                            &dataSize);
    // With the name filled in, ERROR_MORE_DATA means the data was too long; the value is reported
    // and skipped.
    if (rc == ERROR_MORE_DATA && name[0]) {
      ReportUnreadable(name, "its value is longer than 2048 bytes");
      continue;
    }
    if (rc != ERROR_SUCCESS) continue;  // a name that does not fit, or gone meanwhile
    data[dataSize] = '\0';
    // The last part of a value name is an entry, not a subtree, so it counts one level fewer.
    if (depth + NestingOf(name) - 1 > kMaxDepth) continue;
    // A typed value starts with a digit from 1 to 3, then a colon and a space, as in "2: 15".
    bool typed = dataSize >= 3 && data[1] == ':' && data[2] == ' ' && data[0] >= '1' && data[0] <= '3';
    if (!typed) {
      // Plain texts of other readers share the key ("AppPath"); a number or
      // bytes, something that looks typed, or a name this tree knows was
      // meant as a setting.
      bool looksTyped = dataSize >= 2 && data[0] >= '0' && data[0] <= '9' && data[1] == ':';
      bool isText = type == REG_SZ || type == REG_EXPAND_SZ;
      // Other texts are skipped silently unless they are not text, look like a kind and value, or
      // name an entry this tree already has; in those cases the reason is logged.
      if (!isText || looksTyped || m_Entries.count(name))
        ReportUnreadable(name, isText ? "it is not a kind and a value such as \"2: 1\""
                                    : type == REG_DWORD ? "it is a DWORD, not a text such as \"2: 1\""
                                                        : "it is not a text such as \"2: 1\"");
      continue;
    }
    unsigned kind = 0;
    text[0] = '\0';
    // Reads the kind and up to 2048 characters before a tab; "3: " alone yields the kind with an
    // empty text.
    if (std::sscanf(data, "%u: %2048[^\t]", &kind, text) < 1) continue;
    try {
      if (kind == KindFloat) {
        float value = 0.0f;
        if (!ParseWhole(text, value)) {
          ReportUnreadable(name, "its value is not a number");
          continue;
        }
        Get(name) = TEntry(value);
      } else if (kind == KindInt) {
        int value = 0;
        if (!ParseWhole(text, value)) {
          ReportUnreadable(name, "its value is not a whole number");
          continue;
        }
        Get(name) = TEntry(value);
      } else if (kind == KindString) {
        Get(name) = TEntry(std::string(text));
      }
    } catch (const KeyNotFound &) {
      // A value name whose "/" runs through a value: skipped.
    }
  }
  return true;
}

// --------------------------------------------------------------- text form

void Node::SaveText(std::ostream &out, const std::string &prefix) const {
  for (const auto &[name, entry] : m_Entries) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (entry.m_iKind == KindSubtree) {
      if (entry.m_pSubtree) entry.m_pSubtree->SaveText(out, path);
      continue;
    }
    out << path << std::endl;
    out << entry.m_iKind << std::endl;
    if (entry.m_iKind == KindFloat)
      out << entry.m_fValue << std::endl;
    else if (entry.m_iKind == KindInt)
      out << entry.m_iValue << std::endl;
    else if (entry.m_iKind == KindString)
      out << entry.m_sValue << std::endl;
  }
}

bool Node::SaveText(const wchar_t *fileName) const {
  std::ofstream out(NarrowFileName(fileName), std::ios::out | std::ios::trunc);
  if (!out) return false;
  SaveText(out, "");
  // Returns the stream state after writing, so a failed write returns false.
  return static_cast<bool>(out);
}

// Merges records into the tree until a line is missing, and returns true even then.
bool Node::LoadText(const wchar_t *fileName) {
  std::ifstream in(NarrowFileName(fileName));
  if (!in) return false;
  for (;;) {
    char path[200];
    // A path of 200 characters or more fails this read and ends the load.
    if (!in.getline(path, sizeof(path))) break;
    std::string kindLine;
    if (!std::getline(in, kindLine)) break;
    int kind = std::atoi(kindLine.c_str());
    // Kinds outside the readable range skip only the path and kind lines, matching what SaveText
    // writes for them.
    if (kind < KindFloat || kind > KindString) continue;
    std::string value;
    if (!std::getline(in, value)) break;
    try {
      // Values are parsed without checks, so unreadable numbers load as 0.
      if (kind == KindFloat)
        Get(path) = TEntry(std::strtof(value.c_str(), nullptr));
      else if (kind == KindInt)
        Get(path) = TEntry(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
      else
        Get(path) = TEntry(value);
    } catch (const KeyNotFound &) {
      // A path through a value: the record is skipped.
    }
  }
  return true;
}
