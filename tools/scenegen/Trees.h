// Bare winter trees: a trunk that forks into limbs, branches and twigs, the
// finest twigs as crossed alpha-tested cards that the wind sways.
#pragma once

#include "Geometry.h"

namespace scenegen {

struct TreeStyle {
  float height;     // of the trunk up to the crown's first fork
  float radius;     // of the trunk at the foot
  int limbs;        // main limbs leaving the trunk
  float rise;       // how steeply the limbs climb: 0 level, 1 straight up
  float reach;      // limb length as a share of the height
  int levels;       // forks below the twigs
  float cardSize;   // twig cards' length
  int cardsPerTip;  // cards at each branch end
};

struct TreeParts {
  Geometry bark;   // trunk and branches, one texture set
  Geometry twigs;  // cards, two texture sets; v = 0 at the tips, 1 where they grow
};

TreeParts BareTree(const TreeStyle &style, int seed);

// A fir of distinct tiers, each a skirt of drooping boughs over a darker
// underside, every tier's rim standing out past the tier above it; v = 0 at
// the rims (the needle map's ragged tips), rising toward each tier's top.
Geometry TieredFir(float radius, float height, int tiers, int boughs, int seed);

// Styles of the yard's trees.
TreeStyle BirchStyle(float height);
TreeStyle OakStyle(float height);
TreeStyle PoplarStyle(float height);

}  // namespace scenegen
