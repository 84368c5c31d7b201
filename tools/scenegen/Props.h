// The things of the winter yard, each built around its own origin: the
// origin sits where the thing stands on the ground (or hangs from), +Z up,
// its front toward -Y.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Geometry.h"

namespace scenegen {

// A prop of several materials: the first part is the object's own mesh,
// the others follow as further meshes of the same object.
struct Part {
  const char *material;
  Geometry geometry;
};
typedef std::vector<Part> Parts;

// A red plastic sled, 1.1 m long: a shallow tub with a rolled-up front and a
// pull cord.
Geometry PlasticSled();
// A rural mailbox: a metal box with a rounded top, 0.5 m long, its open end
// toward -Y, standing on its post's top (the post is separate: MailboxPost):
// the box, then the flag on its side.
Parts MailboxBox();
Geometry MailboxPost(float height);
// A square lantern 0.45 m high hanging from its ring at the origin: metal
// frame and roof, then the lit glass.
Parts HangingLantern();
// A carriage lantern on a wall bracket, its glass centred on the origin and
// the wall `reach` behind it (+Y): the lit glass, then the metal.
Parts WallLantern(float reach);
// A lantern post 2.6 m high with an arm reaching along +X to the hook of a
// hanging lantern at (0.7, 0, 2.3).
Geometry LanternPost();
// A carriage lantern standing on the origin (the porch's lanterns): the lit
// panes, then the metal frame of posts and cross-bars standing proud of them.
Parts StandingLantern();
// A five-pointed star, 0.9 m across, standing on the origin (a fir's top).
Geometry Star();
// A snowman 1.7 m tall: snow, then coal, carrot, scarf and hat.
Parts Snowman();
// Split logs stacked 3.6 m long and 1.5 m high along X under a snow cap:
// bark, cut ends, snow.
Parts Woodpile();
// A garden bench 1.6 m long along X with snow on the seat: wood, iron, snow.
Parts Bench();
// A weathervane standing on the origin: a mast with wind cups and an arrow.
Geometry Weathervane();
// A tin pail with a handle, 0.3 m high, and a child's spade leaning on it
// (at 100 times the scale, as the toys are authored).
Geometry Pail();
// A ball in two colours, 0.22 m across (at 100 times the scale).
Geometry ToyBall();
// A car tyre hanging on a rope from the origin down to `length`: rope, tyre.
Parts TyreSwing(float length);
// A row of icicles `length` long along X hanging from the origin down -Z,
// each a tapering spike of its own length, on a frozen rim along the edge.
Geometry Icicles(float length, int seed);
// Steps of `count` treads, `width` wide, up to `height`, climbing toward +Y.
Geometry Steps(int count, float width, float height, float depth);
// A drift of snow against a wall along X, `length` long: the crest at y = 0.
Geometry SnowDrift(float length, float height, float crestShift, int seed);

}  // namespace scenegen
