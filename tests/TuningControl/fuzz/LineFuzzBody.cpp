/*
 * Checks a round trip of the line loader. The fuzz input is split on line feeds and parsed in the
 * mode picked by its first byte, then the tree is written to text. If every value is finite and
 * representable, that text is reloaded line by line in mode 2, each line required to end in CR LF
 * and to load, and the second tree must write back the identical text. FuzzTuningLines returns an
 * empty string on success, otherwise a message describing the mismatch.
 */
#include "LineFuzzBody.h"

#include <cmath>
#include <cstdio>

#include "Engine/Utils/TuningControl.h"

namespace {

// open_memstream sets buffer and length only once the stream is flushed, so fclose must come
// before they are copied. The buffer is then released with free. Value lines are written before
// the open state.
std::string WriteTree(TuningControl &tuning) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *file = open_memstream(&buffer, &length);
  if (!file) return std::string();
  tuning.GetRoot().WriteLines(file, std::string());
  tuning.GetRoot().WriteOpenState(file, std::string());
  fclose(file);
  std::string text(buffer, length);
  free(buffer);
  return text;
}

// Numbers the text form cannot carry back (infinities, NaN, steps beyond
// the float range) make the second pass differ by design.
bool AllWritable(TuningControl::CBranch &branch) {
  for (auto &child : branch.m_Branches)
    if (!AllWritable(child.second)) return false;
  for (auto &child : branch.m_Leaves) {
    const TuningControl::TLeafInfo &info = child.second.GetInfo();
    if (info.m_iStepExponent < -37 || info.m_iStepExponent > 37) return false;
    if (!std::isfinite(info.m_fMin) || !std::isfinite(info.m_fMax)) return false;
    for (const auto &option : info.m_Options)
      if (!std::isfinite(option.second)) return false;
    for (const auto &value : child.second.PeekValues())
      if (!std::isfinite(value.GetFloat())) return false;
  }
  return true;
}

}  // namespace

std::string FuzzTuningLines(const uint8_t *data, size_t size) {
  if (size == 0) return std::string();
  int mode = data[0] % 3;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  TuningControl first;
  size_t start = 0;
  // The condition uses <= so that the text after the last line feed, even when empty, is parsed as
  // a final line: "a\n" parses "a" and then "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    first.GetLoader().ParseLine(text.substr(start, end - start), mode);
    start = end + 1;
  }
  // Every leaf and value the tree holds can be reached and drawn in text.
  std::string written = WriteTree(first);
  // The write above runs on every tree, so the writer is exercised even when the tree is then
  // skipped.
  if (!AllWritable(first.GetRoot())) return std::string();

  TuningControl second;
  start = 0;
  int lineNumber = 0;
  while (start < written.size()) {
    size_t end = written.find('\n', start);
    if (end == std::string::npos) return "written text does not end with a line feed";
    // The slice keeps its CR LF, and the size check keeps line[size - 2] in range for a line that
    // is only "\n".
    std::string line = written.substr(start, end + 1 - start);
    ++lineNumber;
    if (line.size() < 2 || line[line.size() - 2] != '\r') return "written line without CR LF: " + line;
    if (!second.GetLoader().ParseLine(line, 2))
      return "written line " + std::to_string(lineNumber) + " does not load: " + line;
    start = end + 1;
  }
  std::string rewritten = WriteTree(second);
  // The comparison is byte for byte, so a change of format or of line order on reload counts as a
  // failure.
  if (rewritten != written) return "second pass differs:\n" + written + "---\n" + rewritten;
  return std::string();
}
