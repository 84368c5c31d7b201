// The other process of the settings round trips: reads a settings tree from
// one form and writes it in the other.
#include "Engine/Utils/Node.h"

#include <string>

namespace {

std::wstring Wide(const char *text) {
  std::string s(text);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  std::string mode = argv[1];
  Node tree;
  if (mode == "registry-to-text") {
    if (!tree.LoadFromRegistry(HKEY_CURRENT_USER, argv[2])) return 3;
    return tree.SaveText(Wide(argv[3]).c_str()) ? 0 : 4;
  }
  if (mode == "text-to-registry") {
    if (!tree.LoadText(Wide(argv[2]).c_str())) return 3;
    return tree.SaveToRegistry(HKEY_CURRENT_USER, argv[3]) ? 0 : 4;
  }
  return 2;
}
