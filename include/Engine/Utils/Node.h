#pragma once
// A small tree of named, typed settings addressed by "/" paths. It stores
// itself in the registry (one key per subtree, one REG_SZ value per entry,
// "<kind>: <value>") and in a plain text form.
#include <windows.h>

#include <map>
#include <ostream>
#include <string>

class Node {
 public:
  // Thrown by Get when a path runs through an entry that is not a subtree.
  class KeyNotFound {};

  enum { KindSubtree = 0, KindFloat = 1, KindInt = 2, KindString = 3, KindUnset = 4 };

  // One entry. A subtree entry owns its node: copying an entry copies the
  // subtree, assigning over one destroys the old subtree.
  struct TEntry {
    Node *m_pSubtree = nullptr;
    float m_fValue = 0.0f;
    int m_iValue = 0;
    std::string m_sValue;
    int m_iKind = KindUnset;

    TEntry() = default;
    TEntry(int value);
    TEntry(float value);
    TEntry(double value);
    TEntry(const std::string &value);
    TEntry(const char *value);
    // Takes ownership of the subtree.
    explicit TEntry(Node *subtree);
    TEntry(const TEntry &other);
    TEntry(TEntry &&other) noexcept;
    TEntry &operator=(const TEntry &other);
    TEntry &operator=(TEntry &&other) noexcept;
    ~TEntry();

    static TEntry FromInt(int value) { return TEntry(value); }

    int GetKind() const { return m_iKind; }
    int GetInt() const { return m_iKind == KindInt ? m_iValue : 0; }
    bool GetBool() const { return m_iKind == KindInt && m_iValue != 0; }
    float GetFloat() const { return m_iKind == KindFloat ? m_fValue : 0.0f; }
    std::string GetString() const { return m_iKind == KindString ? m_sValue : std::string(); }
    Node *GetSubtree() const { return m_iKind == KindSubtree ? m_pSubtree : nullptr; }
  };

  Node();
  Node(const Node &other);
  Node &operator=(const Node &other);
  ~Node();

  // The entry at the path, creating what is missing (an unset entry, and
  // subtrees on the way). Throws KeyNotFound as described above.
  TEntry &Get(const std::string &path);
  // The entry at the path, or the one at the fallback path when the first is unset.
  TEntry &GetOr(const std::string &path, const std::string &fallbackPath);
  // Whether the entry at the path exists with exactly this kind; creates nothing.
  bool Has(const std::string &path, int kind) const;

  bool SaveToRegistry(HKEY parent, const char *subkey) const;
  // Reads the key's values over the entries present; false when the key
  // cannot be opened.
  bool LoadFromRegistry(HKEY parent, const char *subkey);

  void SaveText(std::ostream &out, const std::string &prefix) const;
  bool SaveText(const wchar_t *fileName) const;
  bool LoadText(const wchar_t *fileName);

 private:
  // Subtrees nest at most this deep; loading, copying, saving and freeing
  // recurse once per level.
  static constexpr int kMaxDepth = 512;
  bool LoadFromRegistryAt(HKEY parent, const char *subkey, int depth);

  std::map<std::string, TEntry> m_Entries;
  bool m_bWow64View;
};
