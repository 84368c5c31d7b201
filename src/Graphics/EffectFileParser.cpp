// The effect XML reader: document, techniques, passes, states and constants.
#include "Engine/Graphics/EffectFileParser.h"

#include <strings.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Engine/Graphics/EffectStates.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/XmlText.h"

namespace {

// Compares tag names without regard to case, so "pass", "Pass" and "PASS" all match the same
// branch in the parse loops below.
bool Is(const TiXmlElement *element, const char *name) { return strcasecmp(element->Value(), name) == 0; }

// Returns the element's text only when its first child is a text node; an empty element, or one
// whose first child is another element or a comment, yields an empty string.
std::string ElementText(const TiXmlElement *element) {
  const TiXmlNode *child = element->FirstChild();
  if (child && child->ToText()) return child->Value();
  return std::string();
}

// Turns a missing attribute into an empty string so that it can be passed to "%s" and to
// std::string without a null check.
const char *Text(const char *attribute) { return attribute ? attribute : ""; }

// Registers one element of each constant type takes.
int RegistersPerElement(DWORD type) { return type == Matrix || type == MatrixArray ? 4 : 1; }

// The largest float register file of the shader models (vs_3_0).
constexpr long kMaxShaderConstantRegisters = 256;

}  // namespace

// Returns the position of the name in the list (Float4 is 0, Float4Array is 4), matched without
// regard to case. An unknown name also returns 0 and fills error, so callers must test error, not
// the result, to tell "Float4" from a failure.
DWORD ParseConstantType(const std::string &text, std::string &error) {
  static const char *const names[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
  for (DWORD i = 0; i < 5; ++i)
    if (strcasecmp(text.c_str(), names[i]) == 0) return i;
  error = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return 0;
}

EffectFileParser::EffectFileParser() {}

EffectFileParser::~EffectFileParser() {}

// Accepts only values that start with "Variable:" in any case: "variable:Light" gives name "Light"
// and true, "Variable:" alone gives an empty name and true, and "Var" or "Light" give false with
// name untouched.
bool EffectFileParser::ParseVariableReference(const std::string &value, std::string &name) {
  if (value.size() < 9 || strncasecmp(value.c_str(), "Variable:", 9) != 0) return false;
  name = value.substr(9);
  return true;
}

// The target effect is stored before parsing because every Parse* method reads m_pEffect. Any
// std::exception from reading or walking the XML becomes one error message and a false result.
bool EffectFileParser::ParseText(const char *text, size_t length, Effect *effect) {
  m_pEffect = effect;
  try {
    TiXmlDocument document;
    ParseXmlText(document, text, length);
    return ParseDocument(&document);
  } catch (const std::exception &e) {
    AddMessage(FormatString("Error: effect text not read (%s)\n", e.what()));
    return false;
  }
}

// Messages are cleared only here, after the XML text has been read, so a read failure in ParseText
// appends to messages left from an earlier parse. The result is true when at least one top-level
// Effect element exists, whatever errors were reported inside it.
bool EffectFileParser::ParseDocument(TiXmlNode *document) {
  messages.clear();
  bool found = false;
  for (TiXmlElement *e = document->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Is(e, "Effect")) continue;
    found = true;
    ParseEffect(e);
  }
  return found;
}

// Children are handled in document order, so a Name placed after a Technique is not seen by that
// technique, which copies the effect name when it starts.
void EffectFileParser::ParseEffect(TiXmlElement *element) {
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (Is(e, "Name")) {
      if (m_pEffect) m_pEffect->SetName(ElementText(e));
    } else if (Is(e, "Condition")) {
      ParseCondition(e);
    } else if (Is(e, "Technique")) {
      ParseTechnique(e);
    }
  }
}

// Each non-empty Texture entry is added with its Type attribute, which may be null when absent.
void EffectFileParser::ParseCondition(TiXmlElement *element) {
  if (!m_pEffect) return;
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Is(e, "Texture")) continue;
    std::string text = ElementText(e);
    if (text.empty()) continue;
    m_pEffect->AddConditionTexture(text, e->Attribute("Type"));
  }
}

// One technique and one pass counter are reused for every technique, so they are reset here before
// the children are read.
void EffectFileParser::ParseTechnique(TiXmlElement *element) {
  m_Technique.Clear();
  m_Technique.SetEffectName(m_pEffect ? m_pEffect->GetName() : std::string());
  m_iPassIndex = 0;
  try {
    for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (Is(e, "Name")) {
        m_Technique.SetName(ElementText(e));
      } else if (Is(e, "Pass")) {
        ParsePass(e);
      } else if (Is(e, "Disabled")) {
        // A Disabled child drops the whole technique, including passes already parsed, and nothing
        // is added to the effect.
        return;
      }
    }
    // Reached only when every child was read without Disabled or an ErrorShaderLoading, so a
    // technique is added complete or not at all.
    if (m_pEffect) m_pEffect->AddTechnique(m_Technique);
  } catch (const ErrorShaderLoading &) {
    // The message is already there; the technique is left out.
  }
}

// Per-pass state (pass, constant declarations, samplers and both register counters) is reset so
// that automatic register numbering restarts at 0 in each pass.
void EffectFileParser::ParsePass(TiXmlElement *element) {
  m_Pass.Clear();
  m_VertexConstantDeclarations.clear();
  m_PixelConstantDeclarations.clear();
  m_Samplers.clear();
  m_iVertexRegister = m_iPixelRegister = 0;
  DWORD stage = 0;
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (Is(e, "Stage")) {
      ParseStage(e, stage);
      // The stage number advances for every Stage element, even one that ParseStage refuses, so
      // the third Stage is always stage 2.
      ++stage;
    } else if (Is(e, "RenderState")) {
      ParseRenderState(e);
    } else if (Is(e, "Transform")) {
      ParseTransform(e);
    } else if (Is(e, "VertexShaderConstant")) {
      ParseVertexShaderConstant(e);
    } else if (Is(e, "PixelShaderConstant")) {
      ParsePixelShaderConstant(e);
    } else if (Is(e, "VertexShader")) {
      ParseVertexShader(e);
    } else if (Is(e, "PixelShader")) {
      ParsePixelShader(e);
    } else if (Is(e, "Disabled")) {
      // A disabled pass is not added and does not advance m_iPassIndex, so the next pass reuses
      // its index.
      return;
    }
  }
  m_Technique.AddPass(m_Pass);
  // Variables declared after this point are tagged with the next pass index.
  ++m_iPassIndex;
}

void EffectFileParser::ParseStage(TiXmlElement *element, DWORD stage) {
  // With kStageCount stages, stages 0 to kStageCount - 1 are allowed; later Stage elements only
  // add an error.
  if (stage >= EffectPass::kStageCount) {
    AddMessage(FormatString("Error: Stage %u out of range; Expected at most %u stages\n", (unsigned)stage,
                            (unsigned)EffectPass::kStageCount));
    return;
  }
  for (TiXmlElement *e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (Is(e, "TextureStageState")) {
      ParseTextureStageState(e, stage);
    } else if (Is(e, "SamplerState")) {
      ParseSamplerState(e, stage);
    } else if (Is(e, "Texture")) {
      ParseStageTexture(e, stage);
    } else if (Is(e, "Disabled")) {
      // Disabled ends only this stage; states already set on it remain and the pass goes on.
      return;
    }
  }
}

// Declares the variable under the current pass index, then returns the technique's shared instance
// of it.
TEffectVariablePtr EffectFileParser::DeclareAndGet(const std::string &name) {
  m_Technique.DeclareVariable(name, m_iPassIndex);
  return m_Technique.GetVariable(name);
}

namespace {

// The attributes of a state entry, or a message naming the one missing.
bool StateAttributes(TiXmlElement *element, std::string &state, std::string &value, std::string &message) {
  const char *s = element->Attribute("State");
  const char *v = element->Attribute("Value");
  if (!s || !v) {
    // When both attributes are missing, only 'State' is named.
    message = FormatString("Error: %s without '%s' attribute.", element->Value(), !s ? "State" : "Value");
    return false;
  }
  state = s;
  value = v;
  return true;
}

}  // namespace

// The Get*Names and Get*Values lookups report failure by filling expected with the accepted names,
// so an empty expected means the text was recognised.
void EffectFileParser::ParseTextureStageState(TiXmlElement *element, DWORD stage) {
  std::string stateText, valueText, message;
  if (!StateAttributes(element, stateText, valueText, message)) return AddMessage(message);
  std::string expected;
  DWORD state = EffectStates::GetTextureStageStateNames(stateText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText.c_str(), expected.c_str()));
  std::string name;
  // A variable reference is tested before the value lookup, so "Variable:..." never reaches the
  // value table, and the state is bound with a placeholder value of 0 plus the variable.
  if (ParseVariableReference(valueText, name)) {
    m_Pass.MakeLocalTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)state, 0, DeclareAndGet(name));
    return;
  }
  DWORD value = EffectStates::GetTextureStageStateValues(state, valueText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find: %s; expected: %s.", valueText.c_str(), expected.c_str()));
  m_Pass.MakeLocalTextureStageState(stage, (D3DTEXTURESTAGESTATETYPE)state, value, nullptr);
}

// Same steps as texture stage states, using the sampler state tables.
void EffectFileParser::ParseSamplerState(TiXmlElement *element, DWORD stage) {
  std::string stateText, valueText, message;
  if (!StateAttributes(element, stateText, valueText, message)) return AddMessage(message);
  std::string expected;
  DWORD state = EffectStates::GetSamplerStateNames(stateText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText.c_str(), expected.c_str()));
  std::string name;
  if (ParseVariableReference(valueText, name)) {
    m_Pass.MakeLocalSamplerState(stage, (D3DSAMPLERSTATETYPE)state, 0, DeclareAndGet(name));
    return;
  }
  DWORD value = EffectStates::GetSamplerStateValues(state, valueText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find: %s; expected: %s.", valueText.c_str(), expected.c_str()));
  m_Pass.MakeLocalSamplerState(stage, (D3DSAMPLERSTATETYPE)state, value, nullptr);
}

// Same steps as texture stage states, using the render state tables and no stage.
void EffectFileParser::ParseRenderState(TiXmlElement *element) {
  std::string stateText, valueText, message;
  if (!StateAttributes(element, stateText, valueText, message)) return AddMessage(message);
  std::string expected;
  DWORD state = EffectStates::GetRenderStateNames(stateText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText.c_str(), expected.c_str()));
  std::string name;
  if (ParseVariableReference(valueText, name)) {
    m_Pass.MakeLocalRenderState((D3DRENDERSTATETYPE)state, 0, DeclareAndGet(name));
    return;
  }
  DWORD value = EffectStates::GetRenderStateValues(state, valueText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find: %s; expected: %s.", valueText.c_str(), expected.c_str()));
  m_Pass.MakeLocalRenderState((D3DRENDERSTATETYPE)state, value, nullptr);
}

// A stage texture can only come from a variable. The sampler is recorded, as its stage and
// variable name, only when MakeLocalTexture reports success.
void EffectFileParser::ParseStageTexture(TiXmlElement *element, DWORD stage) {
  const char *value = element->Attribute("Value");
  if (!value) return AddMessage("Error: Texture without 'Value' attribute.");
  std::string name;
  if (!ParseVariableReference(value, name))
    return AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", value));
  if (m_Pass.MakeLocalTexture(stage, DeclareAndGet(name))) m_Samplers.push_back({(int)stage, name});
}

// A transform only accepts a variable reference; a literal value is refused.
void EffectFileParser::ParseTransform(TiXmlElement *element) {
  std::string stateText, valueText, message;
  if (!StateAttributes(element, stateText, valueText, message)) return AddMessage(message);
  std::string expected;
  DWORD state = EffectStates::GetTransformStateNames(stateText, expected);
  if (!expected.empty())
    return AddMessage(FormatString("Error: Find %s; Expected: %s\n", stateText.c_str(), expected.c_str()));
  std::string name;
  if (!ParseVariableReference(valueText, name)) return AddMessage("Transformation value must be variable\n");
  m_Pass.MakeLocalTransformationVariable((D3DTRANSFORMSTATETYPE)state, DeclareAndGet(name));
}

void EffectFileParser::ParseVertexShaderConstant(TiXmlElement *element) {
  ParseShaderConstant(element, false);
}

void EffectFileParser::ParsePixelShaderConstant(TiXmlElement *element) { ParseShaderConstant(element, true); }

void EffectFileParser::ParseShaderConstant(TiXmlElement *element, bool pixel) {
  const char *kind = pixel ? "PixelShaderConstant" : "VertexShaderConstant";
  // A reference to the counter for the chosen shader kind, so the assignment further down advances
  // only that kind's register numbering.
  int &nextRegister = pixel ? m_iPixelRegister : m_iVertexRegister;

  const char *typeText = element->Attribute("Type");
  std::string error;
  DWORD type = ParseConstantType(Text(typeText), error);
  // A missing Type attribute becomes "", which fails ParseConstantType, so both cases take this
  // branch.
  if (!typeText || !error.empty()) {
    error = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
    return AddMessage(
        FormatString("Error in %s->Type: Find %s; Expected %s\n", kind, Text(typeText), error.c_str()));
  }

  const char *registerText = element->Attribute("Register");
  int first = nextRegister;
  // Without a Register attribute the constant takes the next free register. "%i" also reads hex
  // and octal, so "0x10" gives 16 and "010" gives 8; text that is not a number, and "-1" itself,
  // end up as -1.
  if (registerText && std::sscanf(registerText, "%i", &first) != 1) first = -1;

  // A size outside the register file would move the counter backwards or
  // past every register: the entry is refused and the counter stays.
  const char *arraySize = element->Attribute("ArraySize");
  int count = 1;
  if (arraySize) {
    // strtol stops at the first non-digit, so "12abc" gives 12, while "abc" gives 0 and is
    // refused.
    long size = std::strtol(arraySize, nullptr, 10);
    // Limits for 256 registers: Matrix and MatrixArray give 256 / 4 = 64, MatrixArray4x3 gives 256
    // / 3 = 85 (three registers each), and the float4 types give 256.
    long maxSize = kMaxShaderConstantRegisters / (type == MatrixArray4x3 ? 3 : RegistersPerElement(type));
    if (size < 1 || size > maxSize)
      return AddMessage(FormatString("Error in %s->ArraySize: Find %s; Expected Integer from 1 to %ld\n",
                                     kind, arraySize, maxSize));
    count = (int)size;
  }
  // Each 4x3 matrix takes three float4 registers, so ArraySize 10 gives count 30, which then
  // advances the counter by 30 at one register per element.
  if (type == MatrixArray4x3) count *= 3;

  // A bad first register leaves the counter where it was.
  if (first == -1)
    return AddMessage(
        FormatString("Error in %s->Register: Find %s; Expected Integer\n", kind, Text(registerText)));
  // A Matrix at Register 8 with no ArraySize sets the next free register to 12. The counter moves
  // before Value is checked, so a constant whose Value is later refused still uses its registers.
  nextRegister = first + count * RegistersPerElement(type);

  const char *valueText = element->Attribute("Value");
  std::string name;
  if (valueText && ParseVariableReference(valueText, name)) {
    std::string tuning[4];
    // Params, if present, is the default tuning text for all four components.
    if (const char *params = element->Attribute("Params"))
      for (std::string &t : tuning) t = params;
    static const char *const componentNames[4] = {"ParamX", "ParamY", "ParamZ", "ParamW"};
    for (int i = 0; i < 4; ++i)
      if (const char *p = element->Attribute(componentNames[i])) tuning[i] = p;
    m_Technique.DeclareVariable(name, m_iPassIndex, tuning[0], tuning[1], tuning[2], tuning[3]);
    TEffectVariablePtr variable = m_Technique.GetVariable(name);
    // For MatrixArray4x3 the capacity is the tripled register count, not the number of matrices.
    variable->SetArrayCapacity(count < 0 ? 0 : (DWORD)count);
    if (type == MatrixArray)
      variable->SetMatrixArray(nullptr, 0);
    else if (type == MatrixArray4x3 || type == Float4Array)
      variable->SetVectorArray(nullptr, 0);
    if (pixel) {
      m_Pass.AddPixelShaderConstant((DWORD)first, type, (DWORD)count, variable);
      // The declaration keeps the Type text as written and the register span for this pass.
      m_PixelConstantDeclarations.push_back({first, typeText, name, count});
    } else {
      m_Pass.AddVertexShaderConstant((DWORD)first, type, (DWORD)count, variable);
      m_VertexConstantDeclarations.push_back({first, typeText, name, count});
    }
    return;
  }

  D3DXVECTOR4 v;
  // Spaces in the format match any run of whitespace, including none, so "(1,0,0,1)" and "( 1, 0,
  // 0, 1)" both read four floats.
  if (valueText && std::sscanf(valueText, "(%f, %f, %f, %f)", &v.x, &v.y, &v.z, &v.w) == 4) {
    // A literal fills one float4 register; the wider types need a variable.
    if (type != Float4)
      return AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable for type %s\n", kind,
                                     valueText, typeText));
    // The literal is held in a local variable value that is not declared in the technique.
    EffectVariable local(pixel ? "LocalPixelShaderConstant" : "LocalVertexShaderConstant", "");
    local.SetVector(v);
    if (pixel)
      m_Pass.MakeLocalPixelShaderConstant((DWORD)first, type, local);
    else
      m_Pass.MakeLocalVertexShaderConstant((DWORD)first, type, local);
    return;
  }
  // Reached when Value is absent, is neither a variable reference nor a four-float vector; an
  // absent Value is shown as empty.
  AddMessage(
      FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind, Text(valueText)));
}
