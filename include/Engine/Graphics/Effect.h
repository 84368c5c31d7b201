/*
 * An Effect owns its techniques by value and a Technique owns its passes by value, so copying an
 * Effect copies everything below it. The passes do not store plain values: each entry pairs a
 * device setting with a shared EffectVariable pointer. A technique's name-keyed variable table can
 * therefore hold the same objects its passes refer to, and a change made through SetDWORD,
 * SetVector and the other setters is picked up by whichever passes hold that pointer when they
 * apply. Techniques receive their variables by DeclareVariable, and BindVariables takes a table of
 * that same TVariables shape.
 */
#pragma once
// The run-time form of an effect file: passes that set states, textures,
// transforms, constants and shaders; techniques of passes with named
// variables; effects of techniques, possibly compiled from Lua blocks.
#include <d3d9.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Graphics/LuaMetaText.h"
#include "Engine/Utils/TuningControl.h"

// Shared so that one variable object can be referenced at once from several pass entries and from
// a technique's variable table.
typedef std::shared_ptr<EffectVariable> TEffectVariablePtr;

// A counted reference to a COM object.
template <class T>
class CComRef {
 public:
  CComRef() {}
  // Adds its own reference rather than adopting the caller's, so a pointer fresh from a create
  // call still needs the caller's Release after wrapping.
  explicit CComRef(T *object) : m_p(object) {
    if (m_p) m_p->AddRef();
  }
  CComRef(const CComRef &other) : CComRef(other.m_p) {}
  // The AddRef comes before the Release so that assigning a reference to itself never lets the
  // count touch zero in between; with no move members, every copy adds a reference.
  CComRef &operator=(const CComRef &other) {
    if (other.m_p) other.m_p->AddRef();
    if (m_p) m_p->Release();
    m_p = other.m_p;
    return *this;
  }
  ~CComRef() {
    if (m_p) m_p->Release();
  }
  // Hands out the pointer without AddRef; it stays usable only while some CComRef or other owner
  // still holds it.
  T *Get() const { return m_p; }

 private:
  T *m_p = nullptr;
};

// Stored as a plain DWORD in TShaderConstantEntry::kind, not as this enum type.
enum ShaderConstantKind {
  Float4 = 0,
  Matrix = 1,
  MatrixArray = 2,
  MatrixArray4x3 = 3,
  Float4Array = 4,
};

// Declared ahead because EffectPass::BindVariables takes a map of these before the struct is
// defined.
struct VariableEntry;

class EffectPass {
 public:
  static const DWORD kStageCount = 8;

  // The values index m_Requirements; RequirementCount is the array size, not a requirement, and
  // GetRequirement does no bounds check, so only 0 to 4 are valid.
  enum Requirement {
    Position = 0,
    Normal = 1,
    TexCoord = 2,
    Tangent = 3,
    Binormal = 4,
    RequirementCount = 5
  };

  // Serves both m_TextureStageStates and m_SamplerStates; it has no value field of its own, so
  // what it sets must come through the variable.
  struct TStageStateEntry {
    DWORD stage;
    DWORD state;
    TEffectVariablePtr variable;
  };
  struct TRenderStateEntry {
    D3DRENDERSTATETYPE state;
    TEffectVariablePtr variable;
  };
  struct TTextureEntry {
    DWORD stage;
    TEffectVariablePtr variable;
  };
  struct TTransformEntry {
    D3DTRANSFORMSTATETYPE state;
    TEffectVariablePtr variable;
  };
  // A pass keeps a vector of these, so several shaders can sit in one pass, each tagged with its
  // own matchValue and matchVariable.
  struct TPixelShaderEntry {
    DWORD matchValue;
    TEffectVariablePtr matchVariable;
    CComRef<IDirect3DPixelShader9> shader;
  };
  struct TVertexShaderEntry {
    DWORD matchValue;
    TEffectVariablePtr matchVariable;
    CComRef<IDirect3DVertexShader9> shader;
    CComRef<IDirect3DVertexDeclaration9> declaration;
  };
  // The field order (register, kind, variable, count) differs from the argument order of
  // AddPixelShaderConstant and AddVertexShaderConstant (register, kind, count, variable); keep
  // this in mind when filling an entry by aggregate initialisation.
  struct TShaderConstantEntry {
    DWORD firstRegister;
    DWORD kind;
    TEffectVariablePtr variable;
    DWORD count;
  };

  EffectPass();
  void Clear();

  // Stage and sampler numbers above 7 are refused (false, one log line).
  bool MakeLocalTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value,
                                  const TEffectVariablePtr &variable);
  bool MakeLocalSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value,
                             const TEffectVariablePtr &variable);
  void MakeLocalRenderState(D3DRENDERSTATETYPE state, DWORD value, const TEffectVariablePtr &variable);
  bool MakeLocalTexture(DWORD stage, const TEffectVariablePtr &variable);
  void MakeLocalTransformationVariable(D3DTRANSFORMSTATETYPE state, const TEffectVariablePtr &variable);
  // Unlike the Add variants, these take the variable as a plain reference, not as a shared
  // pointer.
  void MakeLocalPixelShaderConstant(DWORD firstRegister, DWORD kind, const EffectVariable &source);
  void MakeLocalVertexShaderConstant(DWORD firstRegister, DWORD kind, const EffectVariable &source);
  void AddPixelShaderConstant(DWORD firstRegister, DWORD kind, DWORD count,
                              const TEffectVariablePtr &variable);
  void AddVertexShaderConstant(DWORD firstRegister, DWORD kind, DWORD count,
                               const TEffectVariablePtr &variable);
  void AddPixelShader(IDirect3DPixelShader9 *shader, DWORD matchValue,
                      const TEffectVariablePtr &matchVariable);
  void AddVertexShader(IDirect3DVertexShader9 *shader, IDirect3DVertexDeclaration9 *declaration,
                       DWORD matchValue, const TEffectVariablePtr &matchVariable);

  void SetStreamSemantics(const std::vector<std::string> &semantics);
  bool RequiresTangents() const { return m_Requirements[Tangent]; }
  bool GetRequirement(int index) const { return m_Requirements[index]; }

  void Apply() const;
  void BindVariables(const std::unordered_map<std::string, VariableEntry> &variables);

  const std::vector<TStageStateEntry> &GetTextureStageStates() const { return m_TextureStageStates; }
  const std::vector<TStageStateEntry> &GetSamplerStates() const { return m_SamplerStates; }
  const std::vector<TRenderStateEntry> &GetRenderStates() const { return m_RenderStates; }
  const std::vector<TTextureEntry> &GetTextures() const { return m_Textures; }
  const std::vector<TTransformEntry> &GetTransforms() const { return m_Transforms; }
  const std::vector<TPixelShaderEntry> &GetPixelShaders() const { return m_PixelShaders; }
  const std::vector<TVertexShaderEntry> &GetVertexShaders() const { return m_VertexShaders; }
  const std::vector<TShaderConstantEntry> &GetPixelShaderConstants() const { return m_PixelShaderConstants; }
  const std::vector<TShaderConstantEntry> &GetVertexShaderConstants() const {
    return m_VertexShaderConstants;
  }
  // Non-const access lets callers edit the constant lists of an existing pass in place.
  std::vector<TShaderConstantEntry> &PixelShaderConstants() { return m_PixelShaderConstants; }
  std::vector<TShaderConstantEntry> &VertexShaderConstants() { return m_VertexShaderConstants; }

 private:
  std::vector<TStageStateEntry> m_TextureStageStates;
  std::vector<TStageStateEntry> m_SamplerStates;
  std::vector<TRenderStateEntry> m_RenderStates;
  std::vector<TTextureEntry> m_Textures;
  std::vector<TTransformEntry> m_Transforms;
  std::vector<TPixelShaderEntry> m_PixelShaders;
  std::vector<TVertexShaderEntry> m_VertexShaders;
  std::vector<TShaderConstantEntry> m_PixelShaderConstants;
  std::vector<TShaderConstantEntry> m_VertexShaderConstants;
  // A raw array with no in-class initializer, read through RequiresTangents and GetRequirement.
  bool m_Requirements[RequirementCount];
};

struct VariableEntry {
  TEffectVariablePtr variable;
  // One tuning name per component, matching the x, y, z and w arguments of DeclareVariable and the
  // component index of OnTuningValue.
  std::string tuningNames[4];
};

class Technique {
 public:
  typedef std::unordered_map<std::string, VariableEntry> TVariables;
  typedef std::function<void(Technique &)> TPassCallback;

  Technique();
  Technique(const Technique &source);
  // Both the copy constructor and this operator route through Assign, so changes to copying belong
  // in Assign alone.
  Technique &operator=(const Technique &source) { return Assign(source); }
  ~Technique();

  Technique &Assign(const Technique &source);
  void Clear();
  void SetName(const std::string &name) { m_sName = name; }
  std::string GetName() const { return m_sName; }
  void SetEffectName(const std::string &name);
  const std::string &GetEffectName() const { return m_sEffectName; }

  EffectPass &AddPass(const EffectPass &pass);
  int GetPassCount() const { return (int)m_Passes.size(); }
  // No bounds check; the index must be below GetPassCount.
  EffectPass &GetPass(int index) { return m_Passes[index]; }
  void ApplyPass(int index);
  void SetPassCallback(const TPassCallback &callback) { m_PassCallback = callback; }
  const TPassCallback &GetPassCallback() const { return m_PassCallback; }

  void DeclareVariable(const std::string &name, int passIndex, const std::string &x = std::string(),
                       const std::string &y = std::string(), const std::string &z = std::string(),
                       const std::string &w = std::string());
  TEffectVariablePtr GetVariable(const std::string &name);
  const VariableEntry *FindVariable(const std::string &name) const;
  bool HasVariable(const std::string &name) const;
  bool IsVariableUsedInPass(int passIndex, const std::string &name) const;
  const TVariables &GetVariables() const { return m_Variables; }

  void SetDWORD(const std::string &name, DWORD value);
  void SetVector(const std::string &name, const D3DXVECTOR4 &value);
  void SetMatrix(const std::string &name, const D3DXMATRIX &value);
  void SetTexture(const std::string &name, IDirect3DBaseTexture9 *texture);
  void SetMatrixArray(const std::string &name, const D3DXMATRIX *data, DWORD count);
  void SetVectorArray(const std::string &name, const D3DXVECTOR4 *data, DWORD count);

  bool RequiresTangents() const;
  // Links the variables' tuning names; the links end with this technique.
  void RegisterTuningValues(TuningControl &tuningControl, const std::string &prefix);
  void PrintVariables() const;

 private:
  EffectVariable *FindForSet(const std::string &name);
  void OnTuningValue(const std::string &name, int component, float value);

  std::vector<EffectPass> m_Passes;
  TVariables m_Variables;
  // A set per name, so declaring the same name twice for the same pass records that pass only
  // once.
  std::unordered_map<std::string, std::set<unsigned>> m_DeclaredVariables;
  std::string m_sName;
  std::string m_sEffectName;
  TPassCallback m_PassCallback;
  TuningControl::CLinkOwner m_LinkOwner;
};

struct TConditionTexture {
  std::string slotName;
  std::string type;
};

class Effect {
 public:
  Effect();
  // The defaulted copy runs Technique's user-written copy for each technique, and so Assign,
  // rather than copying the members of a technique directly.
  Effect(const Effect &other) = default;
  Effect &operator=(const Effect &other) = default;

  bool Load(const char *text, size_t length);
  void Compile();
  // The returned reference points into m_Techniques and becomes invalid once a later AddTechnique
  // makes the vector reallocate.
  Technique &AddTechnique(const Technique &technique);
  void AddConditionTexture(const std::string &slotName, const char *type);
  // Returns a reference into m_Techniques, which also becomes invalid when the vector grows.
  Technique &SelectTechnique();
  bool LoadFile(const std::string &path);
  bool MatchesConditionTextures(const std::vector<std::string> &names) const;
  void GetConditionTextures(std::vector<std::string> &out) const;
  const std::vector<TConditionTexture> &GetConditionTextureList() const { return m_ConditionTextures; }

  std::string GetName() const { return m_sName; }
  void SetName(const std::string &name) { m_sName = name; }
  const std::string &GetFileName() const { return m_sFileName; }
  void SetFileName(const std::string &name) { m_sFileName = name; }
  int GetTechniqueCount() const { return (int)m_Techniques.size(); }
  // No bounds check; the index must be below GetTechniqueCount.
  Technique &GetTechnique(int index) { return m_Techniques[index]; }
  CLuaMetaText &GetMetaText() { return m_MetaText; }
  bool IsMetaEffect() const { return m_bIsMetaEffect; }
  bool IsCompiled() const { return m_bCompiled; }
  // Only clears the flag; the techniques stay as they are.
  void ClearCompiled() { m_bCompiled = false; }

 private:
  void ReadHeaderBlock(const std::string &block);

  std::vector<Technique> m_Techniques;
  std::string m_sName;
  std::vector<TConditionTexture> m_ConditionTextures;
  CLuaMetaText m_MetaText;
  bool m_bIsMetaEffect = false;
  bool m_bCompiled = false;
  std::string m_sFileName;
};

// Expands (when stale) and compiles a meta effect with the given values.
void MakeMetaEffectWithoutStaticVariables(Effect *effect, const TLuaVariableValues *values);
