// The keyword tables of effect files and the readers of state values.
#include "Engine/Graphics/EffectStates.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace EffectStates {
namespace {

// Keys are stored in uppercase, and Find uppercases its input before looking up, so keywords match
// in any case. std::map iterates in alphabetical key order, which fixes the order in which
// NameList prints them.
typedef std::map<std::string, DWORD> TTable;

// One keyword and the D3D value it stands for; arrays of these feed MakeTable.
struct TWord {
  const char *name;
  DWORD value;
};

// N is deduced from the array, so adding a row needs no count change. A name that appeared twice
// would keep its last value.
template <size_t N>
TTable MakeTable(const TWord (&words)[N]) {
  TTable table;
  for (const TWord &w : words) table[w.name] = w.value;
  return table;
}

// Each accessor builds its map once, in a function-local static on its first call, and returns the
// same const reference afterwards. Names are the D3DTSS_ constants without their prefix.
const TTable &TextureStageStateTable() {
  static const TWord words[] = {
      {"COLOROP", D3DTSS_COLOROP},
      {"COLORARG1", D3DTSS_COLORARG1},
      {"COLORARG2", D3DTSS_COLORARG2},
      {"ALPHAOP", D3DTSS_ALPHAOP},
      {"ALPHAARG1", D3DTSS_ALPHAARG1},
      {"ALPHAARG2", D3DTSS_ALPHAARG2},
      {"BUMPENVMAT00", D3DTSS_BUMPENVMAT00},
      {"BUMPENVMAT01", D3DTSS_BUMPENVMAT01},
      {"BUMPENVMAT10", D3DTSS_BUMPENVMAT10},
      {"BUMPENVMAT11", D3DTSS_BUMPENVMAT11},
      {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX},
      {"BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE},
      {"BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET},
      {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS},
      {"COLORARG0", D3DTSS_COLORARG0},
      {"ALPHAARG0", D3DTSS_ALPHAARG0},
      {"RESULTARG", D3DTSS_RESULTARG},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Names drop the D3DTOP_ prefix and any underscores, so D3DTOP_MODULATEALPHA_ADDCOLOR is written
// MODULATEALPHAADDCOLOR.
const TTable &TextureOpTable() {
  static const TWord words[] = {
      {"DISABLE", D3DTOP_DISABLE},
      {"SELECTARG1", D3DTOP_SELECTARG1},
      {"SELECTARG2", D3DTOP_SELECTARG2},
      {"MODULATE", D3DTOP_MODULATE},
      {"MODULATE2X", D3DTOP_MODULATE2X},
      {"MODULATE4X", D3DTOP_MODULATE4X},
      {"ADD", D3DTOP_ADD},
      {"ADDSIGNED", D3DTOP_ADDSIGNED},
      {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X},
      {"SUBTRACT", D3DTOP_SUBTRACT},
      {"ADDSMOOTH", D3DTOP_ADDSMOOTH},
      {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA},
      {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA},
      {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA},
      {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM},
      {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA},
      {"PREMODULATE", D3DTOP_PREMODULATE},
      {"MODULATEALPHAADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR},
      {"MODULATECOLORADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA},
      {"MODULATEINVALPHAADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR},
      {"MODULATEINVCOLORADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA},
      {"BUMPENVMAP", D3DTOP_BUMPENVMAP},
      {"BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE},
      {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3},
      {"MULTIPLYADD", D3DTOP_MULTIPLYADD},
      {"LERP", D3DTOP_LERP},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Find matches the whole string, so only these single words are accepted; text such as
// "TEXTURE|TEMP" finds no key.
const TTable &TextureArgTable() {
  static const TWord words[] = {
      {"DIFFUSE", D3DTA_DIFFUSE},       {"CURRENT", D3DTA_CURRENT},   {"TEXTURE", D3DTA_TEXTURE},
      {"TFACTOR", D3DTA_TFACTOR},       {"SPECULAR", D3DTA_SPECULAR}, {"TEMP", D3DTA_TEMP},
      {"SELECTMASK", D3DTA_SELECTMASK},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Used only for TEXCOORDINDEX, and only after the text fails to read as an integer. A name yields
// the generation flag value alone.
const TTable &TexCoordGenTable() {
  static const TWord words[] = {
      {"CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL},
      {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
      {"CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Find matches the whole string, so each COUNTn|PROJECTED combination needs its own key.
// "COUNT2|PROJECTED" matches, but "COUNT2 | PROJECTED" with spaces does not.
const TTable &TextureTransformFlagsTable() {
  static const TWord words[] = {
      {"DISABLE", D3DTTFF_DISABLE},
      {"COUNT1", D3DTTFF_COUNT1},
      {"COUNT2", D3DTTFF_COUNT2},
      {"COUNT3", D3DTTFF_COUNT3},
      {"COUNT4", D3DTTFF_COUNT4},
      {"PROJECTED", D3DTTFF_PROJECTED},
      {"COUNT1|PROJECTED", D3DTTFF_COUNT1 | D3DTTFF_PROJECTED},
      {"COUNT2|PROJECTED", D3DTTFF_COUNT2 | D3DTTFF_PROJECTED},
      {"COUNT3|PROJECTED", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED},
      {"COUNT4|PROJECTED", D3DTTFF_COUNT4 | D3DTTFF_PROJECTED},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// State names for sampler lines; GetSamplerStateValues picks the value reader for each.
const TTable &SamplerStateTable() {
  static const TWord words[] = {
      {"ADDRESSU", D3DSAMP_ADDRESSU},       {"ADDRESSV", D3DSAMP_ADDRESSV},
      {"ADDRESSW", D3DSAMP_ADDRESSW},       {"BORDERCOLOR", D3DSAMP_BORDERCOLOR},
      {"MAGFILTER", D3DSAMP_MAGFILTER},     {"MINFILTER", D3DSAMP_MINFILTER},
      {"MIPFILTER", D3DSAMP_MIPFILTER},     {"MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS},
      {"MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL}, {"MAXANISOTROPY", D3DSAMP_MAXANISOTROPY},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by ADDRESSU, ADDRESSV and ADDRESSW.
const TTable &TextureAddressTable() {
  static const TWord words[] = {
      {"WRAP", D3DTADDRESS_WRAP},     {"MIRROR", D3DTADDRESS_MIRROR},         {"CLAMP", D3DTADDRESS_CLAMP},
      {"BORDER", D3DTADDRESS_BORDER}, {"MIRRORONCE", D3DTADDRESS_MIRRORONCE},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by MAGFILTER, MINFILTER and MIPFILTER; NameList prints "ANISOTROPIC, LINEAR, NONE,
// POINT".
const TTable &TextureFilterTable() {
  static const TWord words[] = {
      {"NONE", D3DTEXF_NONE},
      {"POINT", D3DTEXF_POINT},
      {"LINEAR", D3DTEXF_LINEAR},
      {"ANISOTROPIC", D3DTEXF_ANISOTROPIC},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Names drop the D3DRS_ prefix and underscores, so D3DRS_POINTSIZE_MIN is written POINTSIZEMIN.
// GetRenderStateValues decides how the value text of each state is read.
const TTable &RenderStateTable() {
  static const TWord words[] = {
      {"ZENABLE", D3DRS_ZENABLE},
      {"FILLMODE", D3DRS_FILLMODE},
      {"SHADEMODE", D3DRS_SHADEMODE},
      {"ZWRITEENABLE", D3DRS_ZWRITEENABLE},
      {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
      {"LASTPIXEL", D3DRS_LASTPIXEL},
      {"SRCBLEND", D3DRS_SRCBLEND},
      {"DESTBLEND", D3DRS_DESTBLEND},
      {"CULLMODE", D3DRS_CULLMODE},
      {"ZFUNC", D3DRS_ZFUNC},
      {"ALPHAREF", D3DRS_ALPHAREF},
      {"ALPHAFUNC", D3DRS_ALPHAFUNC},
      {"DITHERENABLE", D3DRS_DITHERENABLE},
      {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE},
      {"FOGENABLE", D3DRS_FOGENABLE},
      {"SPECULARENABLE", D3DRS_SPECULARENABLE},
      {"FOGCOLOR", D3DRS_FOGCOLOR},
      {"FOGTABLEMODE", D3DRS_FOGTABLEMODE},
      {"FOGSTART", D3DRS_FOGSTART},
      {"FOGEND", D3DRS_FOGEND},
      {"FOGDENSITY", D3DRS_FOGDENSITY},
      {"RANGEFOGENABLE", D3DRS_RANGEFOGENABLE},
      {"STENCILENABLE", D3DRS_STENCILENABLE},
      {"STENCILFAIL", D3DRS_STENCILFAIL},
      {"STENCILZFAIL", D3DRS_STENCILZFAIL},
      {"STENCILPASS", D3DRS_STENCILPASS},
      {"STENCILFUNC", D3DRS_STENCILFUNC},
      {"STENCILREF", D3DRS_STENCILREF},
      {"STENCILMASK", D3DRS_STENCILMASK},
      {"STENCILWRITEMASK", D3DRS_STENCILWRITEMASK},
      {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR},
      {"WRAP0", D3DRS_WRAP0},
      {"WRAP1", D3DRS_WRAP1},
      {"WRAP2", D3DRS_WRAP2},
      {"WRAP3", D3DRS_WRAP3},
      {"WRAP4", D3DRS_WRAP4},
      {"WRAP5", D3DRS_WRAP5},
      {"WRAP6", D3DRS_WRAP6},
      {"WRAP7", D3DRS_WRAP7},
      {"CLIPPING", D3DRS_CLIPPING},
      {"LIGHTING", D3DRS_LIGHTING},
      {"AMBIENT", D3DRS_AMBIENT},
      {"FOGVERTEXMODE", D3DRS_FOGVERTEXMODE},
      {"COLORVERTEX", D3DRS_COLORVERTEX},
      {"LOCALVIEWER", D3DRS_LOCALVIEWER},
      {"NORMALIZENORMALS", D3DRS_NORMALIZENORMALS},
      {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE},
      {"SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE},
      {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE},
      {"EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE},
      {"VERTEXBLEND", D3DRS_VERTEXBLEND},
      {"CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE},
      {"POINTSIZE", D3DRS_POINTSIZE},
      {"POINTSIZEMIN", D3DRS_POINTSIZE_MIN},
      {"POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE},
      {"POINTSCALEENABLE", D3DRS_POINTSCALEENABLE},
      {"POINTSCALEA", D3DRS_POINTSCALE_A},
      {"POINTSCALEB", D3DRS_POINTSCALE_B},
      {"POINTSCALEC", D3DRS_POINTSCALE_C},
      {"MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS},
      {"MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK},
      {"PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE},
      {"DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN},
      {"POINTSIZEMAX", D3DRS_POINTSIZE_MAX},
      {"INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE},
      {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE},
      {"TWEENFACTOR", D3DRS_TWEENFACTOR},
      {"BLENDOP", D3DRS_BLENDOP},
      {"DEPTHBIAS", D3DRS_DEPTHBIAS},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// ZENABLE uses a table rather than ReadBoolean because it also accepts USEW.
const TTable &DepthBufferTable() {
  static const TWord words[] = {{"FALSE", D3DZB_FALSE}, {"TRUE", D3DZB_TRUE}, {"USEW", D3DZB_USEW}};
  static const TTable table = MakeTable(words);
  return table;
}

// A miss reports "POINT, SOLID, WIREFRAME", in alphabetical order rather than the order of this
// array.
const TTable &FillModeTable() {
  static const TWord words[] = {
      {"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID}};
  static const TTable table = MakeTable(words);
  return table;
}

const TTable &ShadeModeTable() {
  static const TWord words[] = {
      {"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD}, {"PHONG", D3DSHADE_PHONG}};
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by SRCBLEND and DESTBLEND; names drop the D3DBLEND_ prefix.
const TTable &BlendTable() {
  static const TWord words[] = {
      {"ZERO", D3DBLEND_ZERO},
      {"ONE", D3DBLEND_ONE},
      {"SRCCOLOR", D3DBLEND_SRCCOLOR},
      {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
      {"SRCALPHA", D3DBLEND_SRCALPHA},
      {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
      {"DESTALPHA", D3DBLEND_DESTALPHA},
      {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
      {"DESTCOLOR", D3DBLEND_DESTCOLOR},
      {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
      {"SRCALPHASAT", D3DBLEND_SRCALPHASAT},
      {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA},
      {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Values for CULLMODE only.
const TTable &CullTable() {
  static const TWord words[] = {{"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}};
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by ZFUNC, ALPHAFUNC and STENCILFUNC.
const TTable &CompareTable() {
  static const TWord words[] = {
      {"NEVER", D3DCMP_NEVER},
      {"LESS", D3DCMP_LESS},
      {"EQUAL", D3DCMP_EQUAL},
      {"LESSEQUAL", D3DCMP_LESSEQUAL},
      {"GREATER", D3DCMP_GREATER},
      {"NOTEQUAL", D3DCMP_NOTEQUAL},
      {"GREATEREQUAL", D3DCMP_GREATEREQUAL},
      {"ALWAYS", D3DCMP_ALWAYS},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by FOGTABLEMODE and FOGVERTEXMODE.
const TTable &FogTable() {
  static const TWord words[] = {
      {"NONE", D3DFOG_NONE}, {"EXP", D3DFOG_EXP}, {"EXP2", D3DFOG_EXP2}, {"LINEAR", D3DFOG_LINEAR}};
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by STENCILFAIL, STENCILZFAIL and STENCILPASS.
const TTable &StencilOpTable() {
  static const TWord words[] = {
      {"KEEP", D3DSTENCILOP_KEEP},       {"ZERO", D3DSTENCILOP_ZERO},       {"REPLACE", D3DSTENCILOP_REPLACE},
      {"INCRSAT", D3DSTENCILOP_INCRSAT}, {"DECRSAT", D3DSTENCILOP_DECRSAT}, {"INVERT", D3DSTENCILOP_INVERT},
      {"INCR", D3DSTENCILOP_INCR},       {"DECR", D3DSTENCILOP_DECR},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Shared by the four material source states.
const TTable &MaterialSourceTable() {
  static const TWord words[] = {
      {"MATERIAL", D3DMCS_MATERIAL}, {"COLOR1", D3DMCS_COLOR1}, {"COLOR2", D3DMCS_COLOR2}};
  static const TTable table = MakeTable(words);
  return table;
}

// Keys may begin with a digit, such as "1WEIGHTS", since the lookup is a plain string match.
const TTable &VertexBlendTable() {
  static const TWord words[] = {
      {"DISABLE", D3DVBF_DISABLE},   {"1WEIGHTS", D3DVBF_1WEIGHTS}, {"2WEIGHTS", D3DVBF_2WEIGHTS},
      {"3WEIGHTS", D3DVBF_3WEIGHTS}, {"TWEENING", D3DVBF_TWEENING}, {"0WEIGHTS", D3DVBF_0WEIGHTS},
  };
  static const TTable table = MakeTable(words);
  return table;
}

const TTable &PatchEdgeTable() {
  static const TWord words[] = {{"DISCRETE", D3DPATCHEDGE_DISCRETE}, {"CONTINUOUS", D3DPATCHEDGE_CONTINUOUS}};
  static const TTable table = MakeTable(words);
  return table;
}

const TTable &DebugMonitorTable() {
  static const TWord words[] = {{"ENABLE", D3DDMT_ENABLE}, {"DISABLE", D3DDMT_DISABLE}};
  static const TTable table = MakeTable(words);
  return table;
}

const TTable &BlendOpTable() {
  static const TWord words[] = {
      {"ADD", D3DBLENDOP_ADD}, {"SUBTRACT", D3DBLENDOP_SUBTRACT}, {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
      {"MIN", D3DBLENDOP_MIN}, {"MAX", D3DBLENDOP_MAX},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Only the view, projection and texture transforms are named here. GetTransformStateNames returns
// the state, and no value reader for transforms exists in this code.
const TTable &TransformTable() {
  static const TWord words[] = {
      {"VIEW", D3DTS_VIEW},         {"PROJECTION", D3DTS_PROJECTION}, {"TEXTURE0", D3DTS_TEXTURE0},
      {"TEXTURE1", D3DTS_TEXTURE1}, {"TEXTURE2", D3DTS_TEXTURE2},     {"TEXTURE3", D3DTS_TEXTURE3},
      {"TEXTURE4", D3DTS_TEXTURE4}, {"TEXTURE5", D3DTS_TEXTURE5},     {"TEXTURE6", D3DTS_TEXTURE6},
      {"TEXTURE7", D3DTS_TEXTURE7},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// COLOR here stands for D3DDECLTYPE_D3DCOLOR. The byte size of each type is not kept here; the
// declaration parser derives offsets from the returned value.
const TTable &DeclarationTypeTable() {
  static const TWord words[] = {
      {"FLOAT1", D3DDECLTYPE_FLOAT1}, {"FLOAT2", D3DDECLTYPE_FLOAT2},  {"FLOAT3", D3DDECLTYPE_FLOAT3},
      {"FLOAT4", D3DDECLTYPE_FLOAT4}, {"COLOR", D3DDECLTYPE_D3DCOLOR}, {"UBYTE4", D3DDECLTYPE_UBYTE4},
      {"SHORT2", D3DDECLTYPE_SHORT2}, {"SHORT4", D3DDECLTYPE_SHORT4},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// This table is separate from the type table, so COLOR as a semantic maps to D3DDECLUSAGE_COLOR,
// not to the colour data type.
const TTable &DeclarationUsageTable() {
  static const TWord words[] = {
      {"POSITION", D3DDECLUSAGE_POSITION},         {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
      {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},         {"TANGENT", D3DDECLUSAGE_TANGENT},
      {"BINORMAL", D3DDECLUSAGE_BINORMAL},         {"COLOR", D3DDECLUSAGE_COLOR},
  };
  static const TTable table = MakeTable(words);
  return table;
}

// Joins all keys with ", " in map order, which gives the "Expected one of" text. Example: the cull
// table gives "CCW, CW, NONE".
std::string NameList(const TTable &table) {
  std::string list;
  for (const auto &entry : table) {
    if (!list.empty()) list += ", ";
    list += entry.first;
  }
  return list;
}

// Uppercases a copy, ASCII letters only, so "ccw" finds "CCW". On a miss `value` is left untouched
// and false is returned.
bool Find(const TTable &table, const std::string &text, DWORD &value) {
  std::string upper = text;
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  auto it = table.find(upper);
  if (it == table.end()) return false;
  value = it->second;
  return true;
}

// Returns 0 on a miss, and 0 is also a real value for some keys, such as the POSITION usage, so
// callers test whether `expected` became non-empty rather than test the result. A miss appends to
// `expected`, so the caller must pass it in empty.
DWORD Lookup(const TTable &table, const std::string &text, std::string &expected) {
  DWORD value = 0;
  if (Find(table, text, value)) return value;
  expected += NameList(table);
  return 0;
}

// Unlike Lookup, a miss replaces `expected` with the list.
DWORD ReadTable(const TTable &table, const std::string &text, std::string &expected) {
  DWORD value = 0;
  if (Find(table, text, value)) return value;
  expected = NameList(table);
  return 0;
}

// Only the words TRUE and FALSE are accepted, in any case; "1" or "0" is reported as an error.
DWORD ReadBoolean(const std::string &text, std::string &expected) {
  DWORD value = 0;
  static const TTable table = {{"FALSE", 0}, {"TRUE", 1}};
  if (Find(table, text, value)) return value;
  expected = "TRUE or FALSE";
  return 0;
}

// Integer states accept anything ReadInteger reads, so colours and masks can be given in hex.
DWORD ReadIntegerKind(const std::string &text, std::string &expected) {
  DWORD value = 0;
  if (ReadInteger(text, value)) return value;
  expected = "dec or hex number";
  return 0;
}

// The float is returned as its bit pattern, so "1.0" comes back as 0x3F800000, which a DWORD state
// value can carry unchanged.
DWORD ReadFloatKind(const std::string &text, std::string &expected) {
  DWORD value = 0;
  if (ReadFloatBits(text, value)) return value;
  expected = "float number";
  return 0;
}

}  // namespace

// %i reads an optional sign and then decimal, hex with 0x, or octal with a leading 0, so "010"
// gives 8. Text after the number is ignored, so "12px" gives 12, and a negative number wraps, so
// "-1" gives 0xFFFFFFFF.
bool ReadInteger(const std::string &text, DWORD &value) {
  int number = 0;
  if (std::sscanf(text.c_str(), "%i", &number) == 1) {
    value = (DWORD)number;
    return true;
  }
  // Tried only when %i reads nothing.
  unsigned hex = 0;
  if (std::sscanf(text.c_str(), "0x%x", &hex) == 1) {
    value = hex;
    return true;
  }
  return false;
}

// Text after the number is ignored, so "2.5x" reads 2.5. memcpy copies the float's bits into the
// DWORD without converting the value.
bool ReadFloatBits(const std::string &text, DWORD &value) {
  float number = 0;
  if (std::sscanf(text.c_str(), "%f", &number) != 1) return false;
  std::memcpy(&value, &number, sizeof value);
  return true;
}

// The Names functions turn a state name into its D3D identifier. A miss returns 0 and appends the
// list of valid names to `expected`.
DWORD GetTextureStageStateNames(const std::string &text, std::string &expected) {
  return Lookup(TextureStageStateTable(), text, expected);
}
DWORD GetSamplerStateNames(const std::string &text, std::string &expected) {
  return Lookup(SamplerStateTable(), text, expected);
}
DWORD GetRenderStateNames(const std::string &text, std::string &expected) {
  return Lookup(RenderStateTable(), text, expected);
}
DWORD GetTransformStateNames(const std::string &text, std::string &expected) {
  return Lookup(TransformTable(), text, expected);
}
DWORD GetDeclarationTypeNames(const std::string &text, std::string &expected) {
  return Lookup(DeclarationTypeTable(), text, expected);
}
DWORD GetDeclarationUsageNames(const std::string &text, std::string &expected) {
  return Lookup(DeclarationUsageTable(), text, expected);
}

// Chooses how the value text is read from the state it belongs to. Any state without a case
// returns 0 and leaves `expected` as it was, so the caller sees no error.
DWORD GetTextureStageStateValues(DWORD state, const std::string &text, std::string &expected) {
  switch (state) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      return ReadTable(TextureOpTable(), text, expected);
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG:
      return ReadTable(TextureArgTable(), text, expected);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
      return ReadFloatKind(text, expected);
    // An integer is tried first, so "1" gives index 1, and a generation name such as
    // CAMERASPACENORMAL is tried only after that. A miss replaces `expected` with both forms.
    case D3DTSS_TEXCOORDINDEX: {
      DWORD value = 0;
      if (ReadInteger(text, value)) return value;
      if (Find(TexCoordGenTable(), text, value)) return value;
      expected = "Dec or Hex number or " + NameList(TexCoordGenTable());
      return 0;
    }
    case D3DTSS_TEXTURETRANSFORMFLAGS:
      return ReadTable(TextureTransformFlagsTable(), text, expected);
    // Unknown states give 0 with no error text.
    default:
      return 0;
  }
}

// Address and filter states read names; the LOD bias is read as float bits; border colour, max mip
// level and max anisotropy are read as integers.
DWORD GetSamplerStateValues(DWORD state, const std::string &text, std::string &expected) {
  switch (state) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
      return ReadTable(TextureAddressTable(), text, expected);
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
      return ReadTable(TextureFilterTable(), text, expected);
    case D3DSAMP_MIPMAPLODBIAS:
      return ReadFloatKind(text, expected);
    case D3DSAMP_BORDERCOLOR:
    case D3DSAMP_MAXMIPLEVEL:
    case D3DSAMP_MAXANISOTROPY:
      return ReadIntegerKind(text, expected);
    // Unknown sampler states give 0 with no error text.
    default:
      return 0;
  }
}

// Groups render states by value kind: TRUE/FALSE words, integers, floats carried as bits, and
// keyword tables.
DWORD GetRenderStateValues(DWORD state, const std::string &text, std::string &expected) {
  switch (state) {
    // These states accept only the words TRUE or FALSE.
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_LASTPIXEL:
    case D3DRS_DITHERENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_CLIPPING:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_INDEXEDVERTEXBLENDENABLE:
      return ReadBoolean(text, expected);
    // Integer states cover reference values, colours and bit masks, which read naturally in hex
    // such as 0xFF.
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_WRAP0:
    case D3DRS_WRAP1:
    case D3DRS_WRAP2:
    case D3DRS_WRAP3:
    case D3DRS_WRAP4:
    case D3DRS_WRAP5:
    case D3DRS_WRAP6:
    case D3DRS_WRAP7:
    case D3DRS_AMBIENT:
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_MULTISAMPLEMASK:
    case D3DRS_COLORWRITEENABLE:
      return ReadIntegerKind(text, expected);
    // Floats are passed as bit patterns through ReadFloatBits.
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_TWEENFACTOR:
    case D3DRS_DEPTHBIAS:
      return ReadFloatKind(text, expected);
    // Each remaining state has its own keyword table. A miss replaces `expected` with that table's
    // name list and returns 0.
    case D3DRS_ZENABLE:
      return ReadTable(DepthBufferTable(), text, expected);
    case D3DRS_FILLMODE:
      return ReadTable(FillModeTable(), text, expected);
    case D3DRS_SHADEMODE:
      return ReadTable(ShadeModeTable(), text, expected);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
      return ReadTable(BlendTable(), text, expected);
    case D3DRS_CULLMODE:
      return ReadTable(CullTable(), text, expected);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
      return ReadTable(CompareTable(), text, expected);
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
      return ReadTable(FogTable(), text, expected);
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
      return ReadTable(StencilOpTable(), text, expected);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
      return ReadTable(MaterialSourceTable(), text, expected);
    case D3DRS_VERTEXBLEND:
      return ReadTable(VertexBlendTable(), text, expected);
    case D3DRS_PATCHEDGESTYLE:
      return ReadTable(PatchEdgeTable(), text, expected);
    case D3DRS_DEBUGMONITORTOKEN:
      return ReadTable(DebugMonitorTable(), text, expected);
    case D3DRS_BLENDOP:
      return ReadTable(BlendOpTable(), text, expected);
    // Unknown render states give 0 with no error text.
    default:
      return 0;
  }
}

}  // namespace EffectStates
