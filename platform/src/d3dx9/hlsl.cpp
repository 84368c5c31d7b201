// D3DXCompileShader: HLSL (Direct3D 9 dialect) through glslang's HLSL front
// end to SPIR-V, then SPIRV-Cross to GLSL 3.30, wrapped in the private token
// form the device reads (ShaderBlob).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// The installed glslang is built with its HLSL front end.
#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1
#endif
#include <glslang/Public/ShaderLang.h>
#include <spirv_cross_c.h>

#include <d3dx9.h>
#include <d3dx9shader.h>

#include "../d3d9/shader_glsl.h"
#include "../d3d9/text_scan.h"
#include "platform/diagnostics.h"
#include "hlsl_front_end.h"
#include "shader_cache.h"
#include "shader_common.h"

using namespace d3d9;

namespace {

// Whether `name` stands in `src` as a word followed by optional white space
// and an opening parenthesis (a call or a definition).
bool HasCallOf(const std::string &src, const std::string &name) {
  // For each match of FindWord, skips white space after the word and accepts only a following '('.
  // A name that appears only in a comment or as a plain identifier is rejected, but one in a call
  // anywhere in the text is accepted.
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
  // The search key includes the leading space and the semicolon, so "hlOut1" does not match inside
  // "hlOut10;".
  const std::string tail = " " + name + ";";
  // Tests whether the n characters ending just before position end spell word; false when fewer
  // than n characters precede end.
  auto endsWith = [&](size_t end, const char *word) {
    const size_t n = std::strlen(word);
    return end >= n && text.compare(end - n, n, word) == 0;
  };
  // Each match is rewritten in place; after a rewrite the search resumes from the start of the new
  // declaration.
  for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
    // Walks back over the type word, for example "vec4" in "out vec4 hlOut1;".
    size_t typeStart = at;
    while (typeStart > 0 && IsWordChar(text[typeStart - 1])) --typeStart;
    // No word before the name means this is not a declaration, such as an assignment "x =
    // hlOut1;".
    if (typeStart == at) continue;
    size_t start = typeStart;
    // Only declarations with an in or out storage qualifier are rewritten; any other use of the
    // name is left alone.
    if (endsWith(start, "in "))
      start -= 3;
    else if (endsWith(start, "out "))
      start -= 4;
    else
      continue;
    // Requires in or out to be a whole word, so that "main " or "layout " do not count as the
    // qualifier.
    if (start > 0 && IsWordChar(text[start - 1])) continue;
    // Strips any number of interpolation qualifiers in any order, each one only as a whole word,
    // until none is left in front.
    for (bool more = true; more;) {
      more = false;
      for (const char *q : {"flat ", "noperspective ", "centroid "})
        if (endsWith(start, q) &&
            (start == std::strlen(q) || !IsWordChar(text[start - std::strlen(q) - 1]))) {
          start -= std::strlen(q);
          more = true;
        }
    }
    // A layout block is dropped only when its ')' is the first ')' or newline after "layout(". For
    // example, "layout(location = 0) flat out vec4 hlOut1;" becomes "vec4 hlOut1;".
    if (endsWith(start, ") ")) {
      const size_t open = text.rfind("layout(", start - 2);
      if (open != std::string::npos && text.find_first_of(")\n", open) == start - 2) start = open;
    }
    const std::string type = text.substr(typeStart, at - typeStart);
    // Replaces everything from the first qualifier to the semicolon with the bare type and name.
    text.replace(start, at + tail.size() - start, type + tail);
    at = start;
  }
}

// Serialises every Compile call; the shared FrontEndHelper and its single socket are only used
// under this lock.
std::mutex g_compileMutex;

// A parsed semantic: usage is the number from the table in ParseSemantic, index its trailing
// number, and ok is false for an unknown name or an index of 16 or more.
struct Semantic {
  uint32_t usage = 0, index = 0;
  bool ok = false;
};

// "TEXCOORD3" -> {texcoord, 3}
Semantic ParseSemantic(const char *text) {
  // Lookup is an exact match on the uppercased name without trailing digits, so POSITIONT and
  // POSITION cannot shadow each other. SV_POSITION and SV_TARGET share usage 0 and 10 with
  // POSITION and COLOR.
  static const struct {
    const char *name;
    uint32_t usage;
  } names[] = {{"POSITIONT", 9}, {"POSITION", 0},   {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2},
               {"NORMAL", 3},    {"PSIZE", 4},      {"TEXCOORD", 5},    {"TANGENT", 6},
               {"BINORMAL", 7},  {"TESSFACTOR", 8}, {"COLOR", 10},      {"FOG", 11},
               {"DEPTH", 12},    {"SAMPLE", 13},    {"SV_POSITION", 0}, {"SV_TARGET", 10}};
  Semantic s;
  // A variable without a semantic decoration arrives as null and is reported as unsupported.
  if (!text) return s;
  std::string t;
  for (const char *p = text; *p; ++p) t += (char)std::toupper((unsigned char)*p);
  // Example: "texcoord3" is uppercased to "TEXCOORD3", d stops at 8, word is "TEXCOORD" (usage 5)
  // and the index is 3. A name without digits gets index 0.
  size_t d = t.size();
  while (d > 0 && std::isdigit((unsigned char)t[d - 1])) --d;
  std::string word = t.substr(0, d);
  for (const auto &n : names)
    if (word == n.name) {
      s.usage = n.usage;
      s.index = d < t.size() ? (uint32_t)std::atoi(t.c_str() + d) : 0;
      // Indices 0 to 15 are accepted; a match with a larger index still returns with ok false.
      s.ok = s.index < 16;
      return s;
    }
  return s;
}

// Maps a profile name to the stage and the shader version token. Unknown names return false and
// leave both outputs untouched.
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
      // Pixel tokens start with 0xFFFF and vertex tokens with 0xFFFE, followed by major and minor
      // bytes. vs_3_0 gives 0xFFFE0300 and ps_2_b gives 0xFFFF0201; the _a, _b and _x variants all
      // count as minor 1.
      versionToken = (pixel ? 0xFFFF0000u : 0xFFFE0000u) | (uint32_t)(k.major << 8) | (uint32_t)k.minor;
      return true;
    }
  return false;
}

// What one compile produces: the GLSL text, messages in "(line,col): error ..." form, and the
// interface description that ShaderBlob::Pack turns into the shader blob.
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
  // Every failure path fills r.errors with a single message at (1,1) and returns false, leaving
  // r.glsl empty.
  spvc_context ctx = nullptr;
  if (spvc_context_create(&ctx) != SPVC_SUCCESS) {
    r.errors = "(1,1): error X3000: cannot create the SPIR-V translator\n";
    return false;
  }
  // Destroys the context, and with it every handle taken from it, on every return from this
  // function.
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
  // Targets desktop GLSL 3.30 without the 420pack extension, so output has no binding layouts and
  // relies on the names set below.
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
  // Renames the block type and instance before testing the count. With two or more blocks, the
  // error is returned while handling the first one.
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
    // The binding decoration carries the HLSL register number. A pixel shader may use s0 to s15
    // and a vertex shader s0 to s3; the unit indexes samplerType and samplerMask.
    unsigned unit = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding);
    if (unit >= (pixel ? 16u : 4u)) {
      r.errors = std::string("(1,1): error X3000: sampler '") + list[i].name + "' has no register below s" +
                 std::to_string(pixel ? 16 : 4) + "\n";
      return false;
    }
    spvc_type t = spvc_compiler_get_type_handle(comp, list[i].type_id);
    SpvDim dim = spvc_type_get_image_dimension(t);
    // Cube and 3D images are recorded as such; every other dimension is treated as 2D.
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
  // Pass 0 reads stage inputs and pass 1 stage outputs. Every variable must carry a semantic that
  // ParseSemantic accepts.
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
      // Vertex shader inputs keep their names. They are collected by list index so that
      // AssignInputs can map semantics to attribute locations, which are set on the SPIR-V ids
      // below.
      if (pass == 0 && !pixel) {
        vertexInputs[(uint32_t)i] = {sem.usage, sem.index};
        vertexInputIds[(uint32_t)i] = list[i].id;
        continue;
      }
      // The other interface variables are renamed hlIn<i> or hlOut<i> after their list index.
      // DemoteInterfaceVariable then finds them by these exact names in the output.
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
    // AssignInputs fills locations (list index to location) and the vertex input part of r.info.
    // On failure it explains why, and that becomes the message.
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
  // Widens an n-component value to vec4. Two components become vec4(v, 0.0, 1.0) and three become
  // vec4(v, 1.0); the fill argument is used only for a scalar, so a float f becomes vec4(f, 0.0,
  // 0.0, 1.0).
  auto widen = [](const std::string &v, unsigned n, const char *fill) {
    if (n == 4) return v;
    if (n == 1) return "vec4(" + v + ", " + std::string(fill) + ")";
    return "vec4(" + v + ", " + std::string(n == 2 ? "0.0, " : "") + "1.0)";
  };
  // A scalar output variable is read as is.
  auto scalarOf = [](const std::string &v, unsigned n) { return n == 1 ? v : v + ".x"; };
  // The inverse for reading varyings into a narrower input: a float2 input takes ".xy" of the vec4
  // varying.
  auto narrow = [](const std::string &v, unsigned n) {
    return n == 4 ? v : n == 1 ? v + ".x" : n == 2 ? v + ".xy" : v + ".xyz";
  };
  std::string decls, prologue, epilogue;
  if (!pixel) {
    // The vertex stage always declares the colour, fog and eight texture coordinate varyings,
    // whether or not the shader writes them.
    decls =
        "uniform vec2 uPixelOffset;\nuniform vec4 uClipPlanes[6];\nout vec4 vDiffuse;\nout vec4 vSpecular;\n"
        "out float vFog;\n";
    for (int t = 0; t < 8; ++t) decls += "out vec4 vTex" + std::to_string(t) + ";\n";
    // Defaults are assigned first in the epilogue, so the assignments for the shader's own outputs
    // appended after them win.
    epilogue = "  vDiffuse = vec4(1.0);\n  vSpecular = vec4(0.0);\n  vFog = 1.0;\n";
    for (int t = 0; t < 8; ++t) epilogue += "  vTex" + std::to_string(t) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    // Without a POSITION output the clip space position is the origin with w of 1.
    std::string pos = "vec4(0.0, 0.0, 0.0, 1.0)";
    for (Renamed &o : outputs) {
      demote(o.name);
      std::string v = ShaderVaryingName(o.sem.usage, o.sem.index);
      // Usage 0 with index 0 is POSITION or SV_POSITION.
      if (o.sem.usage == 0 && o.sem.index == 0) {
        pos = widen(o.name, o.components, "0.0, 0.0, 1.0");
      } else if (o.sem.usage == 4) {
        // A point size below 1 is raised to 1.
        epilogue += "  gl_PointSize = max(" + scalarOf(o.name, o.components) + ", 1.0);\n";
        r.info.writesPointSize = true;
      } else if (v == "vFog") {
        epilogue += "  vFog = " + scalarOf(o.name, o.components) + ";\n";
        r.info.writesFog = true;
      } else if (v == "vDiffuse" || v == "vSpecular") {
        epilogue += "  " + v + " = clamp(" + widen(o.name, o.components, "0.0, 0.0, 1.0") + ", 0.0, 1.0);\n";
      } else {
        // Varyings whose name starts with vUsage are not among the fixed declarations above and
        // are declared here as needed.
        if (v.rfind("vUsage", 0) == 0) decls += "out vec4 " + v + ";\n";
        epilogue += "  " + v + " = " + widen(o.name, o.components, "0.0, 0.0, 1.0") + ";\n";
      }
    }
    // The Direct3D position is kept in d3dPos so that the clip planes are tested against it rather
    // than against the flipped GL position.
    epilogue += "  vec4 d3dPos = " + pos + ";\n";
    // Adds the pixel offset scaled by w, flips y, and maps z from Direct3D's 0 to w onto GL's -w
    // to w. For example, z = 0 gives -w and z = w gives w.
    epilogue +=
        "  gl_Position = vec4(d3dPos.x + d3dPos.w * uPixelOffset.x, -d3dPos.y + d3dPos.w * uPixelOffset.y, "
        "2.0 * d3dPos.z - d3dPos.w, d3dPos.w);\n";
    for (int j = 0; j < 6; ++j)
      epilogue += "  gl_ClipDistance[" + std::to_string(j) + "] = dot(uClipPlanes[" + std::to_string(j) +
                  "], d3dPos);\n";
  } else {
    // The pixel stage reads the fixed colour and fog varyings and gets the fog and alpha test
    // state as uniforms. COLOR0 goes to fragColor at location 0.
    decls =
        "in vec4 vDiffuse;\nin vec4 vSpecular;\nin float vFog;\n"
        "uniform vec4 uFogColor;\nuniform vec4 uFogParams;\nuniform vec2 uAlphaTest;\n"
        "layout(location = 0) out vec4 fragColor;\n";
    for (Renamed &in : inputs) {
      demote(in.name);
      std::string v = ShaderVaryingName(in.sem.usage, in.sem.index);
      // An input that has no varying name is read from the fragment coordinate moved back by half
      // a pixel in x and y.
      if (v.empty()) v = "vec4(gl_FragCoord.xy - 0.5, gl_FragCoord.zw)";
      if (v.rfind("vTex", 0) == 0) {
        decls += "in vec4 " + v + ";\n";
        // Records which texture coordinate sets the pixel shader reads, one bit per index; for
        // example, TEXCOORD2 sets bit 2.
        r.info.texCoordMask |= 1u << in.sem.index;
      } else if (v.rfind("vUsage", 0) == 0) {
        decls += "in vec4 " + v + ";\n";
      }
      // The prologue copies each varying into the demoted input at the input's width. The float
      // vFog is first spread to a vec4 so that narrow can take its components.
      prologue += "  " + in.name + " = " + narrow(v == "vFog" ? "vec4(vFog)" : v, in.components) + ";\n";
    }
    std::string color = "vec4(0.0)";
    for (Renamed &o : outputs) {
      demote(o.name);
      // Usage 10 is COLOR or SV_TARGET. Index 0 becomes the colour that fog and alpha test work
      // on, and indices 1 to 3 are written straight to their own outputs.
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
        // Any other output, including COLOR4 and above, fails the whole compile.
        r.errors = "(1,1): error X3000: unsupported pixel shader output\n";
        return false;
      }
    }
    epilogue += "  vec4 color = " + color + ";\n";
    // uFogParams.w selects the fog mode: below 0.5 fog is off, then vertex fog, linear, exp and
    // exp2. Linear fog uses x as start and y as end, with depth taken as 1 / gl_FragCoord.w; for
    // example, start 10, end 110 and depth 60 give f = 0.5.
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
  // Skips the leading preprocessor lines so that the declarations follow "#version" and any
  // extension lines.
  while (at < text.size() && text[at] == '#') {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) break;
    at = e + 1;
  }
  // Declarations are inserted before main is searched for, so the positions found next already
  // account for them.
  text.insert(at, decls);
  size_t mainAt = text.find("void main()");
  size_t open = mainAt == std::string::npos ? std::string::npos : text.find('{', mainAt);
  // The last closing brace of the text is taken as the end of main.
  size_t close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    r.errors = "(1,1): error X3000: unexpected translator output\n";
    return false;
  }
  // The epilogue goes in at the later position first, so open stays valid for the prologue insert
  // after it.
  text.insert(close, epilogue);
  text.insert(open + 1, "\n" + prologue);
  r.glsl = text;
  r.info.source = text;
  r.info.pixel = pixel;
  return true;
}

// The helper program, where this build or an installation puts it:
// ../libexec/frostmere/ beside the running program, else the build tree's.
std::string FrontEndHelperPath() {
  // Resolves the helper beside the running program first, then the path of the build tree. Returns
  // an empty string when neither is executable.
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
  if (n > 0 && n < sizeof(self)) {
    std::string dir(self, n);
    // Keeps the directory up to and including the last '/'. With no '/', rfind's npos plus one
    // wraps to 0 and the directory becomes empty.
    dir.resize(dir.rfind('/') + 1);
    const std::string installed = dir + FROSTMERE_HLSL_HELPER_FROM_BINDIR;
    if (access(installed.c_str(), X_OK) == 0) return installed;
  }
  if (access(FROSTMERE_HLSL_HELPER_BUILT, X_OK) == 0) return FROSTMERE_HLSL_HELPER_BUILT;
  return "";
}

// The helper program that runs the front end: started by the first compile,
// it serves every compile after it. A text that stops it costs that shader;
// the next compile starts another, as does the first compile in a process
// forked from this one and the first after the helper went idle. It is a
// program of its own, not a fork of this one: a fork of a process with
// threads may inherit a lock that another thread held (the allocator's, in
// a sanitizer build), and copies the program's memory. Callers hold the
// compile lock.
class FrontEndHelper {
 public:
  // Reaps this process's helper when the static instance is destroyed at exit.
  ~FrontEndHelper() { Stop(); }

  d3dx9::FrontEndResult Run(const std::string &src, EShLanguage stage, const char *entry) {
    // In a forked child, the inherited helper belongs to the parent; it is only let go of, and a
    // new one is started.
    if (m_Owner != getpid()) Stop();
    // Without a helper, the front end runs in this process, with no time limit and no protection
    // from a crash.
    if (m_Socket < 0 && !Start()) return d3dx9::RunFrontEnd(src, stage, entry);
    d3dx9::FrontEndResult out;
    // Resets the answer before each attempt so that a retry never carries data from a failed first
    // try. A well-formed answer that reports a compile error still counts as answered.
    auto ask = [&] {
      out = d3dx9::FrontEndResult();
      return d3dx9::SendRequest(m_Socket, src, stage, entry) && d3dx9::ReceiveAnswer(m_Socket, out);
    };
    if (ask()) return out;
    // Any failure to send or receive ends this helper and collects its exit status, which decides
    // what happens next.
    int status = Stop();
    // A helper that had gone idle ended on its own: ask a new one.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && Start()) {
      if (ask()) return out;
      status = Stop();
    }
    out = d3dx9::FrontEndResult();
    out.internalError = true;
    // SIGALRM comes from the helper's own alarm, armed for kFrontEndAnswerSeconds around each
    // front end run.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      out.errors = "(1,1): error X3000: internal compiler error: the HLSL front end gave no answer within " +
                   std::to_string(d3dx9::kFrontEndAnswerSeconds) + " s\n";
    else if (WIFSIGNALED(status))
      out.errors = "(1,1): error X3000: internal compiler error: the HLSL front end stopped on signal " +
                   std::to_string(WTERMSIG(status)) + "\n";
    else
      out.errors = "(1,1): error X3000: internal compiler error: no answer from the HLSL front end\n";
    // internalError marks the result so that Compile leaves it out of the cache.
    return out;
  }

 private:
  bool Start() {
    const std::string path = FrontEndHelperPath();
    if (path.empty()) {
      // Logs the missing helper only once per process, although every compile falls back.
      if (!m_Missing)
        PlatformLogf("D3DXCompileShader: the HLSL front end's helper program \"frostmere-hlsl\" is missing; "
                     "compiling in this process");
      m_Missing = true;
      return false;
    }
    int fds[2];
    // Both ends are close-on-exec, so only the end duplicated onto descriptor 3 below reaches the
    // helper.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // The helper's end becomes its descriptor 3; it inherits no other
    // descriptor but standard error, no blocked or ignored signal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int helperEnd = fds[1];
    // When the helper's end is already 3, it is first copied to 4 or above so that dup2 onto 3
    // makes a real copy; a descriptor made by dup2 never carries close-on-exec.
    if (helperEnd == 3) helperEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 4);
    posix_spawn_file_actions_adddup2(&actions, helperEnd, 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Closes every descriptor from 4 upward in the child, whatever flags they carry.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Resets every signal to its default action and unblocks all of them in the child, so the
    // helper's SIGALRM can end it.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[] = "frostmere-hlsl";
    char *argv[] = {name, nullptr};
    pid_t pid = -1;
    // A failed fcntl reports its errno as if the spawn had failed.
    const int failed = helperEnd < 0 ? errno
                                     : posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the helper's end, so the helper sees end of file once the
    // parent closes fds[0].
    if (helperEnd != fds[1] && helperEnd >= 0) close(helperEnd);
    close(fds[1]);
    if (failed) {
      close(fds[0]);
      PlatformLogf("D3DXCompileShader: cannot start %s (%s); compiling in this process", path.c_str(),
                   std::strerror(failed));
      return false;
    }
    m_Socket = fds[0];
    m_Pid = pid;
    m_Owner = getpid();
    // Starts reaping at once, so a helper that ends while idle does not stay a zombie until the
    // next compile.
    m_Ended = WaitForEnd(pid);
    return true;
  }

  // How a helper ended, set by the thread that reaps it as soon as it ends
  // (an idle helper ends on its own, long before the next compile).
  struct Ending {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
  };

  // Null when no thread can be started: Stop then reaps the helper itself.
  static std::shared_ptr<Ending> WaitForEnd(pid_t pid) {
    // The thread holds its own reference to the Ending, so the record stays valid whether Stop
    // waits on it or it has been dropped.
    auto ending = std::make_shared<Ending>();
    try {
      std::thread([pid, ending] {
        int status = 0;
        // Retries waitpid only when interrupted; the status stays 0 if waitpid fails for another
        // reason.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> hold(ending->lock);
        ending->status = status;
        ending->done = true;
        ending->ended.notify_all();
      }).detach();
    } catch (const std::system_error &) {
      // std::thread reports a failure to start a thread as std::system_error.
      return nullptr;
    }
    return ending;
  }

  // Ends this process's helper (closing its socket ends its loop) and
  // returns how it ended; a helper of the process this one was forked from
  // is only let go of.
  int Stop() {
    // Returns 0 when no helper of this process was running.
    int status = 0;
    if (m_Socket >= 0) close(m_Socket);
    if (m_Pid > 0 && m_Owner == getpid()) {
      if (m_Ended) {
        std::unique_lock<std::mutex> hold(m_Ended->lock);
        // Waits for the reaping thread rather than calling waitpid itself, because that thread has
        // already collected, or will collect, the child's status.
        m_Ended->ended.wait(hold, [this] { return m_Ended->done; });
        status = m_Ended->status;
      } else {
        while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
    m_Socket = -1;
    m_Pid = -1;
    m_Owner = -1;
    m_Ended = nullptr;
    return status;
  }

  // The parent's end of the socket pair, or -1 when no helper is connected.
  int m_Socket = -1;
  pid_t m_Pid = -1;
  // The pid of the process that started the helper. Run compares it with getpid to detect a fork.
  pid_t m_Owner = -1;
  std::shared_ptr<Ending> m_Ended;
  bool m_Missing = false;
};

// Checks the profile and entry point, runs the front end (in the helper when possible) and then
// CrossCompile. The error text goes to r.errors, and the returned HRESULT is D3D_OK or
// D3DXERR_INVALIDDATA.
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
    // Only a non-empty entry name made of word characters that HasCallOf finds followed by '(' in
    // the source goes on to the front end.
    std::string name = entry;
    bool ok = !name.empty();
    for (char c : name) ok = ok && IsWordChar(c);
    if (!ok || !HasCallOf(src, name)) {
      r.errors = "(1,1): error X3501: '" + name + "': entrypoint not found\n";
      return D3DXERR_INVALIDDATA;
    }
  }
  std::lock_guard<std::mutex> lock(g_compileMutex);
  // Constructed on first use under the compile lock, and shared by every later compile in the
  // process.
  static FrontEndHelper helper;
  const d3dx9::FrontEndResult front = helper.Run(src, pixel ? EShLangFragment : EShLangVertex, entry);
  if (!front.ok) {
    r.errors = front.errors;
    // Ordinary compile errors are cacheable; a crash, a timeout or a lost answer is not.
    r.cacheable = !front.internalError;
    return D3DXERR_INVALIDDATA;
  }
  const std::vector<unsigned> &spirv = front.spirv;
  if (!CrossCompile(spirv, pixel, r)) return D3DXERR_INVALIDDATA;
  // Derived from the version token's major and minor bytes. For example, ps_2_a's 0xFFFF0201 gives
  // 2 * 100 + 1 = 201.
  r.info.version = ((versionToken >> 8) & 0xFF) * 100 + (versionToken & 0xFF);
  return D3D_OK;
}

}  // namespace

namespace d3dx9 {

// What the cache entries depend on besides their key: both libraries and
// this translation. Raise the revision when the generated code changes.
const std::string &HlslTranslatorVersion() {
  // Computed once per process from both libraries' run-time versions and kRevision, so a library
  // upgrade changes the string.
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
  // Profile and entry must be non-null. Each defined macro adds a line, and a blank line separates
  // these from the source, so the same source with different macros gives a different key.
  std::string key = std::string(profile) + '\n' + entry + '\n';
  // The list ends at the first entry with a null Name; a null list adds nothing.
  for (const D3DXMACRO *d = defines; d && d->Name; ++d)
    key += std::string("#define ") + d->Name + ' ' + (d->Definition ? d->Definition : "") + '\n';
  return key + '\n' + src;
}

}  // namespace d3dx9

HRESULT WINAPI D3DXCompileShader(LPCSTR data, UINT length, const D3DXMACRO *defines, LPD3DXINCLUDE include,
                                 LPCSTR entry, LPCSTR profile, DWORD, LPD3DXBUFFER *shader,
                                 LPD3DXBUFFER *errors, LPD3DXCONSTANTTABLE *table) {
  // Every output pointer is cleared first, so callers see null on every failure path.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (table) *table = nullptr;
  if (!data || !entry || !profile) return D3DERR_INVALIDCALL;
  // An empty macro list, meaning a first entry with a null Name, does not trigger the log line.
  if ((defines && defines[0].Name) || include)
    PlatformLogf("D3DXCompileShader: macro definitions and include handlers are not supported; ignored");
  std::string src(data, length);
  // Keeps only the text before the first NUL inside the given length.
  size_t zero = src.find('\0');
  if (zero != std::string::npos) src.resize(zero);
  uint32_t versionToken = 0;
  bool pixel = false;
  // The result is ignored here. An unknown profile leaves versionToken at 0, and Compile reports
  // the profile error.
  ParseProfile(profile, pixel, versionToken);
  d3dx9::ShaderCacheValue value;
  const std::string key = d3dx9::HlslCacheKey(src, entry, profile, defines);
  // A cache hit fills value and skips compiling; otherwise a fresh value is built and, unless
  // marked uncacheable, stored under the same version string and key.
  if (!d3dx9::LoadCachedShader(d3dx9::HlslTranslatorVersion(), key, versionToken, value)) {
    Result r;
    HRESULT hr;
    try {
      hr = Compile(src, entry, profile, r);
    } catch (const std::exception &e) {
      // Any standard exception from the compile path becomes an internal error that is not cached.
      r.errors = std::string("(1,1): error X3000: internal compiler error: ") + e.what() + "\n";
      r.cacheable = false;
      hr = D3DXERR_INVALIDDATA;
    }
    value.ok = SUCCEEDED(hr);
    value.messages = r.errors;
    // Guarantees that a failure always carries at least one message.
    if (!value.ok && value.messages.empty()) value.messages = "(1,1): error X3000: compilation failed\n";
    if (value.ok) value.code = ShaderBlob::Pack(versionToken, r.info);
    if (r.cacheable) d3dx9::StoreCachedShader(d3dx9::HlslTranslatorVersion(), key, value);
  }
  if (!value.ok) {
    if (errors) *errors = d3dx9::MakeTextBuffer(value.messages);
    return D3DXERR_INVALIDDATA;
  }
  // Messages on success are warnings and are returned only when the caller asked for the error
  // buffer.
  if (!value.messages.empty() && errors) *errors = d3dx9::MakeTextBuffer(value.messages);
  if (shader) {
    *shader = d3dx9::MakeBuffer(value.code.data(), value.code.size() * 4);
    if (!*shader) return E_OUTOFMEMORY;
  }
  return D3D_OK;
}
