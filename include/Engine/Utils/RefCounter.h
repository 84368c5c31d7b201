#pragma once
// Base of intrusively counted objects: holders raise and lower the count; the
// object deletes itself when the last holder lets go.
#include <cstdint>

class RefCounter {
 public:
  void AddRef() { ++m_uRefCount; }
  void Release();
  uint32_t GetRefCount() const { return m_uRefCount; }

 protected:
  virtual ~RefCounter() {}

 private:
  uint32_t m_uRefCount = 0;
};
