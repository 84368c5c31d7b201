#pragma once
// Constant tables of the Sun's apparent place: the abridged periodic terms
// of the Earth (longitude L, latitude B, radius R) and the nutation rows.
#include <cstdint>

struct TSeriesTerm {
  double a, b, c;  // a cos(b + c tau)
};

extern const int32_t kEarthLCounts[6];
extern const TSeriesTerm kEarthL[6][64];
extern const int32_t kEarthBCounts[2];
extern const TSeriesTerm kEarthB[2][5];
extern const int32_t kEarthRCounts[5];
extern const TSeriesTerm kEarthR[5][40];

struct TNutationRow {
  int32_t d, m, mp, f, omega;                 // multipliers of the fundamental arguments
  double sine, sineRate, cosine, cosineRate;  // 0.0001 arc second
};
extern const TNutationRow kNutation[63];
