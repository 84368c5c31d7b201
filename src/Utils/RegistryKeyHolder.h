// Owns an open registry key and closes it on every way out.
#pragma once

#include <windows.h>

class RegistryKeyHolder {
 public:
  RegistryKeyHolder() = default;
  ~RegistryKeyHolder() {
    if (m_hKey) RegCloseKey(m_hKey);
  }
  RegistryKeyHolder(const RegistryKeyHolder &) = delete;
  RegistryKeyHolder &operator=(const RegistryKeyHolder &) = delete;
  HKEY *Out() { return &m_hKey; }
  HKEY Get() const { return m_hKey; }
  // Closes now; false when closing fails.
  bool Close() {
    HKEY key = m_hKey;
    m_hKey = nullptr;
    return !key || RegCloseKey(key) == ERROR_SUCCESS;
  }

 private:
  HKEY m_hKey = nullptr;
};
