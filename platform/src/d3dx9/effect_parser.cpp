// Effect-file parsing: a small preprocessor for the conditionals, then the
// top-level items (parameters, samplers, techniques; structs and functions
// pass through to the HLSL text).
#include "effect_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace d3dx9fx {

namespace {

// Turns effect source text into an EffectDesc. Comments are blanked first, then the conditional
// directives are evaluated against the caller's macros. Parser then walks the top-level items: it
// records numeric, texture and sampler parameters and the techniques with their passes, and copies
// everything else into the HLSL text. Every problem goes through Errors::At, which appends a
// positioned message and marks the parse as failed. Finally ParseEffect gives numeric parameters
// constant registers and samplers units in declaration order, and puts a one-line header that
// declares them again in front of the kept HLSL. The render and sampler state tables map names,
// matched without regard to case, to device state types and DWORD values.
bool IEquals(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

bool IsIdentStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool IsIdent(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// Comments become blanks (line breaks kept, so positions stay true).
std::string StripComments(const std::string &in) {
  // out starts as a copy and only comment characters are overwritten, so out.size() always equals
  // in.size() and code and string literals pass through unchanged.
  std::string out = in;
  size_t i = 0, n = in.size();
  while (i < n) {
    if (in[i] == '"') {
      size_t j = i + 1;
      while (j < n && in[j] != '"' && in[j] != '\n') j += (in[j] == '\\' && j + 1 < n) ? 2 : 1;
      i = j < n ? j + 1 : n;
    } else if (in[i] == '/' && i + 1 < n && in[i + 1] == '/') {
      while (i < n && in[i] != '\n') out[i++] = ' ';
    } else if (in[i] == '/' && i + 1 < n && in[i + 1] == '*') {
      // An unterminated block comment blanks everything to the end of the text.
      size_t end = in.find("*/", i + 2);
      size_t stop = end == std::string::npos ? n : end + 2;
      // Line breaks inside a block comment are kept, so later lines keep their numbers.
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

// Collects messages into the caller's string. text and src are references, so both strings must
// outlive this object.
struct Errors {
  std::string &text;
  const std::string &src;
  bool any = false;
  // Line and column are 1-based and come from counting characters of src up to pos; a pos past the
  // end counts the whole text. For pos 5 in "ab\ncd" the scan passes 'a', 'b', the break, 'c' and
  // 'd', giving (2,3).
  void At(size_t pos, const std::string &message) {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos && i < src.size(); ++i) {
      if (src[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    // Every message carries the same code X3000, whatever the problem.
    text += "(" + std::to_string(line) + "," + std::to_string(col) + "): error X3000: " + message + "\n";
    any = true;
  }
};

// Conditional directives are evaluated here; lines of skipped blocks become
// empty. #define and #undef lines stay for the HLSL compiler as well.
std::string Preprocess(const std::string &in, std::set<std::string> &defined, Errors &err) {
  // parentOn says whether the enclosing region is emitted, on whether this branch is emitted, and
  // taken whether any branch of this conditional has been true so far. sawElse makes a later #elif
  // or #else an error.
  struct Level {
    bool parentOn, on, taken, sawElse;
  };
  std::vector<Level> stack;
  std::string out;
  size_t pos = 0;
  // Outside every conditional, each line is active.
  auto active = [&] { return stack.empty() || stack.back().on; };
  // Skips spaces and tabs, then takes identifier characters and advances i past them. The result
  // is empty when the next character is not part of an identifier.
  auto word = [](const std::string &s, size_t &i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && IsIdent(s[i])) ++i;
    return s.substr(b, i - b);
  };
  // #if expressions: a number, defined(X), defined X, with an optional "!".
  auto evaluate = [&](const std::string &s, size_t i, size_t at) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negate = false;
    if (i < s.size() && s[i] == '!') negate = true, ++i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool value = false;
    // A leading number counts as true when nonzero, so "#if 0" is false and "#if !0" is true.
    if (i < s.size() && std::isdigit((unsigned char)s[i])) {
      value = std::atoi(s.c_str() + i) != 0;
    } else {
      std::string w = word(s, i);
      // Any other word is an error, and the expression counts as false, so the block stays off.
      if (w != "defined") {
        err.At(at, "unsupported #if expression");
        return false;
      }
      while (i < s.size() && (s[i] == ' ' || s[i] == '(')) ++i;
      value = defined.count(word(s, i)) != 0;
    }
    return negate ? !value : value;
  };
  // The input is handled one line at a time; each line is either copied whole or left empty.
  while (pos < in.size()) {
    size_t end = in.find('\n', pos);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(pos, end - pos);
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Ordinary lines follow the current region; directive lines are set to dropped below and kept
    // again only for #define, #undef and passed-through directives.
    bool keep = active();
    if (i < line.size() && line[i] == '#') {
      ++i;
      std::string d = word(line, i);
      keep = false;
      if (d == "ifdef" || d == "ifndef" || d == "if") {
        // For #ifdef and #ifndef the defined-ness of the name is compared with whether the
        // directive is #ifdef. With X defined, "#ifndef X" gives true == false, so the block is
        // off. The condition is evaluated even inside a skipped region.
        bool on = d == "if" ? evaluate(line, i, pos) : (defined.count(word(line, i)) != 0) == (d == "ifdef");
        bool parent = active();
        // Under an inactive parent the branch stays off however its condition turns out, because
        // on includes parent.
        stack.push_back({parent, parent && on, on, false});
      } else if (d == "elif" || d == "else") {
        if (stack.empty() || stack.back().sawElse) {
          err.At(pos, "#" + d + " without #if");
        } else {
          Level &l = stack.back();
          bool on = d == "else" ? true : evaluate(line, i, pos);
          // With "#if 0", "#elif 1", "#else": at #elif nothing is taken yet, so it turns on and
          // sets taken. At #else taken is already set, so #else stays off.
          l.on = l.parentOn && !l.taken && on;
          l.taken = l.taken || on;
          l.sawElse = d == "else";
        }
      } else if (d == "endif") {
        // An unmatched #endif is reported, and the stack is left as it was.
        if (stack.empty())
          err.At(pos, "#endif without #if");
        else
          stack.pop_back();
      } else if (!active()) {
      } else if (d == "define") {
        // Reached only in an active region; inside a skipped region these directives are dropped
        // without effect. #define records only the name for later conditionals, and the line
        // itself, value included, stays in the text.
        defined.insert(word(line, i));
        keep = true;
      } else if (d == "undef") {
        defined.erase(word(line, i));
        keep = true;
      } else if (d == "include") {
        err.At(pos, "#include is not supported");
      } else {
        // Any other directive in an active region is passed on unchanged.
        keep = true;  // #pragma, #line: for the HLSL compiler
      }
    }
    // A newline is added for every input line, kept or not, so the output has as many lines as the
    // input.
    if (keep) out += line;
    out += '\n';
    pos = end + 1;
  }
  // The error is placed at the end of the text.
  if (!stack.empty()) err.At(in.size(), "missing #endif");
  // Drops the newline added after a last line that had none, so the output ends the same way the
  // input does.
  if (!in.empty() && in.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

// A token stream over one item's text.
struct Tokens {
  // s is read from position i up to, but not including, end. Callers build the stream by aggregate
  // initialisation and may move i directly.
  const std::string &s;
  size_t i, end;
  void Skip() {
    while (i < end && std::isspace((unsigned char)s[i])) ++i;
  }
  bool AtEnd() {
    Skip();
    return i >= end;
  }
  // Returns an identifier, a number, a quoted string with its quotes, or a single other character;
  // the result is empty at the end.
  std::string Next() {
    Skip();
    if (i >= end) return "";
    size_t b = i;
    if (IsIdentStart(s[i])) {
      while (i < end && IsIdent(s[i])) ++i;
    } else if (std::isdigit((unsigned char)s[i]) || s[i] == '.' ||
               ((s[i] == '-' || s[i] == '+') && i + 1 < end &&
                (std::isdigit((unsigned char)s[i + 1]) || s[i + 1] == '.'))) {
      // A number may start with a sign directly followed by a digit or '.', and may carry letters,
      // dots and a sign after e or E. "-1.5e-3f" and "0x1F" are therefore each one token.
      ++i;
      while (i < end && (IsIdent(s[i]) || s[i] == '.' ||
                         ((s[i] == '-' || s[i] == '+') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
    } else if (s[i] == '"') {
      // The token runs to the closing quote, or to end when the quote is missing.
      ++i;
      while (i < end && s[i] != '"') ++i;
      if (i < end) ++i;
    } else {
      ++i;
    }
    return s.substr(b, i - b);
  }
  // Reads the next token and restores i, so the token is still there for Next.
  std::string Peek() {
    size_t keep = i;
    std::string t = Next();
    i = keep;
    return t;
  }
};

// Position of the bracket closing the one at open (same kind), or npos.
size_t Matching(const std::string &s, size_t open, size_t end) {
  // Any opener other than '{', '(' or '[' pairs with '>', which lets callers match annotation
  // blocks that begin with '<'.
  char o = s[open], c = o == '{' ? '}' : o == '(' ? ')' : o == '[' ? ']' : '>';
  // Only brackets of the same kind change depth, and text inside quotes is skipped. For "<a<b>>"
  // starting at 0 the result is 5.
  int depth = 0;
  for (size_t i = open; i < end; ++i) {
    if (s[i] == '"') {
      ++i;
      while (i < end && s[i] != '"') ++i;
      continue;
    }
    if (s[i] == o) ++depth;
    if (s[i] == c && --depth == 0) return i;
  }
  return std::string::npos;
}

// Name-to-value pairs for a state; each table ends with an entry whose name is null.
struct Named {
  const char *name;
  DWORD value;
};

// The values are written to the device unchanged as the state's DWORD.
const Named kBlend[] = {{"Zero", 1},
                        {"One", 2},
                        {"SrcColor", 3},
                        {"InvSrcColor", 4},
                        {"SrcAlpha", 5},
                        {"InvSrcAlpha", 6},
                        {"DestAlpha", 7},
                        {"InvDestAlpha", 8},
                        {"DestColor", 9},
                        {"InvDestColor", 10},
                        {"SrcAlphaSat", 11},
                        {"BlendFactor", 14},
                        {"InvBlendFactor", 15},
                        {nullptr, 0}};
const Named kCmp[] = {{"Never", 1},    {"Less", 2},         {"Equal", 3},  {"LessEqual", 4}, {"Greater", 5},
                      {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8}, {nullptr, 0}};
const Named kCull[] = {{"None", 1}, {"CW", 2}, {"CCW", 3}, {nullptr, 0}};
const Named kFill[] = {{"Point", 1}, {"Wireframe", 2}, {"Solid", 3}, {nullptr, 0}};
const Named kShade[] = {{"Flat", 1}, {"Gouraud", 2}, {nullptr, 0}};
const Named kBlendOp[] = {{"Add", 1}, {"Subtract", 2}, {"RevSubtract", 3},
                          {"Min", 4}, {"Max", 5},      {nullptr, 0}};
const Named kFog[] = {{"None", 0}, {"Exp", 1}, {"Exp2", 2}, {"Linear", 3}, {nullptr, 0}};
const Named kFilter[] = {{"None", 0}, {"Point", 1}, {"Linear", 2}, {"Anisotropic", 3}, {nullptr, 0}};
const Named kAddress[] = {{"Wrap", 1},   {"Mirror", 2},     {"Clamp", 3},
                          {"Border", 4}, {"MirrorOnce", 5}, {nullptr, 0}};
// Used for every Bool-kind state in place of that state's own table.
const Named kBool[] = {{"true", 1}, {"false", 0}, {nullptr, 0}};

// Chooses how StateValue reads the assigned text.
enum class ValueKind { Bool, Int, Float, Table };

// name is matched without regard to case. state is cast by the caller to a render or sampler state
// type, and table is used only by the Table kind.
struct StateName {
  const char *name;
  DWORD state;
  ValueKind kind;
  const Named *table;
};

// The only render states a pass accepts; any other name is reported as an unknown state.
const StateName kRenderStates[] = {
    {"ZEnable", D3DRS_ZENABLE, ValueKind::Bool, nullptr},
    {"FillMode", D3DRS_FILLMODE, ValueKind::Table, kFill},
    {"ShadeMode", D3DRS_SHADEMODE, ValueKind::Table, kShade},
    {"ZWriteEnable", D3DRS_ZWRITEENABLE, ValueKind::Bool, nullptr},
    {"AlphaTestEnable", D3DRS_ALPHATESTENABLE, ValueKind::Bool, nullptr},
    {"SrcBlend", D3DRS_SRCBLEND, ValueKind::Table, kBlend},
    {"DestBlend", D3DRS_DESTBLEND, ValueKind::Table, kBlend},
    {"CullMode", D3DRS_CULLMODE, ValueKind::Table, kCull},
    {"ZFunc", D3DRS_ZFUNC, ValueKind::Table, kCmp},
    {"AlphaRef", D3DRS_ALPHAREF, ValueKind::Int, nullptr},
    {"AlphaFunc", D3DRS_ALPHAFUNC, ValueKind::Table, kCmp},
    {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE, ValueKind::Bool, nullptr},
    {"FogEnable", D3DRS_FOGENABLE, ValueKind::Bool, nullptr},
    {"SpecularEnable", D3DRS_SPECULARENABLE, ValueKind::Bool, nullptr},
    {"FogColor", D3DRS_FOGCOLOR, ValueKind::Int, nullptr},
    {"FogTableMode", D3DRS_FOGTABLEMODE, ValueKind::Table, kFog},
    {"FogVertexMode", D3DRS_FOGVERTEXMODE, ValueKind::Table, kFog},
    {"StencilEnable", D3DRS_STENCILENABLE, ValueKind::Bool, nullptr},
    {"TextureFactor", D3DRS_TEXTUREFACTOR, ValueKind::Int, nullptr},
    {"Lighting", D3DRS_LIGHTING, ValueKind::Bool, nullptr},
    {"Ambient", D3DRS_AMBIENT, ValueKind::Int, nullptr},
    {"ClipPlaneEnable", D3DRS_CLIPPLANEENABLE, ValueKind::Int, nullptr},
    {"PointSpriteEnable", D3DRS_POINTSPRITEENABLE, ValueKind::Bool, nullptr},
    {"ColorWriteEnable", D3DRS_COLORWRITEENABLE, ValueKind::Int, nullptr},
    {"BlendOp", D3DRS_BLENDOP, ValueKind::Table, kBlendOp},
    {"SlopeScaleDepthBias", D3DRS_SLOPESCALEDEPTHBIAS, ValueKind::Float, nullptr},
    {"DepthBias", D3DRS_DEPTHBIAS, ValueKind::Float, nullptr},
    {"SeparateAlphaBlendEnable", D3DRS_SEPARATEALPHABLENDENABLE, ValueKind::Bool, nullptr},
    {"SrcBlendAlpha", D3DRS_SRCBLENDALPHA, ValueKind::Table, kBlend},
    {"DestBlendAlpha", D3DRS_DESTBLENDALPHA, ValueKind::Table, kBlend},
    {"BlendOpAlpha", D3DRS_BLENDOPALPHA, ValueKind::Table, kBlendOp},
    {nullptr, 0, ValueKind::Int, nullptr}};

// The only states accepted inside a sampler_state block.
const StateName kSamplerStates[] = {{"AddressU", D3DSAMP_ADDRESSU, ValueKind::Table, kAddress},
                                    {"AddressV", D3DSAMP_ADDRESSV, ValueKind::Table, kAddress},
                                    {"AddressW", D3DSAMP_ADDRESSW, ValueKind::Table, kAddress},
                                    {"BorderColor", D3DSAMP_BORDERCOLOR, ValueKind::Int, nullptr},
                                    {"MagFilter", D3DSAMP_MAGFILTER, ValueKind::Table, kFilter},
                                    {"MinFilter", D3DSAMP_MINFILTER, ValueKind::Table, kFilter},
                                    {"MipFilter", D3DSAMP_MIPFILTER, ValueKind::Table, kFilter},
                                    {"MipMapLodBias", D3DSAMP_MIPMAPLODBIAS, ValueKind::Float, nullptr},
                                    {"MaxMipLevel", D3DSAMP_MAXMIPLEVEL, ValueKind::Int, nullptr},
                                    {"MaxAnisotropy", D3DSAMP_MAXANISOTROPY, ValueKind::Int, nullptr},
                                    {"SRGBTexture", D3DSAMP_SRGBTEXTURE, ValueKind::Bool, nullptr},
                                    {nullptr, 0, ValueKind::Int, nullptr}};

// Linear scan up to the null-named end entry; returns the first caseless match, or nullptr.
const StateName *FindState(const StateName *table, const std::string &name) {
  for (const StateName *s = table; s->name; ++s)
    if (IEquals(name, s->name)) return s;
  return nullptr;
}

// The value text of one state assignment as the DWORD the device takes.
bool StateValue(const StateName &st, const std::string &text, DWORD &value) {
  // Callers can pass an empty token at the end of a statement, and that case is rejected here.
  if (text.empty()) return false;
  if (st.kind == ValueKind::Float) {
    char *e = nullptr;
    float f = std::strtof(text.c_str(), &e);
    // Only one trailing 'f' is allowed, so "0.5f" passes and "0.5ff" fails. The float is stored in
    // the DWORD as its bit pattern.
    if (*e && !(e[0] == 'f' && !e[1])) return false;
    std::memcpy(&value, &f, 4);
    return true;
  }
  // Names are tried first; a Table or Bool state can then still fall back to a plain number.
  const Named *table = st.kind == ValueKind::Bool ? kBool : st.table;
  if (table)
    for (const Named *n = table; n->name; ++n)
      if (IEquals(text, n->name)) {
        value = n->value;
        return true;
      }
  // Base 0 accepts decimal, "0x" hex and leading-zero octal, so "0x0F" gives 15. A leading '-' is
  // not a digit, so negative values for non-float states fail here.
  if (std::isdigit((unsigned char)text[0])) {
    char *e = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &e, 0);
    if (*e) return false;
    value = (DWORD)v;
    return true;
  }
  return false;
}

// "float", "float3", "float4x4", "matrix", "half2", "int", "bool"...
bool NumericType(const std::string &t, int &rows, int &cols, bool &isInt) {
  static const char *bases[] = {"float", "half", "double", "int", "uint", "bool", "dword"};
  // matrix and vector alone mean float4x4 and float4.
  if (t == "matrix") return rows = 4, cols = 4, isInt = false, true;
  if (t == "vector") return rows = 1, cols = 4, isInt = false, true;
  for (const char *b : bases) {
    size_t n = std::strlen(b);
    // The first base that prefixes the type decides. A bad suffix then fails without trying the
    // others, so "float5" is rejected.
    if (t.compare(0, n, b) != 0) continue;
    std::string rest = t.substr(n);
    // int, uint, bool and dword read as integers; float, half and double do not.
    isInt = b[0] == 'i' || b[0] == 'u' || b[0] == 'b' || b[0] == 'd' ? std::strcmp(b, "double") != 0 : false;
    if (rest.empty()) return rows = 1, cols = 1, true;
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') return rows = 1, cols = rest[0] - '0', true;
    // "float3x4" gives rows 3 and cols 4, and "half2" gives 1x2; both dimensions must be 1 to 4.
    if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' &&
        rest[2] <= '4')
      return rows = rest[0] - '0', cols = rest[2] - '0', true;
    return false;
  }
  return false;
}

// Only these exact spellings count; any other type goes on to the sampler and numeric checks.
bool IsTextureType(const std::string &t) {
  return t == "texture" || t == "texture1D" || t == "texture2D" || t == "texture3D" || t == "textureCUBE" ||
         t == "Texture" || t == "TEXTURE";
}
bool IsSamplerType(const std::string &t) {
  return t == "sampler" || t == "sampler1D" || t == "sampler2D" || t == "sampler3D" || t == "samplerCUBE";
}

// Numbers of an initialiser ("0.5", "{1, 2}", "float4(1, 2, 3, 4)").
void Numbers(const std::string &s, size_t b, size_t e, std::vector<float> &out) {
  // Every token that starts like a number goes through strtof, and true and false give 1 and 0.
  // Type names, braces, parentheses and commas are ignored, so "float4(1, 2, 3, 4)" yields four
  // values.
  Tokens t{s, b, e};
  while (!t.AtEnd()) {
    std::string tok = t.Next();
    if (tok.empty()) break;
    char c = tok[0];
    if (std::isdigit((unsigned char)c) || c == '.' || c == '-' || c == '+') {
      out.push_back(std::strtof(tok.c_str(), nullptr));
    } else if (tok == "true") {
      out.push_back(1.0f);
    } else if (tok == "false") {
      out.push_back(0.0f);
    }
  }
}

// Walks the preprocessed text one top-level item at a time. Parameters and techniques go to out
// and messages to err. hlsl collects the text for the compiler, with consumed effect syntax
// replaced by blanks of the same line layout.
class Parser {
 public:
  Parser(const std::string &text, EffectDesc &out, Errors &err) : s(text), out(out), err(err) {}

  void Run() {
    size_t i = 0, n = s.size();
    while (i < n) {
      while (i < n && std::isspace((unsigned char)s[i])) hlsl += s[i++];
      if (i >= n) break;
      if (s[i] == '#') {  // directives kept by the preprocessor
        size_t e = s.find('\n', i);
        if (e == std::string::npos) e = n;
        hlsl += s.substr(i, e - i);
        i = e;
        continue;
      }
      size_t start = i;
      // Item returns npos when an item never ends, and parsing stops there without copying the
      // rest.
      size_t stop = Item(start);
      if (stop == std::string::npos) {
        err.At(start, "unexpected end of file");
        break;
      }
      i = stop;
    }
    out.hlsl = hlsl;
  }

 private:
  const std::string &s;
  EffectDesc &out;
  Errors &err;
  std::string hlsl;

  // Replaces a consumed range with spaces and keeps its line breaks, so later HLSL lines keep
  // their numbers.
  void Blank(size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) hlsl += s[k] == '\n' ? '\n' : ' ';
  }

  std::string FirstWord(size_t b, size_t e) {
    Tokens t{s, b, e};
    return t.Next();
  }

  // One top-level item from start; returns the position after it.
  size_t Item(size_t start) {
    size_t n = s.size();
    std::vector<std::pair<size_t, size_t>> annotations;
    for (size_t i = start; i < n; ++i) {
      char c = s[i];
      if (c == '"') {
        size_t q = s.find('"', i + 1);
        if (q == std::string::npos) return std::string::npos;
        i = q;
      } else if (c == '<') {
        // An annotation block, unless a template-like type.
        size_t k = i;
        while (k > start && std::isspace((unsigned char)s[k - 1])) --k;
        // The word just before '<', past any spaces, tells a template type from an annotation.
        // "vector <float, 3>" is not recorded as an annotation.
        size_t w = k;
        while (w > start && IsIdent(s[w - 1])) --w;
        std::string before = s.substr(w, k - w);
        size_t close = Matching(s, i, n);
        if (close == std::string::npos) return std::string::npos;
        // Annotations are kept as [begin, end) ranges so ParseDecl can blank them.
        if (before != "vector" && before != "matrix") annotations.push_back({i, close + 1});
        i = close;
      } else if (c == ';') {
        Declaration(start, i, annotations);
        return i + 1;
      } else if (c == '{') {
        std::string first = FirstWord(start, i);
        std::string head = s.substr(start, i - start);
        size_t close = Matching(s, i, n);
        if (close == std::string::npos) return std::string::npos;
        // A technique is recorded and then blanked whole, braces included.
        if (first == "technique" || first == "technique9" || first == "Technique") {
          Technique(start, i, close);
          Blank(start, close + 1);
          return close + 1;
        }
        // The test is made on the text before '{', and the block must be followed by ';'. Without
        // it the item is reported and blanked.
        if (head.find("sampler_state") != std::string::npos) {
          size_t semi = close + 1;
          while (semi < n && std::isspace((unsigned char)s[semi])) ++semi;
          if (semi >= n || s[semi] != ';') {
            err.At(close, "';' expected after sampler_state");
            Blank(start, close + 1);
            return close + 1;
          }
          Sampler(start, i, close, annotations);
          return semi + 1;
        }
        // Struct and function bodies pass through with their braces; a '(' in the head marks a
        // function.
        if (first == "struct" || head.find('(') != std::string::npos) {
          hlsl += s.substr(start, close + 1 - start);
          return close + 1;
        }
        // A brace initialiser such as "float2 v = {1, 2};" is stepped over so that the scan
        // reaches the closing ';'.
        if (head.find('=') != std::string::npos) {  // brace initialiser
          i = close;
          continue;
        }
        err.At(start, "unexpected '{'");
        Blank(start, close + 1);
        return close + 1;
      } else if (c == '}') {
        // A stray '}' is reported and blanked, and scanning goes on after it.
        err.At(i, "unexpected '}'");
        Blank(start, i + 1);
        return i + 1;
      }
    }
    return std::string::npos;
  }

  // elements is 0 for a non-array. initBegin and initEnd bound the initialiser text in s, and the
  // range is empty without '='. ok is set only when the whole text fits the pattern.
  struct Decl {
    std::vector<std::string> modifiers;
    std::string type, name, semantic;
    int elements = 0;
    size_t initBegin = 0, initEnd = 0;
    bool ok = false;
  };

  // "[modifiers] type name [N] [: SEMANTIC | : register(x)] [= init]"; annotations skipped.
  Decl ParseDecl(size_t b, size_t e, const std::vector<std::pair<size_t, size_t>> &annotations) {
    Decl d;
    std::string text = s.substr(b, e - b);
    // Annotations are blanked in a copy so their tokens cannot be read as parts of the
    // declaration.
    for (auto &a : annotations)
      for (size_t k = a.first; k < a.second; ++k)
        if (k >= b && k < e) text[k - b] = ' ';
    Tokens t{text, 0, text.size()};
    static const std::set<std::string> mods = {"static", "uniform",  "extern",    "shared",
                                               "const",  "volatile", "row_major", "column_major"};
    std::string tok = t.Next();
    // Modifiers may come in any order and may repeat.
    while (mods.count(tok)) {
      d.modifiers.push_back(tok);
      tok = t.Next();
    }
    d.type = tok;
    if (tok == "vector" || tok == "matrix") {
      if (t.Peek() == "<") {
        std::vector<std::string> parts;
        t.Next();
        while (!t.AtEnd() && t.Peek() != ">") {
          std::string p = t.Next();
          if (p != ",") parts.push_back(p);
        }
        t.Next();
        // "vector<float, 3>" becomes "float3" and "matrix<float, 4, 4>" becomes "float4x4"; any
        // other number of parts fails.
        if (parts.size() == 2 && tok == "vector")
          d.type = parts[0] + parts[1];
        else if (parts.size() == 3 && tok == "matrix")
          d.type = parts[0] + parts[1] + "x" + parts[2];
        else
          return d;
      }
    }
    d.name = t.Next();
    if (d.name.empty() || !IsIdentStart(d.name[0])) return d;
    if (t.Peek() == "[") {
      t.Next();
      std::string count = t.Next();
      if (t.Next() != "]") return d;
      d.elements = std::atoi(count.c_str());
      // Arrays must have 1 to 256 elements.
      if (d.elements <= 0 || d.elements > 256) return d;
    }
    while (t.Peek() == ":") {
      t.Next();
      std::string sem = t.Next();
      // The contents of register(...) are skipped and not used, because ParseEffect assigns
      // registers itself. With several ':' clauses, the last semantic wins.
      if (sem == "register") {
        if (t.Next() != "(") return d;
        while (!t.AtEnd() && t.Next() != ")") {
        }
      } else {
        d.semantic = sem;
      }
    }
    // The initialiser is the rest of the text after '='.
    if (t.Peek() == "=") {
      t.Next();
      t.Skip();
      d.initBegin = t.i;
      d.initEnd = text.size();
    } else if (!t.AtEnd()) {
      return d;
    }
    // Offsets into text become offsets into s. Without '=' both become b, so the empty-range test
    // in Declaration works.
    d.initBegin += b, d.initEnd += b;
    d.ok = true;
    return d;
  }

  void Declaration(size_t b, size_t semi, const std::vector<std::pair<size_t, size_t>> &annotations) {
    std::string first = FirstWord(b, semi);
    // A lone ';', such as the one after a struct's closing brace, is kept for the compiler.
    if (first.empty()) {  // the ';' closing a struct, or an empty statement
      hlsl += ';';
      return;
    }
    if (first == "typedef" || first == "struct") {
      hlsl += s.substr(b, semi + 1 - b);
      return;
    }
    Decl d = ParseDecl(b, semi, annotations);
    bool isStatic = false;
    for (auto &m : d.modifiers) isStatic = isStatic || m == "static";
    if (!d.ok) {
      // A prototype or something the HLSL compiler will judge.
      if (s.substr(b, semi - b).find('(') != std::string::npos) {
        hlsl += s.substr(b, semi + 1 - b);
        return;
      }
      err.At(b, "malformed declaration");
      Blank(b, semi + 1);
      return;
    }
    // Static globals stay in the HLSL as written and do not become parameters.
    if (isStatic) {
      hlsl += s.substr(b, semi + 1 - b);
      return;
    }
    Param p;
    p.name = d.name;
    p.semantic = d.semantic;
    p.elements = d.elements;
    for (auto &m : d.modifiers) p.rowMajor = p.rowMajor || m == "row_major";
    // Every parameter kind is blanked here; numeric parameters and samplers are declared again in
    // ParseEffect's header.
    if (IsTextureType(d.type)) {
      p.kind = ParamKind::Texture;
      Blank(b, semi + 1);
    } else if (IsSamplerType(d.type)) {
      p.kind = ParamKind::Sampler;
      p.declType = d.type;
      Blank(b, semi + 1);
    } else if (NumericType(d.type, p.rows, p.cols, p.isInt)) {
      if (d.initEnd > d.initBegin) Numbers(s, d.initBegin, d.initEnd, p.init);
      // Called only after kind, rows, cols, elements and rowMajor are set, since the count depends
      // on all of them.
      p.regCount = RegisterCount(p);
      // row_major is kept so the header gives the compiler the same layout; column_major is
      // dropped.
      p.declType = (p.rowMajor ? "row_major " : "") + d.type;
      Blank(b, semi + 1);
    } else {
      err.At(b, "unsupported parameter type '" + d.type + "'");
      Blank(b, semi + 1);
      return;
    }
    Add(p, b);
  }

  // Names must be unique across all kinds of parameter; on a duplicate the first one is kept and
  // the new one is dropped.
  void Add(Param &p, size_t at) {
    for (const Param &q : out.params)
      if (q.name == p.name) {
        err.At(at, "redefinition of '" + p.name + "'");
        return;
      }
    out.params.push_back(p);
  }

  // "sampler2D Name [: SEM] = sampler_state { Texture = <T>; MinFilter = Linear; };"
  void Sampler(size_t b, size_t open, size_t close,
               const std::vector<std::pair<size_t, size_t>> &annotations) {
    // The last '=' at or before the '{' splits the declaration from the state block, and it must
    // lie inside this item.
    size_t eq = s.rfind('=', open);
    Decl d = eq == std::string::npos || eq < b ? Decl{} : ParseDecl(b, eq, annotations);
    Blank(b, close + 1);
    // The extra space stands in for the ';' that Item consumes after the block.
    hlsl += ' ';
    // Arrays of samplers are rejected.
    if (!d.ok || !IsSamplerType(d.type) || d.elements) {
      err.At(b, "malformed sampler declaration");
      return;
    }
    Param p;
    p.kind = ParamKind::Sampler;
    p.name = d.name;
    p.semantic = d.semantic;
    size_t i = open + 1;
    while (i < close) {
      size_t semi = s.find(';', i);
      if (semi == std::string::npos || semi > close) {
        Tokens t{s, i, close};
        if (!t.AtEnd()) err.At(i, "';' expected in sampler_state");
        break;
      }
      Tokens t{s, i, semi};
      std::string name = t.Next();
      if (t.Next() != "=") {
        err.At(i, "'=' expected in sampler_state");
      } else if (IEquals(name, "Texture")) {
        std::string v = t.Next();
        // The token after an opening '<' or '(' is taken, so <T>, (T) and T all name T.
        std::string tex = v == "<" || v == "(" ? t.Next() : v;
        p.textureName = tex;
      } else if (const StateName *st = FindState(kSamplerStates, name)) {
        DWORD value = 0;
        std::string v = t.Next();
        // A sign written apart from its number, as in "- 0.5", is joined back onto it.
        if (v == "-" || v == "+") v += t.Next();
        if (!StateValue(*st, v, value))
          err.At(i, "bad value '" + v + "' for sampler state '" + name + "'");
        else
          p.samplerStates.push_back({(D3DSAMPLERSTATETYPE)st->state, value});
      } else {
        err.At(i, "unknown sampler state '" + name + "'");
      }
      i = semi + 1;
    }
    p.declType = d.type;
    Add(p, b);
  }

  // "technique Name [<...>] { pass Name [<...>] { State = value; ... } ... }"
  void Technique(size_t b, size_t open, size_t close) {
    TechniqueDesc tech;
    {
      Tokens t{s, b, open};
      // Skips the technique keyword. A missing name, or a '<' starting annotations, leaves the
      // technique unnamed.
      t.Next();
      std::string name = t.Next();
      if (!name.empty() && IsIdentStart(name[0])) tech.name = name;
    }
    size_t i = open + 1;
    while (i < close) {
      Tokens t{s, i, close};
      if (t.AtEnd()) break;
      size_t at = t.i;
      std::string kw = t.Next();
      // Here and at the other structural errors below, the method returns without recording the
      // technique.
      if (kw != "pass") {
        err.At(at, "'pass' expected in technique");
        return;
      }
      PassDesc pass;
      std::string name = t.Peek();
      if (!name.empty() && IsIdentStart(name[0])) pass.name = t.Next();
      t.Skip();
      // Pass annotations are skipped and not used.
      if (t.i < close && s[t.i] == '<') {
        size_t a = Matching(s, t.i, close);
        if (a == std::string::npos) {
          err.At(t.i, "unterminated annotation");
          return;
        }
        t.i = a + 1;
        t.Skip();
      }
      if (t.i >= close || s[t.i] != '{') {
        err.At(t.i, "'{' expected after pass");
        return;
      }
      size_t pclose = Matching(s, t.i, close);
      if (pclose == std::string::npos) {
        err.At(t.i, "unterminated pass");
        return;
      }
      // The pass body lies between the braces at t.i and pclose.
      Pass(t.i + 1, pclose, pass);
      tech.passes.push_back(pass);
      i = pclose + 1;
    }
    // A technique without passes is still recorded, together with the error.
    if (tech.passes.empty()) err.At(b, "technique without passes");
    out.techniques.push_back(tech);
  }

  void Pass(size_t b, size_t e, PassDesc &pass) {
    size_t i = b;
    while (i < e) {
      size_t semi = s.find(';', i);
      if (semi == std::string::npos || semi > e) {
        Tokens t{s, i, e};
        if (!t.AtEnd()) err.At(i, "';' expected in pass");
        return;
      }
      Tokens t{s, i, semi};
      std::string name = t.Next();
      // Indexed states such as "Sampler[0] = ..." are reported and skipped.
      if (t.Peek() == "[") {
        err.At(i, "indexed state '" + name + "' is not supported");
        i = semi + 1;
        continue;
      }
      if (t.Next() != "=") {
        err.At(i, "'=' expected in pass");
        i = semi + 1;
        continue;
      }
      if (IEquals(name, "VertexShader") || IEquals(name, "PixelShader")) {
        ShaderRef &ref = IEquals(name, "VertexShader") ? pass.vs : pass.ps;
        // set is true even for NULL, so an explicit null shader differs from no assignment.
        ref.set = true;
        std::string v = t.Next();
        if (IEquals(v, "NULL")) {
        } else if (v == "compile") {
          // "compile vs_3_0 main()" gives profile "vs_3_0" and entry "main". The profile must
          // start with vs_ or ps_ to match the stage, and only empty parentheses may follow.
          ref.profile = t.Next();
          ref.entry = t.Next();
          bool vertex = &ref == &pass.vs;
          if (ref.profile.compare(0, 3, vertex ? "vs_" : "ps_") != 0)
            err.At(i, "profile '" + ref.profile + "' does not fit " + name);
          if (t.Next() != "(" || t.Next() != ")" || !t.AtEnd())
            err.At(i, "shader arguments are not supported");
        } else {
          err.At(i, "'compile' expected for " + name);
        }
      } else if (const StateName *st = FindState(kRenderStates, name)) {
        std::string v = t.Next();
        // Joins a sign written apart from its number, as in sampler_state.
        if (v == "-" || v == "+") v += t.Next();
        DWORD value = 0;
        if (!StateValue(*st, v, value))
          err.At(i, "bad value '" + v + "' for state '" + name + "'");
        else
          pass.states.push_back({(D3DRENDERSTATETYPE)st->state, value});
      } else {
        err.At(i, "unknown state '" + name + "'");
      }
      i = semi + 1;
    }
  }
};

}  // namespace

int RegisterCount(const Param &p) {
  if (p.kind != ParamKind::Numeric) return 0;
  // float4x4 gives 4, as does column-major float3x4 (one per column). Row-major float3x4 gives 3,
  // and float3 gives 1. An array of 10 float4 gives 10.
  int per = p.rows == 1 ? 1 : (p.rowMajor ? p.rows : p.cols);
  return per * (p.elements ? p.elements : 1);
}

bool ParseEffect(const std::string &text, const std::vector<std::pair<std::string, std::string>> &defines,
                 EffectDesc &out, std::string &errors) {
  // Results of an earlier call are cleared first.
  out = EffectDesc{};
  std::string clean = StripComments(text);
  // The text is cut at the first NUL character.
  if (clean.find('\0') != std::string::npos) clean.resize(clean.find('\0'));
  Errors err{errors, clean};
  std::set<std::string> defined;
  std::string prefix;
  for (auto &d : defines) {
    // Macro names must be identifiers, and values must not contain line breaks, because each pair
    // becomes one #define line.
    bool ok = !d.first.empty() && IsIdentStart(d.first[0]);
    for (char c : d.first) ok = ok && IsIdent(c);
    for (char c : d.second) ok = ok && c != '\n' && c != '\r';
    if (!ok) {
      err.At(0, "bad macro name '" + d.first + "'");
      continue;
    }
    // The name is visible to #ifdef and #if defined, and the full definition reaches the compiler
    // through prefix.
    defined.insert(d.first);
    prefix += "#define " + d.first + " " + d.second + "\n";
  }
  std::string pre = Preprocess(clean, defined, err);
  Parser parser(pre, out, err);
  parser.Run();
  if (out.techniques.empty()) err.At(pre.size(), "no technique");
  // Registers: numeric parameters from c0 on in declaration order, samplers
  // from s0 on. Each is declared again for the HLSL compiler at its register.
  std::string header;
  // For float4x4 World; float4 Color; sampler2D S, World takes c0 to c3, Color c4 and S s0.
  // Textures take no register.
  int nextReg = 0, nextSampler = 0;
  for (Param &p : out.params) {
    if (p.kind == ParamKind::Numeric) {
      p.reg = nextReg;
      nextReg += p.regCount;
      // A header entry reads, for example, "float4x4 World : register(c0);".
      header += p.declType + " " + p.name + (p.elements ? "[" + std::to_string(p.elements) + "]" : "") +
                " : register(c" + std::to_string(p.reg) + ");\n";
    } else if (p.kind == ParamKind::Sampler) {
      p.reg = nextSampler++;
      header += p.declType + " " + p.name + " : register(s" + std::to_string(p.reg) + ");\n";
    }
  }
  // The limits are checked after assignment, so every parameter still has a register when they
  // fail.
  if (nextReg > 224) err.At(0, "parameters need more than 224 constant registers");
  if (nextSampler > 16) err.At(0, "more than 16 samplers");
  // Texture references are checked by name against every texture parameter, whether declared
  // before or after the sampler.
  for (Param &p : out.params)
    if (p.kind == ParamKind::Sampler && !p.textureName.empty()) {
      bool found = false;
      for (const Param &q : out.params)
        found = found || (q.kind == ParamKind::Texture && q.name == p.textureName);
      if (!found) err.At(0, "sampler '" + p.name + "' names unknown texture '" + p.textureName + "'");
    }
  // The header goes on the first line so the line numbers of compiler
  // messages stay those of the file.
  for (char &c : header)
    if (c == '\n') c = ' ';
  out.hlsl = prefix + header + "\n#line 1\n" + out.hlsl;
  // Returns true only when no error was reported anywhere.
  return !err.any;
}

}  // namespace d3dx9fx
