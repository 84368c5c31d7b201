// How many loading-progress steps a whole-file sound reports while it loads,
// so a loading screen can count them in its total beforehand.
#include <cstdint>
#include <cstring>
#include <memory>

#include "Engine/Sound/SoundObject.h"
#include "Engine/Sound/SoundRead.h"

DWORD SoundObject::CountLoadingSteps(const char *szName) {
  if (!szName || !*szName) return 0;
  const size_t length = std::strlen(szName);
  const bool wave = length > 4 && (std::strcmp(szName + length - 4, ".wav") == 0 ||
                                   std::strcmp(szName + length - 4, ".WAV") == 0);
  std::unique_ptr<CSoundRead> reader;
  if (wave)
    reader = std::make_unique<CWaveSoundRead>();
  else
    reader = std::make_unique<COggSoundRead>();
  if (FAILED(reader->Open(0, szName))) return 0;
  const DWORD size = reader->GetSize();
  reader->Close();
  return static_cast<DWORD>((static_cast<uint64_t>(size) + kLoadingStepBytes - 1) / kLoadingStepBytes);
}
