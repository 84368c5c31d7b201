/*
 * Translates a parsed Direct3D 9 vertex or pixel shader into GLSL 3.30 source, and packs or
 * unpacks that translation as a comment-token blob that can stand in for bytecode. Translator
 * makes two passes over the instructions. Scan collects defined constants, declarations,
 * relatively addressed register types and the temp count, and assigns vertex attribute locations.
 * Body turns each instruction into statements for main or for a subroutine, and sets flags and
 * masks on the way. Assemble then writes the declarations those flags call for, the helpers, the
 * prologue, the main text and the fog, alpha-test and clip epilogue. TranslateShaderTokens accepts
 * either a packed blob or bytecode, which it parses and translates.
 */
#include "shader_glsl.h"

#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "platform/diagnostics.h"

namespace d3d9 {

// Usage values of the vertex declaration (D3DDECLUSAGE).
namespace {
enum : uint32_t {
  kUsagePosition = 0,
  kUsageBlendWeight = 1,
  kUsageBlendIndices = 2,
  kUsageNormal = 3,
  kUsagePSize = 4,
  kUsageTexCoord = 5,
  kUsageTangent = 6,
  kUsageBinormal = 7,
  kUsageTessFactor = 8,
  kUsagePositionT = 9,
  kUsageColor = 10,
  kUsageFog = 11,
  kUsageDepth = 12,
  kUsageSample = 13,
};
}  // namespace

// Gives each usage/index pair a fixed attribute location, or -1 when it has none: position 0,
// blend weight 1, blend indices 2, normal 3, point size 4, colors 5–6, texture coordinates 7–14
// and fog 15. For example, texcoord 3 maps to 7 + 3 = 10.
int ShaderAttribLocation(uint32_t usage, uint32_t index) {
  switch (usage) {
    case kUsagePosition:
      return index == 0 ? 0 : -1;
    // A transformed position claims the same slot 0 as a position. When a shader declares both,
    // AssignInputs finds the slot taken and sends the second register to the free slots.
    case kUsagePositionT:
      return index == 0 ? 0 : -1;
    case kUsageBlendWeight:
      return index == 0 ? 1 : -1;
    case kUsageBlendIndices:
      return index == 0 ? 2 : -1;
    case kUsageNormal:
      return index == 0 ? 3 : -1;
    case kUsagePSize:
      return index == 0 ? 4 : -1;
    case kUsageColor:
      // Color 0 maps to 5 and color 1 to 6; any higher index has no fixed slot.
      return index < 2 ? 5 + (int)index : -1;
    case kUsageTexCoord:
      return index < 8 ? 7 + (int)index : -1;
    case kUsageFog:
      return index == 0 ? 15 : -1;
    default:
      return -1;
  }
}

// Names the varying that carries a usage between the two stages. Position 0 gets an empty name
// because it leaves through gl_Position. Usages without a fixed name fall back to
// vUsage<usage>_<index>, so normal 0 becomes "vUsage3_0".
std::string ShaderVaryingName(uint32_t usage, uint32_t index) {
  if (usage == kUsagePosition && index == 0) return "";
  if (usage == kUsageColor && index < 2) return index == 0 ? "vDiffuse" : "vSpecular";
  if (usage == kUsageTexCoord && index < 8) return "vTex" + std::to_string(index);
  if (usage == kUsageFog && index == 0) return "vFog";
  return "vUsage" + std::to_string(usage) + "_" + std::to_string(index);
}

// Works in two passes over the registers, in ascending order. The first pass gives each register
// its fixed slot unless attribMask already holds that slot or the usage has none. The leftovers
// then take the highest free locations. Because out.attribMask is read as well as written, it must
// start with no bits that are not meant to be taken. On failure, locations and the mask keep
// whatever was assigned before the error.
bool AssignInputs(const std::map<uint32_t, std::pair<uint32_t, uint32_t>> &usages,
                  std::map<uint32_t, int> &locations, GlslShader &out, std::string *error) {
  std::vector<uint32_t> extras;
  for (auto &[reg, u] : usages) {
    int loc = ShaderAttribLocation(u.first, u.second);
    // The mask check handles two registers that want the same slot: the first in register order
    // keeps the slot, and the later one goes to extras.
    if (loc < 0 || (out.attribMask & (1u << loc))) {
      extras.push_back(reg);
      continue;
    }
    locations[reg] = loc;
    out.attribMask |= 1u << loc;
  }
  // Usages without a fixed slot take the free locations from the top.
  for (uint32_t reg : extras) {
    // The scan runs downward from the top, so with slots 0–5 taken, the first extra gets
    // kMaxShaderAttribs - 1, the next the slot below, and so on.
    int loc = kMaxShaderAttribs - 1;
    while (loc >= 0 && (out.attribMask & (1u << loc))) --loc;
    if (loc < 0) {
      if (error) *error = "too many vertex inputs";
      return false;
    }
    locations[reg] = loc;
    out.attribMask |= 1u << loc;
  }
  // Walks locations in register order, so out.inputs is sorted by register. Every key here was
  // inserted above from usages, so at() finds it.
  for (auto &[reg, loc] : locations) {
    auto u = usages.at(reg);
    out.inputs.push_back({u.first, u.second, (uint32_t)loc});
  }
  return true;
}

namespace {

// Maps a component number 0–3 to its letter. It serves swizzles, write masks, relative-address
// components and tm rows.
const char *kComp = "xyzw";

// Reinterprets the raw bits of a def token as a float and writes it as a GLSL float literal. NaN
// (the only value where f != f) becomes "0.0", and infinities are clamped to ±3.4e38 so the
// literal stays finite. Nine significant digits are enough to reproduce any float. ".0" is
// appended when the text has neither a point nor an exponent, so 2.0f prints "2" and becomes
// "2.0".
std::string Float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  if (f != f) return "0.0";
  if (f > 3.4e38f) return "3.4e38";
  if (f < -3.4e38f) return "-3.4e38";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", f);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Holds the state of one translation and writes its results into m_out. Run must do its steps in
// order. Scan fills the def tables and input locations that Body and Assemble read. Body sets the
// flags and masks (m_usesTm, samplerMask, texCoordMask and others) that decide what Assemble
// declares.
class Translator {
 public:
  Translator(const ShaderProgram &p, const GlslOptions &o, GlslShader &out) : m_p(p), m_o(o), m_out(out) {}

  bool Run(std::string *error) {
    m_error = error;
    m_out.pixel = m_p.pixel;
    // The version is compared as a number in which 104 is model 1.4, 200 is 2.0 and 300 is 3.0.
    // The thresholds below split behavior by model.
    m_out.version = m_p.Version();
    m_v = m_p.Version();
    // The prefix names the constant block and the integer and boolean uniform arrays (vsC/psC,
    // vsI/psI, vsB/psB), so both stages can be linked without name clashes.
    m_prefix = m_p.pixel ? "ps" : "vs";
    if (!Scan()) return false;
    if (!Body()) return false;
    Assemble();
    return true;
  }

 private:
  // Stores the reason only when the caller passed an error string, and always returns false so
  // callers can return its result directly.
  bool Fail(const std::string &why) {
    if (m_error) *m_error = why;
    return false;
  }

  // First pass: declarations, defined constants, registers in use.
  bool Scan() {
    for (const ShaderInstruction &i : m_p.code) {
      if (i.opcode == kOpDef) {
        // A def turns the constant register into a literal. Reads of that register then inline the
        // literal instead of the uniform block, and a later def of the same index replaces the
        // earlier one.
        m_defF[i.dst.index] = "vec4(" + Float(i.raw[0]) + ", " + Float(i.raw[1]) + ", " + Float(i.raw[2]) +
                              ", " + Float(i.raw[3]) + ")";
      } else if (i.opcode == kOpDefI) {
        // defi tokens are signed integers stored in unsigned words, so each is cast back to
        // int32_t before printing.
        m_defI[i.dst.index] = "ivec4(" + std::to_string((int32_t)i.raw[0]) + ", " +
                              std::to_string((int32_t)i.raw[1]) + ", " + std::to_string((int32_t)i.raw[2]) +
                              ", " + std::to_string((int32_t)i.raw[3]) + ")";
      } else if (i.opcode == kOpDefB) {
        m_defB[i.dst.index] = i.raw[0] ? "true" : "false";
      } else if (i.opcode == kOpDcl) {
        const ShaderDst &d = i.dst;
        // A sampler declaration records its texture type. A nonzero samplerType is what later
        // tells Sampler not to pick a default type.
        if (d.type == kRegSampler) {
          if (m_p.pixel) {
            m_out.samplerType[d.index] = (uint8_t)i.dclTexture;
          } else {
            m_out.samplerType[d.index] = (uint8_t)i.dclTexture;
          }
        } else if (!m_p.pixel && d.type == kRegInput) {
          // Vertex input declarations are kept per register; AssignInputs turns them into
          // attribute locations after the loop.
          m_inputUsage[d.index] = {i.dclUsage, i.dclUsageIndex};
        } else if (!m_p.pixel && d.type == kRegTexCrdOut && m_v >= 300) {
          // From model 3.0 a vertex shader declares a usage for each output register. The epilogue
          // uses those usages to route o[n] to the right varying.
          m_outUsage[d.index] = {i.dclUsage, i.dclUsageIndex};
        } else if (m_p.pixel && d.type == kRegInput && m_v >= 300) {
          // ps_3_0 reads the position through vPos; a position of index 1 or
          // more is a varying like any other.
          if ((i.dclUsage == kUsagePosition || i.dclUsage == kUsagePositionT) && i.dclUsageIndex == 0)
            return Fail("ps_3_0 cannot declare a position input");
          m_inUsage[d.index] = {i.dclUsage, i.dclUsageIndex};
        } else if (m_p.pixel && d.type == kRegMisc) {
          // vPos / vFace need no declaration of their own
        }
      }
      // Records each register type that is addressed relatively anywhere. Assemble checks this set
      // for kRegInput to decide whether to build the vIn array.
      if (i.hasDst && i.dst.relative) m_relative.insert(i.dst.type);
      for (int k = 0; k < i.srcCount; ++k)
        if (i.src[k].relative) m_relative.insert(i.src[k].type);
      // m_maxTemp ends one above the highest temp index seen as source or destination. A shader
      // that touches r7 declares r0..r7.
      if (i.hasDst && i.dst.type == kRegTemp) m_maxTemp = std::max(m_maxTemp, (int)i.dst.index + 1);
      for (int k = 0; k < i.srcCount; ++k)
        if (i.src[k].type == kRegTemp) m_maxTemp = std::max(m_maxTemp, (int)i.src[k].index + 1);
    }
    if (!m_p.pixel && !AssignInputs(m_inputUsage, m_inputLoc, m_out, m_error)) return false;
    // Checks the register index whether or not the read is relative. A relative read with base v2
    // still needs v2 declared.
    if (!m_p.pixel)
      for (const ShaderInstruction &i : m_p.code)
        for (int k = 0; k < i.srcCount; ++k)
          if (i.src[k].type == kRegInput && !m_inputLoc.count(i.src[k].index)) {
            // an undeclared input has no attribute to come from
            return Fail("vertex input v" + std::to_string(i.src[k].index) + " is read but not declared");
          }
    return true;
  }

  // Source register as a vec4 expression, before swizzle and modifier.
  std::string Reg(uint32_t type, uint32_t index, bool relative, uint32_t relType, uint32_t relIndex,
                  uint32_t relComp) {
    // For a relative operand, the offset expression is the address or loop register plus the base
    // index. A read of c5 indexed by a0.y becomes "a0.y + 5", and one indexed by the loop register
    // becomes "aL + 5".
    std::string rel;
    if (relative) {
      std::string a = relType == kRegLoop ? "aL" : "a0." + std::string(1, kComp[relComp]);
      (void)relIndex;
      rel = a + " + " + std::to_string(index);
    }
    switch (type) {
      case kRegTemp:
        return "r" + std::to_string(index);
      // A direct read of a vertex input uses its attribute vIn<n>. A relative read goes through
      // the vIn array, which main fills from those attributes.
      case kRegInput:
        if (!m_p.pixel) {
          if (relative) return "vIn[" + rel + "]";
          m_usedInputs.insert(index);
          return "vIn" + std::to_string(index);
        }
        // Below model 3.0 the pixel input registers are the two interpolated colors: index 0 is
        // vDiffuse and every other index is vSpecular.
        if (m_v < 300) {
          return index == 0 ? "vDiffuse" : "vSpecular";
        }
        // ps_3_0 inputs live in the inReg array, which the main prologue fills from the varyings.
        if (relative) return "inReg[" + rel + "]";
        m_usedInputs.insert(index);
        return "inReg[" + std::to_string(index) + "]";
      case kRegConst:
        // Relative constant reads go through cRel, which checks the def'd indexes first and then
        // the uniform block.
        if (relative) {
          m_relConst = true;
          return "cRel(" + rel + ")";
        }
        {
          // ps_1_x reads constants clamped to [-1, 1].
          std::string c;
          auto it = m_defF.find(index);
          c = it != m_defF.end() ? it->second : m_prefix + "C.c[" + std::to_string(index) + "]";
          // The clamp wraps both def literals and uniform reads. A def of 2.0 read by a ps_1_x
          // shader yields 1.0.
          if (m_p.pixel && m_v < 200) c = "clamp(" + c + ", -1.0, 1.0)";
          return c;
        }
      case kRegAddr:
        // The same register type is the address register in vertex shaders and a texture register
        // in pixel shaders. That is why the pixel path goes to TexReg.
        if (!m_p.pixel) return "vec4(a0)";
        return TexReg(index);
      case kRegConstInt: {
        auto it = m_defI.find(index);
        if (it != m_defI.end()) return it->second;
        return m_prefix + "I[" + std::to_string(index) + "]";
      }
      case kRegConstBool: {
        auto it = m_defB.find(index);
        if (it != m_defB.end()) return it->second;
        return m_prefix + "B[" + std::to_string(index) + "]";
      }
      case kRegLoop:
        return "float(aL)";
      case kRegMisc:
        // Index 0 is vPos: the window position shifted by half a pixel, with z and w set to zero.
        // Index 1 is vFace, +1 for front faces and -1 for back faces.
        return index == 0 ? "vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0)" : "vec4(gl_FrontFacing ? 1.0 : -1.0)";
      case kRegPredicate:
        return "p0";
      case kRegDepthOut:
        return "oDepth";
      case kRegColorOut:
        return "oC" + std::to_string(index);
      case kRegTexCrdOut:
        // vs_3_0 writes into the o array, which the epilogue copies out by declared usage. Earlier
        // models write oT<n> directly.
        if (m_v >= 300) return relative ? "o[" + rel + "]" : "o[" + std::to_string(index) + "]";
        return "oT" + std::to_string(index);
      case kRegAttrOut:
        return "oD" + std::to_string(index);
      case kRegRastOut:
        // Rasterizer output index 0 is the position, 1 is the fog value and any other index is the
        // point size.
        return index == 0 ? "oPos" : index == 1 ? "oFog" : "oPts";
      case kRegSampler:
        // Sampler operands have no value of their own; instructions name them through Sampler.
        return "";
      default:
        // Any register type not listed reads as zero.
        return "vec4(0.0)";
    }
  }

  // ps texture registers: ps_1_0..1_3 registers written by tex*, ps_1_4 and
  // ps_2_x the interpolated coordinates.
  std::string TexReg(uint32_t index) {
    // Below model 1.4, t0..t3 are plain globals written by the tex instructions. From 1.4 a t
    // register is the stage's interpolated coordinate, so the stage bit is set to have Assemble
    // declare vTex<n> and tc<n>.
    if (m_v < 104) return "t" + std::to_string(index);
    m_out.texCoordMask |= 1u << index;
    return "tc" + std::to_string(index);
  }

  // Reads two bits per component from the lowest bits up. 0xE4 is binary 11 10 01 00, which is w z
  // y x from the top, i.e. x y z w in order, so it needs no suffix. 0x1B gives ".wzyx", and 0x00
  // gives ".xxxx".
  std::string Swizzle(uint32_t sw) {
    if (sw == 0xE4) return "";
    std::string s = ".";
    for (int c = 0; c < 4; ++c) s += kComp[(sw >> (2 * c)) & 3];
    return s;
  }

  // Boolean operands only take negation, and integer operands take neither swizzle nor modifier.
  // Predicate operands are bvec4, so negation uses not(). Float registers are put in parentheses
  // before the swizzle so modifiers apply to the swizzled value. r1 with bias and .xxxx becomes
  // "((r1).xxxx - 0.5)".
  std::string Src(const ShaderSrc &s) {
    std::string r = Reg(s.type, s.index, s.relative, s.relType, s.relIndex, s.relComponent);
    if (s.type == kRegConstBool) return s.modifier == kSrcNot ? "!(" + r + ")" : r;
    if (s.type == kRegConstInt) return r;
    if (s.type == kRegPredicate) {
      std::string x = r + Swizzle(s.swizzle);
      return s.modifier == kSrcNot ? "not(" + x + ")" : x;
    }
    std::string x = "(" + r + ")" + Swizzle(s.swizzle);
    switch (s.modifier) {
      case kSrcNeg:
        return "(-" + x + ")";
      case kSrcBias:
        return "(" + x + " - 0.5)";
      case kSrcBiasNeg:
        return "(0.5 - " + x + ")";
      case kSrcSign:
        return "(2.0 * " + x + " - 1.0)";
      case kSrcSignNeg:
        return "(1.0 - 2.0 * " + x + ")";
      case kSrcComp:
        return "(1.0 - " + x + ")";
      case kSrcX2:
        return "(2.0 * " + x + ")";
      case kSrcX2Neg:
        return "(-2.0 * " + x + ")";
      case kSrcDz:
        // The _dz and _dw modifiers divide only x and y; z and w are divided by 1.0 and stay as
        // they are.
        return "(" + x + " / vec4(" + x + ".zz, 1.0, 1.0))";
      case kSrcDw:
        return "(" + x + " / vec4(" + x + ".ww, 1.0, 1.0))";
      case kSrcAbs:
        // "abs" directly before the parenthesised register calls abs on the whole register and
        // then swizzles. This gives the same components because abs works per component.
        return "abs" + x;
      case kSrcAbsNeg:
        return "(-abs" + x + ")";
      default:
        return x;
    }
  }

  // Scalar instructions use the last swizzle component. r0.y, whose swizzle is .yyyy, becomes
  // "(r0).yyyy.w", which is r0.y.
  std::string Scalar(const ShaderSrc &s) { return Src(s) + ".w"; }

  std::string DstName(const ShaderDst &d) {
    return Reg(d.type, d.index, d.relative, d.relType, d.relIndex, d.relComponent);
  }

  // dst = value with shift, saturate, mask and predicate.
  void Write(const ShaderInstruction &ins, std::string value, uint32_t maskLimit = 0xF) {
    const ShaderDst &d = ins.dst;
    uint32_t mask = d.mask & maskLimit;
    if (!mask) return;
    if (d.type == kRegAddr && !m_p.pixel) {
      // a0: vs_1_1 mov floors, mova rounds to nearest
      std::string conv =
          ins.opcode == kOpMova ? "ivec4(floor(" + value + " + 0.5))" : "ivec4(floor(" + value + "))";
      value = conv;
      Emit(Masked("a0", mask, value, ins));
      return;
    }
    if (d.type == kRegPredicate) {
      Emit(Masked("p0", mask, value, ins));
      return;
    }
    if (d.shift > 0)
      value = "(" + value + " * " + std::to_string(1 << d.shift) + ".0)";
    else if (d.shift < 0)
      value = "(" + value + " / " + std::to_string(1 << -d.shift) + ".0)";
    if (d.saturate) value = "clamp(" + value + ", 0.0, 1.0)";
    // Pixel shaders below 2.0 keep temp results within [-8, 8] unless they are saturated.
    if (m_p.pixel && m_v < 200 && !d.saturate && d.type == kRegTemp)
      value = "clamp(" + value + ", -8.0, 8.0)";
    std::string name = DstName(d);
    // These flags tell the caller which optional outputs the shader writes. Assemble reads
    // writesDepth and writesPointSize to shape the epilogue.
    if (d.type == kRegDepthOut) m_out.writesDepth = true;
    if (d.type == kRegRastOut && d.index == 1) m_out.writesFog = true;
    if (d.type == kRegRastOut && d.index == 2) m_out.writesPointSize = true;
    Emit(Masked(name, mask, value, ins));
  }

  // Builds "name.m = (value).m;". A mask of 0b0101 gives m = "xz". A predicated write selects per
  // component between the old value and the new one with the predicate. A single-component write
  // uses a conditional expression instead of mix.
  std::string Masked(const std::string &name, uint32_t mask, const std::string &value,
                     const ShaderInstruction &ins) {
    std::string m;
    for (int c = 0; c < 4; ++c)
      if (mask & (1u << c)) m += kComp[c];
    std::string v = "(" + value + ")." + m;
    if (ins.predicated) {
      std::string p = Src(ins.predicate);
      v = "mix(" + name + "." + m + ", " + v + ", (" + p + ")." + m + ")";
      if (m.size() == 1) v = "(" + p + ")." + m + " ? (" + value + ")." + m + " : " + name + "." + m;
    }
    return name + "." + m + " = " + v + ";";
  }

  // Indents two spaces per level. Body raises the level after each opening brace and lowers it
  // before each closing brace.
  void Emit(const std::string &line) { m_body << std::string(m_indent * 2, ' ') << line << "\n"; }

  // The low three bits choose the comparison. 0 and 7 are constant false and true, and the rest
  // map through the table: control 4 gives "(a < b)", control 3 gives "(a >= b)".
  std::string Cmp(uint32_t control, const std::string &a, const std::string &b) {
    static const char *ops[] = {"false", ">", "==", ">=", "<", "!=", "<=", "true"};
    control &= 7;
    if (control == 0 || control == 7) return std::string("(") + ops[control] + ")";
    return "(" + a + " " + ops[control] + " " + b + ")";
  }

  // Marks the unit as used and settles its type. A forced type overrides any declaration. A unit
  // with no type yet (pixel 1.x shaders declare none) becomes a cube map when its bit is set in
  // ps1CubeSamplers, and 2D otherwise. Units 16 and above give an empty name and change nothing.
  std::string Sampler(uint32_t unit, uint32_t forcedType = 0) {
    if (unit >= 16) return "";
    m_out.samplerMask |= 1u << unit;
    if (forcedType) m_out.samplerType[unit] = (uint8_t)forcedType;
    if (!m_out.samplerType[unit])
      m_out.samplerType[unit] = (m_o.ps1CubeSamplers & (1u << unit)) ? kTexCube : kTex2D;
    return std::string(m_p.pixel ? "psS" : "vsS") + std::to_string(unit);
  }

  // Reads the type that Sampler stored, so Sampler must run first for the unit. Cube and volume
  // lookups take xyz, and every other type takes xy.
  std::string Coord(uint32_t unit, const std::string &v) {
    switch (m_out.samplerType[unit]) {
      case kTexCube:
      case kTexVolume:
        return v + ".xyz";
      default:
        return v + ".xy";
    }
  }

  std::string Sample(uint32_t unit, const std::string &coords, uint32_t forced = 0) {
    std::string s = Sampler(unit, forced);
    return "texture(" + s + ", " + Coord(unit, "(" + coords + ")") + ")";
  }

  // Selects the next consecutive register while keeping swizzle and modifier. m4x4 with c4 reads
  // rows c4, c5, c6 and c7.
  std::string Row(const ShaderSrc &base, int k) {
    ShaderSrc s = base;
    s.index += k;
    return Src(s);
  }

  // inMain holds until the first top-level ret, which moves the text so far into m_main. Each
  // label after that opens a subroutine, which ends at its own top-level ret or at the next label.
  // What m_body holds at the end becomes m_subs. Between a top-level ret and the next label, only
  // declarations, labels and rets are accepted.
  bool Body() {
    m_indent = 1;
    bool inMain = true, inSub = false;
    for (size_t n = 0; n < m_p.code.size(); ++n) {
      const ShaderInstruction &i = m_p.code[n];
      const ShaderSrc *s = i.src;
      auto S = [&](int k) { return Src(s[k]); };
      bool declaration = i.opcode == kOpDcl || i.opcode == kOpDef || i.opcode == kOpDefI ||
                         i.opcode == kOpDefB || i.opcode == kOpNop || i.opcode == kOpLabel ||
                         i.opcode == kOpRet;
      if (!inMain && !inSub && !declaration) return Fail("code after the end of the main program");
      switch (i.opcode) {
        case kOpNop:
        case kOpDcl:
        case kOpDef:
        case kOpDefI:
        case kOpDefB:
        case kOpPhase:
          break;
        case kOpMov:
        case kOpMova:
          // mov and mova share one path; Write picks floor or round-to-nearest when the
          // destination is a0.
          Write(i, S(0));
          break;
        case kOpAdd:
          Write(i, S(0) + " + " + S(1));
          break;
        case kOpSub:
          Write(i, S(0) + " - " + S(1));
          break;
        case kOpMul:
          Write(i, S(0) + " * " + S(1));
          break;
        case kOpMad:
          Write(i, S(0) + " * " + S(1) + " + " + S(2));
          break;
        case kOpRcp:
          Write(i, "vec4(1.0 / " + Scalar(s[0]) + ")");
          break;
        case kOpRsq:
          // rsq and log take the absolute value of their operand first.
          Write(i, "vec4(inversesqrt(abs(" + Scalar(s[0]) + ")))");
          break;
        case kOpDp3:
          Write(i, "vec4(dot(" + S(0) + ".xyz, " + S(1) + ".xyz))");
          break;
        case kOpDp4:
          Write(i, "vec4(dot(" + S(0) + ", " + S(1) + "))");
          break;
        case kOpMin:
          Write(i, "min(" + S(0) + ", " + S(1) + ")");
          break;
        case kOpMax:
          Write(i, "max(" + S(0) + ", " + S(1) + ")");
          break;
        case kOpSlt:
          Write(i, "vec4(lessThan(" + S(0) + ", " + S(1) + "))");
          break;
        case kOpSge:
          Write(i, "vec4(greaterThanEqual(" + S(0) + ", " + S(1) + "))");
          break;
        case kOpExp:
          Write(i, "vec4(exp2(" + Scalar(s[0]) + "))");
          break;
        case kOpExpP:
          // Vertex shaders below 2.0 use helpers that return all four expp/logp components. Other
          // shaders broadcast plain exp2/log2.
          if (!m_p.pixel && m_v < 200)
            Write(i, "d3dExpp(" + Scalar(s[0]) + ")");
          else
            Write(i, "vec4(exp2(" + Scalar(s[0]) + "))");
          break;
        case kOpLog:
          Write(i, "vec4(log2(abs(" + Scalar(s[0]) + ")))");
          break;
        case kOpLogP:
          if (!m_p.pixel && m_v < 200)
            Write(i, "d3dLogp(" + Scalar(s[0]) + ")");
          else
            Write(i, "vec4(log2(abs(" + Scalar(s[0]) + ")))");
          break;
        case kOpLit:
          Write(i, "d3dLit(" + S(0) + ")");
          break;
        case kOpDst:
          Write(i, "vec4(1.0, " + S(0) + ".y * " + S(1) + ".y, " + S(0) + ".z, " + S(1) + ".w)");
          break;
        case kOpLrp:
          // lrp is s0*s1 + (1-s0)*s2, which is mix(s2, s1, s0).
          Write(i, "mix(" + S(2) + ", " + S(1) + ", " + S(0) + ")");
          break;
        case kOpFrc:
          Write(i, "fract(" + S(0) + ")");
          break;
        case kOpM4x4:
        case kOpM4x3:
        case kOpM3x4:
        case kOpM3x3:
        case kOpM3x2: {
          // m4x4 gives 4 rows of dot4, m4x3 3 rows of dot4, m3x4 4 rows of dot3, m3x3 3 rows of
          // dot3 and m3x2 2 rows of dot3. Rows past the count are 0.0, and the mask is limited to
          // (1 << rows) - 1, so m3x3 writes only xyz (0x7).
          int rows = i.opcode == kOpM4x4 || i.opcode == kOpM3x4 ? 4 : i.opcode == kOpM3x2 ? 2 : 3;
          bool four = i.opcode == kOpM4x4 || i.opcode == kOpM4x3;
          std::string v = "vec4(";
          for (int r = 0; r < 4; ++r) {
            if (r) v += ", ";
            if (r < rows)
              v += four ? "dot(" + S(0) + ", " + Row(s[1], r) + ")"
                        : "dot(" + S(0) + ".xyz, " + Row(s[1], r) + ".xyz)";
            else
              v += "0.0";
          }
          Write(i, v + ")", (1u << rows) - 1);
          break;
        }
        case kOpPow:
          Write(i, "vec4(pow(abs(" + Scalar(s[0]) + "), " + Scalar(s[1]) + "))");
          break;
        case kOpCrs:
          Write(i, "vec4(cross(" + S(0) + ".xyz, " + S(1) + ".xyz), 0.0)");
          break;
        case kOpSgn:
          Write(i, "sign(" + S(0) + ")");
          break;
        case kOpAbs:
          Write(i, "abs(" + S(0) + ")");
          break;
        case kOpNrm:
          Write(i, "d3dNrm(" + S(0) + ")");
          break;
        case kOpSinCos:
          // Only x = cos and y = sin are produced; the limit of 3 keeps the write to xy.
          Write(i, "vec4(cos(" + Scalar(s[0]) + "), sin(" + Scalar(s[0]) + "), 0.0, 0.0)", 3);
          break;
        case kOpCmp:
          // For each component, s1 is chosen where s0 >= 0 and s2 otherwise.
          Write(i, "mix(" + S(2) + ", " + S(1) + ", greaterThanEqual(" + S(0) + ", vec4(0.0)))");
          break;
        case kOpCnd:
          // Below model 1.4, cnd tests only s0.w for every component; from 1.4 each component of
          // s0 is compared with 0.5.
          if (m_v < 104)
            Write(i, "mix(" + S(2) + ", " + S(1) + ", greaterThan(vec4(" + S(0) + ".w), vec4(0.5)))");
          else
            Write(i, "mix(" + S(2) + ", " + S(1) + ", greaterThan(" + S(0) + ", vec4(0.5)))");
          break;
        case kOpDp2Add:
          Write(i, "vec4(dot(" + S(0) + ".xy, " + S(1) + ".xy) + " + S(2) + ".x)");
          break;
        case kOpDsx:
          Write(i, "dFdx(" + S(0) + ")");
          break;
        case kOpDsy:
          Write(i, "dFdy(" + S(0) + ")");
          break;
        case kOpSetP: {
          // Uses the same control codes as Cmp, but as vector functions that produce a bvec4 for
          // p0.
          static const char *fn[] = {"",         "greaterThan", "equal",         "greaterThanEqual",
                                     "lessThan", "notEqual",    "lessThanEqual", ""};
          uint32_t c = i.control & 7;
          if (c == 0 || c == 7)
            Write(i, c ? "bvec4(true)" : "bvec4(false)");
          else
            Write(i, std::string(fn[c]) + "(" + S(0) + ", " + S(1) + ")");
          break;
        }
        // The bump matrix of the destination register's stage transforms s1.xy, and the result is
        // added to s0.xy. Only x and y are written.
        case kOpBem: {
          uint32_t st = i.dst.index;
          std::string m = "uBumpMat[" + std::to_string(st) + "]";
          Write(i,
                "vec4(" + S(0) + ".x + " + m + ".x * " + S(1) + ".x + " + m + ".z * " + S(1) + ".y, " + S(0) +
                    ".y + " + m + ".y * " + S(1) + ".x + " + m + ".w * " + S(1) + ".y, 0.0, 0.0)",
                3);
          break;
        }
        // Texture instructions.
        case kOpTexKill: {
          // ps_1_0..1_3 test the stage's coordinates, later models a register
          std::string r = m_v < 104 ? TexCoordIn(i.dst.index) : DstName(i.dst);
          // Below 1.4, the stage's coordinates are tested; from 1.4, the named register is. Models
          // before 2.0 test only xyz, later ones all four components.
          Emit(std::string("if (any(lessThan(") + r + (m_v < 200 ? ".xyz, vec3(0.0)" : ", vec4(0.0)") +
               "))) discard;");
          break;
        }
        case kOpTexCoord:
          // Below 1.4, texcoord copies the stage's coordinates clamped to [0, 1] with w = 1. From
          // 1.4, texcrd copies the source xyz with w = 1.
          if (m_v < 104) {
            Write(i, "clamp(vec4(" + TexCoordIn(i.dst.index) + ".xyz, 1.0), 0.0, 1.0)");
          } else {
            Write(i, "vec4(" + S(0) + ".xyz, 1.0)");  // texcrd
          }
          break;
        case kOpTex:
          // In 1.x the destination register index is both the sampler unit and the coordinate
          // stage. d3dProject divides by the component chosen by uTexProject: 1 or less none, 2 y,
          // 3 z, anything higher w. For example, 4 gives t / t.w.
          if (m_v < 104) {
            m_usesProject = true;
            Write(i, Sample(i.dst.index, "d3dProject(" + TexCoordIn(i.dst.index) + ", uTexProject[" +
                                             std::to_string(i.dst.index < 8 ? i.dst.index : 0) + "])"));
          } else if (m_v < 200) {
            Write(i, Sample(i.dst.index, S(0)));
          } else {
            // From 2.0, s1 is the sampler register and its swizzle is applied to the result.
            // Control bit 1 divides the coordinates by w; bit 2 passes w as the LOD bias.
            uint32_t unit = s[1].index;
            std::string c = S(0);
            std::string sampler = Sampler(unit);
            if (i.control & 1) {  // texldp
              Write(i, "texture(" + sampler + ", " + Coord(unit, "(" + c + " / " + c + ".w)") + ")" +
                           Swizzle(s[1].swizzle));
            } else if (i.control & 2) {  // texldb
              Write(i,
                    "texture(" + sampler + ", " + Coord(unit, c) + ", " + c + ".w)" + Swizzle(s[1].swizzle));
            } else {
              Write(i, "texture(" + sampler + ", " + Coord(unit, c) + ")" + Swizzle(s[1].swizzle));
            }
          }
          break;
        case kOpTexLdl: {
          uint32_t unit = s[1].index;
          std::string sampler = Sampler(unit);
          // texldl takes the LOD from w; texldd passes s2 and s3 as the x and y gradients.
          Write(i, "textureLod(" + sampler + ", " + Coord(unit, S(0)) + ", " + S(0) + ".w)" +
                       Swizzle(s[1].swizzle));
          break;
        }
        case kOpTexLdd: {
          uint32_t unit = s[1].index;
          std::string sampler = Sampler(unit);
          Write(i, "textureGrad(" + sampler + ", " + Coord(unit, S(0)) + ", " + Coord(unit, S(2)) + ", " +
                       Coord(unit, S(3)) + ")" + Swizzle(s[1].swizzle));
          break;
        }
        case kOpTexBem:
        case kOpTexBemL: {
          // The bump matrix of stage st offsets that stage's coordinates by the xy of s0. texbeml
          // also scales the sample by s0.z * lum.x + lum.y. The lookup is always 2D.
          uint32_t st = i.dst.index;
          std::string m = "uBumpMat[" + std::to_string(st) + "]";
          std::string t = S(0), tc = TexCoordIn(st);
          std::string uv = "vec2(" + tc + ".x + " + m + ".x * " + t + ".x + " + m + ".z * " + t + ".y, " +
                           tc + ".y + " + m + ".y * " + t + ".x + " + m + ".w * " + t + ".y)";
          std::string v = "texture(" + Sampler(st, kTex2D) + ", " + uv + ")";
          if (i.opcode == kOpTexBemL) {
            std::string l = "uBumpLum[" + std::to_string(st) + "]";
            v = "(" + v + " * (" + t + ".z * " + l + ".x + " + l + ".y))";
          }
          Write(i, v);
          break;
        }
        case kOpTexReg2AR:
          // texreg2ar looks up with the source's alpha and red (.wx), and texreg2gb with green and
          // blue (.yz).
          Write(i, "texture(" + Sampler(i.dst.index, kTex2D) + ", " + S(0) + ".wx)");
          break;
        case kOpTexReg2GB:
          Write(i, "texture(" + Sampler(i.dst.index, kTex2D) + ", " + S(0) + ".yz)");
          break;
        case kOpTexReg2RGB:
          Write(i, Sample(i.dst.index, S(0)));
          break;
        case kOpTexDp3Tex:
          // The dot product is used as the u coordinate of a 2D lookup with v fixed at 0.
          Write(i, "texture(" + Sampler(i.dst.index, kTex2D) + ", vec2(dot(" + TexCoordIn(i.dst.index) +
                       ".xyz, " + S(0) + ".xyz), 0.0))");
          break;
        case kOpTexDp3:
          Write(i, "vec4(dot(" + TexCoordIn(i.dst.index) + ".xyz, " + S(0) + ".xyz))");
          break;
        case kOpTexM3x2Pad:
        case kOpTexM3x3Pad:
          // Each pad instruction fills the next tm row (x, then y) with the dot product of its
          // stage's coordinates and the source. The final instruction of a group writes the last
          // row and sets m_tmRow back to 0 for the next group.
          m_usesTm = true;
          Emit("tm." + std::string(1, kComp[m_tmRow]) + " = dot(" + TexCoordIn(i.dst.index) + ".xyz, " +
               S(0) + ".xyz);");
          m_tmRow = (m_tmRow + 1) % 3;
          break;
        case kOpTexM3x2Tex:
        case kOpTexM3x2Depth:
          m_usesTm = true;
          Emit("tm.y = dot(" + TexCoordIn(i.dst.index) + ".xyz, " + S(0) + ".xyz);");
          m_tmRow = 0;
          if (i.opcode == kOpTexM3x2Tex) {
            Write(i, "texture(" + Sampler(i.dst.index, kTex2D) + ", tm.xy)");
          } else {
            m_out.writesDepth = true;
            // Depth is tm.x / tm.y, or 1.0 when tm.y is zero.
            Emit("oDepth.x = tm.y == 0.0 ? 1.0 : tm.x / tm.y;");
          }
          break;
        case kOpTexM3x3Tex:
        case kOpTexM3x3:
        case kOpTexM3x3Spec:
        case kOpTexM3x3VSpec: {
          m_usesTm = true;
          uint32_t st = i.dst.index;
          Emit("tm.z = dot(" + TexCoordIn(st) + ".xyz, " + S(0) + ".xyz);");
          m_tmRow = 0;
          if (i.opcode == kOpTexM3x3) {
            Write(i, "vec4(tm, 1.0)");
          } else if (i.opcode == kOpTexM3x3Tex) {
            Write(i, "texture(" + Sampler(st, kTexCube) + ", tm)");
          } else {
            // Both spec variants reflect the eye vector about the normal tm as
            // 2*dot(N,E)/dot(N,N)*N - E. texm3x3spec takes the eye from s1. texm3x3vspec builds it
            // from the w of the coordinates of stages st-2, st-1 and st; when st is below 2 the
            // unsigned subtraction gives a stage of 8 or more, which marks m_badStage.
            std::string eye = i.opcode == kOpTexM3x3Spec
                                  ? S(1) + ".xyz"
                                  : "vec3(" + TexCoordIn(st - 2) + ".w, " + TexCoordIn(st - 1) + ".w, " +
                                        TexCoordIn(st) + ".w)";
            Write(i, "texture(" + Sampler(st, kTexCube) + ", 2.0 * dot(tm, " + eye +
                         ") / dot(tm, tm) * tm - " + eye + ")");
          }
          break;
        }
        case kOpTexDepth:
          m_out.writesDepth = true;
          // texdepth computes depth as r5.x / r5.y, with 1.0 when r5.y is zero. This is one reason
          // pixel shaders always declare at least six temps.
          Emit("oDepth.x = r5.y == 0.0 ? 1.0 : r5.x / r5.y;");
          break;
        // Flow control.
        case kOpIf:
          // m_blocks stacks the open block kinds so that the closing instructions can be matched.
          // A predicate condition tests the .x component after the swizzle; a boolean constant is
          // used as it is.
          m_blocks += 'i';
          if (s[0].type == kRegPredicate)
            Emit("if (" + Src(s[0]) + ".x) {");
          else
            Emit("if (" + Src(s[0]) + ") {");
          ++m_indent;
          break;
        case kOpIfc:
          m_blocks += 'i';
          // ifc, like breakc, compares only the .x components of its two operands.
          Emit("if " + Cmp(i.control, S(0) + ".x", S(1) + ".x") + " {");
          ++m_indent;
          break;
        case kOpElse:
          // else only needs an if as the innermost open block.
          if (m_blocks.empty() || m_blocks.back() != 'i') return Fail("else without if");
          --m_indent;
          Emit("} else {");
          ++m_indent;
          break;
        case kOpEndIf:
        case kOpEndRep:
        case kOpEndLoop: {
          // Each closing instruction must match the kind of the innermost open block.
          char want = i.opcode == kOpEndIf ? 'i' : i.opcode == kOpEndRep ? 'r' : 'l';
          if (m_blocks.empty() || m_blocks.back() != want)
            return Fail(std::string(ShaderOpcodeName(i.opcode)) + " without an opening block");
          m_blocks.pop_back();
          --m_indent;
          Emit("}");
          break;
        }
        case kOpRep: {
          m_blocks += 'r';
          std::string k = "rep" + std::to_string(m_loopId++);
          // Each loop gets its own counter name from m_loopId, so nested loops do not share one.
          // The count comes from the integer source's x, capped at 255 iterations.
          Emit("for (int " + k + " = 0; " + k + " < min(" + Src(s[0]) + ".x, 255); ++" + k + ") {");
          ++m_indent;
          break;
        }
        case kOpLoop: {
          m_blocks += 'l';
          std::string k = "loop" + std::to_string(m_loopId++);
          std::string c = Src(s[1]);
          // The integer constant gives the count in x, the start of aL in y and its step in z. For
          // example, (3, 0, 2) runs three times with aL = 0, 2, 4.
          Emit("for (int " + k + " = 0, aL = " + c + ".y; " + k + " < min(" + c + ".x, 255); ++" + k +
               ", aL += " + c + ".z) {");
          m_usesLoop = true;
          ++m_indent;
          break;
        }
        case kOpBreak:
        case kOpBreakc:
        case kOpBreakP:
          // A break only needs some rep or loop to be open, not necessarily the innermost block.
          if (m_blocks.find_first_of("rl") == std::string::npos) return Fail("break outside a loop");
          if (i.opcode == kOpBreak) Emit("break;");
          if (i.opcode == kOpBreakc) Emit("if " + Cmp(i.control, S(0) + ".x", S(1) + ".x") + " break;");
          if (i.opcode == kOpBreakP) Emit("if (" + Src(s[0]) + ".x) break;");
          break;
        case kOpCall:
          // Called labels are checked against the defined ones once the whole program has been
          // read. Assemble writes a prototype for every label, so a call may come before its
          // definition.
          Emit("L" + std::to_string(s[0].index) + "();");
          m_called.insert(s[0].index);
          break;
        case kOpCallNz:
          if (s[1].type == kRegPredicate)
            Emit("if (" + Src(s[1]) + ".x) L" + std::to_string(s[0].index) + "();");
          else
            Emit("if (" + Src(s[1]) + ") L" + std::to_string(s[0].index) + "();");
          m_called.insert(s[0].index);
          break;
        case kOpRet:
          // A ret inside an open block becomes an early return. At the top level it ends main or
          // the current subroutine.
          if (m_indent != 1) {
            Emit("return;");
            break;
          }
          if (inMain) {
            // The main text is moved out and m_body is emptied, so from here on m_body gathers
            // only subroutines.
            m_main = m_body.str();
            m_body.str("");
            inMain = false;
          } else if (inSub) {
            m_body << "}\n";
            inSub = false;
          }
          break;
        case kOpLabel:
          if (inMain) return Fail("label inside the main program");
          if (m_indent != 1) return Fail("label inside a block");
          if (m_labels.count(s[0].index)) return Fail("label defined twice");
          // A new label closes the previous subroutine if that one had no ret.
          if (inSub) m_body << "}\n";
          inSub = true;
          m_labels.insert(s[0].index);
          m_body << "void L" << s[0].index << "() {\n";
          break;
        default:
          return Fail(std::string("instruction ") + ShaderOpcodeName(i.opcode) + " is not supported");
      }
    }
    if (m_indent != 1) return Fail("unclosed flow-control block");
    // m_badStage is set while expressions are built, and the translation fails here instead.
    if (m_badStage) return Fail("texture coordinates of a stage that does not exist");
    if (inMain) {
      m_main = m_body.str();
      m_body.str("");
    } else if (inSub) {
      m_body << "}\n";  // the last subroutine without its ret
    }
    // Every call target must be one of the defined labels; a call to a missing label fails the
    // translation.
    for (uint32_t l : m_called)
      if (!m_labels.count(l)) return Fail("call to an undefined label");
    m_subs = m_body.str();
    return true;
  }

  // Interpolated texture coordinates of a stage (pixel shaders 1.x).
  std::string TexCoordIn(uint32_t stage) {
    if (stage >= 8) {
      m_badStage = true;
      return "vec4(0.0)";
    }
    m_out.texCoordMask |= 1u << stage;
    return "tc" + std::to_string(stage);
  }

  // Writes, in order: the version line, the uniforms, the stage interface, the samplers, the
  // temps, the helpers, cRel, subroutine prototypes and bodies, and main with prologue, translated
  // body and epilogue. Subroutines come before main and use the same globals, so globals must be
  // declared first.
  void Assemble() {
    std::ostringstream s;
    s << "#version 330 core\n";
    const std::string P = m_prefix;
    // 256 vec4 constants in an std140 block named by stage, with instance name vsC or psC.
    s << "layout(std140) uniform " << (m_p.pixel ? "PSConstants" : "VSConstants") << " { vec4 c[256]; } " << P
      << "C;\n";
    s << "uniform ivec4 " << P << "I[16];\nuniform bool " << P << "B[16];\n";
    // flatShade applies the flat qualifier to the color varyings in both stages, so their
    // declarations match when linked.
    const char *flat = m_o.flatShade ? "flat " : "";
    if (!m_p.pixel) {
      // Inputs.
      for (auto &[reg, loc] : m_inputLoc) s << "layout(location = " << loc << ") in vec4 vIn" << reg << ";\n";
      s << "uniform vec2 uPixelOffset;\nuniform vec4 uClipPlanes[6];\n";
      // The vertex stage always declares both colors, fog and vTex0..7, whether it writes them or
      // not. Only usages without a fixed name add further outputs.
      s << flat << "out vec4 vDiffuse;\n" << flat << "out vec4 vSpecular;\nout float vFog;\n";
      for (int t = 0; t < 8; ++t) s << "out vec4 vTex" << t << ";\n";
      for (auto &[reg, u] : m_outUsage) {
        std::string n = ShaderVaryingName(u.first, u.second);
        if (n.rfind("vUsage", 0) == 0) s << "out vec4 " << n << ";\n";
      }
      // No fog output means a fog factor of 0: fully fogged.
      s << "uniform vec4 uPointSize;\n";
      // Unwritten outputs keep these defaults: position w 1, fog 0, point size 1, diffuse white,
      // specular black and texture coordinates (0,0,0,1).
      s << "vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 oFog = vec4(0.0);\nvec4 oPts = vec4(1.0);\n";
      s << "vec4 oD0 = vec4(1.0);\nvec4 oD1 = vec4(0.0);\n";
      if (m_v >= 300)
        s << "vec4 o[12];\n";
      else
        for (int t = 0; t < 8; ++t) s << "vec4 oT" << t << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
      s << "ivec4 a0 = ivec4(0);\n";
      if (m_relative.count(kRegInput)) {
        // relative input reads go through an array of every declared register
        s << "vec4 vIn[16];\n";
      }
    } else {
      s << flat << "in vec4 vDiffuse;\n" << flat << "in vec4 vSpecular;\nin float vFog;\n";
      // A declared texture-coordinate input marks its stage; for example, texcoord 2 maps to vTex2
      // and sets bit 2. Usages without a fixed name become inputs whose names match the vertex
      // outputs.
      if (m_v >= 300) {
        for (auto &[reg, u] : m_inUsage) {
          std::string n = ShaderVaryingName(u.first, u.second);
          if (n == "vTex" + std::string(n.size() > 4 ? n.substr(4) : "")) {
          }
          if (n.rfind("vTex", 0) == 0) m_out.texCoordMask |= 1u << std::stoi(n.substr(4));
          if (n.rfind("vUsage", 0) == 0) s << "in vec4 " << n << ";\n";
        }
        s << "vec4 inReg[10];\n";
      }
      // Only stages in texCoordMask get an input and a tc copy; Body has already filled the mask.
      for (int t = 0; t < 8; ++t)
        if (m_out.texCoordMask & (1u << t)) s << "in vec4 vTex" << t << ";\nvec4 tc" << t << ";\n";
      s << "uniform float uPointSprite;\n";
      if (m_usesProject)
        s << "uniform float uTexProject[8];\n"
             "vec4 d3dProject(vec4 t, float n) {\n"
             "  if (n < 1.5) return t;\n"
             "  float d = n < 2.5 ? t.y : n < 3.5 ? t.z : t.w;\n"
             "  return d == 0.0 ? t : t / d;\n}\n";
      s << "uniform vec4 uFogColor;\nuniform vec4 uFogParams;\nuniform vec2 uAlphaTest;\n";
      // The bump-mapping uniforms exist only below 2.0, where the bem/texbem family is translated.
      if (m_v < 200) s << "uniform vec4 uBumpMat[8];\nuniform vec2 uBumpLum[8];\n";
      s << "layout(location = 0) out vec4 fragColor;\n";
      // From 2.0, oC1..oC3 leave through fragment outputs 1–3.
      if (m_v >= 200)
        for (int k = 1; k < 4; ++k) s << "layout(location = " << k << ") out vec4 fragColor" << k << ";\n";
      for (int k = 0; k < 4; ++k) s << "vec4 oC" << k << " = vec4(0.0);\n";
      s << "vec4 oDepth = vec4(0.0);\n";
      if (m_v < 104)
        for (int t = 0; t < 4; ++t) s << "vec4 t" << t << " = vec4(0.0);\n";
      if (m_usesTm) s << "vec3 tm = vec3(0.0);\n";
    }
    for (int k = 0; k < 16; ++k)
      if (m_out.samplerMask & (1u << k)) {
        const char *type = m_out.samplerType[k] == kTexCube     ? "samplerCube"
                           : m_out.samplerType[k] == kTexVolume ? "sampler3D"
                                                                : "sampler2D";
        s << "uniform " << type << " " << (m_p.pixel ? "psS" : "vsS") << k << ";\n";
      }
    // Pixel shaders declare at least r0..r5 because the epilogue reads r0 and texdepth reads r5;
    // vertex shaders declare at least r0.
    int temps = std::max(m_maxTemp, m_p.pixel ? 6 : 1);
    for (int k = 0; k < temps; ++k) s << "vec4 r" << k << " = vec4(0.0);\n";
    s << "bvec4 p0 = bvec4(false);\n";
    // aL is declared only when a loop was translated. Right after it come two helpers. d3dLit
    // returns (1, max(x,0), y to the power w when x and y are both positive, 1), with w clamped to
    // ±127.9961. d3dNrm returns zero for a zero-length vector.
    if (m_usesLoop) s << "int aL = 0;\n";
    // Helpers.
    s << "vec4 d3dLit(vec4 s) {\n"
         "  float d = max(s.x, 0.0);\n"
         "  float p = clamp(s.w, -127.9961, 127.9961);\n"
         "  float sp = (s.x > 0.0 && s.y > 0.0) ? pow(s.y, p) : 0.0;\n"
         "  return vec4(1.0, d, sp, 1.0);\n}\n"
         "vec4 d3dNrm(vec4 s) {\n"
         "  float l = dot(s.xyz, s.xyz);\n"
         "  float f = l > 0.0 ? inversesqrt(l) : 0.0;\n"
         "  return s * f;\n}\n";
    // expp returns (2^floor(x), fraction, 2^x, 1). logp returns (exponent, mantissa in [1, 2),
    // log2, 1), so logp(8) gives (3, 1, 3, 1), and zero gives -3.4e38 for the logs.
    if (!m_p.pixel && m_v < 200)
      s << "vec4 d3dExpp(float x) { float f = floor(x); return vec4(exp2(f), x - f, exp2(x), 1.0); }\n"
           "vec4 d3dLogp(float x) {\n"
           "  float a = abs(x);\n"
           "  if (a == 0.0) return vec4(-3.4e38, 1.0, -3.4e38, 1.0);\n"
           "  float e = floor(log2(a));\n"
           "  return vec4(e, a / exp2(e), log2(a), 1.0);\n}\n";
    // cRel checks the def'd indexes before the uniform block, because defs exist only as literals.
    // An index outside 0–255, such as 300, reads zero.
    if (m_relConst) {
      s << "vec4 cRel(int i) {\n";
      for (auto &[idx, v] : m_defF) s << "  if (i == " << idx << ") return " << v << ";\n";
      s << "  return (i < 0 || i > 255) ? vec4(0.0) : " << P << "C.c[i];\n}\n";
    }
    // Every defined label gets a prototype, so subroutines may call each other in any order.
    for (uint32_t l : m_labels) s << "void L" << l << "();\n";
    s << m_subs;
    s << "void main() {\n";
    if (!m_p.pixel) {
      // Relative input reads need the vIn array, so every declared attribute is copied into it
      // before the body runs.
      if (m_relative.count(kRegInput))
        for (auto &[reg, loc] : m_inputLoc) s << "  vIn[" << reg << "] = vIn" << reg << ";\n";
      if (m_v >= 300) s << "  for (int k = 0; k < 12; ++k) o[k] = vec4(0.0, 0.0, 0.0, 1.0);\n";
    } else {
      // With point sprites on (uPointSprite above 0.5), every used stage takes gl_PointCoord
      // instead of its interpolated coordinates.
      for (int t = 0; t < 8; ++t)
        if (m_out.texCoordMask & (1u << t))
          s << "  tc" << t << " = uPointSprite > 0.5 ? vec4(gl_PointCoord, 0.0, 1.0) : vTex" << t << ";\n";
      if (m_v >= 300) {
        // inReg is zeroed and then filled from the varyings. Texture coordinates are read through
        // tc<n> so the point-sprite substitution applies, and fog is widened to a vec4.
        for (int k = 0; k < 10; ++k) s << "  inReg[" << k << "] = vec4(0.0);\n";
        for (auto &[reg, u] : m_inUsage) {
          std::string n = ShaderVaryingName(u.first, u.second);
          if (n.rfind("vTex", 0) == 0) n = "tc" + n.substr(4);
          if (n == "vFog") n = "vec4(vFog)";
          s << "  inReg[" << reg << "] = " << n << ";\n";
        }
      }
    }
    s << m_main;
    // Epilogue.
    if (!m_p.pixel) {
      // vs_3_0 routes each o register by usage: position, fog, point size and the two colors go to
      // the fixed globals, and the rest go to their varyings. Texture coordinates are reset to
      // (0,0,0,1) after that loop and then copied again, so undeclared stages end with the
      // default.
      if (m_v >= 300) {
        for (auto &[reg, u] : m_outUsage) {
          std::string o = "o[" + std::to_string(reg) + "]";
          if (u.first == kUsagePosition && u.second == 0) {
            s << "  oPos = " << o << ";\n";
          } else if (u.first == kUsageFog && u.second == 0) {
            s << "  oFog = " << o << ";\n";
            m_out.writesFog = true;
          } else if (u.first == kUsagePSize && u.second == 0) {
            s << "  oPts = " << o << ";\n";
            m_out.writesPointSize = true;
          } else if (u.first == kUsageColor && u.second < 2) {
            s << "  oD" << u.second << " = " << o << ";\n";
          } else {
            s << "  " << ShaderVaryingName(u.first, u.second) << " = " << o << ";\n";
          }
        }
        for (int t = 0; t < 8; ++t) s << "  vTex" << t << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        for (auto &[reg, u] : m_outUsage)
          if (u.first == kUsageTexCoord && u.second < 8)
            s << "  vTex" << u.second << " = o[" << reg << "];\n";
      } else {
        for (int t = 0; t < 8; ++t) s << "  vTex" << t << " = oT" << t << ";\n";
      }
      // Below 3.0, colors are clamped to [0, 1] before interpolation.
      if (m_v >= 300)
        s << "  vDiffuse = oD0;\n  vSpecular = oD1;\n";  // vs_3_0 outputs reach ps_3_0 unclamped
      else
        s << "  vDiffuse = clamp(oD0, 0.0, 1.0);\n  vSpecular = clamp(oD1, 0.0, 1.0);\n";
      // Below model 3 the fog factor is taken into [0, 1] before it is
      // interpolated (one that is not a number fogs fully).
      if (m_v >= 300)
        s << "  vFog = oFog.x;\n";
      else
        s << "  vFog = isnan(oFog.x) ? 0.0 : clamp(oFog.x, 0.0, 1.0);\n";
      // The point size is the written value, or the default in uPointSize.x, clamped to the range
      // given by uPointSize.y and uPointSize.z.
      s << "  gl_PointSize = clamp(" << (m_out.writesPointSize ? "oPts.x" : "uPointSize.x")
        << ", uPointSize.y, uPointSize.z);\n";
      // y is negated and z is remapped from [0, w] to [-w, w] through 2z - w: z = 0 gives -w (NDC
      // -1) and z = w gives +w (NDC +1). The pixel offset is scaled by w so that it stays a fixed
      // shift after the perspective divide.
      s << "  gl_Position = vec4(oPos.x + oPos.w * uPixelOffset.x, -oPos.y + oPos.w * uPixelOffset.y, "
           "2.0 * oPos.z - oPos.w, oPos.w);\n";
      // The six clip distances are computed from oPos before the y flip and z remap.
      for (int j = 0; j < 6; ++j)
        s << "  gl_ClipDistance[" << j << "] = dot(uClipPlanes[" << j << "], oPos);\n";
    } else {
      // Below 2.0 the result color is r0; from 2.0 it is oC0.
      s << "  vec4 color = " << (m_v < 200 ? "r0" : "oC0") << ";\n";
      // uFogParams.w picks the fog mode: 0 off, 1 the interpolated vFog, 2–4 computed from the
      // view distance 1/gl_FragCoord.w, and 5–7 the same formulas with 3 subtracted, on window
      // depth. Mode 2 is linear between x (start) and y (end), mode 3 exp and mode 4 exp2 with
      // density z. A factor of 1 leaves the color unchanged; a NaN factor fogs fully.
      s << "  if (uFogParams.w > 0.5) {\n"
           "    float f;\n"
           "    if (uFogParams.w < 1.5) {\n"
           "      f = vFog;\n"
           "    } else {\n"
           "      bool z = uFogParams.w > 4.5;\n"
           "      float m = z ? uFogParams.w - 3.0 : uFogParams.w;\n"
           "      float d = z ? gl_FragCoord.z : 1.0 / gl_FragCoord.w;\n"
           "      if (m < 2.5) f = uFogParams.y == uFogParams.x ? 0.0 : (uFogParams.y - d) / (uFogParams.y - "
           "uFogParams.x);\n"
           "      else if (m < 3.5) f = exp(-d * uFogParams.z);\n"
           "      else f = exp(-(d * uFogParams.z) * (d * uFogParams.z));\n"
           "    }\n"
           "    color.rgb = mix(uFogColor.rgb, color.rgb, isnan(f) ? 0.0 : clamp(f, 0.0, 1.0));\n"
           "  }\n";
      // Alpha is scaled to 0–255 and rounded, so 0.5 becomes floor(127.5 + 0.5) = 128, and is then
      // compared with the reference in y. Function 1 never passes, 2–7 are <, ==, <=, >, != and
      // >=, and any other value passes.
      s << "  if (uAlphaTest.x > 0.5) {\n"
           "    float a = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n"
           "    int f = int(uAlphaTest.x + 0.5);\n"
           "    float r = uAlphaTest.y;\n"
           "    bool pass = f == 1 ? false : f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a "
           "> r : "
           "f == 6 ? a != r : f == 7 ? a >= r : true;\n"
           "    if (!pass) discard;\n"
           "  }\n";
      s << "  fragColor = color;\n";
      if (m_v >= 200)
        for (int k = 1; k < 4; ++k) s << "  fragColor" << k << " = oC" << k << ";\n";
      // gl_FragDepth is written only if some instruction wrote oDepth, and it is clamped to [0,
      // 1].
      if (m_out.writesDepth) s << "  gl_FragDepth = clamp(oDepth.x, 0.0, 1.0);\n";
    }
    s << "}\n";
    m_out.source = s.str();
  }

  // References to the caller's program, options and output; they must outlive the Translator.
  const ShaderProgram &m_p;
  const GlslOptions &m_o;
  GlslShader &m_out;
  std::string *m_error = nullptr;
  int m_v = 0;
  std::string m_prefix;
  // Literal GLSL text of def, defi and defb constants, keyed by register index.
  std::map<uint32_t, std::string> m_defF, m_defI, m_defB;
  // Vertex input register to attribute location, filled by AssignInputs in Scan.
  std::map<uint32_t, int> m_inputLoc;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_inputUsage;
  // Declared usage of each vs_3_0 output register and each ps_3_0 input register.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_outUsage, m_inUsage;
  // m_labels and m_called are compared after Body to catch calls to missing subroutines.
  std::set<uint32_t> m_relative, m_usedInputs, m_labels, m_called;
  int m_maxTemp = 0;
  bool m_usesProject = false;
  bool m_relConst = false, m_usesTm = false, m_usesLoop = false, m_badStage = false;
  // m_tmRow is the next tm row a pad instruction fills; m_loopId numbers the loop counters.
  int m_tmRow = 0, m_loopId = 0;
  int m_indent = 1;
  std::string m_blocks;  // open blocks: i(f), r(ep), l(oop)
  std::ostringstream m_body;
  // Main and subroutine text from Body, placed by Assemble.
  std::string m_main, m_subs;
};

}  // namespace

// out is reset first so that its masks start at zero, as AssignInputs needs. On failure, out keeps
// whatever the translation had written before the error.
bool TranslateShader(const ShaderProgram &program, const GlslOptions &options, GlslShader &out,
                     std::string *error) {
  out = GlslShader();
  Translator t(program, options, out);
  return t.Run(error);
}

// Blob layout: see shader_glsl.h.
namespace {
// Word 2 of a packed translation holds this tag; Is checks it to tell a blob from plain bytecode.
constexpr uint32_t kBlobTag = 'F' | ('M' << 8) | ('G' << 16) | ('L' << 24);
// Nine words: tag, text length, sampler mask, attribute mask, output flags and four words of
// sampler types.
constexpr size_t kBlobHeader = 9;  // tag .. the sampler types
}  // namespace

// Layout: version token, comment token with its length in the upper 16 bits, the header, the input
// count, one word per input, zero-padded text and the end token. The length counts the words
// between the comment token and the end token. Source text of 10 bytes takes (10+4)/4 = 3 words,
// and text of 12 bytes takes 4, so the text always ends in at least one zero byte.
std::vector<uint32_t> ShaderBlob::Pack(uint32_t versionToken, const GlslShader &sh) {
  std::vector<uint32_t> w;
  size_t textWords = (sh.source.size() + 4) / 4;  // at least one zero byte
  size_t len = kBlobHeader + 1 + sh.inputs.size() + textWords;
  w.push_back(versionToken);
  w.push_back(kOpComment | (uint32_t)(len << 16));
  w.push_back(kBlobTag);
  w.push_back((uint32_t)sh.source.size());
  w.push_back(sh.samplerMask);
  w.push_back(sh.attribMask);
  w.push_back((sh.writesFog ? 1u : 0u) | (sh.writesPointSize ? 2u : 0u) | (sh.writesDepth ? 4u : 0u));
  uint32_t types[4];
  std::memcpy(types, sh.samplerType, 16);
  w.insert(w.end(), types, types + 4);
  w.push_back((uint32_t)sh.inputs.size());
  // Each input packs usage into bits 0–7, usage index into bits 8–15 and location into the upper
  // 16 bits.
  for (const ShaderInput &in : sh.inputs) w.push_back(in.usage | in.usageIndex << 8 | in.location << 16);
  size_t at = w.size();
  w.resize(at + textWords, 0);
  std::memcpy(&w[at], sh.source.data(), sh.source.size());
  w.push_back(0x0000FFFF);
  return w;
}

// A blob is any stream whose second word is a comment token carrying the tag.
bool ShaderBlob::Is(const uint32_t *t, size_t n) {
  return t && n >= 3 && (t[1] & 0xFFFF) == kOpComment && t[2] == kBlobTag;
}

// Word offsets: 3 is the text length, 4 the sampler mask, 5 the attribute mask, 6 the flags, 7–10
// the sampler types, 11 the input count and 12 onward the inputs, followed by the text. The end
// token sits right after the len words that follow the comment token, at 2 + len. On success, len
// + 3 words have been consumed.
bool ShaderBlob::Unpack(const uint32_t *t, size_t n, GlslShader &out, size_t *words, std::string *error) {
  out = GlslShader();
  auto fail = [&](const char *why) {
    if (error) *error = why;
    return false;
  };
  if (!Is(t, n)) return fail("not a translated shader");
  uint32_t kind = t[0] & 0xFFFF0000;
  if (kind != 0xFFFE0000 && kind != 0xFFFF0000) return fail("bad version token");
  size_t len = (t[1] >> 16) & 0x7FFF;
  // At least one text word must follow the header and the count. Is has already made n at least 3,
  // so n - 3 cannot wrap.
  if (len < kBlobHeader + 2 || len > n - 3) return fail("truncated translated shader");
  if (t[2 + len] != 0x0000FFFF) return fail("translated shader without end token");
  size_t inputs = t[kBlobHeader + 2];
  // Requiring the inputs to end before len leaves at least one text word.
  if (inputs > 16 || kBlobHeader + 1 + inputs >= len) return fail("bad input table in translated shader");
  size_t textAt = kBlobHeader + 3 + inputs;
  size_t bytes = t[3];
  // The text must be shorter than the words reserved for it, so a zero byte follows it inside the
  // blob.
  if (bytes >= (len - kBlobHeader - 1 - inputs) * 4) return fail("bad text length in translated shader");
  for (size_t k = 0; k < inputs; ++k) {
    uint32_t e = t[kBlobHeader + 3 + k];
    ShaderInput in{e & 0xFF, (e >> 8) & 0xFF, e >> 16};
    if (in.location >= (uint32_t)kMaxShaderAttribs) return fail("bad input table in translated shader");
    out.inputs.push_back(in);
  }
  out.pixel = kind == 0xFFFF0000;
  // The version is major * 100 + minor from the low two bytes, so 0xFFFE0300 is a vertex shader of
  // version 300.
  out.version = ((t[0] >> 8) & 0xFF) * 100 + (t[0] & 0xFF);
  out.samplerMask = t[4] & 0xFFFF;
  out.attribMask = t[5];
  out.writesFog = t[6] & 1;
  out.writesPointSize = t[6] & 2;
  out.writesDepth = t[6] & 4;
  std::memcpy(out.samplerType, &t[7], 16);
  out.source.assign(reinterpret_cast<const char *>(&t[textAt]), bytes);
  if (out.source.find('\0') != std::string::npos) return fail("bad text in translated shader");
  if (words) *words = len + 3;
  return true;
}

// A packed blob is unpacked as it is; anything else is parsed and translated. Both paths reject
// code for the other stage. Every failure is logged with the stage's name and returns false. On
// success, words receives the number of tokens consumed.
bool TranslateShaderTokens(const uint32_t *tokens, size_t maxWords, bool pixel, const GlslOptions &options,
                           GlslShader &out, size_t *words) {
  const char *kind = pixel ? "pixel" : "vertex";
  std::string error;
  if (ShaderBlob::Is(tokens, maxWords)) {
    if (!ShaderBlob::Unpack(tokens, maxWords, out, words, &error)) {
      PlatformLogf("%s shader rejected: %s", kind, error.c_str());
      return false;
    }
    if (out.pixel != pixel) {
      PlatformLogf("%s shader rejected: the code is for the other stage", kind);
      return false;
    }
    return true;
  }
  ShaderProgram p;
  if (!ParseShaderBytecode(tokens, maxWords, p, &error)) {
    PlatformLogf("%s shader rejected: %s", kind, error.c_str());
    return false;
  }
  if (p.pixel != pixel) {
    PlatformLogf("%s shader rejected: the code is for the other stage", kind);
    return false;
  }
  if (!TranslateShader(p, options, out, &error)) {
    PlatformLogf("%s shader rejected: %s", kind, error.c_str());
    return false;
  }
  if (words) *words = p.words;
  return true;
}

}  // namespace d3d9
