// Playlists: parsed, written back and parsed again to the same items.
#include <cstdint>

#include "Engine/Sound/MusicPlayer.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  // Items are kept only when their file exists: two that do, beside the list.
  FuzzWriteFile("one.ogg", nullptr, 0);
  FuzzWriteFile("two.wav", nullptr, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = FuzzWriteFile("playlist.m3u", data, size);
  CFileList list;
  list.LoadFile(path.c_str());
  CFileList again;
  again.ParseText(list.GetText(), std::string());
  if (again.GetCount() != list.GetCount()) FuzzFail("a written playlist reads back with another item count");
  return 0;
}
