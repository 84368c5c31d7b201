// The HLSL front end: HLSL text to SPIR-V through glslang. glslang
// dereferences null on some malformed texts, so the compiles run in a helper
// program ("frostmere-hlsl") that the first compile starts and that serves
// every compile after it; a text that stops the helper costs that shader.
#pragma once

#include <string>
#include <vector>

#include <glslang/Public/ShaderLang.h>

namespace d3dx9 {

// What the front end made of one source: SPIR-V, or the error text.
struct FrontEndResult {
  bool ok = false;
  bool internalError = false;  // the front end stopped or gave no answer
  std::vector<unsigned> spirv;
  std::string errors;
};

// Compiles in this process.
FrontEndResult RunFrontEnd(const std::string &src, EShLanguage stage, const char *entry);

// The helper ends after this long without a request (it holds glslang's
// memory), and on SIGALRM when one text keeps the front end busy this long.
constexpr int kFrontEndIdleSeconds = 10;
constexpr unsigned kFrontEndAnswerSeconds = 60;

// The program's side of the helper's socket; false when the helper has gone.
bool SendRequest(int fd, const std::string &src, EShLanguage stage, const char *entry);
bool ReceiveAnswer(int fd, FrontEndResult &out);

// The helper's side: answers requests on `fd` until the program closes it or
// leaves it idle.
[[noreturn]] void ServeFrontEnd(int fd);

}  // namespace d3dx9
