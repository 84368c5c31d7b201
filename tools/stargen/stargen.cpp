// Writes the star catalogue "stars.bin" and the star sprite "Star01.dds".
//
//   stargen <catalogue> <directory>
//
// Two catalogue formats are read; the first data line tells which:
//
// - the Hipparcos/Tycho catalogue of the KStars data ("stars.dat", about
//   126,000 stars down to magnitude 9), fixed columns as its header comment
//   documents: right ascension hhmmss.ss, declination +ddmmss.s, proper
//   motions, parallax (milliarcseconds), visual magnitude, B-V colour index,
//   spectral type, multiplicity, variability, then ", genitive name, long name";
// - the Bright Star Catalogue that xplanet ships (about 9,100 stars):
//   declination (degrees), right ascension (hours), visual magnitude, the
//   quoted Flamsteed/Bayer name with its constellation, and the BSC, HD and
//   SAO numbers. It has no colour index, so its stars are written white.
//
// Each star's colour is that of a black body at the temperature its B-V index
// gives. Lines starting with "#" are comments. With no catalogue an empty
// "stars.bin" is written (the sky then has no stars).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Star {
  uint32_t hd = 0;
  float ra = 0, dec = 0, magnitude = 0;
  float absoluteMagnitude = 0, distance = 10000000.0f;
  uint32_t colour = 0x00FFFFFFu;
  uint8_t flag = 0;
  std::string spectralType, constellation, bayer, properName;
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
  size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(" \r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A number of exactly the given columns; false when they hold anything else.
bool ParseNumber(const std::string &line, size_t at, size_t width, double &value) {
  if (line.size() < at + width) return false;
  const std::string text = Trim(line.substr(at, width));
  if (text.empty()) return false;
  char *end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(value);
}

// Black-body colour of a B-V index: the temperature from B-V, then the
// Planck spectrum weighed by the CIE 1931 colour-matching functions (their
// multi-lobe Gaussian fit), to linear sRGB scaled so that the largest
// channel is 1, then the sRGB curve.
uint32_t ColourOfIndex(double bv) {
  bv = std::clamp(bv, -0.4, 2.4);
  const double kelvin = 4600.0 * (1.0 / (0.92 * bv + 1.7) + 1.0 / (0.92 * bv + 0.62));
  auto lobe = [](double l, double mu, double s1, double s2) {
    const double t = (l - mu) / (l < mu ? s1 : s2);
    return std::exp(-0.5 * t * t);
  };
  double X = 0, Y = 0, Z = 0;
  for (double nm = 380; nm <= 780; nm += 5) {
    const double metres = nm * 1e-9;
    const double planck = 1.0 / (std::pow(metres, 5) * (std::exp(0.0143877735 / (metres * kelvin)) - 1.0));
    X += planck * (1.056 * lobe(nm, 599.8, 37.9, 31.0) + 0.362 * lobe(nm, 442.0, 16.0, 26.7) -
                   0.065 * lobe(nm, 501.1, 20.4, 26.2));
    Y += planck * (0.821 * lobe(nm, 568.8, 46.9, 40.5) + 0.286 * lobe(nm, 530.9, 16.3, 31.1));
    Z += planck * (1.217 * lobe(nm, 437.0, 11.8, 36.0) + 0.681 * lobe(nm, 459.0, 26.0, 13.8));
  }
  double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                   0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  const double top = std::max({rgb[0], rgb[1], rgb[2]});
  uint32_t packed = 0;
  for (double &c : rgb) {
    c = std::clamp(c / top, 0.0, 1.0);
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    packed = packed << 8 | static_cast<uint32_t>(c * 255.0 + 0.5);
  }
  return packed;
}

// "064508.92 -164258.0 -000546.0-001223.100379.2 -1.4400.01A0 1     , alp CMa, Sirius"
bool ParseHipparcosLine(const std::string &line, Star &star) {
  if (line.size() < 58 || line[0] == '#') return false;
  double h, m, s, d, dm, ds, parallax, magnitude, bv;
  if (!ParseNumber(line, 0, 2, h) || !ParseNumber(line, 2, 2, m) || !ParseNumber(line, 4, 5, s) ||
      (line[10] != '+' && line[10] != '-') || !ParseNumber(line, 11, 2, d) || !ParseNumber(line, 13, 2, dm) ||
      !ParseNumber(line, 15, 4, ds) || !ParseNumber(line, 38, 7, parallax) ||
      !ParseNumber(line, 45, 6, magnitude) || !ParseNumber(line, 51, 5, bv))
    return false;
  const double ra = (h + m / 60 + s / 3600) * 15.0;
  const double dec = (line[10] == '-' ? -1 : 1) * (d + dm / 60 + ds / 3600);
  if (ra < 0 || ra >= 360 || dec < -90 || dec > 90 || h >= 24 || m >= 60 || dm >= 60) return false;
  star.ra = static_cast<float>(ra);
  star.dec = static_cast<float>(dec);
  star.magnitude = static_cast<float>(magnitude);
  if (parallax > 0) {
    star.distance = static_cast<float>(1000.0 / parallax);
    star.absoluteMagnitude = static_cast<float>(magnitude + 5.0 + 5.0 * std::log10(parallax / 1000.0));
  }
  star.colour = ColourOfIndex(bv);
  star.spectralType = Trim(line.substr(56, 2));
  if (line.size() > 59 && line[59] >= '0' && line[59] <= '4')
    star.flag = static_cast<uint8_t>(line[59] - '0');
  // ", alp CMa, Sirius": the Bayer letter with its constellation, then the name.
  const size_t comma = line.find(',', 58);
  if (comma != std::string::npos) {
    const size_t second = line.find(',', comma + 1);
    const std::string genitive =
        Trim(line.substr(comma + 1, second == std::string::npos ? second : second - comma - 1));
    const size_t blank = genitive.find(' ');
    if (blank != std::string::npos) {
      star.bayer = genitive.substr(0, blank);
      star.constellation = Trim(genitive.substr(blank + 1));
    }
    if (second != std::string::npos) star.properName = Trim(line.substr(second + 1));
  }
  return true;
}

bool ParseBrightStarLine(const std::string &line, Star &star) {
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
  PutFloat(out, star.absoluteMagnitude);
  PutFloat(out, star.distance);
  PutFloat(out, 0.0f);
  PutU32(out, star.colour);
  PutText(out, star.spectralType, 13);
  PutText(out, star.constellation, 20);
  PutText(out, star.bayer, 8);
  out.push_back(static_cast<char>(star.flag));
  PutText(out, star.properName, 18);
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
  enum { kUnknown, kHipparcos, kBrightStars } format = kUnknown;
  size_t skipped = 0;
  while (std::getline(catalogue, line)) {
    if (line.empty() || line[0] == '#') continue;
    Star star;
    if (format == kUnknown) {
      if (ParseHipparcosLine(line, star))
        format = kHipparcos;
      else if (ParseBrightStarLine(line, star))
        format = kBrightStars;
      else {
        ++skipped;
        continue;
      }
      stars.push_back(star);
      continue;
    }
    if (format == kHipparcos ? ParseHipparcosLine(line, star) : ParseBrightStarLine(line, star))
      stars.push_back(star);
    else
      ++skipped;
  }
  // Bands of 10 degrees of declination, each by increasing right ascension:
  // neighbours in the file are neighbours in the sky, so the sky can leave
  // out runs of stars that lie outside the view.
  auto band = [](const Star &s) { return static_cast<int>(std::floor((s.dec + 90.0f) / 10.0f)); };
  std::stable_sort(stars.begin(), stars.end(), [&](const Star &a, const Star &b) {
    return band(a) != band(b) ? band(a) < band(b) : a.ra < b.ra;
  });
  std::string bytes;
  for (const Star &star : stars) bytes += Record(star);
  const std::string dir = argv[2];
  if (!WriteFile(dir + "/stars.bin", bytes) || !WriteFile(dir + "/Star01.dds", Sprite())) {
    std::cerr << "stargen: cannot write into " << dir << "\n";
    return 1;
  }
  std::cout << "stargen: " << stars.size() << " stars"
            << (format == kHipparcos     ? " with colours"
                : format == kBrightStars ? ", white"
                                         : "");
  if (skipped) std::cout << ", " << skipped << " lines not understood";
  std::cout << "\n";
  return 0;
}
