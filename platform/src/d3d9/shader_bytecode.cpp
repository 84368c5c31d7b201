/*
 * Turns a Direct3D 9 shader token stream into a ShaderProgram. Reader::Run checks the version
 * token, then walks the tokens, skipping comments, until the end token. Each instruction token
 * goes to Instruction, which finds its operand span and decodes the destination, predicate and
 * sources through Dst, Src and Relative. Every register is checked against ShaderRegisterLimit for
 * the stream's shader model. The first failure stops parsing, and Fail writes its reason into the
 * caller's string. ShaderBytecodeLength is a separate, lighter scan that only looks for the end
 * token.
 */
#include "shader_bytecode.h"

#include <cstdio>

namespace d3d9 {

namespace {

// dst tells whether the first operand token is a destination; sources must number between minSrc
// and maxSrc. dcl and the def family list 0,0 because Instruction decodes them on a path of their
// own.
struct OpInfo {
  uint32_t opcode;
  const char *name;
  bool dst;
  int minSrc, maxSrc;
};

// Operand shapes; the reader accepts any count in [minSrc, maxSrc] because a
// few instructions change arity between shader models (tex, texcoord,
// sincos, sgn).
const OpInfo kOps[] = {
    {kOpNop, "nop", false, 0, 0},
    {kOpMov, "mov", true, 1, 1},
    {kOpAdd, "add", true, 2, 2},
    {kOpSub, "sub", true, 2, 2},
    {kOpMad, "mad", true, 3, 3},
    {kOpMul, "mul", true, 2, 2},
    {kOpRcp, "rcp", true, 1, 1},
    {kOpRsq, "rsq", true, 1, 1},
    {kOpDp3, "dp3", true, 2, 2},
    {kOpDp4, "dp4", true, 2, 2},
    {kOpMin, "min", true, 2, 2},
    {kOpMax, "max", true, 2, 2},
    {kOpSlt, "slt", true, 2, 2},
    {kOpSge, "sge", true, 2, 2},
    {kOpExp, "exp", true, 1, 1},
    {kOpLog, "log", true, 1, 1},
    {kOpLit, "lit", true, 1, 1},
    {kOpDst, "dst", true, 2, 2},
    {kOpLrp, "lrp", true, 3, 3},
    {kOpFrc, "frc", true, 1, 1},
    {kOpM4x4, "m4x4", true, 2, 2},
    {kOpM4x3, "m4x3", true, 2, 2},
    {kOpM3x4, "m3x4", true, 2, 2},
    {kOpM3x3, "m3x3", true, 2, 2},
    {kOpM3x2, "m3x2", true, 2, 2},
    {kOpCall, "call", false, 1, 1},
    {kOpCallNz, "callnz", false, 2, 2},
    {kOpLoop, "loop", false, 2, 2},
    {kOpRet, "ret", false, 0, 0},
    {kOpEndLoop, "endloop", false, 0, 0},
    {kOpLabel, "label", false, 1, 1},
    {kOpDcl, "dcl", true, 0, 0},
    {kOpPow, "pow", true, 2, 2},
    {kOpCrs, "crs", true, 2, 2},
    {kOpSgn, "sgn", true, 1, 3},
    {kOpAbs, "abs", true, 1, 1},
    {kOpNrm, "nrm", true, 1, 1},
    {kOpSinCos, "sincos", true, 1, 3},
    {kOpRep, "rep", false, 1, 1},
    {kOpEndRep, "endrep", false, 0, 0},
    {kOpIf, "if", false, 1, 1},
    {kOpIfc, "if", false, 2, 2},
    {kOpElse, "else", false, 0, 0},
    {kOpEndIf, "endif", false, 0, 0},
    {kOpBreak, "break", false, 0, 0},
    {kOpBreakc, "break", false, 2, 2},
    {kOpMova, "mova", true, 1, 1},
    {kOpDefB, "defb", true, 0, 0},
    {kOpDefI, "defi", true, 0, 0},
    {kOpTexCoord, "texcoord", true, 0, 1},
    {kOpTexKill, "texkill", true, 0, 0},
    {kOpTex, "tex", true, 0, 2},
    {kOpTexBem, "texbem", true, 1, 1},
    {kOpTexBemL, "texbeml", true, 1, 1},
    {kOpTexReg2AR, "texreg2ar", true, 1, 1},
    {kOpTexReg2GB, "texreg2gb", true, 1, 1},
    {kOpTexM3x2Pad, "texm3x2pad", true, 1, 1},
    {kOpTexM3x2Tex, "texm3x2tex", true, 1, 1},
    {kOpTexM3x3Pad, "texm3x3pad", true, 1, 1},
    {kOpTexM3x3Tex, "texm3x3tex", true, 1, 1},
    {kOpTexM3x3Spec, "texm3x3spec", true, 2, 2},
    {kOpTexM3x3VSpec, "texm3x3vspec", true, 1, 1},
    {kOpExpP, "expp", true, 1, 1},
    {kOpLogP, "logp", true, 1, 1},
    {kOpCnd, "cnd", true, 3, 3},
    {kOpDef, "def", true, 0, 0},
    {kOpTexReg2RGB, "texreg2rgb", true, 1, 1},
    {kOpTexDp3Tex, "texdp3tex", true, 1, 1},
    {kOpTexM3x2Depth, "texm3x2depth", true, 1, 1},
    {kOpTexDp3, "texdp3", true, 1, 1},
    {kOpTexM3x3, "texm3x3", true, 1, 1},
    {kOpTexDepth, "texdepth", true, 0, 0},
    {kOpCmp, "cmp", true, 3, 3},
    {kOpBem, "bem", true, 2, 2},
    {kOpDp2Add, "dp2add", true, 3, 3},
    {kOpDsx, "dsx", true, 1, 1},
    {kOpDsy, "dsy", true, 1, 1},
    {kOpTexLdd, "texldd", true, 4, 4},
    {kOpSetP, "setp", true, 2, 2},
    {kOpTexLdl, "texldl", true, 2, 2},
    {kOpBreakP, "breakp", false, 1, 1},
    {kOpPhase, "phase", false, 0, 0},
};

// A linear scan of kOps. Returns nullptr for an opcode not in the table, which Instruction reports
// as unknown.
const OpInfo *FindOp(uint32_t opcode) {
  for (const OpInfo &o : kOps)
    if (o.opcode == opcode) return &o;
  return nullptr;
}

uint32_t RegType(uint32_t t) { return ((t >> 28) & 7) | ((t >> 8) & 0x18); }

// Always returns false, so callers can write return Fail(...). Both arguments are converted to
// size_t to match %zu or %zx. Messages longer than the buffer are truncated, and a null error only
// returns false.
bool Fail(std::string *error, const char *fmt, size_t a = 0, size_t b = 0) {
  if (error) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    *error = buf;
  }
  return false;
}

}  // namespace

// Gives "?" for any opcode not in kOps.
const char *ShaderOpcodeName(uint32_t opcode) {
  const OpInfo *o = FindOp(opcode);
  return o ? o->name : "?";
}

// Version() is major*100+minor, so 1.4 is 104 and 3.0 is 300. A result of 0 means the file does
// not exist at that model, and CheckIndex rejects it.
uint32_t ShaderRegisterLimit(const ShaderProgram &p, uint32_t type) {
  int v = p.Version();
  if (!p.pixel) {
    switch (type) {
      case kRegTemp:
        return v < 200 ? 12 : 32;
      case kRegInput:
        return 16;
      case kRegConst:
        return 256;
      case kRegAddr:
        return 1;
      case kRegRastOut:
        return 3;
      case kRegAttrOut:
        return 2;
      case kRegTexCrdOut:
        return v < 300 ? 8 : 12;
      case kRegConstInt:
        return v < 200 ? 0 : 16;
      case kRegConstBool:
        return v < 200 ? 0 : 16;
      case kRegLoop:
        return v < 200 ? 0 : 1;
      case kRegSampler:
        return v < 300 ? 0 : 4;
      case kRegLabel:
        return v < 200 ? 0 : 2048;
      case kRegPredicate:
        return v < 201 ? 0 : 1;
      default:
        return 0;
    }
  }
  switch (type) {
    case kRegTemp:
      // Pixel temporaries: ps 1.3 (103) gets 2, ps 1.4 gets 6, and 2.0 and above get 32.
      return v < 104 ? 2 : v < 200 ? 6 : 32;
    case kRegInput:
      return v < 300 ? 2 : 10;
    case kRegConst:
      return v < 200 ? 8 : 256;
    case kRegAddr:
      // kRegAddr is t# here: 4 below 1.4, 6 at 1.4, 8 in 2.x, and none in 3.0.
      return v < 104 ? 4 : v < 200 ? 6 : v < 300 ? 8 : 0;
    case kRegColorOut:
      return v < 200 ? 0 : 4;
    case kRegDepthOut:
      return v < 200 ? 0 : 1;
    case kRegSampler:
      return v < 200 ? 0 : 16;
    case kRegConstInt:
      return v < 200 ? 0 : 16;
    case kRegConstBool:
      return v < 200 ? 0 : 16;
    case kRegLoop:
      return v < 300 ? 0 : 1;
    case kRegMisc:
      return v < 300 ? 0 : 2;
    case kRegLabel:
      return v < 201 ? 0 : 2048;
    case kRegPredicate:
      return v < 201 ? 0 : 1;
    default:
      return 0;
  }
}

// Starts at word 1 to skip the version token and checks no instructions, only comment lengths and
// the end token.
size_t ShaderBytecodeLength(const uint32_t *tokens, size_t maxWords) {
  if (!tokens) return 0;
  size_t i = 1;
  while (i < maxWords) {
    uint32_t t = tokens[i];
    if (t == 0x0000FFFF) return i + 1;
    if ((t & 0xFFFF) == kOpComment) {
      size_t n = (t >> 16) & 0x7FFF;
      // The length is compared with the words left rather than added to i, so a huge length cannot
      // overflow. Example: maxWords 10 and a comment at i=4 with n=5 passes, i becomes 10, and
      // with no end token the result is 0.
      if (n > maxWords - i - 1) return 0;
      i += n + 1;
      continue;
    }
    ++i;
  }
  return 0;
}

namespace {

// m_pos is the cursor into m_t[0..m_n). Every decoding step advances it and writes into m_p.
class Reader {
 public:
  Reader(const uint32_t *t, size_t n, ShaderProgram &p, std::string *e)
      : m_t(t), m_n(n), m_p(p), m_error(e) {}

  // The high half of the version token is 0xFFFE for a vertex shader and 0xFFFF for a pixel
  // shader. Each pass of the loop ends the stream, skips a comment or decodes one instruction.
  // Instruction always moves m_pos forward, so the loop ends.
  bool Run() {
    if (m_n < 2) return Fail(m_error, "stream too short (%zu words)", m_n);
    uint32_t version = m_t[0];
    uint32_t kind = version & 0xFFFF0000;
    if (kind != 0xFFFE0000 && kind != 0xFFFF0000) return Fail(m_error, "bad version token 0x%zx", version);
    m_p.pixel = kind == 0xFFFF0000;
    m_p.major = (version >> 8) & 0xFF;
    m_p.minor = version & 0xFF;
    int v = m_p.Version();
    // Accepted: ps 1.0 to 1.4, 2.0, 2.x (201) and 3.0; vs 1.1, 2.0, 2.x and 3.0.
    bool known = m_p.pixel ? (v >= 100 && v <= 104) || v == 200 || v == 201 || v == 300
                           : v == 101 || v == 200 || v == 201 || v == 300;
    if (!known)
      return Fail(m_error, "unsupported shader version %zu.%zu", (size_t)m_p.major, (size_t)m_p.minor);
    m_pos = 1;
    while (true) {
      if (m_pos >= m_n) return Fail(m_error, "no end token within %zu words", m_n);
      uint32_t tok = m_t[m_pos];
      if (tok == 0x0000FFFF) {
        m_p.words = m_pos + 1;
        return true;
      }
      uint32_t op = tok & 0xFFFF;
      if (op == kOpComment) {
        size_t len = (tok >> 16) & 0x7FFF;
        // m_pos < m_n here, so the subtraction cannot wrap.
        if (len > m_n - m_pos - 1) return Fail(m_error, "comment at word %zu runs past the end", m_pos);
        m_pos += len + 1;
        continue;
      }
      // A token with the top bit set is a parameter token, so one found here means the previous
      // instruction's operand count did not match the stream.
      if (tok & 0x80000000)
        return Fail(m_error, "parameter token where an instruction belongs (word %zu)", m_pos);
      if (m_p.code.size() >= 65536) return Fail(m_error, "too many instructions");
      if (!Instruction(tok)) return false;
    }
  }

 private:
  // at keeps the instruction's first word for error messages.
  bool Instruction(uint32_t tok) {
    size_t at = m_pos;
    uint32_t op = tok & 0xFFFF;
    const OpInfo *info = FindOp(op);
    if (!info) return Fail(m_error, "unknown opcode %zu at word %zu", op, at);
    ShaderInstruction ins;
    ins.opcode = op;
    // Control bits 16..23, co-issue bit 30, predicate bit 28.
    ins.control = (tok >> 16) & 0xFF;
    ins.coissue = (tok & 0x40000000) != 0;
    ins.predicated = (tok & 0x10000000) != 0;
    ++m_pos;
    // Operand tokens of this instruction: the length field from shader
    // model 2, else every following token with the top bit set.
    size_t end;
    // From shader model 2, bits 24..27 give the operand token count, at most 15. In 1.x, def
    // always takes 5 tokens because its four raw values need not have the top bit set. Every other
    // 1.x instruction takes the following tokens that have the top bit set.
    if (m_p.major >= 2) {
      end = m_pos + ((tok >> 24) & 0x0F);
    } else {
      end = m_pos;
      size_t raw = op == kOpDef ? 4 : 0;
      if (op == kOpDef) {
        end = m_pos + 5;
      } else {
        while (end < m_n && (m_t[end] & 0x80000000)) ++end;
      }
      (void)raw;
    }
    // The 1.x scan stops at m_n, but the def length and the model-2 count can reach past it.
    if (end > m_n) return Fail(m_error, "instruction at word %zu runs past the end", at);
    // dcl is exactly a declaration token followed by a destination. Usage is in bits 0..4, the
    // usage index in bits 16..19 and the texture type in bits 27..30; a sampler must declare 2D,
    // cube or volume.
    if (op == kOpDcl) {
      if (end - m_pos != 2) return Fail(m_error, "dcl at word %zu has %zu operand tokens", at, end - m_pos);
      uint32_t d = m_t[m_pos++];
      ins.hasDst = true;
      if (!Dst(ins.dst, end)) return false;
      ins.dclUsage = d & 0x1F;
      ins.dclUsageIndex = (d >> 16) & 0xF;
      ins.dclTexture = (d >> 27) & 0xF;
      if (ins.dst.type == kRegSampler && ins.dclTexture != kTex2D && ins.dclTexture != kTexCube &&
          ins.dclTexture != kTexVolume)
        return Fail(m_error, "sampler declaration with texture type %zu", ins.dclTexture);
      m_p.code.push_back(ins);
      return true;
    }
    // defb carries one value, def and defi four. The destination must be the matching constant
    // file (c#, i# or b#), and the values are copied without conversion.
    if (op == kOpDef || op == kOpDefI || op == kOpDefB) {
      size_t values = op == kOpDefB ? 1 : 4;
      if (end - m_pos != values + 1)
        return Fail(m_error, "def at word %zu has %zu operand tokens", at, end - m_pos);
      ins.hasDst = true;
      if (!Dst(ins.dst, end)) return false;
      uint32_t want = op == kOpDef ? kRegConst : op == kOpDefI ? kRegConstInt : kRegConstBool;
      if (ins.dst.type != want)
        return Fail(m_error, "def at word %zu writes register type %zu", at, ins.dst.type);
      for (size_t i = 0; i < values; ++i) ins.raw[i] = m_t[m_pos++];
      m_p.code.push_back(ins);
      return true;
    }
    if (info->dst) {
      ins.hasDst = true;
      if (!Dst(ins.dst, end)) return false;
    }
    // The predicate token comes between the destination and the sources and must name the
    // predicate register.
    if (ins.predicated) {
      if (!Src(ins.predicate, end)) return false;
      if (ins.predicate.type != kRegPredicate) return Fail(m_error, "bad predicate at word %zu", at);
    }
    while (m_pos < end) {
      // ShaderInstruction holds four sources, so a fifth operand fails.
      if (ins.srcCount == 4) return Fail(m_error, "too many operands at word %zu", at);
      if (!Src(ins.src[ins.srcCount], end)) return false;
      ++ins.srcCount;
    }
    if (ins.srcCount < info->minSrc || ins.srcCount > info->maxSrc)
      return Fail(m_error, "wrong operand count at word %zu", at), SetName(info->name);
    m_p.code.push_back(ins);
    return true;
  }

  bool SetName(const char *name) {
    if (m_error) *m_error = std::string(name) + ": " + *m_error;
    return false;
  }

  // A relative index is not range-checked because the register it reaches is known only at run
  // time; only the file's presence is checked.
  bool CheckIndex(uint32_t type, uint32_t index, bool relative) {
    uint32_t limit = ShaderRegisterLimit(m_p, type);
    if (type == kRegTemp && m_p.major < 2 && m_p.pixel && m_p.Version() < 104) limit = 2;
    if (limit == 0) return Fail(m_error, "register type %zu not available at word %zu", type, m_pos);
    if (!relative && index >= limit)
      return Fail(m_error, "register index %zu out of range at word %zu", index, m_pos);
    return true;
  }

  // A 1.x vertex shader has no address token and always addresses through a0.x. From model 2, the
  // next operand token names the register: index in bits 0..10 and the component from the first
  // swizzle field (bits 16..17). Only a0 and aL are accepted, and since kRegAddr means t# in pixel
  // shaders, only aL is accepted there.
  bool Relative(uint32_t tok, uint32_t &type, uint32_t &index, uint32_t &component, size_t end) {
    if (m_p.major < 2) {
      if (m_p.pixel) return Fail(m_error, "relative addressing in a pixel shader 1.x at word %zu", m_pos);
      type = kRegAddr, index = 0, component = 0;
      return true;
    }
    if (m_pos >= end) return Fail(m_error, "missing relative address token at word %zu", m_pos);
    uint32_t r = m_t[m_pos++];
    if (!(r & 0x80000000)) return Fail(m_error, "bad relative address token at word %zu", m_pos);
    type = RegType(r);
    index = r & 0x7FF;
    component = (r >> 16) & 3;
    if (type != kRegAddr && type != kRegLoop) return Fail(m_error, "relative address through type %zu", type);
    if (type == kRegAddr && m_p.pixel) return Fail(m_error, "relative address through t# at word %zu", m_pos);
    return CheckIndex(type, index, false);
    (void)tok;
  }

  // Write mask bits 16..19, modifiers in bits 20..23 (saturate, partial precision, centroid) and
  // shift in bits 24..27 as a 4-bit signed value: 0xF gives -1, so the result is halved. Bit 13
  // marks relative addressing; Relative consumes the extra token before the range check.
  bool Dst(ShaderDst &d, size_t end) {
    if (m_pos >= end) return Fail(m_error, "missing destination at word %zu", m_pos);
    uint32_t t = m_t[m_pos++];
    if (!(t & 0x80000000)) return Fail(m_error, "bad destination token at word %zu", m_pos - 1);
    d.type = RegType(t);
    d.index = t & 0x7FF;
    d.mask = (t >> 16) & 0xF;
    uint32_t mod = (t >> 20) & 0xF;
    d.saturate = mod & 1;
    d.partialPrecision = mod & 2;
    d.centroid = mod & 4;
    int shift = (t >> 24) & 0xF;
    d.shift = shift >= 8 ? shift - 16 : shift;
    if (t & 0x2000) {
      d.relative = true;
      if (!Relative(t, d.relType, d.relIndex, d.relComponent, end)) return false;
    }
    return CheckIndex(d.type, d.index, d.relative);
  }

  // Swizzle bits 16..23 and modifier bits 24..27. Modifiers above kSrcNot are rejected, and only
  // c#, v# and o# may be addressed relatively.
  bool Src(ShaderSrc &s, size_t end) {
    if (m_pos >= end) return Fail(m_error, "missing source at word %zu", m_pos);
    uint32_t t = m_t[m_pos++];
    if (!(t & 0x80000000)) return Fail(m_error, "bad source token at word %zu", m_pos - 1);
    s.type = RegType(t);
    s.index = t & 0x7FF;
    s.swizzle = (t >> 16) & 0xFF;
    s.modifier = (t >> 24) & 0xF;
    if (s.modifier > kSrcNot)
      return Fail(m_error, "bad source modifier %zu at word %zu", s.modifier, m_pos - 1);
    if (t & 0x2000) {
      s.relative = true;
      if (!Relative(t, s.relType, s.relIndex, s.relComponent, end)) return false;
    }
    if (s.relative && s.type != kRegConst && s.type != kRegInput && s.type != kRegTexCrdOut)
      return Fail(m_error, "relative addressing of register type %zu", s.type);
    return CheckIndex(s.type, s.index, s.relative);
  }

  const uint32_t *m_t;
  size_t m_n;
  ShaderProgram &m_p;
  std::string *m_error;
  size_t m_pos = 0;
};

}  // namespace

// out is reset first. After a failure it keeps the instructions decoded before the error.
bool ParseShaderBytecode(const uint32_t *tokens, size_t words, ShaderProgram &out, std::string *error) {
  out = ShaderProgram();
  if (!tokens) return Fail(error, "no code");
  Reader r(tokens, words, out, error);
  return r.Run();
}

}  // namespace d3d9
