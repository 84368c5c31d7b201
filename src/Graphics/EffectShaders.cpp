// Shader elements of effect files: variants, vertex declarations, code
// with generated constant headers, and compiler messages.
#include <d3dx9shader.h>
#include <dxerr.h>
#include <strings.h>
#include <tinyxml.h>

#include <cstdio>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectFileParser.h"
#include "Engine/Graphics/EffectStates.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Element names in effect files match without regard to case, so "code" and "CODE" both select the
// Code branch.
bool Is(const TiXmlElement *element, const char *name) { return strcasecmp(element->Value(), name) == 0; }

// Only the first child counts, and only if it is a text node. An empty element, or one that starts
// with another kind of node, yields an empty string, and the compile functions treat that as
// nothing to build.
std::string ElementText(const TiXmlElement *element) {
  const TiXmlNode *child = element->FirstChild();
  if (child && child->ToText()) return child->Value();
  return std::string();
}

// Turns a missing attribute into an empty string so it can be stored or formatted without a null
// check.
const char *Text(const char *attribute) { return attribute ? attribute : ""; }

// Takes over a returned buffer and releases it.
struct TBuffer {
  // Filled through &p by the D3DX calls; null means no buffer was returned.
  ID3DXBuffer *p = nullptr;
  ~TBuffer() {
    if (p) p->Release();
  }
  // Copies up to the first NUL or the buffer end, whichever comes first, so a buffer without a NUL
  // is never read past its size; no buffer gives an empty string.
  std::string Text() const {
    if (!p || !p->GetBufferPointer()) return std::string();
    const char *data = (const char *)p->GetBufferPointer();
    size_t size = p->GetBufferSize();
    size_t length = 0;
    while (length < size && data[length]) ++length;
    return std::string(data, length);
  }
};

// Byte size of one vertex element, used to advance the stream offset. FLOAT2 and SHORT4 take 8,
// FLOAT3 takes 12 and FLOAT4 takes 16, and every other type falls back to 4. Example: registers
// typed FLOAT3, FLOAT3, FLOAT2 get offsets 0, 12 and 24.
WORD DeclarationTypeSize(DWORD type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT4:
      return 8;
    case D3DDECLTYPE_FLOAT3:
      return 12;
    case D3DDECLTYPE_FLOAT4:
      return 16;
    default:
      return 4;
  }
}

// Every separator character ends a piece, so adjacent separators give empty pieces and empty text
// gives one empty string. Example: "a\r\nb" split on "\n\r" gives "a", "" and "b"; the empty
// middle piece is later dropped because it holds no position.
std::vector<std::string> SplitLines(const std::string &text, const char *separators) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(separators, start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "(digits,digits):" at `pos`; the numbers saturate instead of overflowing.
bool ReadLineColumn(const std::string &line, size_t pos, unsigned long &row, unsigned long &column) {
  // The caller passes a position inside the line that holds '('. Example: "file(12,5): error" read
  // at the '(' gives row 12 and column 5. Digits after a number reaches 100000000 are consumed but
  // no longer added, so the largest result is 999999999.
  if (line[pos] != '(') return false;
  size_t i = pos + 1;
  unsigned long numbers[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    if (i >= line.size() || !IsDigit(line[i])) return false;
    while (i < line.size() && IsDigit(line[i])) {
      if (numbers[n] < 100000000ul) numbers[n] = numbers[n] * 10 + (line[i] - '0');
      ++i;
    }
    if (i >= line.size() || line[i] != (n == 0 ? ',' : ')')) return false;
    ++i;
  }
  if (i >= line.size() || line[i] != ':') return false;
  row = numbers[0];
  column = numbers[1];
  return true;
}

// Maps a declaration type to an HLSL type and an array length; any other type text gives a plain
// float4. MatrixArray counts matrices and MatrixArray4x3 counts registers at three per matrix, so
// count 12 gives "float4x3 name[4] : register(cN);". A length of 0 or 1, including count 5 divided
// by 3, gives the non-array form.
std::string ConstantLine(const std::string &typeText, const std::string &name, int firstRegister, int count) {
  const char *hlsl = "float4";
  int length = 1;
  if (strcasecmp(typeText.c_str(), "Matrix") == 0) {
    hlsl = "float4x4";
  } else if (strcasecmp(typeText.c_str(), "MatrixArray") == 0) {
    hlsl = "float4x4";
    length = count;
  } else if (strcasecmp(typeText.c_str(), "MatrixArray4x3") == 0) {
    hlsl = "float4x3";
    length = count / 3;
  } else if (strcasecmp(typeText.c_str(), "Float4Array") == 0) {
    length = count;
  }
  if (length > 1)
    return FormatString("%s %s[%u] : register(c%u);\n", hlsl, name.c_str(), (unsigned)length,
                        (unsigned)firstRegister);
  return FormatString("%s %s : register(c%u);\n", hlsl, name.c_str(), (unsigned)firstRegister);
}

}  // namespace

// Keeps only message lines that carry "(row,col):" and, under each, echoes the addressed source
// line with a caret. The source is the one handed to the compiler, generated header included, so
// rows match what the compiler counted.
std::string ParseShaderCompilerErrors(const std::string &source, const std::string &messages) {
  std::vector<std::string> sourceLines = SplitLines(source, "\n");
  std::string out;
  for (const std::string &line : SplitLines(messages, "\n\r")) {
    unsigned long row = 0, column = 0;
    bool found = false;
    // Scans from the end so the rightmost "(row,col):" wins, which skips parentheses that appear
    // earlier in the line.
    for (size_t pos = line.size(); pos-- > 0;) {
      if (line[pos] == '(' && ReadLineColumn(line, pos, row, column)) {
        found = true;
        break;
      }
    }
    if (!found) continue;
    out += line;
    out += "\n";
    // A line outside the source gets no echo.
    if (row < 1 || row > sourceLines.size()) continue;
    // Carriage returns are dropped from the echo so a CRLF source does not put a return before the
    // caret line.
    std::string echo;
    for (char c : sourceLines[row - 1])
      if (c != '\r') echo += c;
    out += echo;
    out += "\n";
    // The caret follows `column` spaces; the column is clamped to one past the echoed line so a
    // large column cannot push the caret far beyond the text.
    if (column > echo.size() + 1) column = echo.size() + 1;
    out += std::string(column, ' ');
    out += "^\n";
  }
  return out;
}

// Each vertex constant declaration becomes one register-bound line, in member order, placed
// straight before the user code, so compiler rows shift by the number of declarations.
std::string EffectFileParser::BuildVertexShaderHeader(const std::string &code) const {
  std::string text;
  for (const TConstantDeclaration &d : m_VertexConstantDeclarations)
    text += ConstantLine(d.type, d.name, d.firstRegister, d.count);
  return text + code;
}

// Samplers come first with their sN registers, then a blank line, the pixel constants and another
// blank line. With two samplers and one constant, the user code starts on row 6.
std::string EffectFileParser::BuildPixelShaderHeader(const std::string &code) const {
  std::string text;
  for (const TSampler &s : m_Samplers)
    text += FormatString("sampler %s : register(s%u);\n", s.name.c_str(), (unsigned)s.stage);
  text += "\n";
  for (const TConstantDeclaration &d : m_PixelConstantDeclarations)
    text += ConstantLine(d.type, d.name, d.firstRegister, d.count);
  text += "\n";
  return text + code;
}

// With no Match the result is null and callers pass 0 as the equal value. A Default of 0 or more
// is written on every bind, but only while the variable is untyped or already DWORD, so a variable
// of another type keeps its value.
TEffectVariablePtr EffectFileParser::BindMatchVariable() {
  if (m_sMatchVariable.empty()) return nullptr;
  TEffectVariablePtr variable = DeclareAndGet(m_sMatchVariable);
  if (m_iMatchDefault >= 0 && (variable->GetType() == TVUndefined || variable->GetType() == TVDWORD))
    variable->SetDWORD((DWORD)m_iMatchDefault);
  return variable;
}

void EffectFileParser::ParseVertexShader(TiXmlElement *element) {
  // Match state is reset for each shader element so a Match from an earlier element does not apply
  // here. The name is set first because compiling stores the shader under it.
  m_sMatchVariable.clear();
  m_dwMatchEqual = 0;
  m_iMatchDefault = -1;
  m_sShaderName = Text(element->Attribute("Name"));
  // Children run in document order. CompileVertexShader uses the vertex elements and match state
  // present when Code is reached, so Declaration and Match must come before Code to affect it.
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (Is(e, "Declaration"))
      ParseDeclaration(e);
    else if (Is(e, "Code"))
      CompileVertexShader(e);
    else if (Is(e, "Match"))
      ParseMatch(e);
  }
  // Link reuses a shader compiled earlier under that Name, with its own declaration and semantics,
  // and binds it with the match state of this element.
  const char *link = element->Attribute("Link");
  if (!link) return;
  auto it = m_VertexShaders.find(link);
  if (it == m_VertexShaders.end())
    return AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
  TEffectVariablePtr match = BindMatchVariable();
  m_Pass.AddVertexShader(it->second.shader.Get(), it->second.declaration.Get(), match ? m_dwMatchEqual : 0,
                         match);
  m_Pass.SetStreamSemantics(it->second.semantics);
}

void EffectFileParser::ParsePixelShader(TiXmlElement *element) {
  // Same reset as for vertex shaders; pixel shaders take no Declaration.
  m_sMatchVariable.clear();
  m_dwMatchEqual = 0;
  m_iMatchDefault = -1;
  m_sShaderName = Text(element->Attribute("Name"));
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (Is(e, "Code"))
      CompilePixelShader(e);
    else if (Is(e, "Match"))
      ParseMatch(e);
  }
  const char *link = element->Attribute("Link");
  if (!link) return;
  // Only pixel shaders stored earlier under a Name can be linked.
  auto it = m_PixelShaders.find(link);
  if (it == m_PixelShaders.end())
    return AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
  TEffectVariablePtr match = BindMatchVariable();
  m_Pass.AddPixelShader(it->second.Get(), match ? m_dwMatchEqual : 0, match);
}

void EffectFileParser::ParseDeclaration(TiXmlElement *element) {
  // Stream numbers count only Stream children, starting from 0. Anything collected for a previous
  // declaration is dropped, and the new result stays in use for later Code elements until the next
  // Declaration.
  m_wStreamNumber = 0;
  m_VertexElements.clear();
  m_DeclarationSemantics.clear();
  m_UsageCounts.clear();
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Is(e, "Stream")) continue;
    ParseStream(e);
    ++m_wStreamNumber;
  }
  // Terminator entry with stream 0xFF and type UNUSED, matching D3DDECL_END, which
  // CreateVertexDeclaration needs to find the end of the array.
  D3DVERTEXELEMENT9 end = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  m_VertexElements.push_back(end);
}

void EffectFileParser::ParseStream(TiXmlElement *element) {
  // Offsets restart at 0 for each stream because each stream has its own vertex layout.
  m_wStreamOffset = 0;
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement())
    if (Is(e, "Register")) ParseDeclarationRegister(e);
}

void EffectFileParser::ParseDeclarationRegister(TiXmlElement *element) {
  const char *semantics = element->Attribute("Semantics");
  if (!semantics) return AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
  const char *number = element->Attribute("Number");
  // Number must read as an integer; unreadable text and -1 are both rejected.
  int value = -1;
  if (!number || std::sscanf(number, "%i", &value) != 1 || value == -1)
    return AddMessage(FormatString(
        "Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n", Text(number)));
  const char *typeText = Text(element->Attribute("Type"));
  std::string typeExpected, usageExpected;
  DWORD type = EffectStates::GetDeclarationTypeNames(typeText, typeExpected);
  DWORD usage = EffectStates::GetDeclarationUsageNames(semantics, usageExpected);
  // The usage index counts earlier registers with the same usage in this declaration: the first
  // TEXCOORD gets 0 and the second gets 1. The count and the semantics list grow before the type
  // and usage are checked.
  int usageIndex = m_UsageCounts[usage]++;
  m_DeclarationSemantics.push_back(semantics);
  if (!typeExpected.empty())
    AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                            typeText, typeExpected.c_str()));
  if (!usageExpected.empty())
    AddMessage(
        FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                     semantics, usageExpected.c_str()));
  // Both errors are reported before giving up. A rejected register adds no element and does not
  // move the offset.
  if (!typeExpected.empty() || !usageExpected.empty()) return;
  D3DVERTEXELEMENT9 e = {m_wStreamNumber,       m_wStreamOffset, (BYTE)type,
                         D3DDECLMETHOD_DEFAULT, (BYTE)usage,     (BYTE)usageIndex};
  m_VertexElements.push_back(e);
  m_wStreamOffset = (WORD)(m_wStreamOffset + DeclarationTypeSize(type));
}

void EffectFileParser::ParseMatch(TiXmlElement *element) {
  // Value must be a variable reference, Equal an unsigned integer, and Default is optional; a
  // missing or unreadable Default becomes -1, meaning none. If Equal fails, the variable name is
  // already set and the equal value keeps what it had.
  const char *value = element->Attribute("Value");
  std::string name;
  if (!value || !ParseVariableReference(value, name))
    return AddMessage("Expected variable in 'Value' attribute\n");
  m_sMatchVariable = name;
  const char *equal = element->Attribute("Equal");
  unsigned number = 0;
  if (!equal || std::sscanf(equal, "%u", &number) != 1)
    return AddMessage("Expected integer in 'Equal' attribute\n");
  m_dwMatchEqual = number;
  const char *defaultText = element->Attribute("Default");
  int defaultValue = -1;
  if (!defaultText || std::sscanf(defaultText, "%i", &defaultValue) != 1) defaultValue = -1;
  m_iMatchDefault = defaultValue;
}

namespace {

// Assembles or compiles `code`; false with the rewritten messages in `error`.
bool BuildShader(TiXmlElement *code, const std::string &source, bool hlsl, const char *defaultProfile,
                 TBuffer &shader, std::string &error) {
  TBuffer messages;
  HRESULT hr;
  // HLSL uses Entry, defaulting to "main", and Profile, defaulting to the caller's profile.
  // Anything else is assembled as written.
  if (hlsl) {
    const char *entry = code->Attribute("Entry");
    const char *profile = code->Attribute("Profile");
    hr = D3DXCompileShader(source.c_str(), (UINT)source.size(), nullptr, nullptr, entry ? entry : "main",
                           profile ? profile : defaultProfile, 0, &shader.p, &messages.p, nullptr);
  } else {
    hr = D3DXAssembleShader(source.c_str(), (UINT)source.size(), nullptr, nullptr, 0, &shader.p, &messages.p);
  }
  // Success needs both a success code and a non-empty bytecode buffer. Otherwise the messages,
  // which may be empty, are turned into the annotated error text.
  if (SUCCEEDED(hr) && shader.p && shader.p->GetBufferPointer()) return true;
  error = ParseShaderCompilerErrors(source, messages.Text());
  return false;
}

}  // namespace

void EffectFileParser::CompileVertexShader(TiXmlElement *code) {
  std::string text = ElementText(code);
  // An empty Code element is skipped with no message.
  if (text.empty()) return;
  const char *type = code->Attribute("Type");
  // Only Type "hlsl", in any case, is compiled with the generated header; any other or missing
  // Type is assembled without it.
  bool hlsl = type && strcasecmp(type, "hlsl") == 0;
  std::string source = hlsl ? BuildVertexShaderHeader(text) : text;
  TBuffer compiled;
  std::string error;
  // A build failure is reported and the function returns. Failures creating device objects below
  // are reported and then thrown.
  if (!BuildShader(code, source, hlsl, "vs_2_0", compiled, error))
    return AddMessage(FormatString("Error in vertex shader: %s\n", error.c_str()));

  std::string effectName = m_pEffect ? m_pEffect->GetName() : std::string();
  IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice();
  IDirect3DVertexDeclaration9 *declaration = nullptr;
  HRESULT hr = D3DERR_INVALIDCALL;
  // Without a device, or with no vertex elements, the call is skipped and the INVALIDCALL start
  // value takes the error path.
  if (device && !m_VertexElements.empty())
    hr = device->CreateVertexDeclaration(m_VertexElements.data(), &declaration);
  // A success code with a null result is reported as D3DERR_INVALIDCALL, so the message never
  // shows a success string.
  if (FAILED(hr) || !declaration) {
    AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", effectName.c_str(),
                            DXGetErrorStringA(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
    throw ErrorVertexShaderLoading();
  }
  CComRef<IDirect3DVertexDeclaration9> declarationRef(declaration);
  declaration->Release();

  IDirect3DVertexShader9 *shader = nullptr;
  // Reached only with a device, since the declaration step above throws without one.
  hr = device->CreateVertexShader((const DWORD *)compiled.p->GetBufferPointer(), &shader);
  if (FAILED(hr) || !shader) {
    AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", effectName.c_str(),
                            DXGetErrorStringA(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
    throw ErrorVertexShaderLoading();
  }
  CComRef<IDirect3DVertexShader9> shaderRef(shader);
  shader->Release();

  // Match binding happens here, so only Match elements parsed before this Code apply.
  TEffectVariablePtr match = BindMatchVariable();
  m_Pass.AddVertexShader(shader, declaration, match ? m_dwMatchEqual : 0, match);
  m_Pass.SetStreamSemantics(m_DeclarationSemantics);
  // Named shaders are stored with their declaration and semantics for later Link attributes. An
  // unnamed one serves only this pass, and a repeated name replaces the earlier entry.
  if (!m_sShaderName.empty())
    m_VertexShaders[m_sShaderName] = {shaderRef, m_DeclarationSemantics, declarationRef};
}

void EffectFileParser::CompilePixelShader(TiXmlElement *code) {
  std::string text = ElementText(code);
  if (text.empty()) return;
  const char *type = code->Attribute("Type");
  bool hlsl = type && strcasecmp(type, "hlsl") == 0;
  std::string source = hlsl ? BuildPixelShaderHeader(text) : text;
  TBuffer compiled;
  std::string error;
  if (!BuildShader(code, source, hlsl, "ps_2_0", compiled, error))
    return AddMessage(FormatString("Error in pixel shader: \n%s\n", error.c_str()));

  std::string effectName = m_pEffect ? m_pEffect->GetName() : std::string();
  IDirect3DDevice9 *device = CDeviceStateManager::GetInstance()->GetDevice();
  IDirect3DPixelShader9 *shader = nullptr;
  HRESULT hr = D3DERR_INVALIDCALL;
  // Without a device the start value stays and the error path reports D3DERR_INVALIDCALL.
  if (device) hr = device->CreatePixelShader((const DWORD *)compiled.p->GetBufferPointer(), &shader);
  if (FAILED(hr) || !shader) {
    AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", effectName.c_str(),
                            DXGetErrorStringA(FAILED(hr) ? hr : D3DERR_INVALIDCALL)));
    throw ErrorPixelShaderLoading();
  }
  CComRef<IDirect3DPixelShader9> shaderRef(shader);
  shader->Release();

  // As for vertex shaders, only a Match parsed before this Code is bound.
  TEffectVariablePtr match = BindMatchVariable();
  m_Pass.AddPixelShader(shader, match ? m_dwMatchEqual : 0, match);
  // Stored for later Link attributes; a repeated name replaces the earlier entry.
  if (!m_sShaderName.empty()) m_PixelShaders[m_sShaderName] = shaderRef;
}
