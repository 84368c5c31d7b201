/*
 * Generates GLSL 330 vertex and fragment shaders that reproduce Direct3D 9 fixed-function state
 * described by an FFKey: transform, lighting, texture stages, fog and alpha test. The shaders are
 * compiled, linked and cached per key. VertexSource and FragmentSource each emit only the inputs,
 * uniforms and varyings the key needs. Both call the same helpers (UsesSpecular, StageSamples,
 * TwoCoordinates), so varying names and types agree across the link. Get looks the key up in
 * m_programs and builds on a miss, storing the entry even when compiling or linking fails, and
 * resolves uniform locations and sampler units once per program.
 */
#include "fixed_function.h"

#include <sstream>

#include "vertex_declaration.h"

namespace d3d9 {

// Hashes each of the sizeof(FFKey) raw bytes with an xor-then-multiply step, so two keys hash
// alike only when all their bytes match, padding bytes included.
size_t FFKeyHash::operator()(const FFKey &k) const {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&k);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof(FFKey); ++i) h = (h ^ p[i]) * 1099511628211ull;
  return (size_t)h;
}

namespace {

// These report which of arg0, arg1 and arg2 an operation consumes, so a texture named only in an
// unused argument does not make a stage sample; for example SELECTARG1 ignores arg2, and only
// MULTIPLYADD and LERP read arg0.
bool OpUsesArg1(uint8_t op) { return op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG2; }
bool OpUsesArg2(uint8_t op) {
  return op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG1 && op != D3DTOP_BUMPENVMAP &&
         op != D3DTOP_BUMPENVMAPLUMINANCE;
}
bool OpUsesArg0(uint8_t op) { return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP; }

// A stage reads its texture when its color op is enabled and either an op uses tex implicitly (the
// texture-alpha blends and the bump ops) or a consumed color or alpha argument selects
// D3DTA_TEXTURE; a disabled color op returns false whatever the alpha op is.
bool StageReadsTexture(const FFKey::Stage &s) {
  auto tex = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  if (s.colorOp == D3DTOP_DISABLE) return false;
  if (s.colorOp == D3DTOP_BLENDTEXTUREALPHA || s.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
      s.colorOp == D3DTOP_BUMPENVMAP || s.colorOp == D3DTOP_BUMPENVMAPLUMINANCE ||
      s.alphaOp == D3DTOP_BLENDTEXTUREALPHA || s.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM)
    return true;
  if ((OpUsesArg1(s.colorOp) && tex(s.colorArg1)) || (OpUsesArg2(s.colorOp) && tex(s.colorArg2)) ||
      (OpUsesArg0(s.colorOp) && tex(s.colorArg0)))
    return true;
  if (s.alphaOp != D3DTOP_DISABLE &&
      ((OpUsesArg1(s.alphaOp) && tex(s.alphaArg1)) || (OpUsesArg2(s.alphaOp) && tex(s.alphaArg2)) ||
       (OpUsesArg0(s.alphaOp) && tex(s.alphaArg0))))
    return true;
  return false;
}

// Decides whether a specular varying exists: specular enable, fogSource 3, or any argument of an
// active stage selecting D3DTA_SPECULAR. The loop stops at the first stage whose color op is 0 or
// DISABLE, like the fragment stage loop, so later stages do not count.
bool UsesSpecular(const FFKey &k) {
  if (k.specularEnable || k.fogSource == 3) return true;
  for (const FFKey::Stage &st : k.stage) {
    if (st.colorOp == 0 || st.colorOp == D3DTOP_DISABLE) break;
    for (uint8_t a : {st.colorArg0, st.colorArg1, st.colorArg2, st.alphaArg0, st.alphaArg1, st.alphaArg2})
      if ((a & D3DTA_SELECTMASK) == D3DTA_SPECULAR) return true;
  }
  return false;
}

// Whether stage i samples its texture, and whether two coordinates suffice.
bool StageSamples(const FFKey &k, int i) { return k.stage[i].texType && StageReadsTexture(k.stage[i]); }
// Bit i of shaderCoords makes stage i's coordinates get written even when the stage does not
// sample.
bool ToShader(const FFKey &k, int i) { return (k.shaderCoords >> i) & 1; }
// Whether the vertex side writes coordinates for stage i.
bool StageOutputs(const FFKey &k, int i) { return StageSamples(k, i) || ToShader(k, i); }
// Coordinates shrink to vec2 only for texType 1 that is not projected, not a point sprite and not
// forwarded through shaderCoords; both sources call this so the vTex types match.
bool TwoCoordinates(const FFKey &k, int i) {
  return k.stage[i].texType == 1 && !k.stage[i].projected && !k.pointSprite && !ToShader(k, i);
}

// GLSL of one stage argument as a vec4.
std::string Arg(uint8_t a, int stage) {
  // Unknown selectors fall back to current. Alpha replicate is applied before complement, so both
  // flags together give one minus alpha on every channel, e.g. (vec4(1.0) - vec4(tex.a)).
  std::string base;
  switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      base = "vDiffuse";
      break;
    case D3DTA_CURRENT:
      base = "current";
      break;
    case D3DTA_TEXTURE:
      base = "tex";
      break;
    case D3DTA_TFACTOR:
      base = "uTFactor";
      break;
    case D3DTA_SPECULAR:
      base = "vSpecular";
      break;
    case D3DTA_TEMP:
      base = "temp";
      break;
    case D3DTA_CONSTANT:
      base = "uStageConstant[" + std::to_string(stage) + "]";
      break;
    default:
      base = "current";
      break;
  }
  if (a & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
  if (a & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
  return base;
}

// The expression of an operation over the swizzle `sw` (".rgb" or ".a").
std::string Op(uint8_t op, const std::string &a0, const std::string &a1, const std::string &a2,
               const std::string &sw) {
  // Each argument is swizzled once here; x0 only appears in MULTIPLYADD and LERP.
  const std::string x1 = a1 + sw, x2 = a2 + sw, x0 = a0 + sw;
  switch (op) {
    case D3DTOP_SELECTARG1:
      return x1;
    case D3DTOP_SELECTARG2:
      return x2;
    case D3DTOP_MODULATE:
      return x1 + " * " + x2;
    case D3DTOP_MODULATE2X:
      return x1 + " * " + x2 + " * 2.0";
    case D3DTOP_MODULATE4X:
      return x1 + " * " + x2 + " * 4.0";
    case D3DTOP_ADD:
      return x1 + " + " + x2;
    case D3DTOP_ADDSIGNED:
      return x1 + " + " + x2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
      return "(" + x1 + " + " + x2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
      return x1 + " - " + x2;
    case D3DTOP_ADDSMOOTH:
      return x1 + " + " + x2 + " - " + x1 + " * " + x2;
    case D3DTOP_BLENDDIFFUSEALPHA:
      return "mix(" + x2 + ", " + x1 + ", vDiffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
      return "mix(" + x2 + ", " + x1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
      return "mix(" + x2 + ", " + x1 + ", uTFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
      return x1 + " + " + x2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA:
      return "mix(" + x2 + ", " + x1 + ", current.a)";
    case D3DTOP_PREMODULATE:
      return x1 + " * " + x2;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      // These four ops read arg1's alpha directly rather than through sw, so on the .rgb path they
      // add or scale by that alpha as a scalar.
      return x1 + " + " + a1 + ".a * " + x2;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return x1 + " * " + x2 + " + " + a1 + ".a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return x1 + " + (1.0 - " + a1 + ".a) * " + x2;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return "(1.0 - " + x1 + ") * " + x2 + " + " + a1 + ".a";
    case D3DTOP_DOTPRODUCT3:
      // DOTPRODUCT3 yields a scalar whatever sw is; the caller replicates it into all four
      // channels.
      return "(dot((" + a1 + ".rgb - 0.5) * 2.0, (" + a2 + ".rgb - 0.5) * 2.0))";
    case D3DTOP_MULTIPLYADD:
      return x0 + " + " + x1 + " * " + x2;
    case D3DTOP_LERP:
      return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
    // An unrecognised op passes the running value through unchanged.
    default:
      return "current" + sw;
  }
}

}  // namespace

std::string FFProgramCache::VertexSource(const FFKey &k) {
  std::ostringstream s;
  s << "#version 330 core\n";
  s << "layout(location = 0) in vec4 aPosition;\n";
  if (k.blendWeights) s << "layout(location = 1) in vec4 aBlendWeight;\n";
  if (k.hasNormal) s << "layout(location = 3) in vec3 aNormal;\n";
  if (k.hasPointSize) s << "layout(location = 4) in float aPointSize;\n";
  if (k.hasDiffuse) s << "layout(location = 5) in vec4 aColor0;\n";
  if (k.hasSpecular) s << "layout(location = 6) in vec4 aColor1;\n";
  for (int i = 0; i < 8; ++i)
    if (k.texSetSize[i]) s << "layout(location = " << (7 + i) << ") in vec4 aTexCoord" << i << ";\n";
  // Only what the key uses is declared, sized to what it reads: the uniform
  // storage is copied for every draw that changes a value.
  int lights = 0;
  // Light arrays are sized one past the highest enabled light, so lights 0 and 2 enabled gives
  // size 3 and light i's uniforms stay at index i.
  for (int i = 0; i < kMaxLights; ++i)
    if (k.lightType[i]) lights = i + 1;
  if (k.pretransformed) {
    s << "uniform vec4 uViewportXform;\n";
  } else {
    // One matrix per blend weight plus one for the remaining weight, so blendWeights 2 declares
    // uWorldView[3].
    s << "uniform mat4 uWorldView[" << (k.blendWeights + 1) << "];\nuniform mat4 uProjection;\n";
    if (k.hasNormal) s << "uniform mat3 uNormalMatrix;\n";
  }
  if (k.lighting) {
    s << "uniform vec4 uMaterial[6];\n";
    if (lights)
      s << "uniform vec4 uLightDiffuse[" << lights << "], uLightSpecular[" << lights << "], uLightAmbient["
        << lights << "];\nuniform vec4 uLightPosition[" << lights << "], uLightDirection[" << lights
        << "], uLightAtten[" << lights << "], uLightSpot[" << lights << "];\n";
  }
  if (k.fogSource == 1) s << "uniform vec4 uFogParams;\n";
  // The condition covers every stage that the coordinate loop below wraps in uTexMatrix, since
  // those stages all have texType set or a shaderCoords bit.
  for (int i = 0; i < 8; ++i)
    if ((k.stage[i].texType || ToShader(k, i)) && k.stage[i].texCount && !k.pretransformed)
      s << "uniform mat4 uTexMatrix" << i << ";\n";
  if (k.clipPlanes) s << "uniform vec4 uClipPlanes[6];\n";
  if (k.points) s << "uniform vec4 uPointParams, uPointScale;\n";
  // The same flat qualifiers are emitted in FragmentSource, because interpolation qualifiers of a
  // varying have to match when linking under GLSL 330.
  const char *flat = k.flatShade ? "flat " : "";
  const bool specular = UsesSpecular(k);
  s << flat << "out vec4 vDiffuse;\n";
  if (specular) s << flat << "out vec4 vSpecular;\n";
  if (k.fogSource) s << "out float vFog;\n";
  for (int i = 0; i < 8; ++i)
    if (StageOutputs(k, i)) s << "out " << (TwoCoordinates(k, i) ? "vec2" : "vec4") << " vTex" << i << ";\n";
  // A zero vector normalizes to zero (it lights nothing) rather than to NaN.
  s << "vec3 SafeNormalize(vec3 v) { float l = dot(v, v); return l > 0.0 ? v * inversesqrt(l) : v; }\n";
  // Expand pads n components with 1 right after the last one and zeros beyond. For example, n = 2
  // turns (u, v, *, *) into (u, v, 1, 0), so the texture matrix column at that position acts as a
  // translation.
  s << "vec4 Expand(vec4 t, int n) {\n"
       "  if (n == 1) return vec4(t.x, 1.0, 0.0, 0.0);\n"
       "  if (n == 2) return vec4(t.xy, 1.0, 0.0);\n"
       "  if (n == 3) return vec4(t.xyz, 1.0);\n"
       "  return t;\n}\n";
  s << "void main() {\n";
  // Without normals, lighting sees a zero normal.
  s << "  vec3 eye = vec3(0.0);\n  vec3 N = vec3(0.0);\n";
  if (k.pretransformed) {
    // w is the reciprocal of aPosition.w, with zero treated as 1. Multiplying the mapped x, y and
    // z by w and using w as clip w makes the divide recover them exactly while keeping
    // perspective-correct interpolation; z in 0..1 is remapped to -1..1.
    s << "  float w = aPosition.w == 0.0 ? 1.0 : 1.0 / aPosition.w;\n"
         "  vec2 ndc = (aPosition.xy + 0.5 - uViewportXform.zw) * uViewportXform.xy - 1.0;\n"
         "  gl_Position = vec4(ndc * w, (aPosition.z * 2.0 - 1.0) * w, w);\n"
         "  eye = vec3(0.0, 0.0, w);\n";
  } else {
    s << "  vec4 p = vec4(aPosition.xyz, 1.0);\n";
    if (k.blendWeights) {
      // Each weight scales its own matrix and the leftover, one minus their sum, goes to the last
      // matrix; weights 0.3 and 0.5 leave 0.2 for uWorldView[2].
      s << "  vec4 e = vec4(0.0);\n  float rest = 1.0;\n";
      for (int j = 0; j < k.blendWeights; ++j)
        s << "  e += aBlendWeight[" << j << "] * (uWorldView[" << j << "] * p);\n  rest -= aBlendWeight[" << j
          << "];\n";
      s << "  e += rest * (uWorldView[" << (int)k.blendWeights << "] * p);\n";
    } else {
      s << "  vec4 e = uWorldView[0] * p;\n";
    }
    // eye is the eye-space position after the homogeneous divide; lighting, fog, texgen, clip
    // planes and point scaling all read it.
    s << "  eye = e.xyz / (e.w == 0.0 ? 1.0 : e.w);\n"
         "  gl_Position = uProjection * e;\n";
    if (k.hasNormal) {
      s << "  N = uNormalMatrix * aNormal;\n";
      if (k.normalizeNormals) s << "  N = SafeNormalize(N);\n";
    }
    // Bit j of clipPlanes enables clip distance j, evaluated against the eye-space position, so
    // plane j must be given in eye space.
    for (int j = 0; j < kMaxClipPlanes; ++j)
      if (k.clipPlanes & (1 << j))
        s << "  gl_ClipDistance[" << j << "] = dot(uClipPlanes[" << j << "], vec4(eye, 1.0));\n";
  }
  // Missing vertex colors default to opaque white diffuse and zero specular.
  s << "  vec4 vtxDiffuse = " << (k.hasDiffuse ? "aColor0" : "vec4(1.0)") << ";\n";
  s << "  vec4 vtxSpecular = " << (k.hasSpecular ? "aColor1" : "vec4(0.0)") << ";\n";
  if (k.lighting) {
    // Each material color comes from vertex color 1, vertex color 2, or the given material
    // uniform, depending on its source setting.
    auto src = [](uint8_t source, const char *material) -> std::string {
      if (source == D3DMCS_COLOR1) return "vtxDiffuse";
      if (source == D3DMCS_COLOR2) return "vtxSpecular";
      return material;
    };
    s << "  vec4 mDiffuse = " << src(k.diffuseSource, "uMaterial[0]") << ";\n";
    s << "  vec4 mAmbient = " << src(k.ambientSource, "uMaterial[1]") << ";\n";
    if (k.specularEnable) s << "  vec4 mSpecular = " << src(k.specularSource, "uMaterial[4]") << ";\n";
    s << "  vec4 mEmissive = " << src(k.emissiveSource, "uMaterial[2]") << ";\n";
    s << "  vec3 amb = vec3(0.0), dif = vec3(0.0), spe = vec3(0.0);\n";
    // Without a local viewer the view direction is the fixed -z axis, which only feeds the
    // specular half vector.
    s << "  vec3 V = " << (k.localViewer ? "SafeNormalize(-eye)" : "vec3(0.0, 0.0, -1.0)") << ";\n";
    for (int i = 0; i < kMaxLights; ++i) {
      if (!k.lightType[i]) continue;
      s << "  {\n    vec3 L; float att = 1.0;\n";
      if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
        s << "    L = -uLightDirection[" << i << "].xyz;\n";
      } else {
        // att is zero beyond the range in a.w, otherwise 1/(a.x + a.y*d + a.z*d*d) with the
        // denominator floored at 1e-20; a light at the vertex itself uses L = +z.
        s << "    vec3 d = uLightPosition[" << i << "].xyz - eye;\n"
          << "    float dist = length(d);\n    L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);\n"
          << "    vec4 a = uLightAtten[" << i << "];\n"
          << "    att = dist > a.w ? 0.0 : 1.0 / max(a.x + a.y * dist + a.z * dist * dist, 1e-20);\n";
        if (k.lightType[i] == D3DLIGHT_SPOT) {
          // Full light above sp.x, none at or below sp.y, and ((rho - sp.y)/(sp.x - sp.y))^sp.z
          // between them; sp.x 0.9, sp.y 0.7, sp.z 1 and rho 0.8 give 0.5.
          s << "    vec4 sp = uLightSpot[" << i << "];\n"
            << "    float rho = dot(-L, uLightDirection[" << i << "].xyz);\n"
            << "    float spot = rho > sp.x ? 1.0 : (rho <= sp.y ? 0.0 : "
               "pow(max((rho - sp.y) / max(sp.x - sp.y, 1e-6), 0.0), sp.z));\n"
            << "    att *= spot;\n";
        }
      }
      // Ambient is added whether or not the surface faces the light; diffuse and specular only
      // when NdotL is positive.
      s << "    amb += uLightAmbient[" << i << "].rgb * att;\n"
        << "    float NdotL = dot(N, L);\n"
        << "    if (NdotL > 0.0) {\n"
        << "      dif += uLightDiffuse[" << i << "].rgb * (NdotL * att);\n";
      if (k.specularEnable)
        s << "      vec3 H = SafeNormalize(V + L);\n      float NdotH = dot(N, H);\n"
          << "      if (NdotH > 0.0) spe += uLightSpecular[" << i
          << "].rgb * (pow(NdotH, uMaterial[5].x) * att);\n";
      s << "    }\n  }\n";
    }
    // Result is emissive plus ambient material times (uMaterial[3] plus summed light ambient) plus
    // diffuse material times summed diffuse, with the diffuse material's alpha, clamped to 0..1.
    s << "  vDiffuse = clamp(vec4(mEmissive.rgb + mAmbient.rgb * (uMaterial[3].rgb + amb) + mDiffuse.rgb * "
         "dif, "
         "mDiffuse.a), 0.0, 1.0);\n";
    // Specular alpha stays the vertex's own alpha under lighting; with specular disabled the color
    // part is zero.
    if (specular)
      s << "  vSpecular = clamp(vec4(" << (k.specularEnable ? "mSpecular.rgb * spe" : "vec3(0.0)")
        << ", vtxSpecular.a), 0.0, 1.0);\n";
  } else {
    s << "  vDiffuse = vtxDiffuse;\n";
    if (specular) s << "  vSpecular = vtxSpecular;\n";
  }
  // Fog
  if (k.fogSource == 1) {
    // Linear fog is 1 at uFogParams.x and 0 at uFogParams.y, and 0 when the two are equal; the
    // exponential modes use z as density. Distance is radial with rangeFog, else eye depth.
    s << "  float fd = " << (k.rangeFog ? "length(eye)" : "abs(eye.z)") << ";\n";
    if (k.fogMode == D3DFOG_LINEAR)
      s << "  vFog = uFogParams.y == uFogParams.x ? 0.0 : clamp((uFogParams.y - fd) / (uFogParams.y - "
           "uFogParams.x), 0.0, 1.0);\n";
    else if (k.fogMode == D3DFOG_EXP)
      s << "  vFog = clamp(exp(-fd * uFogParams.z), 0.0, 1.0);\n";
    else
      s << "  vFog = clamp(exp(-(fd * uFogParams.z) * (fd * uFogParams.z)), 0.0, 1.0);\n";
  } else if (k.fogSource == 2) {
    s << "  vFog = 0.0;\n";  // table fog reads the pixel's depth
  } else if (k.fogSource == 3) {
    // fogSource 3 takes the fog factor from the vertex specular alpha.
    s << "  vFog = vtxSpecular.a;\n";
  }
  // Texture coordinates
  for (int i = 0; i < 8; ++i) {
    const FFKey::Stage &st = k.stage[i];
    // Only stages whose coordinates are used get a vTex output.
    if (!StageOutputs(k, i)) continue;
    std::string tc;
    switch (st.texGen) {
      // Generated coordinates: 1 uses the eye-space normal, 2 the eye position, 3 a reflection
      // vector against the eye direction or fixed +z, 4 a sphere-map mapping of the reflection
      // into 0..1.
      case 1:
        tc = "vec4(N, 1.0)";
        break;
      case 2:
        tc = "vec4(eye, 1.0)";
        break;
      case 3:
        tc = k.localViewer ? "vec4(reflect(SafeNormalize(eye), N), 1.0)"
                           : "vec4(reflect(vec3(0.0, 0.0, 1.0), N), 1.0)";
        break;
      case 4:
        s << "  vec3 r" << i << " = reflect(SafeNormalize(eye), N);\n  float m" << i << " = 2.0 * length(r" << i
          << " + vec3(0.0, 0.0, 1.0));\n";
        tc = "vec4(r" + std::to_string(i) + ".x / m" + std::to_string(i) + " + 0.5, r" + std::to_string(i) +
             ".y / m" + std::to_string(i) + " + 0.5, 0.0, 1.0)";
        break;
      default: {
        int set = st.texSet;
        // Forwarded coordinates with no transform pass the attribute as declared. Otherwise the
        // set is expanded by its size, and a set of 8 or more or with size 0 yields (0, 0, 0, 1).
        if (set < 8 && k.texSetSize[set] && ToShader(k, i) && !st.texCount)
          tc = "aTexCoord" + std::to_string(set);  // as declared, missing components (0, 0, 0, 1)
        else if (set < 8 && k.texSetSize[set])
          tc = "Expand(aTexCoord" + std::to_string(set) + ", " + std::to_string((int)k.texSetSize[set]) + ")";
        else
          tc = "vec4(0.0, 0.0, 0.0, 1.0)";
      }
    }
    // The texture transform applies only to non-pretransformed vertices, and two-coordinate stages
    // keep .xy of the product.
    if (st.texCount && !k.pretransformed) tc = "(uTexMatrix" + std::to_string(i) + " * " + tc + ")";
    s << "  vTex" << i << " = " << tc << (TwoCoordinates(k, i) ? ".xy" : "") << ";\n";
  }
  if (k.points) {
    // A per-vertex size takes precedence over uPointParams.x.
    s << "  float ps = " << (k.hasPointSize ? "aPointSize" : "uPointParams.x") << ";\n";
    // Distance scaling: with uPointScale (0, 0, 1, w) and de = 4 the factor is sqrt(1/16) = 0.25,
    // giving w * ps * 0.25.
    if (k.pointScale)
      s << "  float de = length(eye);\n"
           "  ps = uPointScale.w * ps * sqrt(1.0 / max(uPointScale.x + uPointScale.y * de + uPointScale.z * "
           "de * de, "
           "1e-20));\n";
    // The lower bound never drops below 1 even if uPointParams.y does.
    s << "  gl_PointSize = clamp(ps, max(uPointParams.y, 1.0), uPointParams.z);\n";
  }
  s << "}\n";
  return s.str();
}

std::string FFProgramCache::FragmentSource(const FFKey &k) {
  std::ostringstream s;
  s << "#version 330 core\n";
  const char *flat = k.flatShade ? "flat " : "";
  const bool specular = UsesSpecular(k);
  // Declarations mirror VertexSource through the same predicates, but only sampling stages get a
  // vTex input; coordinates forwarded only by shaderCoords are not read here.
  s << flat << "in vec4 vDiffuse;\n";
  if (specular) s << flat << "in vec4 vSpecular;\n";
  if (k.fogSource) s << "in float vFog;\n";
  for (int i = 0; i < 8; ++i)
    if (StageSamples(k, i)) {
      s << "in " << (TwoCoordinates(k, i) ? "vec2" : "vec4") << " vTex" << i << ";\n";
      // texType 2 gets a cube sampler addressed by xyz; other types use a 2D sampler.
      s << "uniform " << (k.stage[i].texType == 2 ? "samplerCube" : "sampler2D") << " uTex" << i << ";\n";
    }
  // These are always declared; the GL may drop unused ones, whose locations then come back as -1.
  s << "uniform vec4 uTFactor;\nuniform vec4 uStageConstant[8];\nuniform float uAlphaRef;\n"
       "uniform vec4 uFogColor;\nuniform vec4 uFogParams;\n";
  // The bump scan covers all stages, even those after the first disabled stage.
  bool bump = false;
  for (int i = 0; i < kMaxStages; ++i)
    bump |= k.stage[i].colorOp == D3DTOP_BUMPENVMAP || k.stage[i].colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
  if (bump) s << "uniform vec4 uBumpMatrix[8];\nuniform vec2 uBumpLum[8];\n";
  s << "out vec4 fragColor;\n";
  // current starts at the interpolated diffuse and tex at white, so non-sampling stages read 1;
  // the bump offset starts at zero and the luminance scale at 1.
  s << "void main() {\n  vec4 current = vDiffuse;\n  vec4 temp = vec4(0.0);\n  vec4 tex = vec4(1.0);\n"
       "  vec2 bump = vec2(0.0);\n  float bumpLum = 1.0;\n";
  // prevBump and prevLum carry a bump stage's result to the very next stage only; they are cleared
  // once that stage has sampled.
  bool prevBump = false, prevLum = false;
  for (int i = 0; i < kMaxStages; ++i) {
    const FFKey::Stage &st = k.stage[i];
    // The first stage with color op 0 or DISABLE ends the chain.
    if (st.colorOp == 0 || st.colorOp == D3DTOP_DISABLE) break;
    s << "  // stage " << i << "\n";
    if (st.texType && StageReadsTexture(st)) {
      // Point sprites replace the stage coordinates with gl_PointCoord.
      std::string c = k.pointSprite          ? "vec4(gl_PointCoord, 0.0, 1.0)"
                      : TwoCoordinates(k, i) ? "vec4(vTex" + std::to_string(i) + ", 0.0, 1.0)"
                                             : "vTex" + std::to_string(i);
      s << "  {\n    vec4 tc = " << c << ";\n";
      if (st.projected) {
        // Projected lookups divide by the last transformed component: texCount 2 divides by y, 3
        // by z, anything else by w.
        const char *comp = st.texCount == 2 ? "y" : st.texCount == 3 ? "z" : "w";
        s << "    tc.xyz /= tc." << comp << ";\n";
      }
      // A preceding bump stage offsets this stage's lookup and, for the luminance variant, scales
      // its color after sampling.
      if (prevBump) s << "    tc.xy += bump;\n";
      if (st.texType == 2)
        s << "    tex = texture(uTex" << i << ", tc.xyz);\n";
      else
        s << "    tex = texture(uTex" << i << ", tc.xy);\n";
      if (prevLum) s << "    tex.rgb *= bumpLum;\n";
      s << "  }\n";
    } else {
      s << "  tex = vec4(1.0);\n";
    }
    prevBump = prevLum = false;
    std::string dst = st.resultTemp ? "temp" : "current";
    // A bump stage only sets bump and bumpLum from its texture and skips the color and alpha ops,
    // so current and temp are unchanged by it.
    if (st.colorOp == D3DTOP_BUMPENVMAP || st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      s << "  bump = vec2(dot(uBumpMatrix[" << i << "].xz, tex.xy), dot(uBumpMatrix[" << i
        << "].yw, tex.xy));\n";
      if (st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
        s << "  bumpLum = tex.b * uBumpLum[" << i << "].x + uBumpLum[" << i << "].y;\n";
      prevBump = true;
      prevLum = st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
      continue;
    }
    std::string c0 = Arg(st.colorArg0, i), c1 = Arg(st.colorArg1, i), c2 = Arg(st.colorArg2, i);
    std::string a0 = Arg(st.alphaArg0, i), a1 = Arg(st.alphaArg1, i), a2 = Arg(st.alphaArg2, i);
    s << "  {\n";
    // DOTPRODUCT3 fills all four channels with the clamped scalar, so the alpha op is not
    // evaluated.
    if (st.colorOp == D3DTOP_DOTPRODUCT3)
      s << "    vec4 r = vec4(clamp(" << Op(st.colorOp, c0, c1, c2, ".rgb") << ", 0.0, 1.0));\n";
    else
      s << "    vec4 r;\n    r.rgb = clamp(" << Op(st.colorOp, c0, c1, c2, ".rgb") << ", 0.0, 1.0);\n";
    if (st.colorOp != D3DTOP_DOTPRODUCT3) {
      // Alpha op 0 or DISABLE keeps the current alpha; an alpha DOTPRODUCT3 uses the .rgb dot
      // product as a scalar.
      if (st.alphaOp == D3DTOP_DISABLE || st.alphaOp == 0)
        s << "    r.a = current.a;\n";
      else if (st.alphaOp == D3DTOP_DOTPRODUCT3)
        s << "    r.a = clamp(" << Op(st.alphaOp, a0, a1, a2, ".rgb") << ", 0.0, 1.0);\n";
      else
        s << "    r.a = clamp(" << Op(st.alphaOp, a0, a1, a2, ".a") << ", 0.0, 1.0);\n";
    }
    // The result goes to temp when resultTemp is set, otherwise it replaces current for the next
    // stage.
    s << "    " << dst << " = r;\n  }\n";
  }
  // Specular is added after all stages and before fog.
  if (k.specularEnable) s << "  current.rgb = clamp(current.rgb + vSpecular.rgb, 0.0, 1.0);\n";
  if (k.fogSource) {
    if (k.fogSource == 2) {
      // Table fog: the projected z for pre-transformed vertices and
      // projections that are not perspective, else the eye distance (w).
      s << "  float fd = " << (k.fogDepthZ ? "gl_FragCoord.z" : "1.0 / gl_FragCoord.w") << ";\n  float f;\n";
      if (k.fogMode == D3DFOG_LINEAR)
        s << "  f = uFogParams.y == uFogParams.x ? 0.0 : (uFogParams.y - fd) / (uFogParams.y - "
             "uFogParams.x);\n";
      else if (k.fogMode == D3DFOG_EXP)
        s << "  f = exp(-fd * uFogParams.z);\n";
      else
        s << "  f = exp(-(fd * uFogParams.z) * (fd * uFogParams.z));\n";
      // A NaN factor becomes 0, which is full fog color, and the clamp keeps the mix within the
      // two colors.
      s << "  f = isnan(f) ? 0.0 : clamp(f, 0.0, 1.0);\n";
    } else {
      s << "  float f = isnan(vFog) ? 0.0 : clamp(vFog, 0.0, 1.0);\n";
    }
    // f = 1 keeps the stage color and f = 0 gives the fog color.
    s << "  current.rgb = mix(uFogColor.rgb, current.rgb, f);\n";
  }
  if (k.alphaFunc) {
    // Indexed by the compare function; entry 0 is never used because alphaFunc 0 skips the whole
    // test.
    static const char *cmp[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    // Alpha is rounded onto a 0..255 scale before comparing, so uAlphaRef is on that scale: alpha
    // 0.5 becomes floor(128.0) = 128.
    s << "  float a8 = floor(current.a * 255.0 + 0.5);\n";
    // NEVER discards every fragment and ALWAYS emits no test. The others discard on failure; for
    // example index 7 emits if (!(a8 >= uAlphaRef)) discard;.
    if (k.alphaFunc == D3DCMP_NEVER)
      s << "  discard;\n";
    else if (k.alphaFunc < D3DCMP_ALWAYS)
      s << "  if (!(a8 " << cmp[k.alphaFunc] << " uAlphaRef)) discard;\n";
  }
  s << "  fragColor = current;\n}\n";
  return s.str();
}

namespace {

// Returns a compiled shader object, or 0 after logging at most 2047 characters of the info log and
// deleting the shader.
GLuint Compile(GLenum type, const std::string &src) {
  GLuint sh = glCreateShader(type);
  const char *p = src.c_str();
  glShaderSource(sh, 1, &p, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(sh, sizeof(log), nullptr, log);
    Log("fixed-function %s shader failed to compile: %s", type == GL_VERTEX_SHADER ? "vertex" : "fragment",
        log);
    glDeleteShader(sh);
    return 0;
  }
  return sh;
}

}  // namespace

FFProgramCache::~FFProgramCache() { Clear(); }

// Failed entries hold program 0 and are skipped; deleting needs the GL context that created the
// programs to be current.
void FFProgramCache::Clear() {
  for (auto &p : m_programs)
    if (p.second->program) glDeleteProgram(p.second->program);
  m_programs.clear();
}

// A cached failure returns null at once, without compiling again.
FFProgram *FFProgramCache::Get(const FFKey &key) {
  auto it = m_programs.find(key);
  if (it != m_programs.end()) return it->second->program ? it->second.get() : nullptr;
  auto prog = std::make_unique<FFProgram>();
  GLuint vs = Compile(GL_VERTEX_SHADER, VertexSource(key));
  // The fragment shader is compiled only if the vertex shader succeeded.
  GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, FragmentSource(key)) : 0;
  if (vs && fs) {
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetProgramInfoLog(p, sizeof(log), nullptr, log);
      Log("fixed-function program failed to link: %s", log);
      glDeleteProgram(p);
    } else {
      prog->program = p;
    }
  }
  // Shader objects can go once linking has run; shaders still attached are kept by GL until their
  // program is deleted.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  FFProgram *r = prog.get();
  // Names the program does not declare give location -1, e.g. uWorldView[1] through [3] when there
  // are no blend weights.
  if (r->program) {
    GLuint p = r->program;
    auto loc = [p](const char *n) { return glGetUniformLocation(p, n); };
    for (int i = 0; i < 4; ++i) r->uWorldView[i] = loc(("uWorldView[" + std::to_string(i) + "]").c_str());
    r->uProjection = loc("uProjection");
    r->uNormalMatrix = loc("uNormalMatrix");
    r->uViewportXform = loc("uViewportXform");
    r->uMaterial = loc("uMaterial");
    r->uLightDiffuse = loc("uLightDiffuse");
    r->uLightSpecular = loc("uLightSpecular");
    r->uLightAmbient = loc("uLightAmbient");
    r->uLightPosition = loc("uLightPosition");
    r->uLightDirection = loc("uLightDirection");
    r->uLightAtten = loc("uLightAtten");
    r->uLightSpot = loc("uLightSpot");
    r->uFogParams = loc("uFogParams");
    r->uFogColor = loc("uFogColor");
    for (int i = 0; i < kMaxStages; ++i) r->uTexMatrix[i] = loc(("uTexMatrix" + std::to_string(i)).c_str());
    r->uTFactor = loc("uTFactor");
    r->uStageConstant = loc("uStageConstant");
    r->uAlphaRef = loc("uAlphaRef");
    r->uClipPlanes = loc("uClipPlanes");
    r->uPointParams = loc("uPointParams");
    r->uPointScale = loc("uPointScale");
    r->uBumpMatrix = loc("uBumpMatrix");
    r->uBumpLum = loc("uBumpLum");
    // The program must be bound for glUniform1i and stays bound on return; sampler uTexi is fixed
    // to texture unit i.
    glUseProgram(p);
    for (int i = 0; i < kMaxStages; ++i) {
      GLint t = loc(("uTex" + std::to_string(i)).c_str());
      if (t >= 0) glUniform1i(t, i);
    }
    for (auto &v : r->versions) v = ~0ull;
  }
  // Stored even when program is 0, so later lookups of this key return null without another build.
  m_programs.emplace(key, std::move(prog));
  return r->program ? r : nullptr;
}

}  // namespace d3d9
