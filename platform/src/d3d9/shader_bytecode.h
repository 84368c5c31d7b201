#pragma once
// Reader and validator of Direct3D 9 shader token streams (vs_1_1 .. vs_3_0,
// ps_1_1 .. ps_3_0). The reader never trusts the stream: every count, index
// and length is checked against the words available.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3d9 {

// Opcodes of the instruction token (low 16 bits).
enum ShaderOpcode : uint32_t {
  kOpNop = 0,
  kOpMov = 1,
  kOpAdd = 2,
  kOpSub = 3,
  kOpMad = 4,
  kOpMul = 5,
  kOpRcp = 6,
  kOpRsq = 7,
  kOpDp3 = 8,
  kOpDp4 = 9,
  kOpMin = 10,
  kOpMax = 11,
  kOpSlt = 12,
  kOpSge = 13,
  kOpExp = 14,
  kOpLog = 15,
  kOpLit = 16,
  kOpDst = 17,
  kOpLrp = 18,
  kOpFrc = 19,
  kOpM4x4 = 20,
  kOpM4x3 = 21,
  kOpM3x4 = 22,
  kOpM3x3 = 23,
  kOpM3x2 = 24,
  kOpCall = 25,
  kOpCallNz = 26,
  kOpLoop = 27,
  kOpRet = 28,
  kOpEndLoop = 29,
  kOpLabel = 30,
  kOpDcl = 31,
  kOpPow = 32,
  kOpCrs = 33,
  kOpSgn = 34,
  kOpAbs = 35,
  kOpNrm = 36,
  kOpSinCos = 37,
  kOpRep = 38,
  kOpEndRep = 39,
  kOpIf = 40,
  kOpIfc = 41,
  kOpElse = 42,
  kOpEndIf = 43,
  kOpBreak = 44,
  kOpBreakc = 45,
  kOpMova = 46,
  kOpDefB = 47,
  kOpDefI = 48,
  kOpTexCoord = 64,
  kOpTexKill = 65,
  kOpTex = 66,
  kOpTexBem = 67,
  kOpTexBemL = 68,
  kOpTexReg2AR = 69,
  kOpTexReg2GB = 70,
  kOpTexM3x2Pad = 71,
  kOpTexM3x2Tex = 72,
  kOpTexM3x3Pad = 73,
  kOpTexM3x3Tex = 74,
  kOpTexM3x3Spec = 76,
  kOpTexM3x3VSpec = 77,
  kOpExpP = 78,
  kOpLogP = 79,
  kOpCnd = 80,
  kOpDef = 81,
  kOpTexReg2RGB = 82,
  kOpTexDp3Tex = 83,
  kOpTexM3x2Depth = 84,
  kOpTexDp3 = 85,
  kOpTexM3x3 = 86,
  kOpTexDepth = 87,
  kOpCmp = 88,
  kOpBem = 89,
  kOpDp2Add = 90,
  kOpDsx = 91,
  kOpDsy = 92,
  kOpTexLdd = 93,
  kOpSetP = 94,
  kOpTexLdl = 95,
  kOpBreakP = 96,
  kOpPhase = 0xFFFD,
  kOpComment = 0xFFFE,
  kOpEnd = 0xFFFF,
};

// Register files of a parameter token.
enum ShaderRegType : uint32_t {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddr = 3,  // kRegAddr is t# in pixel shaders
  kRegRastOut = 4,
  kRegAttrOut = 5,
  kRegTexCrdOut = 6,  // o# in vs_3_0
  kRegConstInt = 7,
  kRegColorOut = 8,
  kRegDepthOut = 9,
  kRegSampler = 10,
  kRegConst2 = 11,
  kRegConst3 = 12,
  kRegConst4 = 13,
  kRegConstBool = 14,
  kRegLoop = 15,
  kRegTempFloat16 = 16,
  kRegMisc = 17,
  kRegLabel = 18,
  kRegPredicate = 19,
};

// Source modifiers (bits 24..27 of a source token).
enum ShaderSrcMod : uint32_t {
  kSrcNone = 0,
  kSrcNeg = 1,
  kSrcBias = 2,
  kSrcBiasNeg = 3,
  kSrcSign = 4,
  kSrcSignNeg = 5,
  kSrcComp = 6,
  kSrcX2 = 7,
  kSrcX2Neg = 8,
  kSrcDz = 9,
  kSrcDw = 10,
  kSrcAbs = 11,
  kSrcAbsNeg = 12,
  kSrcNot = 13,
};

// Texture types of a sampler declaration (bits 27..30 of the dcl token).
enum ShaderTextureType : uint32_t { kTex2D = 2, kTexCube = 3, kTexVolume = 4 };

struct ShaderSrc {
  uint32_t type = 0;
  uint32_t index = 0;
  uint32_t swizzle = 0xE4;  // two bits per component, x in the low bits
  uint32_t modifier = kSrcNone;
  bool relative = false;
  uint32_t relType = kRegAddr;  // a0 or aL
  uint32_t relIndex = 0;
  uint32_t relComponent = 0;
};

struct ShaderDst {
  uint32_t type = 0;
  uint32_t index = 0;
  uint32_t mask = 0xF;
  bool saturate = false;
  bool partialPrecision = false;
  bool centroid = false;
  int shift = 0;  // result scale 2^shift (signed)
  bool relative = false;
  uint32_t relType = kRegAddr;
  uint32_t relIndex = 0;
  uint32_t relComponent = 0;
};

struct ShaderInstruction {
  uint32_t opcode = 0;
  uint32_t control = 0;  // bits 16..23 of the instruction token
  bool coissue = false;
  bool predicated = false;
  bool hasDst = false;
  ShaderDst dst;
  int srcCount = 0;
  ShaderSrc src[4];
  ShaderSrc predicate;
  uint32_t raw[4] = {};   // def/defi/defb values
  uint32_t dclUsage = 0;  // dcl: usage (vertex inputs, vs_3_0 outputs, ps_3_0 inputs)
  uint32_t dclUsageIndex = 0;
  uint32_t dclTexture = 0;  // dcl of a sampler: ShaderTextureType
};

struct ShaderProgram {
  bool pixel = false;
  int major = 0, minor = 0;
  std::vector<ShaderInstruction> code;
  size_t words = 0;  // tokens read, the end token included
  int Version() const { return major * 100 + minor; }
};

// Reads `words` tokens at most. On failure returns false and leaves a short
// reason in `error`.
bool ParseShaderBytecode(const uint32_t *tokens, size_t words, ShaderProgram &out, std::string *error);

// Tokens up to and including the end token; 0 when none is found within
// `maxWords` or a comment runs past the end.
size_t ShaderBytecodeLength(const uint32_t *tokens, size_t maxWords);

const char *ShaderOpcodeName(uint32_t opcode);

// Register counts of a file for a shader model, used to validate indices.
uint32_t ShaderRegisterLimit(const ShaderProgram &p, uint32_t type);

}  // namespace d3d9
