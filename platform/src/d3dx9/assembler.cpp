// D3DXAssembleShader: shader assembly text to Direct3D 9 token streams.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <d3dx9.h>
#include <d3dx9shader.h>
#include <windows.h>

#include "../d3d9/shader_bytecode.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "shader_common.h"

using namespace d3d9;

namespace {

// The dst flag says whether the first operand is a destination register. control is written into
// bits 16–23 of the instruction token, as texldp (1) and texldb (2) do.
struct Mnemonic {
  const char *name;
  uint32_t opcode;
  bool dst;
  uint32_t control;
};

// Assembly names; the opcode reader (ShaderOpcodeName) knows the shapes.
const Mnemonic kMnemonics[] = {
    {"nop", kOpNop, false, 0},
    {"mov", kOpMov, true, 0},
    {"add", kOpAdd, true, 0},
    {"sub", kOpSub, true, 0},
    {"mad", kOpMad, true, 0},
    {"mul", kOpMul, true, 0},
    {"rcp", kOpRcp, true, 0},
    {"rsq", kOpRsq, true, 0},
    {"dp3", kOpDp3, true, 0},
    {"dp4", kOpDp4, true, 0},
    {"min", kOpMin, true, 0},
    {"max", kOpMax, true, 0},
    {"slt", kOpSlt, true, 0},
    {"sge", kOpSge, true, 0},
    {"exp", kOpExp, true, 0},
    {"log", kOpLog, true, 0},
    {"lit", kOpLit, true, 0},
    {"dst", kOpDst, true, 0},
    {"lrp", kOpLrp, true, 0},
    {"frc", kOpFrc, true, 0},
    {"m4x4", kOpM4x4, true, 0},
    {"m4x3", kOpM4x3, true, 0},
    {"m3x4", kOpM3x4, true, 0},
    {"m3x3", kOpM3x3, true, 0},
    {"m3x2", kOpM3x2, true, 0},
    {"call", kOpCall, false, 0},
    {"callnz", kOpCallNz, false, 0},
    {"loop", kOpLoop, false, 0},
    {"ret", kOpRet, false, 0},
    {"endloop", kOpEndLoop, false, 0},
    {"label", kOpLabel, false, 0},
    {"pow", kOpPow, true, 0},
    {"crs", kOpCrs, true, 0},
    {"sgn", kOpSgn, true, 0},
    {"abs", kOpAbs, true, 0},
    {"nrm", kOpNrm, true, 0},
    {"sincos", kOpSinCos, true, 0},
    {"rep", kOpRep, false, 0},
    {"endrep", kOpEndRep, false, 0},
    {"if", kOpIf, false, 0},
    {"else", kOpElse, false, 0},
    {"endif", kOpEndIf, false, 0},
    {"break", kOpBreak, false, 0},
    {"mova", kOpMova, true, 0},
    {"texcoord", kOpTexCoord, true, 0},
    {"texcrd", kOpTexCoord, true, 0},
    {"texkill", kOpTexKill, true, 0},
    {"tex", kOpTex, true, 0},
    {"texld", kOpTex, true, 0},
    {"texldp", kOpTex, true, 1},
    {"texldb", kOpTex, true, 2},
    {"texbem", kOpTexBem, true, 0},
    {"texbeml", kOpTexBemL, true, 0},
    {"texreg2ar", kOpTexReg2AR, true, 0},
    {"texreg2gb", kOpTexReg2GB, true, 0},
    {"texm3x2pad", kOpTexM3x2Pad, true, 0},
    {"texm3x2tex", kOpTexM3x2Tex, true, 0},
    {"texm3x3pad", kOpTexM3x3Pad, true, 0},
    {"texm3x3tex", kOpTexM3x3Tex, true, 0},
    {"texm3x3spec", kOpTexM3x3Spec, true, 0},
    {"texm3x3vspec", kOpTexM3x3VSpec, true, 0},
    {"expp", kOpExpP, true, 0},
    {"logp", kOpLogP, true, 0},
    {"cnd", kOpCnd, true, 0},
    {"texreg2rgb", kOpTexReg2RGB, true, 0},
    {"texdp3tex", kOpTexDp3Tex, true, 0},
    {"texm3x2depth", kOpTexM3x2Depth, true, 0},
    {"texdp3", kOpTexDp3, true, 0},
    {"texm3x3", kOpTexM3x3, true, 0},
    {"texdepth", kOpTexDepth, true, 0},
    {"cmp", kOpCmp, true, 0},
    {"bem", kOpBem, true, 0},
    {"dp2add", kOpDp2Add, true, 0},
    {"dsx", kOpDsx, true, 0},
    {"dsy", kOpDsy, true, 0},
    {"texldd", kOpTexLdd, true, 0},
    {"setp", kOpSetP, true, 0},
    {"texldl", kOpTexLdl, true, 0},
    {"breakp", kOpBreakP, false, 0},
    {"phase", kOpPhase, false, 0},
};

// The position in this table is the comparison code put in the control field; slot 0 is empty so
// the search starts at 1, and "if_lt" gives control 4.
const char *kCompare[] = {nullptr, "gt", "eq", "ge", "lt", "ne", "le"};

// value is the usage code stored in the low bits of a dcl token.
struct Usage {
  const char *name;
  uint32_t value;
};
const Usage kUsages[] = {{"position", 0},   {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},
                         {"psize", 4},      {"texcoord", 5},    {"tangent", 6},      {"binormal", 7},
                         {"tessfactor", 8}, {"positiont", 9},   {"color", 10},       {"fog", 11},
                         {"depth", 12},     {"sample", 13}};

// Casts through unsigned char so that bytes above 127 do not reach tolower as negative values.
std::string Lower(std::string s) {
  for (char &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// line and column are 1-based positions in the source text.
struct AsmError {
  int line, column;
  std::string text;
};

// Run blanks comments and feeds each line through Statement, which passes each instruction to
// Instruction. Instruction hands off to Declaration, Define, or Dst/Src to encode operands. Tokens
// build up in m_code, starting with the version token, and errors build up in m_errors.
class Assembler {
 public:
  explicit Assembler(std::string source) : m_src(std::move(source)) {}

  // Returns true only when the source assembled without errors and the finished stream passes
  // ParseShaderBytecode.
  bool Run() {
    StripComments();
    size_t start = 0;
    int line = 1;
    // Uses <= so the text after the last newline is also handled as a line, even when it is empty.
    while (start <= m_src.size()) {
      size_t end = m_src.find('\n', start);
      if (end == std::string::npos) end = m_src.size();
      std::string text = m_src.substr(start, end - start);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      m_line = line;
      Line(text);
      // Stops reading after 32 errors; the messages already collected are still reported.
      if (m_errors.size() >= 32) break;
      start = end + 1;
      ++line;
    }
    // The missing-version error is reported only when nothing else failed, because a failed line
    // may itself have been the version.
    if (m_errors.empty() && !m_haveVersion) Error(1, 1, "error X5500: the shader has no version instruction");
    if (!m_errors.empty()) return false;
    // End token that closes the stream; the parser below depends on it.
    m_code.push_back(0x0000FFFF);
    // The reader checks what the assembler does not (register ranges per
    // model, operand counts).
    ShaderProgram p;
    std::string why;
    if (!ParseShaderBytecode(m_code.data(), m_code.size(), p, &why)) {
      Error(m_lastLine, 1, "error X5000: " + why);
      return false;
    }
    return true;
  }

  // One "(line,column): text" entry per error, each ending in a newline.
  std::string Messages() const {
    std::string s;
    for (const AsmError &e : m_errors)
      s += "(" + std::to_string(e.line) + "," + std::to_string(e.column) + "): " + e.text + "\n";
    return s;
  }

  const std::vector<uint32_t> &Code() const { return m_code; }

 private:
  // Comments become blanks so that columns stay true.
  void StripComments() {
    for (size_t i = 0; i < m_src.size(); ++i) {
      if (m_src[i] == ';' || (m_src[i] == '/' && i + 1 < m_src.size() && m_src[i + 1] == '/')) {
        while (i < m_src.size() && m_src[i] != '\n') m_src[i++] = ' ';
      } else if (m_src[i] == '/' && i + 1 < m_src.size() && m_src[i + 1] == '*') {
        while (i < m_src.size() && !(m_src[i] == '*' && i + 1 < m_src.size() && m_src[i + 1] == '/')) {
          if (m_src[i] != '\n') m_src[i] = ' ';
          ++i;
        }
        if (i < m_src.size()) m_src[i] = ' ';
        if (i + 1 < m_src.size()) m_src[i + 1] = ' ';
      }
    }
  }

  void Error(int line, int column, const std::string &text) { m_errors.push_back({line, column, text}); }
  // Adds the X2000 prefix and returns false, so callers can write return Err(...).
  bool Err(int column, const std::string &text) {
    Error(m_line, column, "error X2000: " + text);
    return false;
  }

  struct Operand {
    std::string text;
    int column;
  };

  // Statement always consumes the rest of the text, so this runs once for each non-blank line;
  // blank and comment-only lines return at the first check.
  void Line(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
      if (i >= text.size()) return;
      Statement(text, i);
      // Stops at the first error on this line.
      if (!m_errors.empty() && m_errors.back().line == m_line) return;
    }
  }

  // One instruction starting at i; advances i past it.
  void Statement(const std::string &text, size_t &i) {
    int startColumn = (int)i + 1;
    bool coissue = false;
    // A leading '+' marks a co-issued instruction, which sets bit 30 of the instruction token.
    if (text[i] == '+') {
      coissue = true;
      ++i;
      while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
    }
    std::string predicate;
    int predicateColumn = 0;
    // A predicate such as "(p0.x)" or "(!p0)" is kept as text and later encoded as a source
    // operand; its column points just after '('.
    if (i < text.size() && text[i] == '(') {
      size_t close = text.find(')', i);
      if (close == std::string::npos) {
        Err((int)i + 1, "syntax error : unexpected token '('");
        i = text.size();
        return;
      }
      predicate = text.substr(i + 1, close - i - 1);
      predicateColumn = (int)i + 2;
      i = close + 1;
      while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
    }
    size_t nameStart = i;
    while (i < text.size() && (std::isalnum((unsigned char)text[i]) || text[i] == '_' || text[i] == '.')) ++i;
    std::string name = Lower(text.substr(nameStart, i - nameStart));
    int nameColumn = (int)nameStart + 1;
    if (name.empty()) {
      Err((int)i + 1, std::string("syntax error : unexpected token '") + text[i] + "'");
      i = text.size();
      return;
    }
    // Operands: the rest of the line, split at commas outside brackets.
    std::vector<Operand> ops;
    std::string cur;
    int curColumn = 0, depth = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == ',' && depth == 0) {
        ops.push_back({Trim(cur, curColumn), curColumn});
        cur.clear();
        curColumn = 0;
        continue;
      }
      if (!curColumn && !std::isspace((unsigned char)c)) curColumn = (int)i + 1;
      cur += c;
    }
    // After any comma the last piece is added even when empty, so "mov r0," produces an empty
    // operand that the loop below rejects.
    if (!Trim(cur, curColumn).empty() || !ops.empty()) ops.push_back({Trim(cur, curColumn), curColumn});
    for (const Operand &o : ops)
      if (o.text.empty()) {
        // An empty operand has no column of its own, so the error points one past the end of the
        // line.
        Err(o.column ? o.column : (int)text.size() + 1, "syntax error : unexpected token ','");
        return;
      }
    (void)startColumn;
    Instruction(name, nameColumn, coissue, predicate, predicateColumn, ops);
  }

  // Strips whitespace from both ends; column is left as the caller set it.
  static std::string Trim(std::string s, int &column) {
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && std::isspace((unsigned char)s[lead])) ++lead;
    (void)column;
    return s.substr(lead);
  }

  // Returns false only when the word does not start with vs_ or ps_, leaving it to be handled as
  // an instruction. For a version word it returns true, whether it was accepted or an error was
  // reported.
  bool Version(const std::string &name, int column) {
    std::string n = name;
    for (char &c : n)
      if (c == '.') c = '_';
    bool pixel;
    if (n.rfind("vs_", 0) == 0)
      pixel = false;
    else if (n.rfind("ps_", 0) == 0)
      pixel = true;
    else
      return false;
    std::string v = n.substr(3);
    int major = 0, minor = 0;
    // The extended 2.x targets (2_x, 2_a, 2_b) are all encoded as 2.1.
    if (v == "2_x" || v == "2_a" || v == "2_b") {
      major = 2, minor = 1;
    } else if (v.size() == 3 && std::isdigit((unsigned char)v[0]) && v[1] == '_' &&
               std::isdigit((unsigned char)v[2])) {
      major = v[0] - '0', minor = v[2] - '0';
    } else {
      Err(column, "unknown shader version '" + name + "'");
      return true;
    }
    // Example: ps_1_4 gives 104. Pixel shaders accept 1.0–1.4, 2.0, 2.x and 3.0; vertex shaders
    // accept 1.1, 2.0, 2.x and 3.0.
    int ver = major * 100 + minor;
    bool known = pixel ? (ver >= 100 && ver <= 104) || ver == 200 || ver == 201 || ver == 300
                       : ver == 101 || ver == 200 || ver == 201 || ver == 300;
    if (!known) {
      Err(column, "unknown shader version '" + name + "'");
      return true;
    }
    if (m_haveVersion) {
      Err(column, "duplicate version instruction");
      return true;
    }
    m_haveVersion = true;
    m_prog.pixel = pixel;
    m_prog.major = major;
    m_prog.minor = minor;
    // High word 0xFFFF for pixel or 0xFFFE for vertex shaders, major in bits 8–15, minor in the
    // low byte; ps_2_0 gives 0xFFFF0200.
    m_code.push_back((pixel ? 0xFFFF0000u : 0xFFFE0000u) | (uint32_t)(major << 8) | (uint32_t)minor);
    return true;
  }

  void Instruction(const std::string &name, int column, bool coissue, const std::string &predicate,
                   int predicateColumn, const std::vector<Operand> &ops) {
    if (Version(name, column)) {
      if (!ops.empty()) Err(ops[0].column, "syntax error : unexpected token '" + ops[0].text + "'");
      return;
    }
    // Sets m_haveVersion so later lines do not repeat this error. m_prog keeps its constructed
    // values, and Run still fails because an error was recorded.
    if (!m_haveVersion) {
      Error(m_line, column, "error X5500: the first instruction must be the shader version");
      m_haveVersion = true;  // one message is enough
      return;
    }
    // Recorded so that a failure found later by ParseShaderBytecode can be reported at the last
    // instruction line.
    m_lastLine = m_line;
    // Splits the name at underscores: "texld_pp" gives texld and pp, and "dcl_texcoord1" gives dcl
    // and texcoord1.
    std::vector<std::string> parts;
    size_t p = 0;
    while (true) {
      size_t u = name.find('_', p);
      parts.push_back(name.substr(p, u == std::string::npos ? std::string::npos : u - p));
      if (u == std::string::npos) break;
      p = u + 1;
    }
    if (parts[0] == "dcl") {
      Declaration(parts, column, ops);
      return;
    }
    if (parts[0] == "def" || parts[0] == "defi" || parts[0] == "defb") {
      Define(parts[0], column, ops);
      return;
    }
    const Mnemonic *m = nullptr;
    for (const Mnemonic &k : kMnemonics)
      if (parts[0] == k.name) m = &k;
    if (!m) {
      Err(column, "unknown instruction '" + name + "'");
      return;
    }
    uint32_t opcode = m->opcode, control = m->control;
    uint32_t dstMod = 0;
    int shift = 0;
    for (size_t k = 1; k < parts.size(); ++k) {
      const std::string &s = parts[k];
      int cmp = 0;
      for (int c = 1; c <= 6; ++c)
        if (s == kCompare[c]) cmp = c;
      // Comparison suffixes apply only to if, break and setp. if and break switch to their
      // comparing opcodes; on any other opcode the suffix falls through and ends as an unknown
      // modifier.
      if (cmp && (opcode == kOpIf || opcode == kOpBreak || opcode == kOpSetP)) {
        control = (uint32_t)cmp;
        if (opcode == kOpIf) opcode = kOpIfc;
        if (opcode == kOpBreak) opcode = kOpBreakc;
      } else if (s == "sat") {
        // Result modifier bits, placed at bits 20–23 of the destination token: 1 for sat, 2 for
        // partial precision, 4 for centroid.
        dstMod |= 1;
      } else if (s == "pp") {
        dstMod |= 2;
      } else if (s == "centroid") {
        dstMod |= 4;
      } else if (s == "x2" || s == "x4" || s == "x8") {
        // The scale is stored as a 4-bit two's-complement shift: x2 is 1, and d2 is -1, which is
        // written as 15.
        shift = s == "x2" ? 1 : s == "x4" ? 2 : 3;
      } else if (s == "d2" || s == "d4" || s == "d8") {
        shift = s == "d2" ? -1 : s == "d4" ? -2 : -3;
      } else {
        Err(column, "unknown instruction modifier '_" + s + "' in '" + name + "'");
        return;
      }
    }
    if (opcode == kOpSetP && !control) {
      Err(column, "setp needs a comparison");
      return;
    }
    std::vector<uint32_t> tokens;
    size_t first = 0;
    if (m->dst) {
      if (ops.empty()) {
        Err(column, "'" + name + "' needs a destination register");
        return;
      }
      if (!Dst(ops[0], dstMod, shift, tokens)) return;
      first = 1;
    } else if (dstMod || shift) {
      Err(column, "'" + name + "' takes no result modifier");
      return;
    }
    // The predicate token goes straight after the destination tokens (or first if there is no
    // destination), ahead of the other sources.
    if (!predicate.empty()) {
      std::vector<uint32_t> pt;
      if (!Src({predicate, predicateColumn}, pt)) return;
      tokens.insert(tokens.begin() + (m->dst ? 1 : 0), pt.begin(), pt.end());
    }
    for (size_t k = first; k < ops.size(); ++k)
      if (!Src(ops[k], tokens)) return;
    // Checked after encoding because relative addressing adds tokens; 15 is the largest count the
    // four-bit length field at bit 24 can hold.
    if (ops.size() - first > 4 || tokens.size() > 15) {
      Err(column, "too many operands for '" + name + "'");
      return;
    }
    uint32_t token = opcode | (control << 16);
    // Shader model 2 and up carry the token count in the instruction token; 1.x streams do not.
    if (m_prog.major >= 2) token |= (uint32_t)tokens.size() << 24;
    if (coissue) token |= 0x40000000;
    if (!predicate.empty()) token |= 0x10000000;
    m_code.push_back(token);
    m_code.insert(m_code.end(), tokens.begin(), tokens.end());
  }

  // Parts after "dcl" may be a texture type, centroid, pp, or a usage with an optional index:
  // "dcl_texcoord3" gives usage 5 and index 3, and "dcl_cube s1" gives a cube sampler.
  void Declaration(const std::vector<std::string> &parts, int column, const std::vector<Operand> &ops) {
    uint32_t usage = 0, index = 0, tex = 0;
    bool centroid = false, pp = false;
    for (size_t k = 1; k < parts.size(); ++k) {
      std::string s = parts[k];
      if (s == "2d") {
        tex = kTex2D;
        continue;
      }
      if (s == "cube") {
        tex = kTexCube;
        continue;
      }
      if (s == "volume") {
        tex = kTexVolume;
        continue;
      }
      if (s == "centroid") {
        centroid = true;
        continue;
      }
      if (s == "pp") {
        pp = true;
        continue;
      }
      // Splits trailing digits from the usage word; more than two digits is rejected.
      size_t d = s.size();
      while (d > 0 && std::isdigit((unsigned char)s[d - 1])) --d;
      std::string word = s.substr(0, d);
      bool found = false;
      for (const Usage &u : kUsages)
        if (word == u.name) usage = u.value, found = true;
      if (!found || s.size() - d > 2) {
        Err(column, "unknown declaration '_" + s + "'");
        return;
      }
      if (d < s.size()) index = (uint32_t)std::atoi(s.c_str() + d);
      if (index > 15) {
        Err(column, "usage index out of range");
        return;
      }
    }
    if (ops.size() != 1) {
      Err(column, "dcl takes one register");
      return;
    }
    std::vector<uint32_t> dst;
    if (!Dst(ops[0], (centroid ? 4u : 0u) | (pp ? 2u : 0u), 0, dst)) return;
    // Rebuilds the register type from bits 28–30 and bits 11–12, undoing Encode.
    uint32_t type = ((dst[0] >> 28) & 7) | ((dst[0] >> 8) & 0x18);
    // A bare "dcl s0" defaults to a 2D sampler.
    if (type == kRegSampler && !tex) tex = kTex2D;
    if (type != kRegSampler && tex) {
      Err(ops[0].column, "a texture type declares a sampler register");
      return;
    }
    // Bit 31 is set, the usage is in the low bits, the usage index at bit 16 and the texture type
    // at bit 27.
    uint32_t d = 0x80000000u | usage | (index << 16) | (tex << 27);
    m_code.push_back(kOpDcl | (m_prog.major >= 2 ? 2u << 24 : 0u));
    m_code.push_back(d);
    m_code.push_back(dst[0]);
  }

  // def and defi take four values, defb takes one; each needs a register of the matching constant
  // type, written without relative addressing.
  void Define(const std::string &what, int column, const std::vector<Operand> &ops) {
    size_t values = what == "defb" ? 1 : 4;
    if (ops.size() != values + 1) {
      Err(column,
          what + " needs a register and " + std::to_string(values) + " value" + (values > 1 ? "s" : ""));
      return;
    }
    std::vector<uint32_t> dst;
    if (!Dst(ops[0], 0, 0, dst)) return;
    uint32_t type = ((dst[0] >> 28) & 7) | ((dst[0] >> 8) & 0x18);
    uint32_t want = what == "def" ? kRegConst : what == "defi" ? kRegConstInt : kRegConstBool;
    if (type != want || (dst[0] & 0x2000)) {
      Err(ops[0].column, what + " cannot write '" + ops[0].text + "'");
      return;
    }
    std::vector<uint32_t> raw;
    for (size_t k = 1; k < ops.size(); ++k) {
      std::string s = Lower(ops[k].text);
      const char *b = s.c_str();
      char *e = nullptr;
      if (what == "defb") {
        // Accepts only true or false (any letter case, since s is lowered), stored as 1 or 0.
        if (s == "true" || s == "false") {
          raw.push_back(s == "true");
          continue;
        }
        Err(ops[k].column, "expected true or false, found '" + ops[k].text + "'");
        return;
      }
      if (what == "defi") {
        // The whole operand must parse as a base-10 integer; a negative value is stored as its
        // two's-complement bits.
        long v = std::strtol(b, &e, 10);
        if (e == b || *e) {
          Err(ops[k].column, "expected an integer, found '" + ops[k].text + "'");
          return;
        }
        raw.push_back((uint32_t)(int32_t)v);
        continue;
      }
      float f = std::strtof(b, &e);
      // Accepts a C-style trailing 'f', such as "1.5f"; anything else left over is an error.
      if (e != b && *e == 'f') ++e;
      if (e == b || *e) {
        Err(ops[k].column, "expected a number, found '" + ops[k].text + "'");
        return;
      }
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      raw.push_back(bits);
    }
    uint32_t op = what == "def" ? kOpDef : what == "defi" ? kOpDefI : kOpDefB;
    // The length counts the register token plus the values, so def gives 5 and defb gives 2.
    m_code.push_back(op | (m_prog.major >= 2 ? (uint32_t)(values + 1) << 24 : 0u));
    m_code.push_back(dst[0]);
    m_code.insert(m_code.end(), raw.begin(), raw.end());
  }

  // Register name at s[i..]: type and number; advances i.
  bool Register(const Operand &o, const std::string &s, size_t &i, uint32_t &type, uint32_t &index,
                bool &hasIndex) {
    // Reads letters, then digits: "oPos" becomes "opos" with a fixed index of 0, and "r12" gives
    // index 12.
    size_t start = i;
    while (i < s.size() && std::isalpha((unsigned char)s[i])) ++i;
    std::string n = Lower(s.substr(start, i - start));
    size_t digits = i;
    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
    hasIndex = i > digits;
    index = hasIndex ? (uint32_t)std::strtoul(s.c_str() + digits, nullptr, 10) : 0;
    // More than five digits is rejected before the name lookup.
    if (i - digits > 5) return Err(o.column, "register number too large in '" + o.text + "'");
    bool ps = m_prog.pixel;
    struct Name {
      const char *name;
      uint32_t type;
      int fixed;  // -1: numbered
    };
    static const Name names[] = {
        {"r", kRegTemp, -1},      {"v", kRegInput, -1},        {"c", kRegConst, -1},
        {"i", kRegConstInt, -1},  {"b", kRegConstBool, -1},    {"s", kRegSampler, -1},
        {"opos", kRegRastOut, 0}, {"ofog", kRegRastOut, 1},    {"opts", kRegRastOut, 2},
        {"od", kRegAttrOut, -1},  {"ot", kRegTexCrdOut, -1},   {"o", kRegTexCrdOut, -1},
        {"oc", kRegColorOut, -1}, {"odepth", kRegDepthOut, 0}, {"vpos", kRegMisc, 0},
        {"vface", kRegMisc, 1},   {"al", kRegLoop, 0},         {"p", kRegPredicate, -1},
        {"l", kRegLabel, -1},     {"a", kRegAddr, -1},         {"t", kRegAddr, -1},
    };
    for (const Name &k : names) {
      if (n != k.name) continue;
      // "a" is accepted only in vertex shaders and "t" only in pixel shaders; both encode the same
      // register type. The break leads to the invalid-register error.
      if ((n == "a" && ps) || (n == "t" && !ps)) break;
      type = k.type;
      if (k.fixed >= 0) {
        // Fixed-index names such as oPos or vFace take no number.
        if (hasIndex) return Err(o.column, "unexpected register number in '" + o.text + "'");
        index = (uint32_t)k.fixed;
        hasIndex = true;
      }
      return true;
    }
    return Err(o.column, "invalid register '" + s.substr(start, i - start) + "'");
  }

  // The 5-bit type is split: bits 0–2 go to bits 28–30, and bits 3–4 go to bits 11–12. Example:
  // type 9 with index 0 gives 0x90000800.
  static uint32_t Encode(uint32_t type, uint32_t index) {
    return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (index & 0x7FF);
  }

  // "[a0.x + 5]", "[aL]", "[5 + a0.x]": relative address token and offset.
  bool Relative(const Operand &o, const std::string &inside, uint32_t &relToken, uint32_t &offset) {
    // Whitespace is removed and the text split at the first '+'. Numeric terms add to the offset
    // and at most one register is allowed, so "[5 + a0.x]" gives register a0.x and offset 5.
    std::string s;
    for (char c : inside)
      if (!std::isspace((unsigned char)c)) s += c;
    std::string reg;
    offset = 0;
    size_t plus = s.find('+');
    std::vector<std::string> terms;
    if (plus == std::string::npos)
      terms = {s};
    else
      terms = {s.substr(0, plus), s.substr(plus + 1)};
    for (const std::string &t : terms) {
      if (!t.empty() && std::isdigit((unsigned char)t[0])) {
        char *e = nullptr;
        offset += (uint32_t)std::strtoul(t.c_str(), &e, 10);
        if (*e) return Err(o.column, "bad relative address in '" + o.text + "'");
      } else {
        if (!reg.empty()) return Err(o.column, "bad relative address in '" + o.text + "'");
        reg = Lower(t);
      }
    }
    uint32_t comp = 0;
    if (reg == "a0" || reg == "a0.x") {
      comp = 0;
    } else if (reg.size() == 4 && reg.rfind("a0.", 0) == 0 && std::strchr("xyzw", reg[3])) {
      // A component letter after "a0." selects that component: a0.y gives 1.
      comp = (uint32_t)(std::strchr("xyzw", reg[3]) - "xyzw");
    } else if (reg == "al") {
      relToken = Encode(kRegLoop, 0) | (0 << 16);
      return true;
    } else {
      return Err(o.column, "bad relative address in '" + o.text + "'");
    }
    if (m_prog.major < 2 && comp != 0) return Err(o.column, "vs_1_1 addresses through a0.x only");
    // comp * 0x55 repeats the 2-bit component in all four swizzle slots: a0.z gives 0xAA,
    // selecting z everywhere.
    relToken = Encode(kRegAddr, 0) | (comp * 0x55u) << 16;
    return true;
  }

  // Accepts both xyzw and rgba names, in any letter case.
  static int CompIndex(char c) {
    switch (std::tolower((unsigned char)c)) {
      case 'x':
      case 'r':
        return 0;
      case 'y':
      case 'g':
        return 1;
      case 'z':
      case 'b':
        return 2;
      case 'w':
      case 'a':
        return 3;
      default:
        return -1;
    }
  }

  // Register with an optional [relative address]; the text after it is left in rest.
  bool RegisterWithAddress(const Operand &o, const std::string &s, uint32_t &type, uint32_t &index,
                           bool &relative, uint32_t &relToken, std::string &rest) {
    size_t i = 0;
    bool hasIndex;
    if (!Register(o, s, i, type, index, hasIndex)) return false;
    relative = false;
    if (i < s.size() && s[i] == '[') {
      size_t close = s.find(']', i);
      if (close == std::string::npos) return Err(o.column, "missing ']' in '" + o.text + "'");
      uint32_t offset;
      if (!Relative(o, s.substr(i + 1, close - i - 1), relToken, offset)) return false;
      index += offset;
      relative = true;
      i = close + 1;
    } else if (!hasIndex) {
      return Err(o.column, "missing register number in '" + o.text + "'");
    }
    // A limit of 0 means the register type does not exist in this shader model.
    uint32_t limit = ShaderRegisterLimit(m_prog, type);
    if (limit == 0) return Err(o.column, "register '" + o.text + "' is not available in this shader model");
    // The range check is skipped for relative operands, since the address register moves the index
    // at run time; the index still has to fit the 11-bit field.
    if (index >= limit && !relative) return Err(o.column, "register number out of range in '" + o.text + "'");
    if (index > 0x7FF) return Err(o.column, "register number out of range in '" + o.text + "'");
    rest = s.substr(i);
    return true;
  }

  // The write mask must list components in strictly increasing order: ".xw" gives mask 0x9, and
  // ".zx" is rejected. The mask goes in bits 16–19.
  bool Dst(const Operand &o, uint32_t mod, int shift, std::vector<uint32_t> &out) {
    uint32_t type, index, relToken = 0;
    bool relative;
    std::string rest;
    if (!RegisterWithAddress(o, o.text, type, index, relative, relToken, rest)) return false;
    uint32_t mask = 0xF;
    if (!rest.empty()) {
      if (rest[0] != '.' || rest.size() < 2 || rest.size() > 5)
        return Err(o.column, "invalid write mask in '" + o.text + "'");
      mask = 0;
      int last = -1;
      for (size_t k = 1; k < rest.size(); ++k) {
        int c = CompIndex(rest[k]);
        if (c < 0 || c <= last) return Err(o.column, "invalid write mask in '" + o.text + "'");
        mask |= 1u << c;
        last = c;
      }
    }
    uint32_t t = Encode(type, index) | (mask << 16) | (mod << 20) | ((uint32_t)(shift & 0xF) << 24);
    if (relative) {
      if (m_prog.major < 3) return Err(o.column, "relative addressing of a destination needs shader model 3");
      t |= 0x2000;
    }
    out.push_back(t);
    if (relative) out.push_back(relToken);
    return true;
  }

  bool Src(const Operand &o, std::vector<uint32_t> &out) {
    std::string s = o.text;
    uint32_t mod = kSrcNone;
    bool neg = false, comp = false, notMod = false, absFn = false;
    if (!s.empty() && s[0] == '-') {
      neg = true;
      s = s.substr(1);
    } else if (s.size() > 1 && s[0] == '1' && s.find('-') != std::string::npos) {
      size_t dash = s.find('-');
      bool blank = true;
      for (size_t k = 1; k < dash; ++k) blank &= std::isspace((unsigned char)s[k]) != 0;
      if (!blank) return Err(o.column, "invalid source '" + o.text + "'");
      comp = true;
      s = s.substr(dash + 1);
    } else if (!s.empty() && s[0] == '!') {
      notMod = true;
      s = s.substr(1);
    }
    while (!s.empty() && std::isspace((unsigned char)s[0])) s = s.substr(1);
    // abs(...) wraps the register; s.back() is safe because RegisterWithAddress has not yet been
    // called only on text that starts with abs(.
    if (Lower(s).rfind("abs(", 0) == 0 && s.back() == ')') {
      absFn = true;
      s = s.substr(4, s.size() - 5);
    }
    uint32_t type, index, relToken = 0;
    bool relative;
    std::string rest;
    if (!RegisterWithAddress(o, s, type, index, relative, relToken, rest)) return false;
    // 0xE4 is the identity swizzle xyzw.
    uint32_t swizzle = 0xE4;
    std::string suffix;
    // Suffix modifiers may come before or after the swizzle.
    while (!rest.empty()) {
      if (rest[0] == '_') {
        size_t e = 1;
        while (e < rest.size() && std::isalnum((unsigned char)rest[e])) ++e;
        if (!suffix.empty()) return Err(o.column, "two source modifiers in '" + o.text + "'");
        suffix = Lower(rest.substr(1, e - 1));
        rest = rest.substr(e);
      } else if (rest[0] == '.') {
        size_t e = 1;
        while (e < rest.size() && std::isalpha((unsigned char)rest[e])) ++e;
        std::string sw = rest.substr(1, e - 1);
        if (sw.empty() || sw.size() > 4) return Err(o.column, "invalid swizzle in '" + o.text + "'");
        int c[4];
        for (size_t k = 0; k < 4; ++k) {
          // A short swizzle repeats its last component: ".xy" reads as x,y,y,y, which encodes to
          // 0x54.
          c[k] = CompIndex(sw[std::min(k, sw.size() - 1)]);
          if (c[k] < 0) return Err(o.column, "invalid swizzle in '" + o.text + "'");
        }
        swizzle = (uint32_t)(c[0] | c[1] << 2 | c[2] << 4 | c[3] << 6);
        rest = rest.substr(e);
      } else {
        return Err(o.column, "syntax error : unexpected token '" + rest + "'");
      }
    }
    if (suffix.empty()) {
      mod = neg ? kSrcNeg : comp ? kSrcComp : notMod ? kSrcNot : kSrcNone;
      if (absFn) mod = neg ? kSrcAbsNeg : kSrcAbs;
    } else {
      // A suffix modifier may combine only with a leading '-', which selects the negated form.
      if (comp || notMod || absFn) return Err(o.column, "two source modifiers in '" + o.text + "'");
      if (suffix == "bias")
        mod = neg ? kSrcBiasNeg : kSrcBias;
      else if (suffix == "bx2")
        mod = neg ? kSrcSignNeg : kSrcSign;
      else if (suffix == "x2")
        mod = neg ? kSrcX2Neg : kSrcX2;
      else if (suffix == "abs")
        mod = neg ? kSrcAbsNeg : kSrcAbs;
      else if ((suffix == "dz" || suffix == "db") && !neg)
        mod = kSrcDz;
      else if ((suffix == "dw" || suffix == "da") && !neg)
        mod = kSrcDw;
      else
        return Err(o.column, "invalid source modifier '_" + suffix + "'");
    }
    // The swizzle goes in bits 16–23 and the modifier in bits 24–27.
    uint32_t t = Encode(type, index) | (swizzle << 16) | (mod << 24);
    if (relative) {
      t |= 0x2000;
      // Below model 2 only vertex-shader constants may be addressed relatively, and no separate
      // address token follows.
      if (m_prog.major < 2) {
        if (m_prog.pixel || type != kRegConst) return Err(o.column, "relative addressing not allowed here");
        out.push_back(t);
        return true;
      }
    }
    out.push_back(t);
    if (relative) out.push_back(relToken);
    return true;
  }

  std::string m_src;
  std::vector<AsmError> m_errors;
  std::vector<uint32_t> m_code;
  ShaderProgram m_prog;
  bool m_haveVersion = false;
  // m_line is the line being read, used by Err; m_lastLine is the last line that held an
  // instruction.
  int m_line = 1, m_lastLine = 1;
};

// Clears both outputs first. On failure the errors buffer gets the messages and
// D3DXERR_INVALIDDATA is returned; on success shader gets the token stream.
HRESULT Assemble(const char *data, size_t length, const char *origin, const D3DXMACRO *defines,
                 LPD3DXINCLUDE include, LPD3DXBUFFER *shader, LPD3DXBUFFER *errors) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!data || !shader) return D3DERR_INVALIDCALL;
  if ((defines && defines[0].Name) || include)
    PlatformLogf("D3DXAssembleShader: macro definitions and include handlers are not supported; ignored");
  std::string text(data, length);
  // The text is cut at the first NUL byte, so a terminated string with a generous length still
  // works.
  size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  Assembler a(text);
  if (!a.Run()) {
    std::string msg;
    std::string m = a.Messages();
    // Each message line carries the origin in front, as D3DX writes it.
    size_t s = 0;
    // Messages ends every line with a newline, so each find succeeds and the loop ends at the end
    // of the text.
    while (s < m.size()) {
      size_t e = m.find('\n', s);
      msg += std::string(origin) + m.substr(s, e - s + 1);
      s = e + 1;
    }
    if (errors) *errors = d3dx9::MakeTextBuffer(msg);
    return D3DXERR_INVALIDDATA;
  }
  const std::vector<uint32_t> &code = a.Code();
  *shader = d3dx9::MakeBuffer(code.data(), code.size() * 4);
  return *shader ? D3D_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCSTR data, UINT length, const D3DXMACRO *defines, LPD3DXINCLUDE include,
                                  DWORD, LPD3DXBUFFER *shader, LPD3DXBUFFER *errors) {
  // A null data pointer is passed with length 0, so Assemble rejects it without reading anything.
  return Assemble(data, data ? length : 0, "", defines, include, shader, errors);
}

// The file name becomes the origin in front of each message. A file that cannot be opened returns
// D3DXERR_INVALIDDATA.
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR file, const D3DXMACRO *defines, LPD3DXINCLUDE include,
                                           DWORD, LPD3DXBUFFER *shader, LPD3DXBUFFER *errors) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!file || !shader) return D3DERR_INVALIDCALL;
  FILE *f = PlatformFOpen(file, "rb");
  if (!f) return D3DXERR_INVALIDDATA;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, got);
    // Stops once more than 64 MiB has been read; the final chunk can take the text slightly past
    // that.
    if (text.size() > (64u << 20)) break;
  }
  std::fclose(f);
  return Assemble(text.data(), text.size(), file, defines, include, shader, errors);
}

// Reads an RT_RCDATA resource. The data is used with its length from SizeofResource, and
// string-named resources use that name as the message origin.
HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE module, LPCSTR resource, const D3DXMACRO *defines,
                                               LPD3DXINCLUDE include, DWORD, LPD3DXBUFFER *shader,
                                               LPD3DXBUFFER *errors) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!resource || !shader) return D3DERR_INVALIDCALL;
  HRSRC r = FindResourceA(module, resource, RT_RCDATA);
  if (!r) return D3DXERR_INVALIDDATA;
  HGLOBAL g = LoadResource(module, r);
  const char *data = g ? static_cast<const char *>(LockResource(g)) : nullptr;
  if (!data) return D3DXERR_INVALIDDATA;
  std::string origin = IS_INTRESOURCE(resource) ? std::string() : std::string(resource);
  return Assemble(data, SizeofResource(module, r), origin.c_str(), defines, include, shader, errors);
}
