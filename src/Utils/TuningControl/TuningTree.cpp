// The tuning tree: values with their limits, leaves, branches, and the editor
// lines each node takes.
#include "Engine/Utils/TuningControl.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Engine/Utils/Log.h"
#include "TuningInternal.h"

namespace TuningDetail {

float ToFloat(double value) {
  if (std::isnan(value)) return 0.0f;
  // Clamping to the finite float range first means the cast never produces an infinity: 1e300
  // becomes FLT_MAX.
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[256];
  va_list copy;
  // The first vsnprintf consumes a copy, so args is still unused for the second call when the text
  // needs more than 256 bytes.
  va_copy(copy, args);
  int length = vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  std::string out;
  if (length < 0) {
    out.clear();
  } else if (static_cast<size_t>(length) < sizeof(buffer)) {
    out.assign(buffer, static_cast<size_t>(length));
  } else {
    std::vector<char> big(static_cast<size_t>(length) + 1);
    vsnprintf(big.data(), big.size(), format, args);
    out.assign(big.data(), static_cast<size_t>(length));
  }
  va_end(args);
  return out;
}

int Truncate(double value) {
  if (std::isnan(value)) return 0;
  // Bounds are checked before the cast, which is out of range for such values: 3e9 gives INT_MAX.
  if (value >= 2147483647.0) return INT_MAX;
  if (value <= -2147483648.0) return INT_MIN;
  return static_cast<int>(value);
}

float PowerOfTen(int exponent) { return std::pow(10.0f, static_cast<float>(exponent)); }

// Only ASCII letters are changed; other bytes pass through unchanged.
std::string UpperCase(const std::string &text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void WriteLine(FILE *file, const std::string &text) {
  fwrite(text.data(), 1, text.size(), file);
  fwrite("\r\n", 1, 2, file);
}

}  // namespace TuningDetail

using namespace TuningDetail;

namespace {

// The sum is formed in 64 bits, so it cannot overflow before being clamped: INT_MAX + 1 stays
// INT_MAX.
int SaturatedAdd(int a, int b) {
  long long sum = static_cast<long long>(a) + b;
  return static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

TuningControl::TColor LineColor(const TuningControl::TColor &base,
                                const TuningControl::TDrawSettings &settings, bool highlighted) {
  // A highlighted line adds the active color to each channel, capped at 1, and is drawn fully
  // opaque.
  if (!highlighted) return base;
  TuningControl::TColor out;
  out.r = std::min(base.r + settings.m_ActiveColor.r, 1.0f);
  out.g = std::min(base.g + settings.m_ActiveColor.g, 1.0f);
  out.b = std::min(base.b + settings.m_ActiveColor.b, 1.0f);
  out.a = 1.0f;
  return out;
}

// One line of the editor being put together, text after text.
class CLineWriter {
 public:
  CLineWriter(TuningControl::CDrawSink &sink, const TuningControl::TDrawSettings &settings, int line,
              int depth, int cursorLine, bool highlighted)
      : m_Sink(sink), m_Settings(settings), m_bHighlighted(highlighted) {
    m_fLineHeight = static_cast<float>(sink.GetLineHeight()) * settings.m_fFontScale;
    m_fX0 = settings.m_fPosX + static_cast<float>(settings.m_iTabShift) * static_cast<float>(depth);
    m_fX = m_fX0;
    m_fY = settings.m_fPosY + m_fLineHeight * static_cast<float>(line - cursorLine);
  }

  // x advances by the width that AddText returns, so texts added in order sit side by side.
  void Add(const std::string &text, const TuningControl::TColor &base) {
    TuningControl::TColor c = LineColor(base, m_Settings, m_bHighlighted);
    m_fX += static_cast<float>(m_Sink.AddText(text, m_fX, m_fY, c.r, c.g, c.b, c.a, m_Settings.m_fFontScale));
  }

  // Finish must come after the last Add: the background spans from the line start to the final x,
  // plus the margins on each side.
  void Finish() {
    if (!m_Settings.m_bBackgroundEnabled) return;
    const TuningControl::TColor &c = m_Settings.m_BackgroundColor;
    m_Sink.DrawRect(static_cast<int>(m_fX0 - m_Settings.m_fBackgroundMarginX),
                    static_cast<int>(m_fY - m_Settings.m_fBackgroundMarginY),
                    static_cast<int>(m_fX + m_Settings.m_fBackgroundMarginX),
                    static_cast<int>(m_fY + m_fLineHeight + m_Settings.m_fBackgroundMarginY), c.r, c.g, c.b,
                    c.a);
  }

  bool IsHighlighted() const { return m_bHighlighted; }

 private:
  TuningControl::CDrawSink &m_Sink;
  const TuningControl::TDrawSettings &m_Settings;
  bool m_bHighlighted;
  float m_fLineHeight;
  float m_fX0, m_fX, m_fY;
};

bool InWindow(const TuningControl::TDrawSettings &settings, int line, int cursorLine) {
  long long distance = std::llabs(static_cast<long long>(line) - cursorLine);
  return distance <= settings.m_iLinesEachSide;
}

// Only the name is uppercased, so a filter part with lowercase letters never matches; callers are
// expected to pass uppercase parts.
bool NameContains(const std::string &name, const std::string &part) {
  return UpperCase(name).find(part) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- TLeafInfo

void TuningControl::TLeafInfo::Reset() { *this = TLeafInfo(); }

// An int value cannot step by less than 1 or show decimals, and a bool has neither step nor
// precision; float keeps both as set.
void TuningControl::TLeafInfo::Normalize() {
  if (m_iKind == KIND_INT) {
    m_iStepExponent = std::max(m_iStepExponent, 0);
    m_iPrecisionExponent = std::max(m_iPrecisionExponent, 0);
  } else if (m_iKind == KIND_BOOL) {
    m_iStepExponent = 0;
    m_iPrecisionExponent = 0;
  }
}

// ---------------------------------------------------------------- CValue

TuningControl::CValue::CValue(float value, const TLeafInfo *info, bool optionDisplayAllowed)
    : m_fLoadedValue(value), m_fValue(value), m_pInfo(info), m_bOptionDisplayAllowed(optionDisplayAllowed) {
  // A value starts in option display only when options are allowed and its value lies near one of
  // the options.
  m_bOptionDisplay = optionDisplayAllowed && FindOption() >= 0;
}

// NaN becomes 0 and infinities the float range ends. The minimum is applied before the maximum, so
// with min > max the maximum wins. For bool, any magnitude above 1e-10 becomes 1: -0.3 gives 1.
float TuningControl::CValue::Limited(float value) const {
  value = ToFloat(value);
  if (m_pInfo->m_bHasMin) value = std::max(value, m_pInfo->m_fMin);
  if (m_pInfo->m_bHasMax) value = std::min(value, m_pInfo->m_fMax);
  if (m_pInfo->m_iKind == KIND_BOOL) value = std::fabs(value) > 1e-10f ? 1.0f : 0.0f;
  return value;
}

void TuningControl::CValue::SetValue(float value) { m_fValue = Limited(value); }

void TuningControl::CValue::Reclamp() { m_fValue = Limited(m_fValue); }

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
int TuningControl::CValue::GetInt() const { return Truncate(m_fValue); }

bool TuningControl::CValue::GetBool() const { return std::fabs(m_fValue) > 1e-10f; }

// Changes are measured against the value the leaf was loaded or constructed with, not against the
// previous edit.
bool TuningControl::CValue::IsChanged() const { return std::fabs(m_fLoadedValue - m_fValue) > FLT_EPSILON; }

bool TuningControl::CValue::IsNear(float x) const {
  // Half of one display unit: precision -2 gives a tolerance of 0.005, so 1.004 is near 1.
  double tolerance = 0.5 * std::pow(10.0, m_pInfo->m_iPrecisionExponent);
  return std::fabs(static_cast<double>(m_fValue) - static_cast<double>(x)) < tolerance;
}

// Returns the first near option, so with overlapping options the earlier one wins; -1 when none is
// near.
int TuningControl::CValue::FindOption() const {
  const auto &options = m_pInfo->m_Options;
  for (size_t i = 0; i < options.size(); ++i)
    if (IsNear(options[i].second)) return static_cast<int>(i);
  return -1;
}

bool TuningControl::CValue::SetOptionDisplay(bool on) {
  m_bOptionDisplay = on && !m_pInfo->m_Options.empty();
  return m_bOptionDisplay;
}

// Order of precedence: text being edited, then an option name ("--Undefined--" when the value
// matches no option), then the number formatted by kind.
std::string TuningControl::CValue::GetText() const {
  if (!m_sEditText.empty()) return m_sEditText;
  if (m_bOptionDisplay) {
    int option = FindOption();
    return option >= 0 ? m_pInfo->m_Options[static_cast<size_t>(option)].first : "--Undefined--";
  }
  switch (m_pInfo->m_iKind) {
    case KIND_FLOAT:
      return Format("%.10f", m_fValue);
    case KIND_INT:
      return Format("%i", GetInt());
    case KIND_BOOL:
      return GetBool() ? "true" : "false";
    default:
      LogPrintf(GlobalLog, "Error in %s, line %u\n", "src/Utils/TuningControl", 501u);
      return std::string();
  }
}

std::string TuningControl::CValue::GetNumberText() const { return Format("%.10f", m_fValue); }

// ---------------------------------------------------------------- CLeaf

void TuningControl::CLeaf::EnsureOneValue() {
  if (m_Values.empty()) m_Values.emplace_back(0.0f, &m_Info, true);
}

// There is always at least one value, so an empty list gives a single 0. Each value points at this
// leaf's m_Info, which is why m_Info is assigned and normalized before the values are rebuilt.
void TuningControl::CLeaf::SetInfoAndValues(const TLeafInfo &info, const std::vector<float> &numbers) {
  m_Info = info;
  m_Info.Normalize();
  // Elements are reused in place so that references to them stay valid.
  size_t count = std::max<size_t>(numbers.size(), 1);
  while (m_Values.size() > count) m_Values.pop_back();
  while (m_Values.size() < count) m_Values.emplace_back(0.0f, &m_Info, true);
  for (size_t i = 0; i < count; ++i)
    m_Values[i] = CValue(i < numbers.size() ? numbers[i] : 0.0f, &m_Info, true);
}

// Values are re-pointed at the new info but not re-clamped against its limits; Reclamp does that.
void TuningControl::CLeaf::SetInfo(const TLeafInfo &info) {
  m_Info = info;
  m_Info.Normalize();
  for (CValue &value : m_Values) value.SetInfo(&m_Info);
}

void TuningControl::CLeaf::StepExponent(int delta) {
  m_Info.m_iStepExponent = SaturatedAdd(m_Info.m_iStepExponent, delta);
  m_Info.Normalize();
}

// With options shown, stepping cycles through them with wraparound. With three options, current 0
// and delta -1, k = -1 % 3 = -1, which wraps to 2. A value near no option (-1) with delta +1 goes
// to 0. Otherwise delta steps of 10^exponent are added: exponent -2 and delta 3 add 0.03, and
// SetValue then clamps the result.
void TuningControl::CLeaf::StepValue(int index, int delta) {
  if (index < 0 || static_cast<size_t>(index) >= m_Values.size()) return;
  CValue &value = m_Values[static_cast<size_t>(index)];
  float next;
  const auto &options = m_Info.m_Options;
  if (value.IsOptionDisplay() && !options.empty()) {
    long long n = static_cast<long long>(options.size());
    long long k = (static_cast<long long>(value.FindOption()) + delta) % n;
    if (k < 0) k += n;
    next = options[static_cast<size_t>(k)].second;
  } else {
    next = value.GetFloat() + PowerOfTen(m_Info.m_iStepExponent) * static_cast<float>(delta);
  }
  value.SetValue(next);
}

void TuningControl::CLeaf::InsertValue(int index) {
  // The new element goes after index: index -1 inserts at the front, an index past the end
  // appends. Size 3 and index 1 give position 2.
  size_t position = static_cast<size_t>(
      std::clamp<long long>(static_cast<long long>(index) + 1, 0, static_cast<long long>(m_Values.size())));
  // Grow at the back and shift, so existing elements keep their addresses.
  m_Values.emplace_back(0.0f, &m_Info, true);
  for (size_t i = m_Values.size() - 1; i > position; --i) m_Values[i] = m_Values[i - 1];
  m_Values[position] = CValue(0.0f, &m_Info, true);
}

void TuningControl::CLeaf::RemoveValue(int index) {
  // The last remaining value is never removed, so a leaf keeps at least one value.
  if (m_Values.size() < 2 || index < 0 || static_cast<size_t>(index) >= m_Values.size()) return;
  for (size_t i = static_cast<size_t>(index); i + 1 < m_Values.size(); ++i) m_Values[i] = m_Values[i + 1];
  m_Values.pop_back();
}

bool TuningControl::CLeaf::SetValueOptionDisplay(int index, bool on) {
  if (index < 0 || static_cast<size_t>(index) >= m_Values.size()) return false;
  return m_Values[static_cast<size_t>(index)].SetOptionDisplay(on);
}

bool TuningControl::CLeaf::IsValueOptionDisplay(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Values.size()) return false;
  return m_Values[static_cast<size_t>(index)].IsOptionDisplay();
}

// A hidden leaf never counts as modified, even when its values differ from the loaded ones.
bool TuningControl::CLeaf::IsModified() {
  if (!m_bVisible) return false;
  for (const CValue &value : m_Values)
    if (value.IsChanged()) return true;
  return false;
}

TuningControl::TValues &TuningControl::CLeaf::GetValues() {
  Enable();
  return m_Values;
}

TuningControl::CValue &TuningControl::CLeaf::GetFirstValue() {
  Enable();
  EnsureOneValue();
  return m_Values.front();
}

std::vector<float> TuningControl::CLeaf::GetFloatValues() {
  Enable();
  std::vector<float> out;
  out.reserve(m_Values.size());
  for (CValue &value : m_Values) out.push_back(value.UseValue());
  return out;
}

float &TuningControl::CLeaf::UseFirstValue() { return GetFirstValue().UseValue(); }

int TuningControl::CLeaf::GetVisibleLineCount() {
  if (!IsVisible()) return 0;
  // An open array takes one header line plus one line per element; a closed array or scalar takes
  // one line, and a hidden leaf none.
  if (m_Info.m_bArray && m_bOpen) return 1 + static_cast<int>(m_Values.size());
  return 1;
}

TuningControl::TLine TuningControl::CLeaf::GetLine(int index, const std::string &path) {
  TLine line;
  line.m_pNode = this;
  line.m_iValueIndex = m_Info.m_bArray ? index - 1 : 0;
  line.m_sPath = path;
  return line;
}

// Bool leaves show no details. Step and limits are shown only when details are requested and the
// line is highlighted, each formatted through a CValue of this leaf's kind so that int leaves
// print whole numbers; otherwise "(..)" is shown.
std::string TuningControl::CLeaf::GetDetailsText(bool highlighted, bool details) const {
  if (m_Info.m_iKind == KIND_BOOL) return std::string();
  std::string out = "(";
  if (details && highlighted) {
    out += CValue(PowerOfTen(m_Info.m_iStepExponent), &m_Info, false).GetText();
    if (m_Info.m_bHasMin || m_Info.m_bHasMax) {
      out += " [";
      out += m_Info.m_bHasMin ? CValue(m_Info.m_fMin, &m_Info, false).GetText() : "..";
      out += " - ";
      out += m_Info.m_bHasMax ? CValue(m_Info.m_fMax, &m_Info, false).GetText() : "..";
      out += "]";
    }
  } else {
    out += "..";
  }
  return out + ")";
}

void TuningControl::CLeaf::DrawLines(CDrawSink &text, const TDrawSettings &settings, int line, int depth,
                                     const std::string &name, int cursorLine, bool details) {
  if (!IsVisible()) return;
  if (!m_Info.m_bArray) {
    if (!InWindow(settings, line, cursorLine)) return;
    // A scalar line is highlighted only when the cursor sits on value 0.
    CLineWriter writer(text, settings, line, depth, cursorLine, m_bHighlight && m_iCursorValueIndex == 0);
    writer.Add(name, settings.m_LeafColor);
    writer.Add(" = ", settings.m_LeafColor);
    writer.Add(m_Values.empty() ? std::string() : m_Values.front().GetText(), settings.m_ValueColor);
    writer.Add(" ", settings.m_DetailsColor);
    if (m_Info.m_iKind != KIND_BOOL)
      writer.Add(GetDetailsText(writer.IsHighlighted(), details), settings.m_DetailsColor);
    writer.Finish();
    return;
  }

  if (InWindow(settings, line, cursorLine)) {
    // The array header is highlighted for cursor value -1, and each element line for its own
    // index, drawn one level deeper.
    CLineWriter writer(text, settings, line, depth, cursorLine, m_bHighlight && m_iCursorValueIndex == -1);
    writer.Add(m_bOpen ? "- " : "+ ", settings.m_LeafColor);
    writer.Add(name, settings.m_LeafColor);
    writer.Add(" ", settings.m_LeafColor);
    if (m_Info.m_iKind != KIND_BOOL)
      writer.Add(GetDetailsText(writer.IsHighlighted(), details), settings.m_DetailsColor);
    writer.Finish();
  }
  if (!m_bOpen) return;
  for (size_t k = 0; k < m_Values.size(); ++k) {
    int elementLine = line + 1 + static_cast<int>(k);
    if (!InWindow(settings, elementLine, cursorLine)) continue;
    CLineWriter writer(text, settings, elementLine, depth + 1, cursorLine,
                       m_bHighlight && m_iCursorValueIndex == static_cast<int>(k));
    writer.Add("[", settings.m_LeafColor);
    writer.Add(Format("%i", static_cast<int>(k)), settings.m_LeafColor);
    writer.Add("] = ", settings.m_LeafColor);
    writer.Add(m_Values[k].GetText(), settings.m_ValueColor);
    writer.Finish();
  }
}

// Writes the leaf in the value-line grammar that ParseLine reads. "#" is prefixed when the leaf is
// disabled or its first value is not in use. The step is written only when its exponent is not 0,
// a float precision only when it is not -5, and the kind only for int and bool.
void TuningControl::CLeaf::WriteLines(FILE *file, const std::string &path) {
  if (m_Values.empty()) return;
  std::string line;
  if (m_Info.m_bDisabled || !m_Values.front().IsUsed()) line += "#";
  line += path;
  if (m_Info.m_bArray) line += "[]";
  for (size_t i = 0; i < m_Values.size(); ++i)
    line += Format(i == 0 ? " %.10f" : "; %.10f", m_Values[i].GetFloat());
  if (m_Info.m_iStepExponent != 0) line += Format(" %.10f", PowerOfTen(m_Info.m_iStepExponent));
  if (m_Info.m_bHasMin || m_Info.m_bHasMax) {
    line += " <";
    if (m_Info.m_bHasMin) line += Format("%.10f", m_Info.m_fMin);
    line += ", ";
    if (m_Info.m_bHasMax) line += Format("%.10f", m_Info.m_fMax);
    line += ">";
  }
  if (m_Info.m_iKind == KIND_FLOAT) {
    if (m_Info.m_iPrecisionExponent != -5) line += Format(" (%i)", m_Info.m_iPrecisionExponent);
  } else if (m_Info.m_iKind == KIND_INT) {
    line += " (int)";
  } else if (m_Info.m_iKind == KIND_BOOL) {
    line += " (bool)";
  }
  for (const auto &option : m_Info.m_Options)
    line += Format(" {%s = %f}", option.first.c_str(), option.second);
  WriteLine(file, line);
}

void TuningControl::CLeaf::WriteOpenState(FILE *file, const std::string &path) {
  if (m_Info.m_bArray && m_bOpen) WriteLine(file, "%" + path + "[] ");
}

// ---------------------------------------------------------------- CBranch

void TuningControl::CBranch::SetOpen(bool open) {
  // Setting the open flag directly also drops every filter-opened mark in this subtree.
  m_bOpen = open;
  ClearFilterOpened();
}

// A branch counts as open when set open or when a filter opened it or any branch below it.
bool TuningControl::CBranch::IsOpen() { return m_bOpen || HasFilterOpened(); }

bool TuningControl::CBranch::HasFilterOpened() {
  if (m_bFilterOpened) return true;
  for (auto &branch : m_Branches)
    if (branch.second.HasFilterOpened()) return true;
  return false;
}

void TuningControl::CBranch::ClearFilterOpened() {
  m_bFilterOpened = false;
  for (auto &branch : m_Branches) branch.second.ClearFilterOpened();
}

// A hidden branch takes no lines; a closed one takes only its header. GetLine, DrawLines and
// GetPathLineIndex all walk children in this same order, branches first and then leaves, and must
// stay in step with this count.
int TuningControl::CBranch::GetVisibleLineCount() {
  if (!IsVisible()) return 0;
  if (!IsOpen()) return 1;
  int count = 1;
  for (auto &branch : m_Branches) count += branch.second.GetVisibleLineCount();
  for (auto &leaf : m_Leaves) count += leaf.second.GetVisibleLineCount();
  return count;
}

TuningControl::TLine TuningControl::CBranch::GetLine(int index, const std::string &path) {
  if (index == 0) {
    TLine line;
    line.m_pNode = this;
    line.m_iValueIndex = -1;
    line.m_sPath = path;
    return line;
  }
  // Children take consecutive ranges after the header line. If a child branch takes 3 lines (1 to
  // 3), the next child starts at 4. An index past all children gives a default TLine.
  int running = 1;
  auto visit = [&](CNode &child, const std::string &name, TLine &out) {
    int count = child.GetVisibleLineCount();
    if (index >= running && index < running + count) {
      out = child.GetLine(index - running, ChildPath(path, name));
      return true;
    }
    running += count;
    return false;
  };
  TLine out;
  for (auto &branch : m_Branches)
    if (visit(branch.second, branch.first, out)) return out;
  for (auto &leaf : m_Leaves)
    if (visit(leaf.second, leaf.first, out)) return out;
  return TLine();
}

void TuningControl::CBranch::DrawLines(CDrawSink &text, const TDrawSettings &settings, int line, int depth,
                                       const std::string &name, int cursorLine, bool details) {
  if (!IsVisible()) return;
  bool open = IsOpen();
  if (InWindow(settings, line, cursorLine)) {
    CLineWriter writer(text, settings, line, depth, cursorLine, m_bHighlight);
    writer.Add(open ? "- " : "+ ", settings.m_BranchColor);
    writer.Add(name, settings.m_BranchColor);
    writer.Finish();
  }
  if (!open) return;
  int offset = 1;
  for (auto &branch : m_Branches) {
    branch.second.DrawLines(text, settings, line + offset, depth + 1, branch.first, cursorLine, details);
    offset += branch.second.GetVisibleLineCount();
  }
  for (auto &leaf : m_Leaves) {
    leaf.second.DrawLines(text, settings, line + offset, depth + 1, leaf.first, cursorLine, details);
    offset += leaf.second.GetVisibleLineCount();
  }
}

// The root's path is empty, so its children are written without a leading dot.
void TuningControl::CBranch::WriteLines(FILE *file, const std::string &path) {
  for (auto &branch : m_Branches) branch.second.WriteLines(file, ChildPath(path, branch.first));
  for (auto &leaf : m_Leaves) leaf.second.WriteLines(file, ChildPath(path, leaf.first));
}

void TuningControl::CBranch::WriteOpenState(FILE *file, const std::string &path) {
  // The root has an empty path and its own open state is never written.
  if (m_bOpen && !path.empty()) WriteLine(file, "%" + path + " ");
  for (auto &branch : m_Branches) branch.second.WriteOpenState(file, ChildPath(path, branch.first));
  for (auto &leaf : m_Leaves) leaf.second.WriteOpenState(file, ChildPath(path, leaf.first));
}

// A non-root branch is disabled only when every child is; a branch with no children counts as
// disabled, while the root never does.
bool TuningControl::CBranch::IsDisabled() {
  if (m_bRoot) return false;
  for (auto &branch : m_Branches)
    if (!branch.second.IsDisabled()) return false;
  for (auto &leaf : m_Leaves)
    if (!leaf.second.IsDisabled()) return false;
  return true;
}

// A non-root branch is visible only through a visible child, so an empty branch is hidden; the
// root is always visible.
bool TuningControl::CBranch::IsVisible() {
  if (m_bRoot) return true;
  for (auto &branch : m_Branches)
    if (branch.second.IsVisible()) return true;
  for (auto &leaf : m_Leaves)
    if (leaf.second.IsVisible()) return true;
  return false;
}

void TuningControl::CBranch::Disable() {
  for (auto &branch : m_Branches) branch.second.Disable();
  for (auto &leaf : m_Leaves) leaf.second.Disable();
}

void TuningControl::CBranch::SetVisible(bool visible) {
  for (auto &branch : m_Branches) branch.second.SetVisible(visible);
  for (auto &leaf : m_Leaves) leaf.second.SetVisible(visible);
}

TuningControl::CBranch *TuningControl::CBranch::FindBranch(const std::string &name) {
  for (auto &branch : m_Branches)
    if (branch.first == name) return &branch.second;
  return nullptr;
}

TuningControl::CLeaf *TuningControl::CBranch::FindLeaf(const std::string &name) {
  for (auto &leaf : m_Leaves)
    if (leaf.first == name) return &leaf.second;
  return nullptr;
}

TuningControl::CBranch *TuningControl::CBranch::FindPath(const TNameParts &parts) {
  CBranch *branch = this;
  for (const std::string &part : parts) {
    branch = branch->FindBranch(part);
    if (!branch) return nullptr;
  }
  return branch;
}

// Every part but the last must name a branch, and the last names a leaf; an empty path finds
// nothing.
TuningControl::CLeaf *TuningControl::CBranch::FindLeafPath(const TNameParts &parts) {
  if (parts.empty()) return nullptr;
  CBranch *branch = this;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    branch = branch->FindBranch(parts[i]);
    if (!branch) return nullptr;
  }
  return branch->FindLeaf(parts.back());
}

// Missing branches along the path are created, and an existing leaf of the same name is reused and
// overwritten rather than added a second time.
TuningControl::CLeaf &TuningControl::CBranch::InsertLeaf(const TNameParts &parts, const TLeafInfo &info,
                                                         const std::vector<float> &numbers) {
  CBranch *branch = this;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    CBranch *next = branch->FindBranch(parts[i]);
    if (!next) {
      branch->m_Branches.emplace_back(std::piecewise_construct, std::forward_as_tuple(parts[i]),
                                      std::forward_as_tuple(false));
      next = &branch->m_Branches.back().second;
    }
    branch = next;
  }
  const std::string &name = parts.empty() ? std::string() : parts.back();
  CLeaf *leaf = branch->FindLeaf(name);
  if (!leaf) {
    branch->m_Leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                  std::forward_as_tuple());
    leaf = &branch->m_Leaves.back().second;
  }
  leaf->SetInfoAndValues(info, numbers);
  return *leaf;
}

bool TuningControl::CBranch::IsModified() {
  for (auto &branch : m_Branches)
    if (branch.second.IsModified()) return true;
  for (auto &leaf : m_Leaves)
    if (leaf.second.IsModified()) return true;
  return false;
}

// The root's own flag is left unchanged, while all branches and leaves below are set.
void TuningControl::CBranch::SetAllOpen(bool open) {
  if (!m_bRoot) m_bOpen = open;
  for (auto &branch : m_Branches) branch.second.SetAllOpen(open);
  for (auto &leaf : m_Leaves) leaf.second.SetOpen(open);
}

void TuningControl::CBranch::ClearHighlight() {
  m_bHighlight = false;
  for (auto &branch : m_Branches) branch.second.ClearHighlight();
  for (auto &leaf : m_Leaves) leaf.second.m_bHighlight = false;
}

// Opens each branch along the path and stops silently at the first name that is missing.
void TuningControl::CBranch::OpenPath(const TNameParts &parts) {
  CBranch *branch = this;
  for (const std::string &part : parts) {
    branch = branch->FindBranch(part);
    if (!branch) return;
    branch->SetOpen(true);
  }
}

int TuningControl::CBranch::GetPathLineIndex(const TNameParts &parts, int valueIndex) {
  return GetPathLineIndex(parts.begin(), parts.end(), valueIndex);
}

// The returned index is relative to this branch's header line, with INT_MIN when a node on the
// path is hidden. A name that is not found returns 0, the same as the header. With child branches
// taking 2 lines in total, a scalar leaf that follows is at 3, and element 1 of an array leaf
// there is at 2 + 1 + 2 = 5.
int TuningControl::CBranch::GetPathLineIndex(TNameParts::const_iterator first,
                                             TNameParts::const_iterator last, int valueIndex) {
  if (first == last) return 0;
  long long running = 0;
  for (auto &branch : m_Branches) {
    if (branch.first == *first) {
      if (!branch.second.IsVisible()) return INT_MIN;
      int below = branch.second.GetPathLineIndex(first + 1, last, valueIndex);
      if (below == INT_MIN) return INT_MIN;
      return static_cast<int>(std::clamp<long long>(below + running + 1, INT_MIN, INT_MAX));
    }
    running += branch.second.GetVisibleLineCount();
  }
  if (last - first > 1) return INT_MIN;
  for (auto &leaf : m_Leaves) {
    if (leaf.first == *first) {
      if (!leaf.second.IsVisible()) return INT_MIN;
      long long index = leaf.second.GetInfo().m_bArray ? valueIndex + running + 2 : running + 1;
      return static_cast<int>(std::clamp<long long>(index, INT_MIN, INT_MAX));
    }
    running += leaf.second.GetVisibleLineCount();
  }
  return 0;
}

void TuningControl::CBranch::ApplyFilter(const TNameParts &parts) { ApplyFilter(parts.begin(), parts.end()); }

// Each part is consumed by a branch whose name contains it, while non-matching branches receive
// the same parts, so a match may skip levels. Leaves are matched only by the last part. A branch
// gets its filter-opened mark when the last part matched a child branch or left a leaf visible.
// With parts "AI" and "SPEED", a branch "AICONFIG" consumes "AI", and its leaves containing
// "SPEED" are shown.
void TuningControl::CBranch::ApplyFilter(TNameParts::const_iterator first, TNameParts::const_iterator last) {
  if (first == last) {
    // All parts consumed: the whole subtree below the matched branch is shown.
    SetVisible(true);
    return;
  }
  for (auto &branch : m_Branches) {
    if (NameContains(branch.first, *first)) {
      branch.second.ApplyFilter(first + 1, last);
      if (first + 1 == last) m_bFilterOpened = true;
    } else {
      branch.second.ApplyFilter(first, last);
    }
  }
  bool onePart = last - first == 1;
  for (auto &leaf : m_Leaves) {
    bool visible = onePart && NameContains(leaf.first, *first);
    leaf.second.SetVisible(visible);
    if (leaf.second.IsVisible()) m_bFilterOpened = true;
  }
}
