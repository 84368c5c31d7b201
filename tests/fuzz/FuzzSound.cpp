// WAV and Ogg files through the sound readers and the media graph: the first
// byte picks the reader (bit 1: the media graph, which takes a file by its
// content; else bit 0: the Ogg reader, or the WAVE reader), the rest is the
// file. A reader reads everything, then again after a reset; the graph opens
// the file. No sound device is opened: the graph stops where it would need
// one, after every check of the file.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Engine/Sound/SoundRead.h"
#include "Engine/Sound/SoundStream.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  setenv("ALSOFT_DRIVERS", "none", 1);  // no such output: OpenAL finds no device
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool graph = data[0] & 2, ogg = data[0] & 1;
  std::string path = FuzzWriteFile(ogg ? "sound.ogg" : "sound.wav", data + 1, size - 1);
  if (graph) {
    // One graph for the process: without a device none takes a file, so
    // each input is opened anew on it.
    static DirectShowObject *player = [] {
      auto *made = new DirectShowObject;
      made->Init();
      return made;
    }();
    player->Open(path.c_str());
    return 0;
  }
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
