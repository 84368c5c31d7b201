// The on-screen tuning editor: cursor, keys, filter, header and save.
#include "Engine/Utils/TuningControl.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Engine/Utils/Log.h"
#include "TuningInternal.h"

using namespace TuningDetail;

// ---------------------------------------------------------------- cursor

void TuningControl::MoveCursor(int delta) {
  // Removes the old highlight before the new line is marked.
  m_Root.ClearHighlight();
  long long index = static_cast<long long>(m_iCursorLine) + delta;
  long long last = static_cast<long long>(m_Root.GetVisibleLineCount()) - 1;
  if (index >= last) index = last;
  if (index < 1) index = 0;
  m_iCursorLine = static_cast<int>(index);
  m_CursorLine = m_Root.GetLine(m_iCursorLine, std::string());
  if (m_CursorLine.m_pNode) {
    m_CursorLine.m_pNode->m_bHighlight = true;
    if (m_CursorLine.m_pNode->IsLeaf())
      static_cast<CLeaf *>(m_CursorLine.m_pNode)->m_iCursorValueIndex = m_CursorLine.m_iValueIndex;
  }
}

void TuningControl::SelectPath(const TNameParts &parts, int valueIndex) {
  if (!parts.empty()) {
    // Opens every ancestor, though not the target itself, so the target's line becomes visible
    // before its index is looked up.
    m_Root.OpenPath(TNameParts(parts.begin(), parts.end() - 1));
    m_iCursorLine = m_Root.GetPathLineIndex(parts, valueIndex);
  }
  // Clamps and highlights even when `parts` is empty.
  MoveCursor(0);
}

void TuningControl::SetAllOpen(bool open) {
  m_Root.SetAllOpen(open);
  m_iCursorLine = 0;
  MoveCursor(0);
}

// ---------------------------------------------------------------- filter

bool TuningControl::CVisibleFilter::Apply() {
  m_Parts.clear();
  bool parsed = Parse(m_sText);
  // The filter is applied even when parsing fails; the parse result is only passed back.
  m_pRoot->ClearFilterOpened();
  m_pRoot->ApplyFilter(m_Parts);
  Normalize();
  return parsed;
}

void TuningControl::CVisibleFilter::Normalize() {
  if (m_sText.empty()) return;
  bool trailingDot = m_sText.back() == '.';
  // Rewrites the text from the parsed parts, keeping a trailing dot so typing can go on with the
  // next part.
  m_sText = JoinParts(m_Parts.begin(), m_Parts.end());
  if (trailingDot) m_sText += '.';
}

void TuningControl::CVisibleFilter::Clear() {
  m_sText.clear();
  Apply();
}

void TuningControl::CVisibleFilter::AppendChar(char c) {
  m_sText += c;
  Apply();
}

void TuningControl::CVisibleFilter::SetText(const std::string &text) {
  m_sText = text;
  Apply();
}

void TuningControl::CVisibleFilter::RemoveLastChar() {
  if (m_sText.empty()) return;
  m_sText.pop_back();
  Apply();
}

// ---------------------------------------------------------------- keys

void TuningControl::ValueEdited(CLeaf *leaf) {
  leaf->Enable();
  // Reports the leaf's first value under the cursor's path, whichever value index changed.
  float &first = leaf->GetFirstValue().ValueRef();
  OnValueEdited(first, m_CursorLine.m_sPath);
}

void TuningControl::HandleEditorKey(unsigned key) {
  float &enableDraw = GetValueRef("Tuning.EnableDraw");
  // While drawing is off, only X responds, so it can be switched back on.
  if (enableDraw == 0.0f && key != 'X') return;

  // An injected key-state reader replaces GetKeyState when set; the high bit 0x8000 means the key
  // is held down.
  TKeyStateReader keyState = m_pfnKeyState ? m_pfnKeyState : GetKeyState;
  bool shift = (keyState(VK_SHIFT) & 0x8000) != 0;
  bool ctrl = (keyState(VK_CONTROL) & 0x8000) != 0;

  CNode *node = m_CursorLine.m_pNode;
  CLeaf *leaf = node && node->IsLeaf() ? static_cast<CLeaf *>(node) : nullptr;
  int index = m_CursorLine.m_iValueIndex;
  // An index outside the leaf's values, such as -1, marks the leaf's own line rather than one of
  // its values.
  bool valueLine = leaf && index >= 0 && static_cast<size_t>(index) < leaf->PeekValues().size();

  if (ctrl) {
    char c = 0;
    // With Ctrl held, letters, digits, '.' and '-' (typed as '_') go to the filter; any other Ctrl
    // key does nothing.
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
      c = static_cast<char>(key);
    else if (key == VK_OEM_PERIOD)
      c = '.';
    else if (key == VK_OEM_MINUS)
      c = '_';
    if (c) {
      m_pFilter->AppendChar(c);
      MoveCursor(0);
    }
    return;
  }

  if (shift) {
    // With Shift held, only Delete acts: it removes one array value, otherwise it disables the
    // node under the cursor.
    if (key != VK_DELETE) return;
    if (valueLine && leaf->GetInfo().m_bArray) {
      leaf->RemoveValue(index);
      ValueEdited(leaf);
    } else if (node) {
      node->Disable();
    }
    MoveCursor(0);
    return;
  }

  // Called only when valueLine holds, so `index` is within the values.
  auto appendEditChar = [&](char c) {
    leaf->Enable();
    leaf->EditValues()[static_cast<size_t>(index)].AppendEditChar(c);
  };
  auto reselect = [&]() {
    // Changing the filter shifts line indexes, so the cursor is found again by its path and value
    // index.
    SelectPath(CLeafFinder::SplitName(m_CursorLine.m_sPath), m_CursorLine.m_iValueIndex);
  };

  if (key >= '0' && key <= '9') {
    if (valueLine) appendEditChar(static_cast<char>(key));
    return;
  }
  switch (key) {
    case 'A':
      MoveCursor(1);
      break;
    case 'Q':
      MoveCursor(-1);
      break;
    case VK_TAB:
      // Tab opens or closes branches, and array leaves from their own line; plain leaves do not
      // toggle.
      if (node && (!leaf || (leaf->GetInfo().m_bArray && index == -1))) {
        node->SetOpen(!node->IsOpen());
        MoveCursor(0);
      }
      break;
    case 'I':
      m_bDetails = !m_bDetails;
      break;
    case 'N':
      if (valueLine) {
        leaf->SetValueOptionDisplay(index, !leaf->IsValueOptionDisplay(index));
        ValueEdited(leaf);
      }
      break;
    case 'W':
    case 'S':
      if (valueLine) {
        leaf->StepValue(index, key == 'W' ? 1 : -1);
        ValueEdited(leaf);
      }
      break;
    case 'E':
    case 'D':
      // Exponent steps do not call ValueEdited, so no links are notified.
      if (leaf) leaf->StepExponent(key == 'E' ? 1 : -1);
      break;
    case VK_SUBTRACT:
    case VK_OEM_MINUS:
      if (valueLine) appendEditChar('-');
      break;
    case VK_OEM_PERIOD:
      if (valueLine) appendEditChar('.');
      break;
    case VK_RETURN:
      if (valueLine) {
        leaf->Enable();
        // Enter parses the typed text into the value and then notifies.
        leaf->EditValues()[static_cast<size_t>(index)].ParseCandidate();
        ValueEdited(leaf);
      }
      break;
    case VK_ADD:
      if (leaf && leaf->GetInfo().m_bArray && leaf->IsOpen()) {
        // Inserts at the cursor's index and then moves the cursor onto the next line.
        leaf->InsertValue(index);
        ValueEdited(leaf);
        MoveCursor(1);
      }
      break;
    case 'Z': {
      float &background = GetValueRef("Tuning.EnableBackground");
      // The background toggle notifies no links, unlike X below.
      background = background == 0.0f ? 1.0f : 0.0f;
      break;
    }
    case 'X': {
      enableDraw = enableDraw == 0.0f ? 1.0f : 0.0f;
      OnValueEdited(enableDraw, "Tuning.EnableDraw");
      break;
    }
    case VK_DELETE:
      m_pFilter->Clear();
      reselect();
      break;
    case VK_BACK:
      m_pFilter->RemoveLastChar();
      reselect();
      break;
    case VK_F5:
      SetAllOpen(true);
      break;
    case VK_F6:
      SetAllOpen(false);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- drawing

void TuningControl::DrawHeader(CDrawSink &text, const TDrawSettings &settings) {
  float h = static_cast<float>(text.GetLineHeight());
  float s = settings.m_fFontScale;
  float x = static_cast<float>(Truncate(settings.m_fPosX));
  // The header sits (lines each side + 2) scaled line heights above Pos.y: with y 400, 5 lines,
  // height 16 and scale 1, it is at 400 - 7 * 16 = 288.
  float y = static_cast<float>(
      Truncate(settings.m_fPosY - static_cast<float>(settings.m_iLinesEachSide + 2) * h * s));
  const TColor &path = settings.m_PathColor;
  int w1 = text.AddText(m_CursorLine.m_sPath, x, y, path.r, path.g, path.b, path.a, s);
  int w2 = 0;
  if (!m_pFilter->GetText().empty()) {
    const TColor &filter = settings.m_FilterColor;
    // The filter text starts where the path text ended, at x + w1.
    w2 = text.AddText(" (" + m_pFilter->GetText() + ")", x + static_cast<float>(w1), y, filter.r, filter.g,
                      filter.b, filter.a, s);
  }
  if (settings.m_bBackgroundEnabled) {
    const TColor &c = settings.m_BackgroundColor;
    // The rectangle covers both texts plus the margins on each side.
    text.DrawRect(Truncate(x - settings.m_fBackgroundMarginX), Truncate(y - settings.m_fBackgroundMarginY),
                  Truncate(x + static_cast<float>(w1 + w2) + settings.m_fBackgroundMarginX),
                  Truncate(y + h * s + settings.m_fBackgroundMarginY), c.r, c.g, c.b, c.a);
  }
}

void TuningControl::DrawEditor(CDrawSink &text, const TDrawSettings &settings) {
  DrawHeader(text, settings);
  m_Root.DrawLines(text, settings, 0, 0, " --------", m_iCursorLine, m_bDetails);
}

TuningControl::TDrawSettings TuningControl::ReadEditorLayout(const std::string &prefix) {
  TDrawSettings settings;
  // Channels are read from <prefix>.Colors.<name>.r/g/b, and alpha is always 1; any missing
  // channel is created as 0.
  auto colour = [&](const char *name) {
    TColor c;
    std::string base = prefix + ".Colors." + name;
    c.b = GetValueRef(base + ".b");
    c.g = GetValueRef(base + ".g");
    c.r = GetValueRef(base + ".r");
    c.a = 1.0f;
    return c;
  };
  settings.m_ActiveColor = colour("ActiveAdd");
  settings.m_BranchColor = colour("Branches");
  settings.m_LeafColor = colour("Leaves");
  settings.m_ValueColor = colour("Values");
  settings.m_DetailsColor = colour("Details");
  settings.m_BackgroundColor = colour("BackgroundColor");
  settings.m_FilterColor = colour("Filter");
  settings.m_PathColor = colour("Path");
  // The background is on only above 0.5.
  settings.m_bBackgroundEnabled = GetValueRef(prefix + ".EnableBackground") > 0.5f;
  settings.m_fBackgroundMarginX = GetValueRef(prefix + ".BackgroundDispl.x");
  settings.m_fBackgroundMarginY = GetValueRef(prefix + ".BackgroundDispl.y");
  // Font scale is the only setting read through GetValue, so a missing scale becomes 1 instead of
  // 0.
  settings.m_fFontScale = GetValue(prefix + ".FontScale", 1.0f);
  settings.m_iTabShift = Truncate(GetValueRef(prefix + ".TabShift"));
  settings.m_fPosX = GetValueRef(prefix + ".Pos.x");
  settings.m_fPosY = GetValueRef(prefix + ".Pos.y");
  settings.m_iLinesEachSide = Truncate(GetValueRef(prefix + ".ShowedParametersDispl"));
  return settings;
}

// ---------------------------------------------------------------- save

void TuningControl::WriteSelectedPath(FILE *file) {
  // Saves the cursor's path in brackets after the values and open state; an empty path writes
  // nothing.
  if (!m_CursorLine.m_sPath.empty()) WriteLine(file, "(" + m_CursorLine.m_sPath + ") ");
}

bool TuningControl::SaveValues(const std::string &fileName) {
  // The new text goes to a temporary file first; the old file and its
  // backups are touched only once that file is complete.
  std::string temporary = fileName + ".tmp";
  FILE *file = fopen(temporary.c_str(), "wb");
  if (!file) {
    LogPrintf(GlobalLog, "TuningControl::SaveValues error: cannot create %s: %s\n", temporary.c_str(),
              strerror(errno));
    return false;
  }
  m_Root.WriteLines(file, std::string());
  m_Root.WriteOpenState(file, std::string());
  WriteSelectedPath(file);
  // An error flag, a failed flush or a failed close all count as a failed write, and the temporary
  // file is then deleted.
  bool written = !ferror(file);
  written = fflush(file) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written) {
    LogPrintf(GlobalLog, "TuningControl::SaveValues error: cannot write %s\n", temporary.c_str());
    std::remove(temporary.c_str());
    return false;
  }

  auto backup = [&](int n) { return Format("%s.bak%i", fileName.c_str(), n); };
  std::error_code error;
  std::filesystem::remove(backup(5), error);
  // Shifts bak1..bak4 up to bak2..bak5 after bak5 is deleted, keeping at most five backups.
  for (int n = 5; n >= 2; --n) std::filesystem::rename(backup(n - 1), backup(n), error);
  // The old file is copied, not moved, so it stays in place until the new one replaces it.
  if (std::filesystem::exists(fileName, error))
    std::filesystem::copy_file(fileName, backup(1), std::filesystem::copy_options::overwrite_existing, error);
  std::filesystem::rename(temporary, fileName, error);
  // Each call with `error` resets it on success, so only the final rename decides the result;
  // failed backup steps are not reported.
  if (error) {
    LogPrintf(GlobalLog, "TuningControl::SaveValues error: cannot replace %s: %s\n", fileName.c_str(),
              error.message().c_str());
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
