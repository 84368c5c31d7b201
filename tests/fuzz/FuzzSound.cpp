// WAV and Ogg files through the sound readers: the first byte picks the
// reader, the rest is the file; everything is read, then read again after a
// reset.
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/Sound/SoundRead.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  bool ogg = data[0] & 1;
  std::string path = FuzzWriteFile(ogg ? "sound.ogg" : "sound.wav", data + 1, size - 1);
  std::unique_ptr<CSoundRead> reader;
  if (ogg)
    reader = std::make_unique<COggSoundRead>();
  else
    reader = std::make_unique<CWaveSoundRead>();
  if (FAILED(reader->Open(0, path.c_str()))) return 0;
  std::vector<BYTE> buffer(4096);
  for (int pass = 0; pass < 2; ++pass) {
    // A bound on the work: a header may claim gigabytes.
    for (int block = 0; block < 256; ++block) {
      DWORD got = 0;
      if (FAILED(reader->Read(static_cast<DWORD>(buffer.size()), buffer.data(), &got)) || got == 0) break;
      if (got > buffer.size()) FuzzFail("a read reported more bytes than asked for");
    }
    if (FAILED(reader->Reset())) break;
  }
  reader->Close();
  return 0;
}
