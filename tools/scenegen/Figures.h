// The skinned people and the dog of "Units.sss": low-poly bodies rigidly
// skinned to a small skeleton, and the key frames of their bones.
//
// A figure is authored in centimetres (100 times the scene's scale, as the
// unit content is), standing on its origin and facing -Y, its left toward +X.
// All its parts take their colours from one atlas texture (FigureAtlasPixel):
// a column per figure, a row per kind of part.
#pragma once

#include <string>
#include <vector>

#include "Geometry.h"

namespace scenegen {

struct FigureBone {
  std::string name, parent;  // the root bone's parent is the figure's dummy
  Vec3 joint;                // where the bone turns, in figure space, bind pose
};

struct Figure {
  std::vector<FigureBone> bones;  // parents before children; bone 0 is the root
  Geometry mesh;                  // skinned, in the bind pose
  // Each bone's local placement (relative to its parent bone), one per frame
  // at 30 frames a second from time 0. Frame 0 is the bind pose.
  std::vector<std::vector<Frame>> frames;
};

// Frames of the people's and the dog's animations (the scripts name them).
constexpr int kIdleFirst = 0, kIdleLast = 30, kWalkFirst = 40, kWalkLast = 72;
// Metres a person of 1.8 m covers in one walk cycle at speed 1.
constexpr float kStridePerCycle = 1.45f;

enum class FigureLook { Father, Mother, Boy };
// A person `height` centimetres tall; `column` is its column of the atlas.
Figure Person(const std::string &mesh, float height, FigureLook look, int column);
// The dog: "Dog_stand" and its bones; the jaw is a separate object (DogJaw).
Figure Dog(const std::string &mesh, int column);
// The dog's lower jaw, hinged at its origin, and its key frames: it opens at
// the barks of frames 420, 436 and 452 and rests closed until frame 460.
Geometry DogJaw(int column);
Vec3 DogJawHinge();  // relative to the dog's head bone
std::vector<Frame> DogJawFrames();

// The atlas: 8 x 8 cells of cloth, skin and fur colours.
uint32_t FigureAtlasPixel(int x, int y, int size);

}  // namespace scenegen
