#pragma once
// The objects of one caster of projected shadows: a unit's geometry, or the
// ropes (no unit). A unit standing in a shadow box casts a fainter shadow,
// by its entry's direct-light factor.
#include <vector>

class CShadowedObject;
class CUnit;
class GeomObject;

struct ShadowCasterGroup {
  CUnit *unit = nullptr;
  std::vector<GeomObject *> objects;
  CShadowedObject *shadowEntry = nullptr;
};

class Object;

// The geometry objects with meshes in the tree of root, an object before its
// children; an object without meshes is passed over but its children are not.
void CollectShadowCasters(Object *root, std::vector<GeomObject *> &out);
