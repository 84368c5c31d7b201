#pragma once
// Reads an effect XML text into an Effect; every bad entry is reported in
// `messages` and skipped, and the rest of the text is read.
#include <d3d9.h>

#include <map>
#include <string>
#include <vector>

#include "Engine/Graphics/Effect.h"

class TiXmlElement;
class TiXmlNode;

// Thrown (and caught per technique) when the device refuses a shader or a
// vertex declaration.
struct ErrorShaderLoading {};
struct ErrorVertexShaderLoading : ErrorShaderLoading {};
struct ErrorPixelShaderLoading : ErrorShaderLoading {};

// The constant type code of a type word; 0 and the accepted words in
// `error` for any other text.
DWORD ParseConstantType(const std::string &text, std::string &error);
// The compiler's messages that name a line and column, each followed by
// that line of the source and a caret under the column.
std::string ParseShaderCompilerErrors(const std::string &source, const std::string &messages);

class EffectFileParser {
 public:
  EffectFileParser();
  ~EffectFileParser();
  EffectFileParser(const EffectFileParser &) = delete;
  EffectFileParser &operator=(const EffectFileParser &) = delete;

  bool ParseText(const char *text, size_t length, Effect *effect);
  bool ParseDocument(TiXmlNode *document);
  void ParseEffect(TiXmlElement *element);
  void ParseCondition(TiXmlElement *element);
  void ParseTechnique(TiXmlElement *element);
  void ParsePass(TiXmlElement *element);
  void ParseStage(TiXmlElement *element, DWORD stage);
  void ParseTextureStageState(TiXmlElement *element, DWORD stage);
  void ParseSamplerState(TiXmlElement *element, DWORD stage);
  void ParseStageTexture(TiXmlElement *element, DWORD stage);
  void ParseRenderState(TiXmlElement *element);
  void ParseTransform(TiXmlElement *element);
  void ParseVertexShaderConstant(TiXmlElement *element);
  void ParsePixelShaderConstant(TiXmlElement *element);
  void ParseVertexShader(TiXmlElement *element);
  void ParsePixelShader(TiXmlElement *element);
  void ParseDeclaration(TiXmlElement *element);
  void ParseStream(TiXmlElement *element);
  void ParseDeclarationRegister(TiXmlElement *element);
  void ParseMatch(TiXmlElement *element);
  void CompileVertexShader(TiXmlElement *code);
  void CompilePixelShader(TiXmlElement *code);
  std::string BuildVertexShaderHeader(const std::string &code) const;
  std::string BuildPixelShaderHeader(const std::string &code) const;

  static bool ParseVariableReference(const std::string &value, std::string &name);

  void SetEffect(Effect *effect) { m_pEffect = effect; }
  const std::vector<D3DVERTEXELEMENT9> &GetVertexElements() const { return m_VertexElements; }

  std::vector<std::string> messages;

 private:
  struct TConstantDeclaration {
    int firstRegister;
    std::string type;
    std::string name;
    int count;
  };
  struct TSampler {
    int stage;
    std::string name;
  };
  struct TVertexShaderRecord {
    CComRef<IDirect3DVertexShader9> shader;
    std::vector<std::string> semantics;
    CComRef<IDirect3DVertexDeclaration9> declaration;
  };

  void ParseShaderConstant(TiXmlElement *element, bool pixel);
  TEffectVariablePtr DeclareAndGet(const std::string &name);
  TEffectVariablePtr BindMatchVariable();
  void AddMessage(const std::string &text) { messages.push_back(text); }

  Effect *m_pEffect = nullptr;
  Technique m_Technique;
  int m_iPassIndex = 0;
  EffectPass m_Pass;
  int m_iVertexRegister = 0;
  int m_iPixelRegister = 0;
  std::vector<TConstantDeclaration> m_VertexConstantDeclarations;
  std::vector<TConstantDeclaration> m_PixelConstantDeclarations;
  std::vector<TSampler> m_Samplers;

  std::string m_sShaderName;
  std::string m_sMatchVariable;
  DWORD m_dwMatchEqual = 0;
  int m_iMatchDefault = -1;
  std::vector<D3DVERTEXELEMENT9> m_VertexElements;
  std::vector<std::string> m_DeclarationSemantics;
  WORD m_wStreamNumber = 0;
  WORD m_wStreamOffset = 0;
  std::map<DWORD, int> m_UsageCounts;
  std::map<std::string, TVertexShaderRecord> m_VertexShaders;
  std::map<std::string, CComRef<IDirect3DPixelShader9>> m_PixelShaders;
};
