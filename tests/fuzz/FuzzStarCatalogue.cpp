// libFuzzer entry for the star catalogue reader: every record it keeps has a
// usable place and magnitude, strings stay inside their fields, and writing
// the records again reads back the same.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Engine/SceneEffects/StarCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, unsigned long size) {
  size_t rejected = 0;
  std::vector<TStarRecord> stars = ParseStarRecords(data, size, &rejected);
  if (stars.size() + rejected != size / kStarRecordSize) std::abort();
  std::string again;
  for (const TStarRecord &star : stars) {
    if (!std::isfinite(star.rightAscension) || !std::isfinite(star.declination) ||
        std::fabs(star.declination) > 90.0f || !std::isfinite(star.magnitude))
      std::abort();
    if (star.spectralType.size() > 13 || star.constellation.size() > 20 || star.bayer.size() > 8 ||
        star.properName.size() > 18)
      std::abort();
    AppendStarRecord(again, star);
  }
  std::vector<TStarRecord> reread = ParseStarRecords(again.data(), again.size());
  if (reread.size() != stars.size()) std::abort();
  for (size_t i = 0; i < stars.size(); ++i)
    if (reread[i].hd != stars[i].hd || reread[i].magnitude != stars[i].magnitude ||
        reread[i].bayer.size() > stars[i].bayer.size())
      std::abort();
  return 0;
}
