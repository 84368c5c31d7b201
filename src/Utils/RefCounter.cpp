/*
 * Reference count whose object deletes itself on the last release.
 */
#include "Engine/Utils/RefCounter.h"

void RefCounter::Release() {
  if (--m_uRefCount == 0) delete this;
}
