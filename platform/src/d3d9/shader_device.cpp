// Drawing with vertex and pixel shaders. A side without a shader takes the
// fixed-function code of the current state; both sides share the varyings of
// shader_glsl.h, so any pair links.
#include <algorithm>
#include <cstdio>

#include "device.h"
#include "text_scan.h"
#include "vertex_declaration.h"

namespace d3d9 {

namespace {

void FindFixedFunctionUniforms(GLuint p, FFProgram &r) {
  auto loc = [p](const std::string &n) { return glGetUniformLocation(p, n.c_str()); };
  for (int i = 0; i < 4; ++i) r.uWorldView[i] = loc("uWorldView[" + std::to_string(i) + "]");
  r.uProjection = loc("uProjection");
  r.uNormalMatrix = loc("uNormalMatrix");
  r.uViewportXform = loc("uViewportXform");
  r.uMaterial = loc("uMaterial");
  r.uLightDiffuse = loc("uLightDiffuse");
  r.uLightSpecular = loc("uLightSpecular");
  r.uLightAmbient = loc("uLightAmbient");
  r.uLightPosition = loc("uLightPosition");
  r.uLightDirection = loc("uLightDirection");
  r.uLightAtten = loc("uLightAtten");
  r.uLightSpot = loc("uLightSpot");
  r.uFogParams = loc("uFogParams");
  r.uFogColor = loc("uFogColor");
  for (int i = 0; i < kMaxStages; ++i) r.uTexMatrix[i] = loc("uTexMatrix" + std::to_string(i));
  r.uTFactor = loc("uTFactor");
  r.uStageConstant = loc("uStageConstant");
  r.uAlphaRef = loc("uAlphaRef");
  r.uClipPlanes = loc("uClipPlanes");
  r.uPointParams = loc("uPointParams");
  r.uPointScale = loc("uPointScale");
  r.uBumpMatrix = loc("uBumpMatrix");
  r.uBumpLum = loc("uBumpLum");
  // Leaves `p` bound (the caller knows).
  glUseProgram(p);
  for (int i = 0; i < kMaxStages; ++i) {
    GLint t = loc("uTex" + std::to_string(i));
    if (t >= 0) glUniform1i(t, i);
  }
  r.program = p;
  for (auto &v : r.versions) v = ~0ull;
}

std::string KeyBytes(const FFKey &k) {
  std::string s;
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&k);
  static const char *hex = "0123456789abcdef";
  for (size_t i = 0; i < sizeof k; ++i) {
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

void ReplaceAll(std::string &src, const std::string &from, const std::string &to) {
  for (size_t at = src.find(from); at != std::string::npos; at = src.find(from, at + to.size()))
    src.replace(at, from.size(), to);
}

// The fixed-function programs size their varyings to what they use; the
// translated stages always use the full set of vec4 ones. This widens the
// fixed-function side to that interface.
std::string WidenVertexSide(std::string src, bool flat) {
  for (int i = 0; i < 8; ++i) {
    std::string n = "vTex" + std::to_string(i);
    if (src.find("out vec2 " + n + ";") == std::string::npos) continue;
    ReplaceAll(src, "out vec2 " + n + ";", "out vec4 " + n + ";");
    // Each assignment "vTexN = e;" becomes "vTexN = vec4(e, 0.0, 1.0);".
    const std::string assign = n + " = ";
    for (size_t at = FindWord(src, n); at != std::string::npos; at = FindWord(src, n, at + 1)) {
      if (src.compare(at, assign.size(), assign) != 0) continue;
      size_t begin = at + assign.size(), end = src.find(';', begin);
      if (end == std::string::npos) break;
      src.replace(begin, end - begin, "vec4(" + src.substr(begin, end - begin) + ", 0.0, 1.0)");
    }
  }
  std::string decls, init;
  if (src.find(" vSpecular;") == std::string::npos) {
    decls += std::string(flat ? "flat " : "") + "out vec4 vSpecular;\n";
    init += "  vSpecular = vec4(0.0);\n";
  }
  if (src.find(" vFog;") == std::string::npos) {
    decls += "out float vFog;\n";
    init += "  vFog = 1.0;\n";
  }
  for (int i = 0; i < 8; ++i) {
    std::string n = "vTex" + std::to_string(i);
    if (src.find(" " + n + ";") == std::string::npos) {
      decls += "out vec4 " + n + ";\n";
      init += "  " + n + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    }
  }
  size_t main = src.find("void main()");
  size_t open = main == std::string::npos ? main : src.find('{', main);
  if (open == std::string::npos) return src;
  src.insert(open + 1, "\n" + init);
  src.insert(main, decls);
  return src;
}

std::string WidenPixelSide(std::string src) {
  for (int i = 0; i < 8; ++i) {
    std::string n = "vTex" + std::to_string(i);
    if (src.find("in vec2 " + n + ";") == std::string::npos) continue;
    for (size_t at = FindWord(src, n); at != std::string::npos; at = FindWord(src, n, at + n.size() + 3))
      src.insert(at + n.size(), ".xy");
    ReplaceAll(src, "in vec2 " + n + ".xy;", "in vec4 " + n + ";");
  }
  return src;
}

}  // namespace

HRESULT Device::PrepareShaderDraw() {
  const VertexShader *vs = m_vertexShader;
  const PixelShader *ps = m_pixelShader;
  const DWORD *rs = m_state.rs;
  // The fixed-function state still decides the half without a shader and
  // which texture units are bound.
  BuildKey();
  m_dirty &= ~kDirtyProgram;
  if (vs) {
    // The shader's oFog is the fog factor unless table fog is on; its
    // texture coordinates go to the stage of the same number.
    if (m_key.fogSource && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) m_key.fogSource = 1;
    m_key.pretransformed = 0;
    m_key.clipPlanes = 0;
  }
  if (ps) {
    for (int i = 0; i < kMaxStages; ++i) {
      FFKey::Stage &st = m_key.stage[i];
      bool sampled = (ps->m_glsl.samplerMask >> i) & 1;
      bool coords = (ps->m_glsl.texCoordMask >> i) & 1;
      if (sampled) st.texType = ps->m_glsl.samplerType[i] == kTexCube ? 2 : 1;
      if (!coords || vs) continue;
      // The fixed-function vertex side writes every coordinate set the pixel
      // shader reads, whole, whether or not the stage has a texture.
      m_key.shaderCoords |= (uint8_t)(1u << i);
      const DWORD *t = m_state.tss[i];
      DWORD tci = t[D3DTSS_TEXCOORDINDEX];
      st.texSet = (uint8_t)std::min<DWORD>(tci & 0xFFFF, 7);
      st.texGen = (uint8_t)((tci >> 16) & 0xF);
      if (st.texGen) st.texSet = 0;
      st.texCount = (uint8_t)std::min<DWORD>(t[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF, 4);
    }
  }
  bool flat = m_key.flatShade != 0;
  std::string key = std::string(vs ? vs->m_id : "ff") + (ps ? ps->m_id : "ff") + (flat ? "f" : "s");
  if (!vs || !ps) key += KeyBytes(m_key);
  std::string vsSource = vs ? (flat ? WithFlatColors(vs->m_glsl.source) : vs->m_glsl.source)
                            : WidenVertexSide(FFProgramCache::VertexSource(m_key), flat);
  std::string psSource = ps ? (flat ? WithFlatColors(ps->m_glsl.source) : ps->m_glsl.source)
                            : WidenPixelSide(FFProgramCache::FragmentSource(m_key));
  size_t programs = m_shaderPrograms.Size();
  LinkedShader *p = m_shaderPrograms.Get(key, vsSource, psSource);
  // A program made just now is bound; ours is no longer known to be.
  if (m_shaderPrograms.Size() != programs) m_currentProgram = ~0u;
  // The next fixed-function draw rebuilds its key and program from scratch.
  m_dirty |= kDirtyProgram;
  m_program = nullptr;
  if (!p) return D3DERR_DRIVERINTERNALERROR;
  if (m_currentProgram != p->program) {
    glUseProgram(p->program);
    m_currentProgram = p->program;
  }
  if (!vs || !ps) {
    if (!p->extra) {
      auto ff = std::make_shared<FFProgram>();
      FindFixedFunctionUniforms(p->program, *ff);
      p->extra = ff;
      m_currentProgram = p->program;
    }
    UploadUniforms(*static_cast<FFProgram *>(p->extra.get()));
  }
  m_shaderConstants.Update(false, m_vsConstF, kMaxVSConstF, m_vsConstVersion);
  m_shaderConstants.Update(true, m_psConstF, kMaxPSConstF, m_psConstVersion);

  ShaderDrawUniforms u;
  const D3DVIEWPORT9 v = DrawViewport();
  u.pixelOffset[0] = 1.0f / (float)std::max<DWORD>(1, v.Width);
  u.pixelOffset[1] = 1.0f / (float)std::max<DWORD>(1, v.Height);
  if (vs) {
    // With a vertex shader the planes are in clip space. The shader writes
    // all six distances; a plane that is not enabled is given as zero, so it
    // never clips even where GL would read the distance regardless.
    for (int j = 0; j < kMaxClipPlanes; ++j)
      if ((rs[D3DRS_CLIPPLANEENABLE] >> j) & 1) std::memcpy(u.clipPlanes[j], m_state.clipPlane[j], 16);
    // The point size when the shader writes none, and the clamp of any.
    u.pointSize[0] = AsFloat(rs[D3DRS_POINTSIZE]);
    u.pointSize[1] = std::max(AsFloat(rs[D3DRS_POINTSIZE_MIN]), 1.0f);
    u.pointSize[2] = std::max(std::min(AsFloat(rs[D3DRS_POINTSIZE_MAX]), 256.0f), u.pointSize[1]);
  }
  // Only enabled planes clip; the fixed-function vertex side writes the key's.
  ApplyClipDistances(vs ? (rs[D3DRS_CLIPPLANEENABLE] & 0x3F) : m_key.clipPlanes);
  if (ps) {
    u.fogParams[0] = AsFloat(rs[D3DRS_FOGSTART]);
    u.fogParams[1] = AsFloat(rs[D3DRS_FOGEND]);
    u.fogParams[2] = AsFloat(rs[D3DRS_FOGDENSITY]);
    if (rs[D3DRS_FOGENABLE]) {
      DWORD table = rs[D3DRS_FOGTABLEMODE];
      u.fogParams[3] = table == D3DFOG_LINEAR ? 2.0f
                       : table == D3DFOG_EXP  ? 3.0f
                       : table == D3DFOG_EXP2 ? 4.0f
                                              : 1.0f;
      // Table fog reads the projected z for pre-transformed vertices and
      // projections that are not perspective (modes 5..7).
      bool z = (!vs && m_decl->PreTransformed()) || !ProjectionIsPerspective(m_state.projection);
      if (u.fogParams[3] > 1.5f && z) u.fogParams[3] += 3.0f;
    }
    D3DCOLOR c = rs[D3DRS_FOGCOLOR];
    u.fogColor[0] = ((c >> 16) & 255) / 255.0f;
    u.fogColor[1] = ((c >> 8) & 255) / 255.0f;
    u.fogColor[2] = (c & 255) / 255.0f;
    u.fogColor[3] = (c >> 24) / 255.0f;
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) {
      u.alphaTest[0] = (float)std::clamp<DWORD>(rs[D3DRS_ALPHAFUNC], D3DCMP_NEVER, D3DCMP_ALWAYS);
      u.alphaTest[1] = (float)(rs[D3DRS_ALPHAREF] & 0xFF);
    }
    u.pointSprite = m_drawingPoints && rs[D3DRS_POINTSPRITEENABLE] ? 1.0f : 0.0f;
    for (int i = 0; i < 8; ++i) {
      const DWORD *t = m_state.tss[i];
      DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
      if (ttff & D3DTTFF_PROJECTED) {
        DWORD n = ttff & 0xFF;
        u.texProject[i] = (float)(n >= 2 && n <= 4 ? n : 4);
      }
      u.bumpMat[i][0] = AsFloat(t[D3DTSS_BUMPENVMAT00]), u.bumpMat[i][1] = AsFloat(t[D3DTSS_BUMPENVMAT01]);
      u.bumpMat[i][2] = AsFloat(t[D3DTSS_BUMPENVMAT10]), u.bumpMat[i][3] = AsFloat(t[D3DTSS_BUMPENVMAT11]);
      u.bumpLum[i][0] = AsFloat(t[D3DTSS_BUMPENVLSCALE]), u.bumpLum[i][1] = AsFloat(t[D3DTSS_BUMPENVLOFFSET]);
    }
  }
  // The uniforms that the fixed-function half owns are left to it.
  if (!vs || !ps) {
    // The uniforms that the fixed-function half owns are left to it.
    LinkedShader mine;
    mine.program = p->program;
    mine.uPixelOffset = vs ? p->uPixelOffset : -1;
    mine.uClipPlanes = vs ? p->uClipPlanes : -1;
    mine.uPointSize = vs ? p->uPointSize : -1;
    if (ps) {
      mine.uFogColor = p->uFogColor, mine.uFogParams = p->uFogParams, mine.uAlphaTest = p->uAlphaTest;
      mine.uBumpMat = p->uBumpMat, mine.uBumpLum = p->uBumpLum;
      mine.uPointSprite = p->uPointSprite, mine.uTexProject = p->uTexProject;
    }
    mine.vsI = p->vsI, mine.vsB = p->vsB, mine.psI = p->psI, mine.psB = p->psB;
    mine.intVersion = p->intVersion;
    UploadShaderUniforms(mine, u, m_vsConstI, m_vsConstB, m_psConstI, m_psConstB, m_intConstVersion);
    p->intVersion = mine.intVersion;
  } else {
    UploadShaderUniforms(*p, u, m_vsConstI, m_vsConstB, m_psConstI, m_psConstB, m_intConstVersion);
  }
  ApplyTextures();
  return D3D_OK;
}

}  // namespace d3d9
