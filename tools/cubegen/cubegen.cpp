// Writes the two reflection cube maps as uncompressed A8R8G8B8 DDS files:
// "Environment.dds", a winter night round the scene (dark sky over bright
// snow with a warm glow low in one direction), and "Specular.dds", black with
// one soft highlight where the moon stands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace {

struct Dir {
  float x, y, z;
};

void PutU32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Argb(float r, float g, float b) {
  auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// The direction through texel (u, v) of a face, in the face order +X, -X,
// +Y, -Y, +Z, -Z, normalised.
Dir FaceDirection(int face, float u, float v) {
  const float s = 2 * u - 1, t = 2 * v - 1;
  Dir d{};
  switch (face) {
    case 0:
      d = {1, -t, -s};
      break;
    case 1:
      d = {-1, -t, s};
      break;
    case 2:
      d = {s, 1, t};
      break;
    case 3:
      d = {s, -1, -t};
      break;
    case 4:
      d = {s, -t, 1};
      break;
    default:
      d = {-s, -t, -1};
      break;
  }
  const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / l, d.y / l, d.z / l};
}

std::string Cube(uint32_t size, const std::function<uint32_t(Dir)> &colour) {
  std::string out = "DDS ";
  // Header: caps texture | complex, caps2 cube map with all six faces.
  const uint32_t header[31] = {
      124,         0x1007,      size,        size,        size * 4, 0,      1, 0,  0,    0, 0,
      0,           0,           0,           0,           0,        0,      0, 32, 0x41, 0, 32,
      0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0x1008,   0xFE00, 0, 0,  0};
  for (uint32_t v : header) PutU32(out, v);
  for (int face = 0; face < 6; ++face)
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x)
        PutU32(out, colour(FaceDirection(face, (x + 0.5f) / size, (y + 0.5f) / size)));
  return out;
}

// Up is +Y in the cube's own frame.
uint32_t Environment(Dir d) {
  const float up = d.y;
  if (up > 0) {
    const float sky = std::pow(up, 0.5f);
    float r = 0.16f - 0.12f * sky, g = 0.2f - 0.13f * sky, b = 0.34f - 0.16f * sky;
    // A warm glow of lit windows low on the horizon toward +X.
    const float glow = std::pow(std::max(0.0f, d.x), 6.0f) * (1 - sky);
    r += 0.55f * glow, g += 0.38f * glow, b += 0.12f * glow;
    return Argb(r, g, b);
  }
  // Snow: bright near the horizon, bluer below, with a faint ripple.
  const float down = -up;
  const float ripple = 0.04f * std::sin(d.x * 23.0f) * std::sin(d.z * 19.0f);
  return Argb(0.72f - 0.25f * down + ripple, 0.76f - 0.22f * down + ripple, 0.86f - 0.12f * down + ripple);
}

uint32_t Specular(Dir d) {
  const Dir moon{0.5f, 0.62f, -0.6f};
  const float l = std::sqrt(moon.x * moon.x + moon.y * moon.y + moon.z * moon.z);
  const float c = std::max(0.0f, (d.x * moon.x + d.y * moon.y + d.z * moon.z) / l);
  const float spot = std::pow(c, 60.0f) + 0.25f * std::pow(c, 8.0f);
  return Argb(spot * 0.95f, spot * 0.97f, spot);
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: cubegen <directory>\n";
    return 2;
  }
  const std::string dir = argv[1];
  if (!WriteFile(dir + "/Environment.dds", Cube(64, Environment)) ||
      !WriteFile(dir + "/Specular.dds", Cube(32, Specular))) {
    std::cerr << "cubegen: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
