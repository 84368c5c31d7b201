// The text form of the tuning tree: the line grammar with its actions, the
// loaders, and the parsing of typed numbers and of the editor filter.
#include "Engine/Utils/TuningControl.h"

#include <windows.h>

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "Engine/Utils/Log.h"
#include "TuningInternal.h"

namespace sc = boost::spirit::classic;
using namespace TuningDetail;

namespace {

// Each line is scanned through a position iterator so that file name, line and column are known
// for error reports; the skipper policy lets whitespace fall between tokens, and rules wrapped in
// lexeme_d turn it off inside a name or word.
typedef sc::position_iterator<const char *> TIterator;
typedef sc::scanner<TIterator, sc::scanner_policies<sc::skipper_iteration_policy<>>> TScanner;
typedef sc::rule<TScanner> TRule;

// Resource id read by LoadDefaultValues, looked up under the "CONTROLFILE" resource type of the
// running module.
const int kDefaultValuesId = 108;
// Position name attached to every line parse; ReportTrailingText receives it as the first field of
// its log line.
const char *const kPositionName = "Get";

// A tab advances the reported column by 4, so columns in trailing-text reports count a tab as four
// characters.
TIterator MakeIterator(const std::string &text, const char *positionName) {
  TIterator it(text.data(), text.data() + text.size(), positionName);
  it.set_tabchars(4);
  return it;
}

// The characters TEndCheck steps over before deciding whether anything is left after a value line.
bool IsSkippedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

typedef TuningControl::CStructLoader TLoader;

// Actions: each calls one member of the loader with what was matched.
struct TCall {
  // Semantic actions for the grammar below: each holds the loader and one of its members, and
  // forwards what the rule matched to it. TCall drops the matched range, TText turns it into a
  // string, TReal and TInt pass on the parsed number.
  TLoader *m_pLoader;
  void (TLoader::*m_pfn)();
  template <class... A>
  void operator()(A &&...) const {
    (m_pLoader->*m_pfn)();
  }
};

struct TText {
  TLoader *m_pLoader;
  void (TLoader::*m_pfn)(const std::string &);
  template <class It>
  void operator()(It first, It last) const {
    (m_pLoader->*m_pfn)(std::string(first, last));
  }
};

struct TReal {
  TLoader *m_pLoader;
  void (TLoader::*m_pfn)(double);
  void operator()(double value) const { (m_pLoader->*m_pfn)(value); }
};

struct TInt {
  TLoader *m_pLoader;
  void (TLoader::*m_pfn)(int);
  void operator()(int value) const { (m_pLoader->*m_pfn)(value); }
};

// Written "inf" as the first value of a line adds 0.0 rather than an infinite value.
struct TInf {
  TLoader *m_pLoader;
  template <class It>
  void operator()(It, It) const {
    m_pLoader->AddValue(0.0);
  }
};

// Matches nothing; when anything but whitespace follows, reports the position
// just after the last token that was matched.
struct TEndCheck : sc::parser<TEndCheck> {
  typedef TEndCheck self_t;
  explicit TEndCheck(TLoader *loader) : m_pLoader(loader) {}

  // The scan position is read before any skipping, so the reported column is the one right after
  // the last matched token, not the start of the stray text. Returning an empty match keeps the
  // value line a hit: EndLeafLine still runs and the line still loads, with only a log entry.
  template <typename ScannerT>
  typename sc::parser_result<self_t, ScannerT>::type parse(ScannerT const &scan) const {
    TIterator it = scan.first;
    while (it != scan.last && IsSkippedSpace(*it)) ++it;
    if (it != scan.last) {
      const sc::file_position &pos = scan.first.get_position();
      m_pLoader->ReportTrailingText(pos.file.c_str(), static_cast<unsigned>(pos.line),
                                    static_cast<unsigned>(pos.column));
    }
    return scan.empty_match();
  }

  TLoader *m_pLoader;
};

}  // namespace

// Grammar for one line of the values text. Actions fire as subrules match, so the order below is
// also the order of loader calls: name parts, array mark, values, step, limits, kind or precision,
// options, and last the End*Line action for the whole line.
struct TuningControl::CStructLoader::CGrammar {
  TRule namePart, dottedName, word, valueList, step, limits, suffix, option;
  TRule valueLine, openLine, cursorLine, commentLine, line;

  explicit CGrammar(TLoader *l) {
    using sc::ch_p;
    sc::chset<char> nameChars("a-zA-Z0-9_");
    sc::chset<char> wordStart("a-zA-Z_");

    namePart = sc::lexeme_d[+nameChars][TText{l, &TLoader::AddNamePart}];
    dottedName = namePart >> *(ch_p('.') >> namePart);
    word = sc::lexeme_d[wordStart >> *nameChars];
    // The first value may be a number or "inf", and later ones are separated by ";"; "x[] 1; 2; 3"
    // adds three values.
    valueList = (sc::real_p[TReal{l, &TLoader::AddValue}] | sc::str_p("inf")[TInf{l}]) >>
                *(ch_p(';') >> sc::real_p[TReal{l, &TLoader::AddValue}]);
    step = sc::real_p[TReal{l, &TLoader::SetStep}];
    // Either bound may be left out: "<0,>" sets only the minimum and "<,>" sets neither.
    limits = ch_p('<') >> !sc::real_p[TReal{l, &TLoader::SetMin}] >> ch_p(',') >>
             !sc::real_p[TReal{l, &TLoader::SetMax}] >> ch_p('>');
    // "(int)", "(bool)" or "(float)" set the kind, while a number such as "(-3)" sets the
    // precision exponent; a word must start with a letter or underscore, so a signed number always
    // goes to int_p.
    suffix = ch_p('(') >> (word[TText{l, &TLoader::SetKind}] | sc::int_p[TInt{l, &TLoader::SetPrecision}]) >>
             ch_p(')');
    // "{name = value}": SetOptionName keeps the name until AddOption pairs it with the value.
    option = ch_p('{') >> word[TText{l, &TLoader::SetOptionName}] >> ch_p('=') >>
             sc::real_p[TReal{l, &TLoader::AddOption}] >> ch_p('}');

    // A leading "#" marks the leaf disabled; the whole sequence must match before EndLeafLine
    // fires.
    valueLine = (!ch_p('#')[TCall{l, &TLoader::SetDisabled}] >> dottedName >>
                 !sc::str_p("[]")[TCall{l, &TLoader::SetArray}] >> valueList >> !step >> !limits >> !suffix >>
                 *option >> TEndCheck(l))[TCall{l, &TLoader::EndLeafLine}];
    // "%path" or "%path[]" lines carry open states, the form written by WriteOpenState.
    openLine = (ch_p('%')[TCall{l, &TLoader::ResetName}] >> dottedName >>
                !sc::str_p("[]")[TCall{l, &TLoader::SetArray}])[TCall{l, &TLoader::EndBranchLine}];
    // "(a.b)" records the cursor path; FinishLoad selects it after all lines are read.
    cursorLine = (ch_p('(') >> dottedName >> ch_p(')'))[TCall{l, &TLoader::EndSelectedLine}];
    // Lines starting with a backslash, "/" or ";" are comments and match up to their end.
    commentLine = (ch_p('\\') | ch_p('/') | ch_p(';')) >> *sc::anychar_p;
    line = valueLine | openLine | cursorLine | commentLine;
  }
};

// ---------------------------------------------------------------- CStructLoader

TuningControl::CStructLoader::CStructLoader(CBranch *root)
    : m_pRoot(root), m_pGrammar(std::make_unique<CGrammar>(this)) {}

TuningControl::CStructLoader::~CStructLoader() = default;

void TuningControl::CStructLoader::Reset() {
  m_Info.Reset();
  m_Values.clear();
  m_NameParts.clear();
  m_Info.m_bArray = false;
}

// Empty lines and lines that start with a line break count as parsed without running the grammar.
// The result is info.hit, so a line is accepted when a prefix of it matches any rule. Trailing
// text is reported only for value lines, through TEndCheck.
bool TuningControl::CStructLoader::ParseLine(const std::string &line, int loadMode) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
  // The load mode is kept for SetDisabled and EndLeafLine, which run as actions during the parse
  // below.
  m_iLoadMode = loadMode;
  Reset();
  TIterator first = MakeIterator(line, kPositionName);
  TIterator last;
  sc::parse_info<TIterator> info = sc::parse(first, last, m_pGrammar->line, sc::space_p);
  return info.hit;
}

void TuningControl::CStructLoader::SetDisabled() {
  // In load mode 1 a "#" is ignored, so such a leaf is read as enabled.
  if (m_iLoadMode != 1) m_Info.m_bDisabled = true;
}

void TuningControl::CStructLoader::AddNamePart(const std::string &part) { m_NameParts.push_back(part); }

void TuningControl::CStructLoader::SetArray() { m_Info.m_bArray = true; }

// SetArray runs before the value list, so m_bArray is already known here. For a line without "[]",
// each extra value discards the earlier ones: "a 1; 2" logs an error and keeps only 2.
void TuningControl::CStructLoader::AddValue(double value) {
  if (!m_Values.empty() && !m_Info.m_bArray) {
    LogPrintf(GlobalLog, "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
    m_Values.clear();
  }
  m_Values.push_back(ToFloat(value));
}

void TuningControl::CStructLoader::SetStep(double step) {
  // Steps below 1e-10, including zero, negative values and NaN, fall back to exponent 0, that is,
  // a step of 1.
  if (!(step >= 1e-10)) {
    m_Info.m_iStepExponent = 0;
    return;
  }
  // A written step is 10^n in single precision, whose logarithm lies a hair
  // off n: such values keep n instead of being truncated past it.
  double exponent = std::log10(step);
  double nearest = std::round(exponent);
  // Otherwise the exponent is truncated toward zero: 0.05 gives log10 = -1.30, hence -1 and a step
  // of 0.1; a step of 5 gives 0.70, hence 0 and a step of 1.
  m_Info.m_iStepExponent = std::fabs(exponent - nearest) < 1e-6 ? Truncate(nearest) : Truncate(exponent);
}

void TuningControl::CStructLoader::SetMin(double value) {
  m_Info.m_fMin = ToFloat(value);
  m_Info.m_bHasMin = true;
}

void TuningControl::CStructLoader::SetMax(double value) {
  m_Info.m_fMax = ToFloat(value);
  m_Info.m_bHasMax = true;
}

// An unknown kind word is logged and read as float, so the line still loads.
void TuningControl::CStructLoader::SetKind(const std::string &word) {
  if (word == "bool") {
    m_Info.m_iKind = KIND_BOOL;
  } else if (word == "int") {
    m_Info.m_iKind = KIND_INT;
  } else if (word == "float") {
    m_Info.m_iKind = KIND_FLOAT;
  } else {
    LogPrintf(GlobalLog, "Ошибка файла настроек: неизвестный тип параметра: %s \n", word.c_str());
    m_Info.m_iKind = KIND_FLOAT;
  }
}

void TuningControl::CStructLoader::SetPrecision(int precision) { m_Info.m_iPrecisionExponent = precision; }

void TuningControl::CStructLoader::SetOptionName(const std::string &name) { m_sOptionName = name; }

void TuningControl::CStructLoader::AddOption(double value) {
  m_Info.m_Options.emplace_back(m_sOptionName, ToFloat(value));
}

void TuningControl::CStructLoader::ResetName() {
  m_NameParts.clear();
  m_Info.m_bArray = false;
}

void TuningControl::CStructLoader::EndLeafLine() {
  // Mode 0 drops disabled ("#") lines entirely, while the other modes insert them, with the
  // disabled flag set unless the mode is 1. A duplicate name is only logged: InsertLeaf then
  // overwrites the existing leaf's info and values.
  if (!(m_iLoadMode == 0 && m_Info.m_bDisabled)) {
    if (m_pRoot->FindLeafPath(m_NameParts)) {
      std::string name = JoinParts(m_NameParts.begin(), m_NameParts.end());
      LogPrintf(GlobalLog, "ошибка файла настроек: неуникальное имя параметра ...%s\n", name.c_str());
    }
    m_pRoot->InsertLeaf(m_NameParts, m_Info, m_Values);
  }
  Reset();
}

// With "[]" the path names a leaf, whose array lines are opened; without it the path names a
// branch. A path that does not exist is ignored.
void TuningControl::CStructLoader::EndBranchLine() {
  CNode *node = nullptr;
  if (m_Info.m_bArray)
    node = m_pRoot->FindLeafPath(m_NameParts);
  else
    node = m_pRoot->FindPath(m_NameParts);
  if (node) node->SetOpen(true);
}

// Only the last cursor line of a load counts, since each one overwrites the stored path.
void TuningControl::CStructLoader::EndSelectedLine() { m_SelectedPath = m_NameParts; }

void TuningControl::CStructLoader::ReportTrailingText(const char *positionName, unsigned line,
                                                      unsigned column) {
  LogPrintf(GlobalLog, "%s : %s [Line: %u; Column: %u]\n", positionName,
            "Error: Expected command or object tag", line, column);
}

// ---------------------------------------------------------------- CValue::ParseCandidate

bool TuningControl::CValue::ParseCandidate() {
  // The edit text is read as one number, which SetValue then clamps. A text such as "1.5x" still
  // sets 1.5 but returns false, because only a full match counts. Either way the edit text is
  // cleared and option display is turned off.
  if (m_sEditText.empty()) return false;
  std::string text = m_sEditText;
  TIterator first = MakeIterator(text, "ValueCandidate");
  TIterator last;
  CValue *self = this;
  sc::parse_info<TIterator> info = sc::parse(
      first, last, sc::real_p[([self](double v) { self->SetValue(ToFloat(v)); })], sc::space_p);
  m_sEditText.clear();
  m_bOptionDisplay = false;
  return info.full;
}

// ---------------------------------------------------------------- CVisibleFilter::Parse

bool TuningControl::CVisibleFilter::Parse(const std::string &text) {
  // Parts are dot-separated and each part is optional, so "a..b" and ".a" add only the non-empty
  // parts; parts are appended to m_Parts, which is not cleared first.
  TNameParts *parts = &m_Parts;
  auto add = [parts](TIterator a, TIterator b) { parts->emplace_back(a, b); };
  sc::chset<char> partChars("a-zA-Z0-9_");
  TIterator first = MakeIterator(text, "Filter");
  TIterator last;
  sc::parse_info<TIterator> info = sc::parse(
      first, last, !sc::lexeme_d[+partChars][add] >> *(sc::ch_p('.') >> !sc::lexeme_d[+partChars][add]),
      sc::space_p);
  return info.full;
}

// ---------------------------------------------------------------- loaders

bool TuningControl::ParseBuffer(const std::string &text, int loadMode, bool stopAtBadLine, bool logBadLines) {
  bool ok = true;
  size_t start = 0;
  int lineNumber = 0;
  // Lines are numbered from 1 for the log. The result is false if any line fails, and with
  // stopAtBadLine the rest of the text is not read after the first failing line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    // The piece keeps its line feed (and its carriage return).
    std::string piece = text.substr(start, next - start);
    start = next;
    ++lineNumber;
    if (m_pLoader->ParseLine(piece, loadMode)) continue;
    ok = false;
    if (logBadLines)
      LogPrintf(GlobalLog, "ошибка описания параметра в строке %i '%s'\n", lineNumber, piece.c_str());
    if (stopAtBadLine) break;
  }
  return ok;
}

// Runs after every load, even when no text was found: the root is opened, which also clears
// filter-opened marks, and the path from the last cursor line is selected.
void TuningControl::FinishLoad() {
  m_Root.SetOpen(true);
  SelectPath(m_pLoader->GetSelectedPath(), -1);
}

namespace {

// The text is taken byte for byte, SizeofResource bytes long, with no terminator needed.
bool ReadResourceText(int id, std::string &text) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), "CONTROLFILE");
  if (!resource) return false;
  HGLOBAL handle = LoadResource(module, resource);
  const char *bytes = static_cast<const char *>(LockResource(handle));
  if (!bytes) return false;
  text.assign(bytes, SizeofResource(module, resource));
  FreeResource(handle);
  return true;
}

bool ReadFileText(const std::string &fileName, std::string &text) {
  // Binary mode keeps the CR of CR LF lines; ParseLine and the grammar's whitespace skipping
  // accept it.
  FILE *file = fopen(fileName.c_str(), "rb");
  if (!file) return false;
  text.clear();
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, count);
  fclose(file);
  return true;
}

}  // namespace

bool TuningControl::LoadDefaultValues() {
  std::string text;
  const bool found = ReadResourceText(kDefaultValuesId, text);
  // Mode 2 inserts "#" lines as disabled leaves instead of dropping them; the first bad line stops
  // the load.
  const bool ok = found && ParseBuffer(text, 2, true, true);
  if (!found)
    LogPrintf(GlobalLog, "Error: the built-in tuning values are missing: every value keeps its default\n");
  else if (!ok)
    LogPrintf(GlobalLog, "Error: the built-in tuning values stop at a bad line: the values after it keep "
                         "their defaults\n");
  FinishLoad();
  return ok;
}

bool TuningControl::LoadValues(const std::string &fileName, int resourceId, int loadMode) {
  std::string text;
  // The file is tried first, and only when it cannot be opened is the resource with the given id
  // used in its place.
  const bool found = ReadFileText(fileName, text) || ReadResourceText(resourceId, text);
  const bool ok = found && ParseBuffer(text, loadMode, true, true);
  if (!found)
    LogPrintf(GlobalLog, "Error: the tuning values \"%s\" are missing: every value keeps its default\n",
              fileName.c_str());
  else if (!ok)
    LogPrintf(GlobalLog, "Error: the tuning values \"%s\" stop at a bad line: the values after it keep their "
                         "defaults\n",
              fileName.c_str());
  FinishLoad();
  return ok;
}

bool TuningControl::LoadValuesFile(const std::string &fileName, int loadMode) {
  std::string text;
  // Unlike the loaders above, bad lines are skipped and loading goes on, and a missing file is not
  // logged.
  bool ok = ReadFileText(fileName, text) && ParseBuffer(text, loadMode, false, true);
  FinishLoad();
  return ok;
}
