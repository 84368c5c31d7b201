#pragma once
// Synthetic keyboard and mouse input through XTest, loaded at run time.
#include <string>

class FakeInput {
 public:
  FakeInput() = default;
  FakeInput(const FakeInput &) = delete;
  FakeInput &operator=(const FakeInput &) = delete;
  ~FakeInput();
  // False when libX11 or libXtst is missing or the display cannot be opened.
  bool Open(const std::string &display);
  void Move(int x, int y);
  // Presses and releases the key of `keysym`, with `modifier` (a keysym such
  // as Alt_L, 0 for none) held down meanwhile.
  void Key(unsigned long keysym, unsigned long modifier = 0);

 private:
  void *m_pDisplay = nullptr;
  void *(*m_OpenDisplay)(const char *) = nullptr;
  int (*m_CloseDisplay)(void *) = nullptr;
  unsigned char (*m_KeysymToKeycode)(void *, unsigned long) = nullptr;
  int (*m_Flush)(void *) = nullptr;
  int (*m_FakeKey)(void *, unsigned, int, unsigned long) = nullptr;
  int (*m_FakeMotion)(void *, int, int, int, unsigned long) = nullptr;
};
