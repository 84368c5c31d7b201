// Writes the star catalogue "stars.bin" from the Bright Star Catalogue that
// xplanet ships, and the star sprite "Star01.dds".
//
//   stargen <catalogue> <directory>
//
// A catalogue line: declination (degrees), right ascension (hours), visual
// magnitude, the quoted Flamsteed/Bayer name with its constellation, and the
// BSC, HD and SAO numbers. Lines starting with "#" are comments. The
// catalogue has no colour index, so every star is written white. With no
// catalogue an empty "stars.bin" is written (the sky then has no stars).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Star {
  uint32_t hd;
  float ra, dec, magnitude;
  std::string constellation, bayer;
};

void PutU32(std::string &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutFloat(std::string &out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  PutU32(out, bits);
}

void PutText(std::string &out, const std::string &text, size_t field) {
  std::string cut = text.substr(0, field - 1);
  cut.resize(field, '\0');
  out += cut;
}

std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool ParseLine(const std::string &line, Star &star) {
  if (line.empty() || line[0] == '#') return false;
  size_t open = line.find('"'), close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close == std::string::npos) return false;
  std::istringstream head(line.substr(0, open));
  double dec = 0, raHours = 0, magnitude = 0;
  if (!(head >> dec >> raHours >> magnitude)) return false;
  std::istringstream tail(line.substr(close + 1));
  long bsc = 0, hd = 0;
  tail >> bsc >> hd;
  const std::string name = line.substr(open + 1, close - open - 1);
  star.dec = static_cast<float>(dec);
  star.ra = static_cast<float>(std::fmod(raHours * 15.0, 360.0));
  star.magnitude = static_cast<float>(magnitude);
  star.hd = hd > 0 ? static_cast<uint32_t>(hd) : 0;
  // "  9Alp CMa": Flamsteed number, Bayer letter (with its index), constellation.
  star.constellation = name.size() >= 3 ? Trim(name.substr(name.size() - 3)) : std::string();
  star.bayer = name.size() >= 7 ? Trim(name.substr(3, name.size() - 3 - 4)) : std::string();
  return std::fabs(dec) <= 90.0 && raHours >= 0.0 && raHours <= 24.0;
}

std::string Record(const Star &star) {
  std::string out;
  PutU32(out, star.hd);
  PutFloat(out, star.ra);
  PutFloat(out, star.dec);
  PutFloat(out, star.magnitude);
  PutFloat(out, 0.0f);         // absolute magnitude: not in the catalogue
  PutFloat(out, 10000000.0f);  // no distance
  PutFloat(out, 0.0f);
  PutU32(out, 0x00FFFFFFu);
  PutText(out, "", 13);
  PutText(out, star.constellation, 20);
  PutText(out, star.bayer, 8);
  out.push_back(0);
  PutText(out, "", 18);
  return out;
}

// A 32 x 32 A8R8G8B8 texture: a white dot fading out to its rim.
std::string Sprite() {
  const uint32_t size = 32;
  std::string out = "DDS ";
  const uint32_t header[31] = {
      124,         0x1007,      size,        size,        size * 4, 0, 0, 0,  0,    0, 0,
      0,           0,           0,           0,           0,        0, 0, 32, 0x41, 0, 32,
      0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0x1000,   0, 0, 0,  0};
  for (uint32_t v : header) PutU32(out, v);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      float dx = (x + 0.5f) / size * 2 - 1, dy = (y + 0.5f) / size * 2 - 1;
      float d = std::sqrt(dx * dx + dy * dy);
      float a = d < 1 ? (1 - d) * (1 - d) : 0.0f;
      uint32_t alpha = static_cast<uint32_t>(a * 255.0f + 0.5f);
      PutU32(out, alpha << 24 | 0x00FFFFFFu);
    }
  return out;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: stargen <catalogue> <directory>\n";
    return 2;
  }
  std::vector<Star> stars;
  std::ifstream catalogue(argv[1]);
  if (!catalogue) std::cerr << "stargen: " << argv[1] << " not found; writing an empty star catalogue\n";
  std::string line;
  while (std::getline(catalogue, line)) {
    Star star;
    if (ParseLine(line, star)) stars.push_back(star);
  }
  std::stable_sort(stars.begin(), stars.end(), [](const Star &a, const Star &b) { return a.ra < b.ra; });
  std::string bytes;
  for (const Star &star : stars) bytes += Record(star);
  const std::string dir = argv[2];
  if (!WriteFile(dir + "/stars.bin", bytes) || !WriteFile(dir + "/Star01.dds", Sprite())) {
    std::cerr << "stargen: cannot write into " << dir << "\n";
    return 1;
  }
  std::cout << "stargen: " << stars.size() << " stars\n";
  return 0;
}
