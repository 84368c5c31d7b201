/*
 * Compiles and links pairs of generated GLSL stages into programs cached under a caller-chosen
 * key, and caches failures too, so a failing key is compiled and logged once. After a successful
 * link the constant blocks are tied to their fixed binding points, per-draw uniform locations are
 * looked up, and sampler uniforms are pointed at fixed texture units. ShaderConstantBuffers owns
 * the two uniform buffers behind those blocks and skips uploads whose version matches the last
 * one. UploadShaderUniforms likewise skips unchanged draw uniforms and integer/bool registers, and
 * WithFlatColors makes the colour varyings flat.
 */
#include "shader_program.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/diagnostics.h"

namespace d3d9 {

namespace {

// Returns the shader name, or 0 with at most 1023 bytes of the info log in `log`; a failed shader
// is deleted here, so callers only clean up shaders that compiled.
GLuint CompileStage(GLenum type, const std::string &source, std::string &log) {
  GLuint s = glCreateShader(type);
  const char *text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[1024] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    log = buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Log lines carry only the first line of a GL info log.
std::string FirstLine(const std::string &s) {
  size_t e = s.find('\n');
  return e == std::string::npos ? s : s.substr(0, e);
}

}  // namespace

ShaderProgramCache::~ShaderProgramCache() { Clear(); }

void ShaderProgramCache::Clear() {
  for (auto &[key, p] : m_programs)
    if (p->program) glDeleteProgram(p->program);
  m_programs.clear();
}

// Matches any key that contains `part` as a substring, so the caller's key format decides what is
// dropped; remembered failures are dropped too and will be compiled again.
void ShaderProgramCache::Forget(const std::string &part) {
  for (auto it = m_programs.begin(); it != m_programs.end();) {
    if (it->first.find(part) != std::string::npos) {
      if (it->second->program) glDeleteProgram(it->second->program);
      it = m_programs.erase(it);
    } else {
      ++it;
    }
  }
}

LinkedShader *ShaderProgramCache::Get(const std::string &key, const std::string &vs, const std::string &ps) {
  auto it = m_programs.find(key);
  // An entry whose program is 0 is a remembered failure: it returns nullptr without compiling or
  // logging again.
  if (it != m_programs.end()) return it->second->program ? it->second.get() : nullptr;
  auto linked = std::make_unique<LinkedShader>();
  std::string log;
  GLuint v = CompileStage(GL_VERTEX_SHADER, vs, log);
  // The fragment stage is compiled only after the vertex stage succeeds, so `log` holds the
  // failing stage's message and the log line can name the stage by whether v is nonzero.
  GLuint f = v ? CompileStage(GL_FRAGMENT_SHADER, ps, log) : 0;
  if (!v || !f) {
    PlatformLogf("shader program: %s stage does not compile: %s", v ? "pixel" : "vertex",
                 FirstLine(log).c_str());
    if (v) glDeleteShader(v);
    // Remember the failure so the log line comes once.
    m_programs.emplace(key, std::move(linked));
    return nullptr;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // The shaders stay attached, so deleting them here only frees them together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[1024] = {};
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    PlatformLogf("shader program: the stages do not link: %s", FirstLine(buf).c_str());
    glDeleteProgram(p);
    m_programs.emplace(key, std::move(linked));
    return nullptr;
  }
  LinkedShader &l = *linked;
  l.program = p;
  // A stage without constants declares no block and yields GL_INVALID_INDEX, so its binding is
  // skipped.
  GLuint vb = glGetUniformBlockIndex(p, "VSConstants"), pb = glGetUniformBlockIndex(p, "PSConstants");
  if (vb != GL_INVALID_INDEX) glUniformBlockBinding(p, vb, kVertexConstantBinding);
  if (pb != GL_INVALID_INDEX) glUniformBlockBinding(p, pb, kPixelConstantBinding);
  // Unused uniforms get -1, and UploadShaderUniforms checks each location for >= 0 before setting
  // it.
  l.uPixelOffset = glGetUniformLocation(p, "uPixelOffset");
  l.uClipPlanes = glGetUniformLocation(p, "uClipPlanes");
  l.uFogColor = glGetUniformLocation(p, "uFogColor");
  l.uFogParams = glGetUniformLocation(p, "uFogParams");
  l.uAlphaTest = glGetUniformLocation(p, "uAlphaTest");
  l.uBumpMat = glGetUniformLocation(p, "uBumpMat");
  l.uBumpLum = glGetUniformLocation(p, "uBumpLum");
  l.uPointSize = glGetUniformLocation(p, "uPointSize");
  l.uPointSprite = glGetUniformLocation(p, "uPointSprite");
  l.uTexProject = glGetUniformLocation(p, "uTexProject");
  l.vsI = glGetUniformLocation(p, "vsI");
  l.vsB = glGetUniformLocation(p, "vsB");
  l.psI = glGetUniformLocation(p, "psI");
  l.psB = glGetUniformLocation(p, "psB");
  // Samplers sit on fixed units. The new program stays bound: the previous
  // one may have been deleted meanwhile, so it is never restored.
  glUseProgram(p);
  // For example, psS3 gets unit 3 and vsS2 gets unit 16 + 2 = 18; only vsS0..vsS3 are looked up.
  for (int i = 0; i < 16; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "psS%d", i);
    GLint loc = glGetUniformLocation(p, name);
    if (loc >= 0) glUniform1i(loc, i);
    if (i < 4) {
      std::snprintf(name, sizeof name, "vsS%d", i);
      loc = glGetUniformLocation(p, name);
      if (loc >= 0) glUniform1i(loc, kVertexSamplerUnit + i);
    }
  }
  LinkedShader *out = linked.get();
  m_programs.emplace(key, std::move(linked));
  return out;
}

ShaderConstantBuffers::~ShaderConstantBuffers() { Release(); }

void ShaderConstantBuffers::Release() {
  // Bind generates both names together, so a nonzero first name means both exist; the versions are
  // reset so the next Update uploads.
  if (m_buffer[0]) glDeleteBuffers(2, m_buffer);
  m_buffer[0] = m_buffer[1] = 0;
  m_version[0] = m_version[1] = ~0ull;
}

void ShaderConstantBuffers::Bind() {
  if (!m_buffer[0]) {
    glGenBuffers(2, m_buffer);
    // Each buffer holds 256 vec4 registers (4096 bytes), zero-filled so registers that are never
    // written read as 0.
    std::vector<float> zero(256 * 4, 0.0f);
    for (int i = 0; i < 2; ++i) {
      glBindBuffer(GL_UNIFORM_BUFFER, m_buffer[i]);
      glBufferData(GL_UNIFORM_BUFFER, 256 * 16, zero.data(), GL_DYNAMIC_DRAW);
    }
  }
  glBindBufferBase(GL_UNIFORM_BUFFER, kVertexConstantBinding, m_buffer[0]);
  glBindBufferBase(GL_UNIFORM_BUFFER, kPixelConstantBinding, m_buffer[1]);
}

void ShaderConstantBuffers::Update(bool pixel, const float (*registers)[4], int count, uint64_t version) {
  Bind();
  int i = pixel ? 1 : 0;
  // The version stands for the register contents: a matching version skips the upload, and a count
  // of 300 is clamped to write only 4096 bytes.
  if (m_version[i] == version) return;
  m_version[i] = version;
  if (count > 256) count = 256;
  glBindBuffer(GL_UNIFORM_BUFFER, m_buffer[i]);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, (GLsizeiptr)count * 16, registers);
}

void UploadShaderUniforms(LinkedShader &p, const ShaderDrawUniforms &u, const int (*vsI)[4], const int *vsB,
                          const int (*psI)[4], const int *psB, uint64_t intVersion) {
  // The whole struct is compared byte for byte, and the first call always uploads because
  // `uploaded` starts false.
  if (!p.uploaded || std::memcmp(&p.last, &u, sizeof u) != 0) {
    p.uploaded = true;
    p.last = u;
    if (p.uPixelOffset >= 0) glUniform2fv(p.uPixelOffset, 1, u.pixelOffset);
    if (p.uClipPlanes >= 0) glUniform4fv(p.uClipPlanes, 6, &u.clipPlanes[0][0]);
    if (p.uFogColor >= 0) glUniform4fv(p.uFogColor, 1, u.fogColor);
    if (p.uFogParams >= 0) glUniform4fv(p.uFogParams, 1, u.fogParams);
    if (p.uAlphaTest >= 0) glUniform2fv(p.uAlphaTest, 1, u.alphaTest);
    if (p.uBumpMat >= 0) glUniform4fv(p.uBumpMat, 8, &u.bumpMat[0][0]);
    if (p.uBumpLum >= 0) glUniform2fv(p.uBumpLum, 8, &u.bumpLum[0][0]);
    if (p.uPointSize >= 0) glUniform4fv(p.uPointSize, 1, u.pointSize);
    if (p.uPointSprite >= 0) glUniform1f(p.uPointSprite, u.pointSprite);
    if (p.uTexProject >= 0) glUniform1fv(p.uTexProject, 8, u.texProject);
  }
  // Integer and bool registers of both stages share one version; a null array is skipped but its
  // version still counts as uploaded.
  if (p.intVersion == intVersion) return;
  p.intVersion = intVersion;
  if (p.vsI >= 0 && vsI) glUniform4iv(p.vsI, 16, &vsI[0][0]);
  if (p.psI >= 0 && psI) glUniform4iv(p.psI, 16, &psI[0][0]);
  if (p.vsB >= 0 && vsB) glUniform1iv(p.vsB, 16, vsB);
  if (p.psB >= 0 && psB) glUniform1iv(p.psB, 16, psB);
}

// Only declarations that start a line and are not already preceded by "flat " change; `at` moves
// past the inserted prefix and the declaration, so the same match is never found twice.
std::string WithFlatColors(const std::string &source) {
  std::string s = source;
  for (const char *decl :
       {"out vec4 vDiffuse;", "out vec4 vSpecular;", "in vec4 vDiffuse;", "in vec4 vSpecular;"}) {
    size_t at = 0;
    while ((at = s.find(decl, at)) != std::string::npos) {
      // For example, "\nout vec4 vDiffuse;" becomes "\nflat out vec4 vDiffuse;", and running the
      // function again leaves it as it is.
      bool flat = at >= 5 && s.compare(at - 5, 5, "flat ") == 0;
      bool lineStart = at == 0 || s[at - 1] == '\n';
      if (!flat && lineStart) {
        s.insert(at, "flat ");
        at += 5;
      }
      at += std::string(decl).size();
    }
  }
  return s;
}

}  // namespace d3d9
