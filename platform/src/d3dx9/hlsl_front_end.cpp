// The HLSL front end (glslang) and the requests and answers by which the
// program asks the helper program to run it.

// The installed glslang is built with its HLSL front end.
#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1
#endif

#include "hlsl_front_end.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "../d3d9/text_scan.h"

using d3d9::IsWordChar;

namespace d3dx9 {

namespace {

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

}  // namespace

FrontEndResult RunFrontEnd(const std::string &src, EShLanguage stage, const char *entry) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { glslang::InitializeProcess(); });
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


// A request is [stage][entry][source]; an answer [ok][word count][words]
// [errors]. Numbers are 32-bit words in the machine's order (both ends are
// this build).
bool SendRequest(int fd, const std::string &src, EShLanguage stage, const char *entry) {
  const uint32_t language = (uint32_t)stage;
  return WriteAll(fd, &language, 4) && WriteText(fd, entry) && WriteText(fd, src);
}

bool ReceiveAnswer(int fd, FrontEndResult &out) {
  uint8_t ok = 0;
  uint32_t words = 0;
  if (!ReadAll(fd, &ok, 1) || !ReadAll(fd, &words, 4) || words > (1u << 26)) return false;
  out.spirv.resize(words);
  if (!ReadAll(fd, out.spirv.data(), words * sizeof(unsigned)) || !ReadText(fd, out.errors)) return false;
  out.ok = ok == 1;
  return true;
}

void ServeFrontEnd(int fd) {
  for (;;) {
    pollfd request = {fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&request, 1, kFrontEndIdleSeconds * 1000)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) _exit(0);
    uint32_t language = 0;
    std::string entry, src;
    if (!ReadAll(fd, &language, 4) || !ReadText(fd, entry) || !ReadText(fd, src)) _exit(0);
    // A text the front end never finishes ends the helper on SIGALRM.
    alarm(kFrontEndAnswerSeconds);
    FrontEndResult result = RunFrontEnd(src, (EShLanguage)language, entry.c_str());
    alarm(0);
    const uint8_t ok = result.ok ? 1 : 0;
    const uint32_t words = (uint32_t)result.spirv.size();
    if (!WriteAll(fd, &ok, 1) || !WriteAll(fd, &words, 4) ||
        !WriteAll(fd, result.spirv.data(), words * sizeof(unsigned)) || !WriteText(fd, result.errors))
      _exit(1);
  }
}

}  // namespace d3dx9
