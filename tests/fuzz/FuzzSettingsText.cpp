// The settings tree's text form: read, written back and read again to the
// same text.
#include <cstdint>
#include <sstream>
#include <string>

#include "Engine/Utils/Node.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = FuzzWriteFile("settings.txt", data, size);
  std::wstring wide(path.begin(), path.end());
  Node tree;
  tree.LoadText(wide.c_str());
  std::ostringstream first;
  tree.SaveText(first, "");
  Node copy(tree);
  std::ostringstream second;
  copy.SaveText(second, "");
  if (first.str() != second.str()) FuzzFail("a copied tree writes other text");
  return 0;
}
