// D3DXCompileShader: HLSL (Direct3D 9 dialect) through glslang's HLSL front
// end to SPIR-V, then SPIRV-Cross to GLSL 3.30, wrapped in the private token
// form the device reads (ShaderBlob).
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// The installed glslang is built with its HLSL front end.
#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1
#endif
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross_c.h>

#include <d3dx9.h>
#include <d3dx9shader.h>

#include "../d3d9/shader_glsl.h"
#include "../d3d9/text_scan.h"
#include "platform/diagnostics.h"
#include "shader_cache.h"
#include "shader_common.h"

using namespace d3d9;

namespace {

// Whether `name` stands in `src` as a word followed by optional white space
// and an opening parenthesis (a call or a definition).
bool HasCallOf(const std::string &src, const std::string &name) {
  for (size_t at = FindWord(src, name); at != std::string::npos; at = FindWord(src, name, at + 1)) {
    size_t end = at + name.size();
    while (end < src.size() && std::isspace(static_cast<unsigned char>(src[end]))) ++end;
    if (end < src.size() && src[end] == '(') return true;
  }
  return false;
}

// Turns every "[layout(...) ][flat |noperspective |centroid ]*(in|out) TYPE
// name;" of the translated text into "TYPE name;".
void DemoteInterfaceVariable(std::string &text, const std::string &name) {
  const std::string tail = " " + name + ";";
  auto endsWith = [&](size_t end, const char *word) {
    const size_t n = std::strlen(word);
    return end >= n && text.compare(end - n, n, word) == 0;
  };
  for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
    size_t typeStart = at;
    while (typeStart > 0 && IsWordChar(text[typeStart - 1])) --typeStart;
    if (typeStart == at) continue;
    size_t start = typeStart;
    if (endsWith(start, "in "))
      start -= 3;
    else if (endsWith(start, "out "))
      start -= 4;
    else
      continue;
    if (start > 0 && IsWordChar(text[start - 1])) continue;
    for (bool more = true; more;) {
      more = false;
      for (const char *q : {"flat ", "noperspective ", "centroid "})
        if (endsWith(start, q) &&
            (start == std::strlen(q) || !IsWordChar(text[start - std::strlen(q) - 1]))) {
          start -= std::strlen(q);
          more = true;
        }
    }
    if (endsWith(start, ") ")) {
      const size_t open = text.rfind("layout(", start - 2);
      if (open != std::string::npos && text.find_first_of(")\n", open) == start - 2) start = open;
    }
    const std::string type = text.substr(typeStart, at - typeStart);
    text.replace(start, at + tail.size() - start, type + tail);
    at = start;
  }
}

std::once_flag g_glslangInit;
std::mutex g_compileMutex;

struct Semantic {
  uint32_t usage = 0, index = 0;
  bool ok = false;
};

// "TEXCOORD3" -> {texcoord, 3}
Semantic ParseSemantic(const char *text) {
  static const struct {
    const char *name;
    uint32_t usage;
  } names[] = {{"POSITIONT", 9}, {"POSITION", 0},   {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2},
               {"NORMAL", 3},    {"PSIZE", 4},      {"TEXCOORD", 5},    {"TANGENT", 6},
               {"BINORMAL", 7},  {"TESSFACTOR", 8}, {"COLOR", 10},      {"FOG", 11},
               {"DEPTH", 12},    {"SAMPLE", 13},    {"SV_POSITION", 0}, {"SV_TARGET", 10}};
  Semantic s;
  if (!text) return s;
  std::string t;
  for (const char *p = text; *p; ++p) t += (char)std::toupper((unsigned char)*p);
  size_t d = t.size();
  while (d > 0 && std::isdigit((unsigned char)t[d - 1])) --d;
  std::string word = t.substr(0, d);
  for (const auto &n : names)
    if (word == n.name) {
      s.usage = n.usage;
      s.index = d < t.size() ? (uint32_t)std::atoi(t.c_str() + d) : 0;
      s.ok = s.index < 16;
      return s;
    }
  return s;
}

// glslang's "ERROR: 0:12: 'foo' : undeclared identifier" lines in the
// "(line,col): error X3000: ..." form; the column is where the quoted token
// first appears on that line.
std::string RewriteLog(const std::string &log, const std::string &source) {
  std::vector<std::string> lines;
  {
    std::stringstream ss(source);
    std::string l;
    while (std::getline(ss, l)) lines.push_back(l);
  }
  std::string out;
  std::stringstream ss(log);
  std::string l;
  while (std::getline(ss, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // "ERROR: <source>:<line>: <text>", read by hand: a message of any
    // length costs no recursion.
    bool isError = false;
    size_t at = 0;
    if (l.rfind("ERROR: ", 0) == 0) {
      isError = true;
      at = 7;
    } else if (l.rfind("WARNING: ", 0) == 0) {
      at = 9;
    } else {
      continue;
    }
    const size_t colon = l.find(':', at);
    if (colon == std::string::npos) continue;
    size_t digitsEnd = colon + 1;
    while (digitsEnd < l.size() && std::isdigit(static_cast<unsigned char>(l[digitsEnd]))) ++digitsEnd;
    if (digitsEnd == colon + 1 || l.compare(digitsEnd, 2, ": ") != 0) continue;
    std::string text = l.substr(digitsEnd + 2);
    if (text.find('\r') != std::string::npos) continue;
    const long number =
        std::strtol(l.substr(colon + 1, std::min<size_t>(digitsEnd - colon - 1, 9)).c_str(), nullptr, 10);
    int line = static_cast<int>(number);
    int column = 1;
    size_t q = text.find('\'');
    if (q != std::string::npos) {
      size_t q2 = text.find('\'', q + 1);
      std::string token = q2 == std::string::npos ? "" : text.substr(q + 1, q2 - q - 1);
      if (!token.empty() && line >= 1 && line <= (int)lines.size()) {
        size_t at = lines[line - 1].find(token);
        if (at != std::string::npos) column = (int)at + 1;
      }
    }
    if (line < 1) line = 1;
    out += "(" + std::to_string(line) + "," + std::to_string(column) +
           "): " + (isError ? "error X3000: " : "warning X3000: ") + text + "\n";
  }
  return out;
}

bool ParseProfile(const char *profile, bool &pixel, uint32_t &versionToken) {
  if (!profile) return false;
  std::string p = profile;
  static const struct {
    const char *name;
    bool pixel;
    int major, minor;
  } profiles[] = {{"vs_1_1", false, 1, 1}, {"vs_2_0", false, 2, 0}, {"vs_2_a", false, 2, 1},
                  {"vs_2_x", false, 2, 1}, {"vs_3_0", false, 3, 0}, {"ps_2_0", true, 2, 0},
                  {"ps_2_a", true, 2, 1},  {"ps_2_b", true, 2, 1},  {"ps_2_x", true, 2, 1},
                  {"ps_3_0", true, 3, 0}};
  for (const auto &k : profiles)
    if (p == k.name) {
      pixel = k.pixel;
      versionToken = (pixel ? 0xFFFF0000u : 0xFFFE0000u) | (uint32_t)(k.major << 8) | (uint32_t)k.minor;
      return true;
    }
  return false;
}

struct Result {
  std::string glsl;
  std::string errors;
  GlslShader info;
  // False when the compiler itself failed (a crash, no answer): such a
  // result is not kept in the cache.
  bool cacheable = true;
};

// SPIR-V to GLSL with the device's interface names (see shader_glsl.h).
bool CrossCompile(const std::vector<unsigned> &spirv, bool pixel, Result &r) {
  spvc_context ctx = nullptr;
  if (spvc_context_create(&ctx) != SPVC_SUCCESS) {
    r.errors = "(1,1): error X3000: cannot create the SPIR-V translator\n";
    return false;
  }
  struct Guard {
    spvc_context c;
    ~Guard() { spvc_context_destroy(c); }
  } guard{ctx};
  spvc_parsed_ir ir = nullptr;
  spvc_compiler comp = nullptr;
  spvc_compiler_options opts = nullptr;
  spvc_resources res = nullptr;
  if (spvc_context_parse_spirv(ctx, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(ctx, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) !=
          SPVC_SUCCESS ||
      spvc_compiler_create_compiler_options(comp, &opts) != SPVC_SUCCESS) {
    r.errors = std::string("(1,1): error X3000: ") + spvc_context_get_last_error_string(ctx) + "\n";
    return false;
  }
  spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
  spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
  spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
  spvc_compiler_install_compiler_options(comp, opts);
  if (spvc_compiler_create_shader_resources(comp, &res) != SPVC_SUCCESS) {
    r.errors = std::string("(1,1): error X3000: ") + spvc_context_get_last_error_string(ctx) + "\n";
    return false;
  }
  const spvc_reflected_resource *list = nullptr;
  size_t count = 0;
  // Constants: the one global block is the constant register file.
  spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
  for (size_t i = 0; i < count; ++i) {
    spvc_compiler_set_name(comp, list[i].base_type_id, pixel ? "PSConstants" : "VSConstants");
    spvc_compiler_set_name(comp, list[i].id, pixel ? "psC" : "vsC");
    if (count > 1) {
      r.errors = "(1,1): error X3000: only global constants are supported\n";
      return false;
    }
  }
  // Samplers by register.
  spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
  for (size_t i = 0; i < count; ++i) {
    unsigned unit = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding);
    if (unit >= (pixel ? 16u : 4u)) {
      r.errors = std::string("(1,1): error X3000: sampler '") + list[i].name + "' has no register below s" +
                 std::to_string(pixel ? 16 : 4) + "\n";
      return false;
    }
    spvc_type t = spvc_compiler_get_type_handle(comp, list[i].type_id);
    SpvDim dim = spvc_type_get_image_dimension(t);
    r.info.samplerType[unit] = dim == SpvDimCube ? kTexCube : dim == SpvDim3D ? kTexVolume : kTex2D;
    r.info.samplerMask |= 1u << unit;
    spvc_compiler_set_name(comp, list[i].id, ((pixel ? "psS" : "vsS") + std::to_string(unit)).c_str());
  }
  // Stage inputs and outputs by semantic.
  struct Renamed {
    std::string name, target;
    Semantic sem;
    unsigned components;
  };
  std::vector<Renamed> inputs, outputs;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> vertexInputs;
  std::map<uint32_t, SpvId> vertexInputIds;
  for (int pass = 0; pass < 2; ++pass) {
    spvc_resources_get_resource_list_for_type(
        res, pass == 0 ? SPVC_RESOURCE_TYPE_STAGE_INPUT : SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &list, &count);
    for (size_t i = 0; i < count; ++i) {
      const char *semText = spvc_compiler_get_decoration_string(comp, list[i].id, SpvDecorationUserSemantic);
      Semantic sem = ParseSemantic(semText);
      if (!sem.ok) {
        r.errors =
            std::string("(1,1): error X3000: unsupported semantic '") + (semText ? semText : "") + "'\n";
        return false;
      }
      spvc_type t = spvc_compiler_get_type_handle(comp, list[i].type_id);
      unsigned n = spvc_type_get_vector_size(t);
      if (pass == 0 && !pixel) {
        vertexInputs[(uint32_t)i] = {sem.usage, sem.index};
        vertexInputIds[(uint32_t)i] = list[i].id;
        continue;
      }
      std::string name = (pass == 0 ? "hlIn" : "hlOut") + std::to_string(i);
      spvc_compiler_set_name(comp, list[i].id, name.c_str());
      Renamed rn{name, "", sem, n};
      if (pass == 0)
        inputs.push_back(rn);
      else
        outputs.push_back(rn);
    }
  }
  if (!pixel) {
    std::map<uint32_t, int> locations;
    std::string why;
    if (!AssignInputs(vertexInputs, locations, r.info, &why)) {
      r.errors = "(1,1): error X3000: " + why + "\n";
      return false;
    }
    for (auto &[k, loc] : locations)
      spvc_compiler_set_decoration(comp, vertexInputIds[k], SpvDecorationLocation, (unsigned)loc);
  }
  const char *source = nullptr;
  if (spvc_compiler_compile(comp, &source) != SPVC_SUCCESS || !source) {
    r.errors = std::string("(1,1): error X3000: ") + spvc_context_get_last_error_string(ctx) + "\n";
    return false;
  }
  std::string text = source;
  // Turn the renamed interface variables into plain globals and add the
  // shared varyings and the epilogue.
  auto demote = [&](const std::string &name) { DemoteInterfaceVariable(text, name); };
  auto widen = [](const std::string &v, unsigned n, const char *fill) {
    if (n == 4) return v;
    if (n == 1) return "vec4(" + v + ", " + std::string(fill) + ")";
    return "vec4(" + v + ", " + std::string(n == 2 ? "0.0, " : "") + "1.0)";
  };
  // A scalar output variable is read as is.
  auto scalarOf = [](const std::string &v, unsigned n) { return n == 1 ? v : v + ".x"; };
  auto narrow = [](const std::string &v, unsigned n) {
    return n == 4 ? v : n == 1 ? v + ".x" : n == 2 ? v + ".xy" : v + ".xyz";
  };
  std::string decls, prologue, epilogue;
  if (!pixel) {
    decls =
        "uniform vec2 uPixelOffset;\nuniform vec4 uClipPlanes[6];\nout vec4 vDiffuse;\nout vec4 vSpecular;\n"
        "out float vFog;\n";
    for (int t = 0; t < 8; ++t) decls += "out vec4 vTex" + std::to_string(t) + ";\n";
    epilogue = "  vDiffuse = vec4(1.0);\n  vSpecular = vec4(0.0);\n  vFog = 1.0;\n";
    for (int t = 0; t < 8; ++t) epilogue += "  vTex" + std::to_string(t) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    std::string pos = "vec4(0.0, 0.0, 0.0, 1.0)";
    for (Renamed &o : outputs) {
      demote(o.name);
      std::string v = ShaderVaryingName(o.sem.usage, o.sem.index);
      if (o.sem.usage == 0 && o.sem.index == 0) {
        pos = widen(o.name, o.components, "0.0, 0.0, 1.0");
      } else if (o.sem.usage == 4) {
        epilogue += "  gl_PointSize = max(" + scalarOf(o.name, o.components) + ", 1.0);\n";
        r.info.writesPointSize = true;
      } else if (v == "vFog") {
        epilogue += "  vFog = " + scalarOf(o.name, o.components) + ";\n";
        r.info.writesFog = true;
      } else if (v == "vDiffuse" || v == "vSpecular") {
        epilogue += "  " + v + " = clamp(" + widen(o.name, o.components, "0.0, 0.0, 1.0") + ", 0.0, 1.0);\n";
      } else {
        if (v.rfind("vUsage", 0) == 0) decls += "out vec4 " + v + ";\n";
        epilogue += "  " + v + " = " + widen(o.name, o.components, "0.0, 0.0, 1.0") + ";\n";
      }
    }
    epilogue += "  vec4 d3dPos = " + pos + ";\n";
    epilogue +=
        "  gl_Position = vec4(d3dPos.x + d3dPos.w * uPixelOffset.x, -d3dPos.y + d3dPos.w * uPixelOffset.y, "
        "2.0 * d3dPos.z - d3dPos.w, d3dPos.w);\n";
    for (int j = 0; j < 6; ++j)
      epilogue += "  gl_ClipDistance[" + std::to_string(j) + "] = dot(uClipPlanes[" + std::to_string(j) +
                  "], d3dPos);\n";
  } else {
    decls =
        "in vec4 vDiffuse;\nin vec4 vSpecular;\nin float vFog;\n"
        "uniform vec4 uFogColor;\nuniform vec4 uFogParams;\nuniform vec2 uAlphaTest;\n"
        "layout(location = 0) out vec4 fragColor;\n";
    for (Renamed &in : inputs) {
      demote(in.name);
      std::string v = ShaderVaryingName(in.sem.usage, in.sem.index);
      if (v.empty()) v = "vec4(gl_FragCoord.xy - 0.5, gl_FragCoord.zw)";
      if (v.rfind("vTex", 0) == 0) {
        decls += "in vec4 " + v + ";\n";
        r.info.texCoordMask |= 1u << in.sem.index;
      } else if (v.rfind("vUsage", 0) == 0) {
        decls += "in vec4 " + v + ";\n";
      }
      prologue += "  " + in.name + " = " + narrow(v == "vFog" ? "vec4(vFog)" : v, in.components) + ";\n";
    }
    std::string color = "vec4(0.0)";
    for (Renamed &o : outputs) {
      demote(o.name);
      if (o.sem.usage == 10 && o.sem.index == 0) {
        color = widen(o.name, o.components, "0.0, 0.0, 1.0");
      } else if (o.sem.usage == 10 && o.sem.index < 4) {
        decls += "layout(location = " + std::to_string(o.sem.index) + ") out vec4 fragColor" +
                 std::to_string(o.sem.index) + ";\n";
        epilogue += "  fragColor" + std::to_string(o.sem.index) + " = " +
                    widen(o.name, o.components, "0.0, 0.0, 1.0") + ";\n";
      } else if (o.sem.usage == 12) {
        epilogue += "  gl_FragDepth = " + scalarOf(o.name, o.components) + ";\n";
        r.info.writesDepth = true;
      } else {
        r.errors = "(1,1): error X3000: unsupported pixel shader output\n";
        return false;
      }
    }
    epilogue += "  vec4 color = " + color + ";\n";
    epilogue +=
        "  if (uFogParams.w > 0.5) {\n"
        "    float f;\n"
        "    if (uFogParams.w < 1.5) {\n"
        "      f = vFog;\n"
        "    } else {\n"
        "      float d = 1.0 / gl_FragCoord.w;\n"
        "      if (uFogParams.w < 2.5) f = (uFogParams.y - d) / (uFogParams.y - uFogParams.x);\n"
        "      else if (uFogParams.w < 3.5) f = exp(-d * uFogParams.z);\n"
        "      else f = exp(-(d * uFogParams.z) * (d * uFogParams.z));\n"
        "    }\n"
        "    color.rgb = mix(uFogColor.rgb, color.rgb, clamp(f, 0.0, 1.0));\n"
        "  }\n"
        "  if (uAlphaTest.x > 0.5) {\n"
        "    float a = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n"
        "    int f = int(uAlphaTest.x + 0.5);\n"
        "    float r = uAlphaTest.y;\n"
        "    bool pass = f == 1 ? false : f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > "
        "r : "
        "f == 6 ? a != r : f == 7 ? a >= r : true;\n"
        "    if (!pass) discard;\n"
        "  }\n"
        "  fragColor = color;\n";
  }
  // Declarations go after the preprocessor lines at the top; the prologue
  // at the start of main and the epilogue before its closing brace. Main is
  // the last function SPIRV-Cross writes, and the HLSL wrapper main has no
  // early return.
  size_t at = 0;
  while (at < text.size() && text[at] == '#') {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) break;
    at = e + 1;
  }
  text.insert(at, decls);
  size_t mainAt = text.find("void main()");
  size_t open = mainAt == std::string::npos ? std::string::npos : text.find('{', mainAt);
  size_t close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    r.errors = "(1,1): error X3000: unexpected translator output\n";
    return false;
  }
  text.insert(close, epilogue);
  text.insert(open + 1, "\n" + prologue);
  r.glsl = text;
  r.info.source = text;
  r.info.pixel = pixel;
  return true;
}

// glslang dereferences null when a global declaration reuses the name of a
// sampler declared before it ("sampler s; float s;"). Such text is a
// redefinition error anyway; find it in the preprocessed text (a macro can
// hide the name) before the parser sees it. Returns the name or "".
std::string RedefinedSampler(const std::string &src, EShLanguage stage, EShMessages messages) {
  std::string text;
  {
    glslang::TShader shader(stage);
    const char *chars = src.c_str();
    int length = (int)src.size();
    shader.setStringsWithLengths(&chars, &length, 1);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    glslang::TShader::ForbidIncluder includer;
    // On a preprocessor error the parser still runs: look at the raw text.
    if (!shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages, &text, includer))
      text = src;
  }
  // Tokens at file scope only: identifiers, and single punctuation marks.
  std::vector<std::string> tokens;
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#' && (i == 0 || text[i - 1] == '\n')) {  // #line and #pragma lines
      size_t e = text.find('\n', i);
      i = e == std::string::npos ? text.size() : e + 1;
      continue;
    }
    if (std::isalpha((unsigned char)c) || c == '_') {
      size_t e = i;
      while (e < text.size() && IsWordChar(text[e])) ++e;
      if (depth == 0) tokens.push_back(text.substr(i, e - i));
      i = e;
      continue;
    }
    if (c == '{' || c == '(') ++depth;
    if ((c == '}' || c == ')') && depth > 0) --depth;
    if (depth == 0 && !std::isspace((unsigned char)c)) tokens.push_back(std::string(1, c));
    ++i;
  }
  auto isIdentifier = [](const std::string &t) {
    return !t.empty() && (std::isalpha((unsigned char)t[0]) || t[0] == '_');
  };
  auto isSamplerType = [](const std::string &t) {
    return t.compare(0, 7, "sampler") == 0 || t.compare(0, 7, "Sampler") == 0;
  };
  std::map<std::string, int> declared;  // sampler name -> declarations seen
  for (size_t k = 1; k < tokens.size(); ++k)
    if (isSamplerType(tokens[k - 1]) && isIdentifier(tokens[k]) && !isSamplerType(tokens[k]))
      declared[tokens[k]] = 0;
  for (size_t k = 1; k < tokens.size(); ++k) {
    auto it = declared.find(tokens[k]);
    if (it != declared.end() && isIdentifier(tokens[k - 1]) && ++it->second > 1) return it->first;
  }
  return "";
}

// What the front end made of one source: SPIR-V, or the error text.
struct FrontEndResult {
  bool ok = false;
  bool internalError = false;
  std::vector<unsigned> spirv;
  std::string errors;
};

FrontEndResult RunFrontEnd(const std::string &src, EShLanguage stage, const char *entry) {
  FrontEndResult out;
  glslang::TShader shader(stage);
  const char *text = src.c_str();
  int length = (int)src.size();
  shader.setStringsWithLengths(&text, &length, 1);
  shader.setEntryPoint(entry);
  shader.setSourceEntryPoint(entry);
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  EShMessages messages =
      (EShMessages)(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslDX9Compatible);
  const std::string redefined = RedefinedSampler(src, stage, messages);
  if (!redefined.empty()) {
    out.errors = "(1,1): error X3003: redefinition of '" + redefined + "'\n";
    return out;
  }
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    out.errors = RewriteLog(shader.getInfoLog(), src);
    if (out.errors.empty()) out.errors = "(1,1): error X3000: compilation failed\n";
    return out;
  }
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    out.errors = RewriteLog(program.getInfoLog(), src);
    if (out.errors.empty())
      out.errors = std::string("(1,1): error X3501: '") + entry + "': entrypoint not found\n";
    return out;
  }
  glslang::SpvOptions options;
  options.disableOptimizer = false;  // HLSL needs legalisation
  options.validate = false;
  spv::SpvBuildLogger logger;
  glslang::GlslangToSpv(*program.getIntermediate(stage), out.spirv, &logger, &options);
  if (out.spirv.empty()) {
    out.errors = "(1,1): error X3000: code generation failed\n";
    return out;
  }
  out.ok = true;
  return out;
}

bool WriteAll(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

bool ReadAll(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

bool WriteText(int fd, const std::string &text) {
  const uint32_t size = (uint32_t)text.size();
  return WriteAll(fd, &size, 4) && WriteAll(fd, text.data(), size);
}

bool ReadText(int fd, std::string &text) {
  uint32_t size = 0;
  if (!ReadAll(fd, &size, 4)) return false;
  text.resize(size);
  return ReadAll(fd, text.data(), size);
}

// glslang's HLSL front end dereferences null on some malformed texts, so it
// runs in a child process: a bad effect file then costs its shader, not the
// program. One child serves every compile (a fork per shader costs in
// proportion to the program's memory): it reads [stage][entry][source] and
// answers [ok][word count][words][errors] on a socket. A text that stops it
// costs that shader; the next compile starts another child, as does the
// first compile in a process forked from this one or after the child went
// idle. Callers hold the compile lock.
class FrontEndHelper {
 public:
  ~FrontEndHelper() { Stop(); }

  FrontEndResult Run(const std::string &src, EShLanguage stage, const char *entry) {
    if (m_Owner != getpid()) Stop();
    if (m_Socket < 0 && !Start()) return RunFrontEnd(src, stage, entry);
    FrontEndResult out;
    if (Ask(src, stage, entry, out)) return out;
    int status = Stop();
    // A child that had gone idle ended on its own: ask a new one.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && Start()) {
      out = FrontEndResult();
      if (Ask(src, stage, entry, out)) return out;
      status = Stop();
    }
    out = FrontEndResult();
    out.internalError = true;
    if (WIFSIGNALED(status))
      out.errors = "(1,1): error X3000: internal compiler error: the HLSL front end stopped on signal " +
                   std::to_string(WTERMSIG(status)) + "\n";
    else
      out.errors = "(1,1): error X3000: internal compiler error: no answer from the HLSL front end\n";
    return out;
  }

 private:
  bool Start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      // No crash report and no sanitizer report for the compiler's own faults.
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) signal(sig, SIG_DFL);
      close(fds[0]);
      Serve(fds[1]);
    }
    close(fds[1]);
    m_Socket = fds[0];
    m_Pid = pid;
    m_Owner = getpid();
    return true;
  }

  bool Ask(const std::string &src, EShLanguage stage, const char *entry, FrontEndResult &out) {
    const uint32_t language = (uint32_t)stage;
    if (!WriteAll(m_Socket, &language, 4) || !WriteText(m_Socket, entry) || !WriteText(m_Socket, src))
      return false;
    uint8_t ok = 0;
    uint32_t words = 0;
    if (!ReadAll(m_Socket, &ok, 1) || !ReadAll(m_Socket, &words, 4) || words > (1u << 26)) return false;
    out.spirv.resize(words);
    if (!ReadAll(m_Socket, out.spirv.data(), words * sizeof(unsigned)) || !ReadText(m_Socket, out.errors))
      return false;
    out.ok = ok == 1;
    return true;
  }

  // Ends when the program closes its socket, or after kIdleMilliseconds
  // without a request: it holds a copy of the memory the program had when
  // it was forked, which grows as the program writes to that memory.
  [[noreturn]] static void Serve(int fd) {
    constexpr int kIdleMilliseconds = 10000;
    for (;;) {
      pollfd request = {fd, POLLIN, 0};
      int ready;
      while ((ready = poll(&request, 1, kIdleMilliseconds)) < 0 && errno == EINTR) {
      }
      if (ready <= 0) _exit(0);
      uint32_t language = 0;
      std::string entry, src;
      if (!ReadAll(fd, &language, 4) || !ReadText(fd, entry) || !ReadText(fd, src)) _exit(0);
      FrontEndResult result = RunFrontEnd(src, (EShLanguage)language, entry.c_str());
      const uint8_t ok = result.ok ? 1 : 0;
      const uint32_t words = (uint32_t)result.spirv.size();
      if (!WriteAll(fd, &ok, 1) || !WriteAll(fd, &words, 4) ||
          !WriteAll(fd, result.spirv.data(), words * sizeof(unsigned)) || !WriteText(fd, result.errors))
        _exit(1);
    }
  }

  // Ends this process's child (closing its socket ends its loop) and
  // returns how it ended; a child inherited from the process this one was
  // forked from is only let go of.
  int Stop() {
    int status = 0;
    if (m_Socket >= 0) close(m_Socket);
    if (m_Pid > 0 && m_Owner == getpid())
      while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
      }
    m_Socket = -1;
    m_Pid = -1;
    m_Owner = -1;
    return status;
  }

  int m_Socket = -1;
  pid_t m_Pid = -1;
  pid_t m_Owner = -1;
};

FrontEndResult RunFrontEndIsolated(const std::string &src, EShLanguage stage, const char *entry) {
  static FrontEndHelper helper;
  return helper.Run(src, stage, entry);
}

HRESULT Compile(const std::string &src, const char *entry, const char *profile, Result &r) {
  bool pixel = false;
  uint32_t versionToken = 0;
  if (!ParseProfile(profile, pixel, versionToken)) {
    r.errors = std::string("(1,1): error X3000: unknown or unsupported profile '") +
               (profile ? profile : "") + "'\n";
    return D3DXERR_INVALIDDATA;
  }
  // glslang accepts a missing entry point silently.
  {
    std::string name = entry;
    bool ok = !name.empty();
    for (char c : name) ok = ok && IsWordChar(c);
    if (!ok || !HasCallOf(src, name)) {
      r.errors = "(1,1): error X3501: '" + name + "': entrypoint not found\n";
      return D3DXERR_INVALIDDATA;
    }
  }
  std::call_once(g_glslangInit, [] { glslang::InitializeProcess(); });
  std::lock_guard<std::mutex> lock(g_compileMutex);
  EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
  FrontEndResult front = RunFrontEndIsolated(src, stage, entry);
  if (!front.ok) {
    r.errors = front.errors;
    r.cacheable = !front.internalError;
    return D3DXERR_INVALIDDATA;
  }
  const std::vector<unsigned> &spirv = front.spirv;
  if (!CrossCompile(spirv, pixel, r)) return D3DXERR_INVALIDDATA;
  r.info.version = ((versionToken >> 8) & 0xFF) * 100 + (versionToken & 0xFF);
  return D3D_OK;
}

}  // namespace

namespace d3dx9 {

// What the cache entries depend on besides their key: both libraries and
// this translation. Raise the revision when the generated code changes.
const std::string &HlslTranslatorVersion() {
  static const std::string version = [] {
    constexpr int kRevision = 1;
    const glslang::Version g = glslang::GetVersion();
    unsigned major = 0, minor = 0, patch = 0;
    spvc_get_version(&major, &minor, &patch);
    return "glslang " + std::to_string(g.major) + "." + std::to_string(g.minor) + "." +
           std::to_string(g.patch) + (g.flavor ? g.flavor : "") + "; SPIRV-Cross C " + std::to_string(major) +
           "." + std::to_string(minor) + "." + std::to_string(patch) + "; HLSL bridge " +
           std::to_string(kRevision);
  }();
  return version;
}

std::string HlslCacheKey(const std::string &src, const char *entry, const char *profile,
                         const D3DXMACRO *defines) {
  std::string key = std::string(profile) + '\n' + entry + '\n';
  for (const D3DXMACRO *d = defines; d && d->Name; ++d)
    key += std::string("#define ") + d->Name + ' ' + (d->Definition ? d->Definition : "") + '\n';
  return key + '\n' + src;
}

}  // namespace d3dx9

HRESULT WINAPI D3DXCompileShader(LPCSTR data, UINT length, const D3DXMACRO *defines, LPD3DXINCLUDE include,
                                 LPCSTR entry, LPCSTR profile, DWORD, LPD3DXBUFFER *shader,
                                 LPD3DXBUFFER *errors, LPD3DXCONSTANTTABLE *table) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (table) *table = nullptr;
  if (!data || !entry || !profile) return D3DERR_INVALIDCALL;
  if ((defines && defines[0].Name) || include)
    PlatformLogf("D3DXCompileShader: macro definitions and include handlers are not supported; ignored");
  std::string src(data, length);
  size_t zero = src.find('\0');
  if (zero != std::string::npos) src.resize(zero);
  uint32_t versionToken = 0;
  bool pixel = false;
  ParseProfile(profile, pixel, versionToken);
  d3dx9::ShaderCacheValue value;
  const std::string key = d3dx9::HlslCacheKey(src, entry, profile, defines);
  if (!d3dx9::LoadCachedShader(d3dx9::HlslTranslatorVersion(), key, versionToken, value)) {
    Result r;
    HRESULT hr;
    try {
      hr = Compile(src, entry, profile, r);
    } catch (const std::exception &e) {
      r.errors = std::string("(1,1): error X3000: internal compiler error: ") + e.what() + "\n";
      r.cacheable = false;
      hr = D3DXERR_INVALIDDATA;
    }
    value.ok = SUCCEEDED(hr);
    value.messages = r.errors;
    if (!value.ok && value.messages.empty()) value.messages = "(1,1): error X3000: compilation failed\n";
    if (value.ok) value.code = ShaderBlob::Pack(versionToken, r.info);
    if (r.cacheable) d3dx9::StoreCachedShader(d3dx9::HlslTranslatorVersion(), key, value);
  }
  if (!value.ok) {
    if (errors) *errors = d3dx9::MakeTextBuffer(value.messages);
    return D3DXERR_INVALIDDATA;
  }
  if (!value.messages.empty() && errors) *errors = d3dx9::MakeTextBuffer(value.messages);
  if (shader) {
    *shader = d3dx9::MakeBuffer(value.code.data(), value.code.size() * 4);
    if (!*shader) return E_OUTOFMEMORY;
  }
  return D3D_OK;
}
