/*
 * Keeps tuning values as a tree of CBranch nodes holding named child branches and CLeaf nodes,
 * each leaf carrying a TLeafInfo (kind, range, step, options) and a deque of CValue entries.
 * CStructLoader parses the values text line by line into that tree, CLeafFinder resolves dotted
 * names to leaves, and CVisibleFilter narrows what the editor shows. Links are stored in five
 * tables, one per handler arity, and each may be guarded by a CLinkOwner's life token. The editor
 * state (cursor line, details flag, filter, change handler and key reader) lives beside the tree
 * in TuningControl, which draws through a CDrawSink it does not own.
 */
#pragma once
// Tuning values: a tree of named, typed, range-limited numbers, their text
// form, handlers bound to names, name aliases and the on-screen editor.
// Main thread only.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>

#include "Engine/Utils/NamePattern.h"

// Not copyable: it holds the tree by value and its helpers through unique_ptr, and the helpers
// point back at the root.
class TuningControl {
 public:
  class CNode;
  class CBranch;
  class CLeaf;

  // Stored in TLeafInfo::m_iKind; a new TLeafInfo starts as KIND_FLOAT.
  enum { KIND_FLOAT = 0, KIND_INT = 1, KIND_BOOL = 2 };

  // Told of every value edited in the editor, before the links.
  class CChangeHandler {
   public:
    // The value arrives by non-const reference, so the handler may replace it before the links see
    // it.
    virtual void OnValueChanged(const std::string &name, float &value) = 0;

   protected:
    // The destructor is protected and not virtual, so nothing can delete a handler through this
    // interface; TuningControl only keeps the pointer set by SetChangeHandler.
    ~CChangeHandler() = default;
  };

  // Where the editor queues its texts and rectangles for the frame: the
  // screen-text cache and its font.
  class CDrawSink {
   public:
    // Returns the width of the queued text in whole pixels.
    virtual int AddText(const std::string &text, float x, float y, float r, float g, float b, float a,
                        float scale) = 0;
    // Line height of the font, in pixels.
    virtual int GetLineHeight() = 0;
    virtual void DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a) = 0;

   protected:
    // Protected and not virtual for the same reason as in CChangeHandler: the editor only borrows
    // the sink for the duration of a draw call.
    ~CDrawSink() = default;
  };

  // Links registered with an owner are never called again once the owner is
  // destroyed; they are dropped from the tables on the next walk. A copy of an
  // owner is a new owner with links of its own.
  class CLinkOwner {
   public:
    // The shared char carries no data; only its lifetime matters, because the weak pointers handed
    // out by GetLifeToken expire when this owner is destroyed.
    CLinkOwner() : m_pAlive(std::make_shared<char>(0)) {}
    // A copy gets a fresh token, so destroying the original does not silence links registered with
    // the copy, and the reverse.
    CLinkOwner(const CLinkOwner &) : m_pAlive(std::make_shared<char>(0)) {}
    // Assignment keeps the target's own token: links already registered with the target stay tied
    // to the target, not to the source.
    CLinkOwner &operator=(const CLinkOwner &) { return *this; }
    // The weak pointer is widened to const void so that TLink can guard on it without knowing the
    // token's type.
    std::weak_ptr<const void> GetLifeToken() const { return m_pAlive; }

   private:
    std::shared_ptr<char> m_pAlive;
  };

  // The limits apply only where their flag is set; the defaults leave both m_bHasMin and m_bHasMax
  // false and the leaf a single float.
  struct TLeafInfo {
    int32_t m_iStepExponent = 0;
    int32_t m_iPrecisionExponent = -5;
    float m_fMax = 0.0f;
    bool m_bHasMax = false;
    float m_fMin = 0.0f;
    bool m_bHasMin = false;
    std::vector<std::pair<std::string, float>> m_Options;
    int32_t m_iKind = KIND_FLOAT;
    bool m_bArray = false;
    bool m_bDisabled = false;

    void Reset();
    void Normalize();
  };

  class CValue {
   public:
    // The value keeps the info pointer, so the TLeafInfo it points at must outlive this value or
    // be replaced through SetInfo.
    CValue(float value, const TLeafInfo *info, bool optionDisplayAllowed);

    void SetValue(float value);
    void Reclamp();
    float GetFloat() const { return m_fValue; }
    int GetInt() const;
    bool GetBool() const;
    float GetLoadedValue() const { return m_fLoadedValue; }
    // Marks the value as used, then hands out the live float; the reference stays valid under the
    // rule stated for TValues.
    float &UseValue() {
      m_bUsed = true;
      return m_fValue;
    }
    // The current value, without marking it used.
    float &ValueRef() { return m_fValue; }
    bool IsUsed() const { return m_bUsed; }
    bool IsChanged() const;
    bool IsNear(float x) const;
    int FindOption() const;
    bool SetOptionDisplay(bool on);
    bool IsOptionDisplay() const { return m_bOptionDisplay; }
    std::string GetText() const;
    std::string GetNumberText() const;
    const std::string &GetEditText() const { return m_sEditText; }
    void AppendEditChar(char c) { m_sEditText += c; }
    bool ParseCandidate();

    const TLeafInfo *GetInfo() const { return m_pInfo; }
    void SetInfo(const TLeafInfo *info) { m_pInfo = info; }

   private:
    float Limited(float value) const;

    float m_fLoadedValue;
    float m_fValue;
    bool m_bUsed = false;
    const TLeafInfo *m_pInfo;
    bool m_bOptionDisplay = false;
    bool m_bOptionDisplayAllowed;
    std::string m_sEditText;
  };

  // Values of a leaf. Elements are only added and removed at the back, so a
  // reference to an element stays valid while the leaf holds that many values.
  typedef std::deque<CValue> TValues;
  typedef std::vector<std::string> TNameParts;

  // One row of the editor: the node it shows, the index of the value within that node, and the
  // row's path text.
  struct TLine {
    CNode *m_pNode = nullptr;
    int m_iValueIndex = 0;
    std::string m_sPath;
  };

  // Defaults to opaque black, because alpha starts at 1.
  struct TColor {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
  };

  // Colours, background, indent, font scale and position for DrawHeader and DrawEditor;
  // ReadEditorLayout returns one built from a name prefix.
  struct TDrawSettings {
    TColor m_ActiveColor;
    TColor m_BranchColor;
    TColor m_LeafColor;
    TColor m_ValueColor;
    TColor m_DetailsColor;
    TColor m_BackgroundColor;
    TColor m_FilterColor;
    TColor m_PathColor;
    bool m_bBackgroundEnabled = false;
    float m_fBackgroundMarginX = 0.0f;
    float m_fBackgroundMarginY = 0.0f;
    int32_t m_iTabShift = 0;
    float m_fFontScale = 1.0f;
    float m_fPosX = 0.0f;
    float m_fPosY = 0.0f;
    int32_t m_iLinesEachSide = 0;
  };

  // The destructor is protected and not virtual, so no node can be deleted through CNode; branches
  // keep their children by value in lists.
  class CNode {
   public:
    // Only CBranch overrides this to return false, so any other node counts as a leaf.
    virtual bool IsLeaf() { return true; }
    virtual void SetOpen(bool open) { m_bOpen = open; }
    virtual bool IsOpen() = 0;
    virtual int GetVisibleLineCount() = 0;
    virtual TLine GetLine(int index, const std::string &path) = 0;
    virtual void DrawLines(CDrawSink &text, const TDrawSettings &settings, int line, int depth,
                           const std::string &name, int cursorLine, bool details) = 0;
    virtual void WriteLines(FILE *file, const std::string &path) = 0;
    virtual void WriteOpenState(FILE *file, const std::string &path) = 0;
    virtual bool IsDisabled() = 0;
    virtual bool IsVisible() = 0;
    virtual void Disable() = 0;
    virtual void SetVisible(bool visible) = 0;

    bool m_bOpen = false;
    bool m_bHighlight = false;

   protected:
    CNode() = default;
    ~CNode() = default;
  };

  // Not copyable; leaves live in place inside a branch's std::list, whose elements keep their
  // addresses when siblings are added.
  class CLeaf : public CNode {
   public:
    CLeaf() = default;
    CLeaf(const CLeaf &) = delete;
    CLeaf &operator=(const CLeaf &) = delete;

    bool IsOpen() override { return m_bOpen; }
    int GetVisibleLineCount() override;
    TLine GetLine(int index, const std::string &path) override;
    void DrawLines(CDrawSink &text, const TDrawSettings &settings, int line, int depth,
                   const std::string &name, int cursorLine, bool details) override;
    void WriteLines(FILE *file, const std::string &path) override;
    void WriteOpenState(FILE *file, const std::string &path) override;
    bool IsDisabled() override { return m_Info.m_bDisabled; }
    // A disabled leaf is hidden whatever m_bVisible says.
    bool IsVisible() override { return !m_Info.m_bDisabled && m_bVisible; }
    void Disable() override { m_Info.m_bDisabled = true; }
    void SetVisible(bool visible) override { m_bVisible = visible; }

    void SetInfoAndValues(const TLeafInfo &info, const std::vector<float> &numbers);
    void SetInfo(const TLeafInfo &info);
    void StepExponent(int delta);
    void StepValue(int index, int delta);
    void InsertValue(int index);
    void RemoveValue(int index);
    bool SetValueOptionDisplay(int index, bool on);
    bool IsValueOptionDisplay(int index);
    bool IsModified();

    // These make a disabled leaf active again.
    TValues &GetValues();
    CValue &GetFirstValue();
    std::vector<float> GetFloatValues();
    float &UseFirstValue();
    void Enable() { m_Info.m_bDisabled = false; }

    const TLeafInfo &GetInfo() const { return m_Info; }
    // The step and range text shown after a line: "(..)" off the cursor.
    std::string GetDetailsText(bool highlighted, bool details) const;
    // The values without activating the leaf.
    const TValues &PeekValues() const { return m_Values; }
    // Unlike GetValues, this inline accessor does not touch m_Info, so a disabled leaf stays
    // disabled.
    TValues &EditValues() { return m_Values; }

    bool m_bVisible = true;
    int m_iCursorValueIndex = 0;

   private:
    void EnsureOneValue();

    TLeafInfo m_Info;
    TValues m_Values;
  };

  // The root flag is fixed at construction; TuningControl builds its m_Root with it set to true.
  class CBranch : public CNode {
   public:
    explicit CBranch(bool root = false) : m_bRoot(root) {}
    CBranch(const CBranch &) = delete;
    CBranch &operator=(const CBranch &) = delete;

    bool IsLeaf() override { return false; }
    void SetOpen(bool open) override;
    bool IsOpen() override;
    int GetVisibleLineCount() override;
    TLine GetLine(int index, const std::string &path) override;
    void DrawLines(CDrawSink &text, const TDrawSettings &settings, int line, int depth,
                   const std::string &name, int cursorLine, bool details) override;
    void WriteLines(FILE *file, const std::string &path) override;
    void WriteOpenState(FILE *file, const std::string &path) override;
    bool IsDisabled() override;
    bool IsVisible() override;
    void Disable() override;
    void SetVisible(bool visible) override;

    CBranch *FindBranch(const std::string &name);
    CLeaf *FindLeaf(const std::string &name);
    CBranch *FindPath(const TNameParts &parts);
    bool IsModified();
    void SetAllOpen(bool open);
    void ClearHighlight();
    void OpenPath(const TNameParts &parts);
    int GetPathLineIndex(const TNameParts &parts, int valueIndex);
    void ApplyFilter(const TNameParts &parts);
    void ClearFilterOpened();
    bool HasFilterOpened();

    // The leaf at the dotted path below this branch, or null.
    CLeaf *FindLeafPath(const TNameParts &parts);
    // Creates what is missing and sets the leaf's info and values.
    CLeaf &InsertLeaf(const TNameParts &parts, const TLeafInfo &info, const std::vector<float> &numbers);

    // Lists keep element addresses stable, so a branch or leaf reference from FindBranch, FindLeaf
    // or InsertLeaf survives later insertions of siblings.
    std::list<std::pair<std::string, CBranch>> m_Branches;
    std::list<std::pair<std::string, CLeaf>> m_Leaves;
    bool m_bRoot;
    bool m_bFilterOpened = false;

   private:
    // Iterator-range forms of the public overloads, taking a sub-range of the name parts.
    int GetPathLineIndex(TNameParts::const_iterator first, TNameParts::const_iterator last, int valueIndex);
    void ApplyFilter(TNameParts::const_iterator first, TNameParts::const_iterator last);
  };

  // Parses one line of the values text into the tree.
  class CStructLoader {
   public:
    // The root is a raw pointer and must outlive the loader.
    explicit CStructLoader(CBranch *root);
    // Declared here and defined out of line because CGrammar is incomplete in this header, and the
    // unique_ptr that owns it can only be destroyed where CGrammar is complete.
    ~CStructLoader();
    CStructLoader(const CStructLoader &) = delete;
    CStructLoader &operator=(const CStructLoader &) = delete;

    bool ParseLine(const std::string &line, int loadMode);
    void Reset();
    const TNameParts &GetSelectedPath() const { return m_SelectedPath; }

    // Semantic actions.
    void SetDisabled();
    void AddNamePart(const std::string &part);
    void SetArray();
    void AddValue(double value);
    void SetStep(double step);
    void SetMin(double value);
    void SetMax(double value);
    void SetKind(const std::string &word);
    void SetPrecision(int precision);
    void SetOptionName(const std::string &name);
    void AddOption(double value);
    void ResetName();
    void EndLeafLine();
    void EndBranchLine();
    void EndSelectedLine();
    void ReportTrailingText(const char *positionName, unsigned line, unsigned column);

   private:
    struct CGrammar;

    CBranch *m_pRoot;
    // Starts at 2 before any line has been parsed.
    int m_iLoadMode = 2;
    TLeafInfo m_Info;
    std::vector<float> m_Values;
    TNameParts m_NameParts;
    std::string m_sOptionName;
    TNameParts m_SelectedPath;
    std::unique_ptr<CGrammar> m_pGrammar;
  };

  class CLeafFinder {
   public:
    // Keeps the root as a raw pointer; the root must outlive the finder.
    explicit CLeafFinder(CBranch *root) : m_pRoot(root) {}
    static TNameParts SplitName(const std::string &name);
    CLeaf *GetLeaf(const std::string &name, bool array);
    CLeaf *FindLeaf(const std::string &name);

   private:
    CBranch *m_pRoot;
    TNameParts m_Parts;
  };

  class CVisibleFilter {
   public:
    // Keeps the root as a raw pointer; the root must outlive the filter.
    explicit CVisibleFilter(CBranch *root) : m_pRoot(root) {}
    bool Apply();
    bool Parse(const std::string &text);
    void Normalize();
    void Clear();
    void AppendChar(char c);
    void SetText(const std::string &text);
    void RemoveLastChar();
    const std::string &GetText() const { return m_sText; }
    const TNameParts &GetParts() const { return m_Parts; }

   private:
    CBranch *m_pRoot;
    TNameParts m_Parts;
    std::string m_sText;
  };

  // Handlers for one to five floats, each kept in the link table of its own arity.
  typedef boost::function<void(float)> THandler1;
  typedef boost::function<void(float, float)> THandler2;
  typedef boost::function<void(float, float, float)> THandler3;
  typedef boost::function<void(float, float, float, float)> THandler4;
  typedef boost::function<void(float, float, float, float, float)> THandler5;
  // Reads a key's state as GetKeyState does (high bit set while held); the
  // editor uses GetKeyState unless another reader is set.
  typedef short (*TKeyStateReader)(int key);

  TuningControl();
  // Virtual, so a derived control can be deleted through a TuningControl pointer.
  virtual ~TuningControl();
  TuningControl(const TuningControl &) = delete;
  TuningControl &operator=(const TuningControl &) = delete;

  // Tree.
  CBranch &GetRoot() { return m_Root; }
  CLeaf *FindLeaf(const TNameParts &parts);
  CLeaf &InsertLeaf(const TNameParts &parts, const TLeafInfo &info, const std::vector<float> &numbers);

  // Text form.
  bool LoadDefaultValues();
  bool LoadValues(const std::string &fileName, int resourceId, int loadMode);
  bool LoadValuesFile(const std::string &fileName, int loadMode);
  CStructLoader &GetLoader() { return *m_pLoader; }

  // Access.
  bool HasValue(const std::string &name);
  float &GetValue(const std::string &name, float defaultValue);
  float &GetValueRef(const std::string &name);
  std::vector<float> GetValues(const std::string &name);
  void SetChangeHandler(CChangeHandler *handler) { m_pChangeHandler = handler; }

  // Links: the handler is called at once and again whenever one of its values
  // changes. With an owner, it is never called after the owner is destroyed.
  void AddParameterLink(const std::string &name, const THandler1 &handler, const CLinkOwner *owner = nullptr);
  void AddParameterLink2(const std::string &name1, const std::string &name2, const THandler2 &handler,
                         const CLinkOwner *owner = nullptr);
  void AddParameterLink3(const std::string &name1, const std::string &name2, const std::string &name3,
                         const THandler3 &handler, const CLinkOwner *owner = nullptr);
  void AddParameterLink4(const std::string &name1, const std::string &name2, const std::string &name3,
                         const std::string &name4, const THandler4 &handler,
                         const CLinkOwner *owner = nullptr);
  void AddParameterLink5(const std::string &name1, const std::string &name2, const std::string &name3,
                         const std::string &name4, const std::string &name5, const THandler5 &handler,
                         const CLinkOwner *owner = nullptr);
  void NotifyLinks(const std::string &name);
  void ApplyAllLinks();
  void OnValueEdited(float &value, const std::string &name);
  void RemoveParameterLinks(const std::string &pattern);
  // Number of link entries in the table of the given arity (1 to 5).
  size_t GetLinkCount(int arity);

  void AddNameAlias(const std::string &pattern, const std::string &replacement);
  std::string ApplyNameAlias(const std::string &name);

  // Editor.
  void HandleEditorKey(unsigned key);
  void SelectPath(const TNameParts &parts, int valueIndex);
  void SetAllOpen(bool open);
  void MoveCursor(int delta);
  void DrawHeader(CDrawSink &text, const TDrawSettings &settings);
  void DrawEditor(CDrawSink &text, const TDrawSettings &settings);
  TDrawSettings ReadEditorLayout(const std::string &prefix);
  bool SaveValues(const std::string &fileName);
  void WriteSelectedPath(FILE *file);
  bool IsModified() { return m_Root.IsModified(); }
  CVisibleFilter &GetFilter() { return *m_pFilter; }
  int GetCursorLineIndex() const { return m_iCursorLine; }
  const TLine &GetCursorLine() const { return m_CursorLine; }
  bool GetDetails() const { return m_bDetails; }
  void SetKeyStateReader(TKeyStateReader reader) { m_pfnKeyState = reader; }

 private:
  // Every arity shares this record: m_Call takes a pointer to the values, so one stored signature
  // serves all five tables.
  struct TLink {
    TNameParts m_Names;
    boost::function<void(const float *)> m_Call;
    std::weak_ptr<const void> m_Guard;
    bool m_bGuarded = false;

    // A link without a guard is always alive; a guarded one only while its owner's token has not
    // expired. For example, once the owner is destroyed, m_Guard.expired() is true and this
    // returns false.
    bool IsAlive() const { return !m_bGuarded || !m_Guard.expired(); }
  };
  // A multimap, so several links can sit under one key.
  typedef std::multimap<std::string, TLink> TLinkTable;

  struct TAlias {
    CNamePattern m_Expression;
    std::string m_sReplacement;
  };

  // A null owner leaves the link unguarded.
  void AddLink(const TNameParts &names, const boost::function<void(const float *)> &call,
               const CLinkOwner *owner);
  float TouchValue(const std::string &name);
  void CallLink(const TLink &link);
  void NotifyTables(const std::string &name, int firstTable);
  void PruneDeadLinks();
  void FinishLoad();
  void ValueEdited(CLeaf *leaf);
  bool ParseBuffer(const std::string &text, int loadMode, bool stopAtBadLine, bool logBadLines);

  // Declared first, so it is constructed before, and destroyed after, the loader, finder and
  // filter that hold raw pointers to it.
  CBranch m_Root{true};
  std::unique_ptr<CStructLoader> m_pLoader;
  std::unique_ptr<CLeafFinder> m_pFinder;
  std::unique_ptr<CVisibleFilter> m_pFilter;
  int m_iCursorLine = 0;
  TLine m_CursorLine;
  bool m_bDetails = true;

  // One table per handler arity, 1 to 5.
  TLinkTable m_Links[5];
  std::vector<TAlias> m_Aliases;
  CChangeHandler *m_pChangeHandler = nullptr;
  TKeyStateReader m_pfnKeyState = nullptr;
};
