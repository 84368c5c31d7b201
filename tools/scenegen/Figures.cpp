/*
 * Builds the people and the dog as Figures: each part shape is placed, given the u,v of one atlas
 * cell, handed with its bone to Rigid and appended to a single mesh. A Builder holds the figure
 * under construction and its atlas column. Bones are declared with Bone before any part names
 * their index. Animate comes last, because it sizes the frame lists by the bone count and looks
 * parents up by name. The pose lambdas return each bone's turn per frame, and only the root writes
 * a shift; the dog's jaw, its bark frames and the atlas pixels come from separate free functions.
 */
#include "Figures.h"

#include <algorithm>
#include <cmath>

#include "Images.h"

namespace scenegen {

namespace {

// Atlas rows by kind of part, for the people. The row sets a part's v, which FigureAtlasPixel
// turns back into the second index of its cells table; the people's and the dog's rows share
// indices, so row 5 is scarf for a person and jaw fur for the dog.
enum Row { kCoat, kTrousers, kSkin, kHat, kBoots, kScarf, kMittens, kDark };
// The dog's rows.
enum DogRow { kFur, kBelly, kEar, kCollar, kMouth, kJawFur, kDogUnused, kNose };

// Collects bones, mesh parts and frames for one figure; every part it adds is coloured from the
// same atlas column.
struct Builder {
  Figure figure;
  int column;

  // A part of one bone, coloured by one atlas cell.
  void Add(int bone, int row, const Geometry &part, const Frame &at = Frame()) {
    Geometry g;
    AppendAt(g, part, at);
    // Every vertex gets the centre of one cell of the 8 x 8 atlas, so the part is a single flat
    // colour: column 2, row 3 gives u = 2.5 / 8 = 0.3125 and v = 3.5 / 8 = 0.4375.
    const float u = (column + 0.5f) / 8, v = (row + 0.5f) / 8;
    for (Vertex &vertex : g.vertices) vertex.u0 = vertex.u1 = u, vertex.v0 = vertex.v1 = v;
    // The bone goes to Rigid while the part is still on its own, before Append merges it into the
    // figure's shared mesh.
    Rigid(g, bone);
    Append(figure.mesh, g);
  }
  // A tapered limb with round ends.
  void Limb(int bone, int row, Vec3 from, Vec3 to, float r0, float r1, int segments = 7) {
    Add(bone, row, scenegen::Limb(from, to, r0, r1, segments));
    // Spheres of the two end radii round off both ends of the open tube that Limb builds.
    Add(bone, row, Ellipsoid({r0, r0, r0}, 4, segments), Translate(from));
    Add(bone, row, Ellipsoid({r1, r1, r1}, 4, segments), Translate(to));
  }
  int Bone(const std::string &name, const std::string &parent, Vec3 joint) {
    figure.bones.push_back({name, parent, joint});
    // Indices follow call order; the header's rule of parents before children holds only because
    // callers add bones in that order.
    return static_cast<int>(figure.bones.size()) - 1;
  }
  int ParentIndex(int bone) const {
    // A linear search by name on each call: the first bone whose name equals this bone's parent
    // wins, and -1 means no bone has that name, as for the root with its empty parent.
    for (size_t i = 0; i < figure.bones.size(); ++i)
      if (figure.bones[i].name == figure.bones[bone].parent) return static_cast<int>(i);
    return -1;
  }
  // Frames from a pose function giving each bone's turn (and the root's
  // shift) at a frame.
  template <typename Pose>
  void Animate(int frames, Pose pose) {
    // Clears any earlier frames and gives each bone an empty list; the loops below push one Frame
    // per bone per frame, so each list ends with `frames` entries.
    figure.frames.assign(figure.bones.size(), {});
    for (int f = 0; f < frames; ++f)
      for (size_t b = 0; b < figure.bones.size(); ++b) {
        const int parent = ParentIndex(static_cast<int>(b));
        // The root is placed at its joint in figure space, other bones at their joint minus the
        // parent's: for a 180 cm person the spine at 108 and the root at 95.4 give an offset of
        // 12.6 up.
        const Vec3 offset =
            parent < 0 ? figure.bones[b].joint : figure.bones[b].joint - figure.bones[parent].joint;
        // Reset for every bone, so only a pose that writes to it moves a bone; both poses here
        // write it only for the root.
        Vec3 shift{0, 0, 0};
        const Frame turn = pose(static_cast<int>(b), f, shift);
        figure.frames[b].push_back(Translate(offset + shift) * turn);
      }
  }
};

// Phase in radians of a loop starting at frame first and repeating every length frames: for idle
// (0 to 30), frame 15 gives pi and frame 30 gives 2 pi, matching frame 0.
float Wave(int frame, int first, int length) { return 2 * kPi * (frame - first) / length; }

}  // namespace

Figure Person(const std::string &mesh, float height, FigureLook look, int column) {
  Builder b{{}, column};
  const float H = height;
  // Half the shoulder width as a fraction of height; it also places the upper arm and forearm
  // joints, so the arms move with it.
  const float shoulder = look == FigureLook::Mother ? 0.105f : look == FigureLook::Boy ? 0.11f : 0.125f;
  // Joint heights are fractions of height: for H = 180 the root sits at 95.4, the spine at 108 and
  // the head at 152.1.
  const int root = b.Bone(mesh + "_Bip01", "", {0, 0, 0.53f * H});
  const int spine = b.Bone(mesh + "_Bip01_Spine", mesh + "_Bip01", {0, 0, 0.6f * H});
  const int head = b.Bone(mesh + "_Bip01_Head", mesh + "_Bip01_Spine", {0, 0, 0.845f * H});
  int arm[2], forearm[2], thigh[2], calf[2];
  const char *sides[2] = {"_L", "_R"};
  for (int s = 0; s < 2; ++s) {
    const float x = s == 0 ? 1.0f : -1.0f;
    arm[s] = b.Bone(mesh + "_Bip01" + sides[s] + "_UpperArm", mesh + "_Bip01_Spine",
                    {x * shoulder * H, 0, 0.81f * H});
    forearm[s] = b.Bone(mesh + "_Bip01" + sides[s] + "_Forearm", mesh + "_Bip01" + sides[s] + "_UpperArm",
                        {x * (shoulder + 0.012f) * H, 0, 0.635f * H});
  }
  for (int s = 0; s < 2; ++s) {
    const float x = s == 0 ? 1.0f : -1.0f;
    thigh[s] =
        b.Bone(mesh + "_Bip01" + sides[s] + "_Thigh", mesh + "_Bip01", {x * 0.055f * H, 0, 0.515f * H});
    calf[s] = b.Bone(mesh + "_Bip01" + sides[s] + "_Calf", mesh + "_Bip01" + sides[s] + "_Thigh",
                     {x * 0.055f * H, 0, 0.285f * H});
  }

  // Hips and the coat over the body; the mother's coat reaches the knees.
  const float hem = look == FigureLook::Mother ? 0.36f : 0.47f;
  // Mother's hips take the coat colour because her coat covers them down to the hem; the others
  // show trousers.
  b.Add(root, look == FigureLook::Mother ? kCoat : kTrousers,
        Ellipsoid({0.1f * H, 0.068f * H, 0.075f * H}, 6, 10), Translate({0, 0, 0.52f * H}));
  if (look == FigureLook::Mother)
    b.Add(root, kCoat, Lathe({{0.13f * H, hem * H}, {0.1f * H, 0.52f * H}, {0.085f * H, 0.56f * H}}, 12),
          Scale({1, 0.72f, 1}));
  // Scaling Y by 0.62 makes the torso shallower front to back than across.
  b.Add(spine, kCoat,
        Lathe({{0.0f, 0.47f * H},
               {0.108f * H, 0.47f * H},
               {0.112f * H, 0.56f * H},
               {(shoulder - 0.005f) * H, 0.74f * H},
               {(shoulder - 0.02f) * H, 0.8f * H},
               {0.05f * H, 0.835f * H},
               {0.0f, 0.84f * H}},
              12),
        Scale({1, 0.62f, 1}));
  // A scarf round the neck, its end hanging in front.
  b.Add(spine, kScarf,
        Lathe({{0.038f * H, 0.81f * H},
               {0.058f * H, 0.815f * H},
               {0.056f * H, 0.85f * H},
               {0.036f * H, 0.855f * H}},
              10));
  b.Add(spine, kScarf, Block({0.03f * H, -0.07f * H, 0.74f * H}, {0.045f * H, 0.015f * H, 0.14f * H}, 1));
  // Head, eyes, nose and a knitted hat with a bobble.
  const float hz = 0.905f * H, hr = 0.062f * H;
  b.Add(head, kSkin, Ellipsoid({hr * 0.92f, hr, hr * 1.08f}, 7, 12), Translate({0, 0, hz}));
  b.Add(head, kSkin, Ellipsoid({0.012f * H, 0.018f * H, 0.014f * H}, 3, 6),
        Translate({0, -hr * 0.98f, hz - 0.01f * H}));
  for (float x : {-0.022f, 0.022f})
    b.Add(head, kDark, Ellipsoid({0.008f * H, 0.005f * H, 0.008f * H}, 3, 5),
          Translate({x * H, -hr * 0.88f, hz + 0.012f * H}));
  b.Add(head, kHat,
        Lathe({{hr * 1.02f, hz - 0.005f * H},
               {hr * 1.05f, hz + 0.025f * H},
               {hr * 0.95f, hz + 0.055f * H},
               {hr * 0.6f, hz + 0.085f * H},
               {0.0f, hz + 0.095f * H}},
              12),
        Scale({0.95f, 1.02f, 1}));
  // Father has no bobble; the boy's takes the scarf row and the mother's the mittens row, the same
  // cream as her hat.
  if (look != FigureLook::Father)
    b.Add(head, look == FigureLook::Boy ? kScarf : kMittens,
          Ellipsoid({0.026f * H, 0.026f * H, 0.026f * H}, 4, 8), Translate({0, 0, hz + 0.105f * H}));
  if (look == FigureLook::Mother)  // her hair below the hat
    b.Add(head, kDark, Ellipsoid({hr * 0.95f, hr * 0.7f, hr * 0.9f}, 5, 10),
          Translate({0, 0.02f * H, hz - 0.04f * H}));
  // Arms with mittens, legs with boots.
  for (int s = 0; s < 2; ++s) {
    const float x = s == 0 ? 1.0f : -1.0f;
    // sh and el repeat the upper arm and forearm joints given to Bone above, as hip and knee below
    // repeat the leg joints, so each limb pivots at its joint; changing one without the other
    // would tear the limb when it turns.
    const Vec3 sh{x * shoulder * H, 0, 0.81f * H}, el{x * (shoulder + 0.012f) * H, 0, 0.635f * H},
        wr{x * (shoulder + 0.018f) * H, -0.01f * H, 0.47f * H};
    b.Limb(arm[s], kCoat, sh, el, 0.036f * H, 0.03f * H);
    b.Limb(forearm[s], kCoat, el, wr, 0.03f * H, 0.026f * H);
    b.Add(forearm[s], kMittens, Ellipsoid({0.024f * H, 0.02f * H, 0.034f * H}, 4, 8),
          Translate(wr - Vec3{0, 0, 0.03f * H}));
    const Vec3 hip{x * 0.055f * H, 0, 0.515f * H}, knee{x * 0.055f * H, 0, 0.285f * H},
        ankle{x * 0.055f * H, 0, 0.06f * H};
    b.Limb(thigh[s], kTrousers, hip, knee, 0.047f * H, 0.037f * H);
    b.Limb(calf[s], kTrousers, knee, ankle, 0.036f * H, 0.029f * H);
    b.Add(calf[s], kBoots, Lathe({{0.033f * H, 0.045f * H}, {0.034f * H, 0.13f * H}, {0.0f, 0.131f * H}}, 8),
          Translate({x * 0.055f * H, 0, 0}));
    b.Add(calf[s], kBoots, Ellipsoid({0.036f * H, 0.07f * H, 0.035f * H}, 4, 8),
          Translate({x * 0.055f * H, -0.025f * H, 0.03f * H}));
  }

  // Idle: breathing and a slow look round. Walk: one stride of each leg.
  const float swing = look == FigureLook::Boy ? 30.0f : 26.0f;
  // One frame list from 0 to kWalkLast: idle frames 0 to 30, frames 31 to 39 where every turn is
  // identity, then the walk from 40 to 72.
  b.Animate(kWalkLast + 1, [&](int bone, int f, Vec3 &shift) -> Frame {
    if (f <= kIdleLast) {
      const float t = Wave(f, kIdleFirst, kIdleLast - kIdleFirst);
      if (bone == spine) return RotateX(-1.2f * std::sin(t));
      if (bone == head) return RotateZ(6 * std::sin(t));
      if (bone == arm[0] || bone == arm[1]) return RotateY((bone == arm[0] ? 1 : -1) * 1.5f * std::sin(t));
      return Frame();
    }
    if (f < kWalkFirst) return Frame();
    const float p = Wave(f, kWalkFirst, kWalkLast - kWalkFirst);
    if (bone == root) {
      // The root bobs by 0.01 H twice per stride, highest at the start, middle and end of the
      // cycle, while it turns about Z once each way.
      shift = {0, 0, 0.01f * H * std::cos(2 * p)};
      return RotateZ(5 * std::sin(p));
    }
    if (bone == spine) return RotateZ(-7 * std::sin(p)) * RotateX(-4);
    if (bone == head) return RotateZ(2 * std::sin(p)) * RotateX(3 + 2 * std::sin(2 * p));
    for (int s = 0; s < 2; ++s) {
      // The right side runs half a cycle behind the left, so the legs alternate; each arm's sign
      // is opposite its own thigh's, so it swings with the other leg.
      const float q = s == 0 ? p : p + kPi;
      if (bone == thigh[s]) return RotateX(-swing * std::sin(q));
      if (bone == calf[s]) {
        // Only the half of the cycle where cos q is positive bends the knee past its rest of 5: at
        // q = 0 the calf turns 5 + 58 = 63, at q = pi / 2 it is back to 5.
        const float lift = std::max(0.0f, std::cos(q));
        return RotateX(5 + 58 * lift * lift);
      }
      if (bone == arm[s]) return RotateX(22 * std::sin(q)) * RotateY((s == 0 ? 1 : -1) * 4);
      if (bone == forearm[s]) return RotateX(-14 - 10 * std::max(0.0f, -std::sin(q)));
    }
    return Frame();
  });
  return b.figure;
}

Figure Dog(const std::string &mesh, int column) {
  Builder b{{}, column};
  // The dog's joints are in fixed centimetres, not scaled by a height; -Y is the front, so the
  // chest joint at y = -18 leads the root at y = 20.
  const int root = b.Bone(mesh + "_Bip01", "", {0, 20, 50});
  const int chest = b.Bone(mesh + "_Bip01_Spine", mesh + "_Bip01", {0, -18, 52});
  const int head = b.Bone(mesh + "_Bip01_Head", mesh + "_Bip01_Spine", {0, -36, 60});
  const int tail = b.Bone(mesh + "_Bip01_Tail", mesh + "_Bip01", {0, 34, 56});
  int upper[4], lower[4];
  const char *names[4] = {"_FL", "_FR", "_BL", "_BR"};
  for (int l = 0; l < 4; ++l) {
    // Legs 0 and 1 are the front pair and 2 and 3 the back, even ones on the +X side; front upper
    // legs hang from the spine bone, back ones from the root.
    const float x = l % 2 == 0 ? 9.0f : -9.0f, y = l < 2 ? -24.0f : 24.0f;
    upper[l] =
        b.Bone(mesh + "_Bip01" + names[l] + "_Upper", mesh + (l < 2 ? "_Bip01_Spine" : "_Bip01"), {x, y, 44});
    lower[l] = b.Bone(mesh + "_Bip01" + names[l] + "_Lower", mesh + "_Bip01" + names[l] + "_Upper",
                      {x, y + (l < 2 ? 1.0f : 4.0f), 24});
  }
  // Body in two halves, belly below, collar at the neck.
  b.Add(root, kFur, Ellipsoid({15, 26, 15}, 7, 12), Translate({0, 14, 50}));
  b.Add(chest, kFur, Ellipsoid({16, 24, 17}, 7, 12), Translate({0, -14, 52}));
  b.Add(chest, kBelly, Ellipsoid({11, 20, 8}, 5, 10), Translate({0, -10, 42}));
  b.Add(head, kCollar, Lathe({{10.5f, -2}, {11.0f, 0}, {10.5f, 2.5f}}, 12),
        Along({0, -34, 58}, {0, -40, 66}));
  // Neck, head, muzzle, nose, ears and eyes.
  b.Limb(head, kFur, {0, -34, 58}, {0, -44, 70}, 9, 8);
  b.Add(head, kFur, Ellipsoid({10, 12, 10}, 6, 12), Translate({0, -48, 73}));
  b.Add(head, kFur, Ellipsoid({6, 10, 5.5f}, 5, 10), Translate({0, -59, 71}));
  b.Add(head, kNose, Ellipsoid({2.6f, 2.2f, 2.2f}, 3, 6), Translate({0, -68.5f, 72.5f}));
  for (float x : {-4.5f, 4.5f}) {
    b.Add(head, kNose, Ellipsoid({1.6f, 1.2f, 1.6f}, 3, 6), Translate({x, -57.5f, 77}));
    b.Add(head, kEar, Ellipsoid({3.5f, 2.0f, 8.0f}, 4, 8), Translate({x * 1.8f, -46, 76}) * RotateY(x * 5));
  }
  // The tail, curled up a little.
  b.Limb(tail, kFur, {0, 34, 56}, {0, 44, 66}, 3.5f, 2.8f, 6);
  b.Limb(tail, kFur, {0, 44, 66}, {0, 52, 70}, 2.8f, 1.8f, 6);
  for (int l = 0; l < 4; ++l) {
    const Vec3 top = b.figure.bones[upper[l]].joint, knee = b.figure.bones[lower[l]].joint;
    // Paws sit at z = 4 under the knee joint, the front ones 1 further forward.
    const Vec3 paw{knee.x, knee.y - (l < 2 ? 1.0f : 0.0f), 4};
    b.Limb(upper[l], kFur, top + Vec3{0, 0, 4}, knee, l < 2 ? 5.5f : 7.0f, 4);
    b.Limb(lower[l], kFur, knee, paw, 3.8f, 3.2f, 6);
    b.Add(lower[l], kBelly, Ellipsoid({4, 5.5f, 3}, 3, 8), Translate(paw + Vec3{0, -2, -1}));
  }

  // Idle: the tail wags and the head looks round. Walk: a trot, diagonal
  // legs together.
  b.Animate(kWalkLast + 1, [&](int bone, int f, Vec3 &shift) -> Frame {
    if (f <= kIdleLast) {
      const float t = Wave(f, kIdleFirst, kIdleLast - kIdleFirst);
      if (bone == tail) return RotateY(28 * std::sin(4 * t)) * RotateX(-6);
      if (bone == head) return RotateZ(14 * std::sin(t)) * RotateX(-4 * std::sin(2 * t));
      if (bone == chest) return RotateX(1.5f * std::sin(2 * t));
      return Frame();
    }
    if (f < kWalkFirst) return Frame();
    // Half the walk length per cycle, so the trot repeats twice in frames 40 to 72: at frame 56 p
    // is already 2 pi.
    const float p = Wave(f, kWalkFirst, (kWalkLast - kWalkFirst) / 2);
    if (bone == root) {
      shift = {0, 0, 1.5f * std::cos(2 * p)};
      return Frame();
    }
    if (bone == tail) return RotateY(15 * std::sin(2 * p)) * RotateX(-10);
    if (bone == head) return RotateX(3 * std::sin(2 * p));
    for (int l = 0; l < 4; ++l) {
      // Front left and back right share phase p; the other diagonal runs half a cycle later.
      const float q = (l == 0 || l == 3) ? p : p + kPi;
      if (bone == upper[l]) return RotateX(-24 * std::sin(q));
      if (bone == lower[l]) {
        const float lift = std::max(0.0f, std::cos(q));
        // Front and back knees bend with opposite signs, by up to 40 when cos q is 1.
        return RotateX((l < 2 ? -1.0f : 1.0f) * 40 * lift);
      }
    }
    return Frame();
  });
  return b.figure;
}

// The hinge point in figure space minus the head joint, giving (0, -16, 8) in the head bone's
// frame.
Vec3 DogJawHinge() { return Vec3{0, -52, 68} - Vec3{0, -36, 60}; }

Geometry DogJaw(int column) {
  Builder b{{}, column};
  // Built in the hinge's own space, both parts centred 8 forward along -Y; bone 0 is the only bone
  // index passed to Rigid.
  b.Add(0, kJawFur, Ellipsoid({4.8f, 9, 2.2f}, 4, 10), Translate({0, -8, -1.5f}));
  b.Add(0, kMouth, Ellipsoid({3.6f, 7.5f, 1.2f}, 3, 8), Translate({0, -8, -0.2f}));
  return b.figure.mesh;
}

std::vector<Frame> DogJawFrames() {
  std::vector<Frame> frames;
  const int barks[] = {420, 436, 452};
  for (int f = 0; f <= 460; ++f) {
    float open = 0;
    // Each bark opens the jaw along a triangle peaking two frames after it and reaching 0 five
    // frames either side, and the largest opening wins: frame 420 gives 1 - 2 / 5 = 0.6 from the
    // bark at 420, and 30 times that is the turn.
    for (int bark : barks) open = std::max(open, 1.0f - static_cast<float>(std::abs(f - (bark + 2))) / 5.0f);
    frames.push_back(Translate(DogJawHinge()) * RotateX(30 * open));
  }
  return frames;
}

uint32_t FigureAtlasPixel(int x, int y, int size) {
  struct Rgb {
    float r, g, b;
  };
  static const Rgb cells[8][8] = {
      // Father: green coat, blue-grey trousers, red hat and mittens.
      {{0.17f, 0.33f, 0.2f},
       {0.2f, 0.22f, 0.3f},
       {0.86f, 0.66f, 0.55f},
       {0.72f, 0.13f, 0.1f},
       {0.27f, 0.16f, 0.09f},
       {0.86f, 0.8f, 0.68f},
       {0.72f, 0.13f, 0.1f},
       {0.09f, 0.07f, 0.06f}},
      // Mother: red coat, dark trousers, cream hat and mittens, a teal scarf.
      {{0.64f, 0.13f, 0.16f},
       {0.16f, 0.15f, 0.2f},
       {0.88f, 0.7f, 0.6f},
       {0.9f, 0.88f, 0.84f},
       {0.2f, 0.12f, 0.08f},
       {0.2f, 0.52f, 0.56f},
       {0.9f, 0.88f, 0.84f},
       {0.3f, 0.18f, 0.1f}},
      // Boy: blue coat, grey trousers, yellow hat and mittens, red scarf and boots.
      {{0.16f, 0.36f, 0.72f},
       {0.32f, 0.32f, 0.35f},
       {0.9f, 0.72f, 0.62f},
       {0.92f, 0.72f, 0.12f},
       {0.55f, 0.12f, 0.1f},
       {0.82f, 0.2f, 0.15f},
       {0.92f, 0.72f, 0.12f},
       {0.09f, 0.07f, 0.06f}},
      // The dog: golden fur, cream belly, dark ears, red collar; the jaw's two
      // rows are drawn at twice the light, so they are half as bright.
      {{0.62f, 0.42f, 0.2f},
       {0.86f, 0.76f, 0.6f},
       {0.36f, 0.23f, 0.12f},
       {0.72f, 0.1f, 0.1f},
       {0.3f, 0.1f, 0.1f},
       {0.31f, 0.21f, 0.1f},
       {0.5f, 0.5f, 0.5f},
       {0.05f, 0.04f, 0.04f}},
      {},
      {},
      {},
      {}};
  const int cell = size / 8;
  // The first index is the column from x and the second the row from y, each clamped to 7; columns
  // 4 to 7 hold all-zero colours.
  const Rgb &c = cells[std::min(x / cell, 7)][std::min(y / cell, 7)];
  // A little weave so that the cloth is not flat.
  const float weave = 0.94f + 0.06f * Hash(x, y, 95);
  return Argb(c.r * weave, c.g * weave, c.b * weave, 1);
}

}  // namespace scenegen
