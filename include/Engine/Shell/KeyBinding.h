#pragma once
// One entry of the shell's key-binding table.
#include <functional>
#include <string>

struct TKeyBinding {
  int nKey;                               // virtual-key code compared with wParam
  int nMessage;                           // the window message the binding answers
  std::function<bool(unsigned)> Handler;  // true: the key is consumed
  std::string strKeyName;                 // "F1", "W", ...
  std::string strHelp;                    // translated help text
  int nParam;                             // argument given to Handler
};
