// scenegen: writes the stand-in scene packs of the winter scene.
//
//   scenegen <directory>                 Frostmere.SSS, Space.SSS, Planets.SSS,
//                                        Units.sss and Skybox2048.sss
//   scenegen --synthetic <MB> <file>     one large pack of that many megabytes,
//                                        for load benchmarks
//
// The output depends on nothing but this program: the same bytes every run.
// The scene is described by the tables in SceneLayout.cpp; Geometry.cpp,
// Images.cpp and Pack.cpp only turn them into meshes, images and messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Pack.h"

using namespace scenegen;

int main(int argc, char **argv) {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  if (argc == 4 && std::strcmp(argv[1], "--synthetic") == 0) {
    long megabytes = std::strtol(argv[2], nullptr, 10);
    if (megabytes <= 0 || megabytes > 600) {
      std::fprintf(stderr, "scenegen: size must be 1 to 600 MB\n");
      return 2;
    }
    return WritePack(BuildSynthetic(static_cast<uint64_t>(megabytes)), argv[3]) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: scenegen <directory> | scenegen --synthetic <MB> <file>\n");
    return 2;
  }
  std::string directory = argv[1];
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  for (const PackEntry &entry : ScenePacks())
    if (!WritePack(BuildPack(entry), directory + "/" + entry.file)) return 1;
  if (!WritePack(BuildSkyboxPack(), directory + "/Skybox2048.sss")) return 1;
  // The lamp pack and the sprites the set-ups load by name.
  const bool written = WritePack(BuildPointLightsPack(), directory + "/Point_lights.sss") &&
                       WriteFile(Tga(FlakePixel, 64), directory + "/SnowParticle.tga") &&
                       WriteFile(Png(LedPixel, 32), directory + "/Led01.png") &&
                       WriteFile(Png(LampPixel, 32), directory + "/Lamp01.png");
  return written ? 0 : 1;
}
