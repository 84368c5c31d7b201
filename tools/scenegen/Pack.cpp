/*
 * Turns the scene tables of a PackEntry into one ScenePack::Scene message and writes messages to
 * disk. BuildPack walks the images, materials, objects, lights, cameras and environment in that
 * order. Each object gets matrix key frames from FillObject, which the entry's keyFrames can
 * replace, and then mesh frames from MakeShape or from the prebuilt geometry maps. Meshes hold raw
 * bytes: vertex fields are chosen by the format bits, and indices are 16-bit values, low byte
 * first, in reversed winding. Key-frame times are whole milliseconds at 30 frames a second,
 * computed as f * 100 / 3.
 */
#include "Pack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scenegen {

namespace {

// ---- vertex bytes ----------------------------------------------------------

std::string VertexBytes(const Geometry &g, uint32_t fvf) {
  std::string out;
  // Bits 8-11 of the format count the texture-coordinate sets, and at most two sets are written.
  // With 0x200 in those bits, sets is 2, so u0, v0, u1 and v1 follow the other fields.
  const int sets = (fvf >> 8) & 0xf;
  for (const Vertex &v : g.vertices) {
    PutFloat(out, v.pos.x), PutFloat(out, v.pos.y), PutFloat(out, v.pos.z);
    // Fields follow in a fixed order: position, then weights and bones, then normal, colour and
    // texture sets. Weights and bones are written only when the position bits (0x0e) equal
    // kFvfXyzB4.
    if ((fvf & 0x0e) == kFvfXyzB4) {
      for (float w : v.weights) PutFloat(out, w);
      Put(out, v.bones, 4);
    }
    if (fvf & kFvfNormal) PutFloat(out, v.normal.x), PutFloat(out, v.normal.y), PutFloat(out, v.normal.z);
    if (fvf & kFvfDiffuse) Put(out, &v.color, 4);
    if (sets >= 1) PutFloat(out, v.u0), PutFloat(out, v.v0);
    if (sets >= 2) PutFloat(out, v.u1), PutFloat(out, v.v1);
  }
  return out;
}

// The shapes are built counter-clockwise seen from their front; the device
// takes clockwise triangles as front faces, so each triangle is written with
// its last two corners swapped.
std::string IndexBytes(const Geometry &g) {
  std::string out;
  // Only whole triangles are written. With 7 indices, t takes the values 0 and 3, and the seventh
  // index is dropped.
  for (size_t t = 0; t + 2 < g.indices.size(); t += 3) {
    for (uint16_t i : {g.indices[t], g.indices[t + 2], g.indices[t + 1]}) {
      // Bytes are split by hand, so 0x0102 is written as 02 01 whatever the host's byte order.
      unsigned char b[2] = {static_cast<unsigned char>(i & 0xff), static_cast<unsigned char>(i >> 8)};
      Put(out, b, 2);
    }
  }
  return out;
}

// ---- building the messages -------------------------------------------------

void SetColor(ScenePack::Color *color, float r, float g, float b, float a) {
  color->set_r(r), color->set_g(g), color->set_b(b), color->set_a(a);
}

// Row-vector matrix: uniform scale, turn about Z, swing about X, translation.
void SetMatrix(ScenePack::Matrix *matrix, Vec3 position, float turnDegrees, float swingRadians) {
  // The turn is converted from degrees; the swing is already in radians. With a turn of 90 and no
  // swing, the first row is (0, 1, 0), so local X points along world +Y.
  float t = turnDegrees * kPi / 180, c = std::cos(t), s = std::sin(t);
  float cx = std::cos(swingRadians), sx = std::sin(swingRadians);
  // Rx × Rz, rows.
  const float m[16] = {c,          s,          0,          0,  //
                       -s * cx,    c * cx,     sx,         0,  //
                       s * sx,     -c * sx,    cx,         0,  //
                       position.x, position.y, position.z, 1};
  // Clearing first lets a setter overwrite a matrix that FillObject already filled, as lights,
  // cameras and AddOrientedDummy do; without it the values would run past 16.
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

// The frame's x, y and z axes become the first three rows and its origin o the fourth, the
// translation row for row vectors.
void SetFrame(ScenePack::Matrix *matrix, const Frame &f) {
  const float m[16] = {f.x.x, f.x.y, f.x.z, 0, f.y.x, f.y.y, f.y.z, 0,
                       f.z.x, f.z.y, f.z.z, 0, f.o.x, f.o.y, f.o.z, 1};
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

// A point on the curve through the points (Catmull-Rom), t from 0 to 1 over
// the whole path.
Vec3 PathPoint(const std::vector<Vec3> &points, float t) {
  // A single point gives a still path.
  if (points.size() == 1) return points[0];
  const float x = t * static_cast<float>(points.size() - 1);
  // Capping i at size - 2 puts t = 1 at the end of the last segment. With 3 points and t = 1: x =
  // 2, i = 1, u = 1, and the formula returns p2 exactly.
  const int i = std::min(static_cast<int>(x), static_cast<int>(points.size()) - 2);
  const float u = x - static_cast<float>(i);
  // Clamping repeats the end points as neighbours, so the first and last segments still have four
  // control points.
  auto at = [&](int k) {
    return points[static_cast<size_t>(std::clamp(k, 0, static_cast<int>(points.size()) - 1))];
  };
  const Vec3 p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
  const float u2 = u * u, u3 = u2 * u;
  return (p1 * 2 + (p2 - p0) * u + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * u2 + (p1 * 3 - p0 - p2 * 3 + p3) * u3) *
         0.5f;
}

// The rows are right, up, back and eye, with world +Z as up and back pointing from the target to
// the eye.
void SetLookAt(ScenePack::Matrix *matrix, Vec3 eye, Vec3 target) {
  Vec3 back = Normalize(eye - target);
  Vec3 right = Normalize(Cross({0, 0, 1}, back));
  Vec3 up = Cross(back, right);
  const float m[16] = {right.x, right.y, right.z, 0, up.x,  up.y,  up.z,  0,
                       back.x,  back.y,  back.z,  0, eye.x, eye.y, eye.z, 1};
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

void SetProjection(ScenePack::Matrix *matrix, float fov, float aspect, float zn, float zf) {
  // ys is the cotangent of half the field of view. With a fov of pi/2, ys = 1 and xs = 0.75 at the
  // 4:3 aspect.
  float ys = 1.0f / std::tan(fov / 2), xs = ys / aspect;
  // Left-handed, as the cameras read it.
  const float m[16] = {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0};
  matrix->clear_values();
  for (float v : m) matrix->add_values(v);
}

// Sizes each shape's generator from entry.size. None and Built give an empty Geometry; BuildPack
// reads Built geometry from PackEntry::built and adds no mesh for None.
Geometry MakeShape(const ObjectEntry &entry) {
  switch (entry.shape) {
    case Shape::Ground:
      return Grid(entry.size, 64, true);
    case Shape::Flat:
      return Grid(entry.size, 8, false);
    case Shape::House:
      return Box(entry.size, entry.size * 0.8f, entry.size * 0.6f, entry.size * 0.4f);
    case Shape::Box:
      return Box(entry.size, entry.size * 0.5f, entry.size * 0.4f, 0);
    case Shape::Fir:
      return Fir(entry.size, entry.size * 3, 12);
    case Shape::Disc:
      return Disc(entry.size, 48);
    case Shape::Sphere:
      return Sphere(entry.size, 16, 32, false, 0xffffffff, 0xffffffff, false);
    case Shape::SkyThird:
      // third picks a third of the longitudes; third 1 covers 1/3 to 2/3.
      return SphereSector(entry.size, 16, 11, entry.third / 3.0f, (entry.third + 1) / 3.0f);
    case Shape::Dome:
      return Sphere(entry.size, 12, 32, true, 0xff4a5a7a, 0xff05081a, true);
    case Shape::Plane:
      return Plane(entry.size, entry.size);
    case Shape::Band:
      return Plane(entry.size, entry.size * 0.1f);
    case Shape::Rope:
      return Rope(0.05f, entry.size, 8, 10);
    case Shape::Column:
      // The column gets one part per bone named on the entry.
      return Column(entry.size * 0.12f, entry.size, 12, 12, static_cast<int>(entry.bones.size()));
    case Shape::None:
    case Shape::Built:
      break;
  }
  return Geometry();
}

// A null or empty parent leaves the parent name unset. A swingFrames of 0 or 1 gives one frame at
// time 0 with no swing.
void FillObject(ScenePack::ObjectProperties *object, const char *name, const char *parent, Vec3 position,
                float turn, int swingFrames) {
  object->set_name(name);
  if (parent && *parent) object->set_parentname(parent);
  int frames = swingFrames > 1 ? swingFrames : 1;
  for (int f = 0; f < frames; ++f) {
    ScenePack::MatrixFrame *frame = object->add_matrixframe();
    int time = f * 100 / 3;  // 0, 33, 66, 100, ...: 1/30 s frames in whole ms
    frame->set_time(time);
    // One full sine period spans the frames, so the first and last frames match: with 4 frames, f
    // = 3 gives sin(2 pi) = 0. The peak swing is 0.3 radians.
    float swing = frames > 1 ? 0.3f * std::sin(2 * kPi * f / (frames - 1)) : 0.0f;
    SetMatrix(frame->mutable_matrix(), position, turn, swing);
  }
  if (frames > 1) {
    object->set_animtimestart(0);
    // The end time equals the last frame's time: 4 frames end at 100.
    object->set_animtimeend((frames - 1) * 100 / 3);
  }
}

void FillMesh(ScenePack::Mesh *mesh, const std::string &owner, const Geometry &g, uint32_t fvf,
              const char *material) {
  // Indices are written as 16 bits, so a larger mesh ends the program instead of wrapping its
  // indices.
  if (g.vertices.size() > 65535) {
    std::fprintf(stderr, "scenegen: %s has %zu vertices, more than 16-bit indices reach\n", owner.c_str(),
                 g.vertices.size());
    std::exit(1);
  }
  mesh->set_materialname(material);
  mesh->set_vertexformat(static_cast<int32_t>(fvf));
  mesh->set_numvertices(static_cast<int32_t>(g.vertices.size()));
  mesh->set_vertices(VertexBytes(g, fvf));
  mesh->set_numindices(static_cast<int32_t>(g.indices.size()));
  mesh->set_indices(IndexBytes(g));
}

void AddMesh(ScenePack::GeomObject *object, const Geometry &g, uint32_t fvf, const char *material,
             const std::vector<const char *> &bones) {
  // Reusing frame 0 keeps every AddMesh call, including the extra meshes, in the first frame.
  // AddMeshFrames and AddBuiltFrames append the later frames.
  ScenePack::MeshFrame *frame =
      object->meshframe_size() ? object->mutable_meshframe(0) : object->add_meshframe();
  frame->set_time(0);
  ScenePack::Mesh *mesh = frame->add_mesh();
  FillMesh(mesh, object->object().name(), g, fvf, material);
  for (size_t i = 0; i < bones.size(); ++i) {
    ScenePack::Bone *bone = mesh->add_bone();
    bone->set_name(bones[i]);
    // Each bone's index is its position in the object's bone list.
    bone->set_index(static_cast<int32_t>(i));
  }
}

}  // namespace

// Frames 1 ... n-1 of a mesh-frame animation: the first frame's shape scaled
// by 1 + 0.3 sin, 250 ms apart; frame 0 is the one AddMesh wrote.
void AddMeshFrames(ScenePack::GeomObject *object, const ObjectEntry &entry) {
  // This rebuilds the same shape AddMesh wrote as frame 0.
  const Geometry base = MakeShape(entry);
  for (int f = 1; f < entry.meshFrames; ++f) {
    Geometry g = base;
    // With 5 frames, f = 1 gives scale 1.3, which stretches x and y by 1.3 and z by 0.7; f = 4
    // gives sin(2 pi), about 0, so the shape returns to its base size.
    float scale = 1 + 0.3f * std::sin(2 * kPi * f / (entry.meshFrames - 1));
    for (Vertex &v : g.vertices) v.pos = {v.pos.x * scale, v.pos.y * scale, v.pos.z * (2 - scale)};
    ScenePack::MeshFrame *frame = object->add_meshframe();
    frame->set_time(f * 250);
    FillMesh(frame->add_mesh(), entry.name, g, entry.fvf, entry.material);
  }
}

// Mesh frames given as whole geometries at their times.
void AddBuiltFrames(ScenePack::GeomObject *object, const ObjectEntry &entry,
                    const std::vector<std::pair<int, Geometry>> &frames) {
  // Frames keep the vector's order and the times given in it.
  for (const auto &[time, g] : frames) {
    ScenePack::MeshFrame *frame = object->add_meshframe();
    frame->set_time(time);
    FillMesh(frame->add_mesh(), entry.name, g, entry.fvf, entry.material);
  }
}

ScenePack::Scene BuildPack(const PackEntry &entry) {
  ScenePack::Scene pack;
  for (const ImageEntry &image : entry.images) {
    ScenePack::TextureImage *out = pack.add_textureimage();
    out->set_name(image.name);
    out->set_data(Tga(image.pixel, image.size));
  }
  for (const MaterialEntry &material : entry.materials) {
    ScenePack::Material *out = pack.add_material();
    out->set_name(material.name);
    SetColor(out->mutable_diffuse(), material.r, material.g, material.b, 1);
    const Vec3 tint = entry.ambientTint;
    // The ambient colour is the diffuse colour times the tint per channel: red 0.8 with a tint x
    // of 0.5 gives 0.4.
    SetColor(out->mutable_ambient(), material.r * tint.x, material.g * tint.y, material.b * tint.z, 1);
    SetColor(out->mutable_specular(), 0, 0, 0, 1);
    SetColor(out->mutable_emissive(), 0, 0, 0, 1);
    // Emissive stays black unless an EmissiveEntry names this material; if several do, the last
    // one wins.
    for (const EmissiveEntry &glow : entry.emissive)
      if (std::strcmp(glow.material, material.name) == 0)
        SetColor(out->mutable_emissive(), glow.r, glow.g, glow.b, 1);
    out->set_power(10);
    out->set_twosided(material.twoSided);
    // An alphaRef of 0 leaves the field unset.
    if (material.alphaRef) out->set_alpharef(material.alphaRef);
    for (const MapEntry &map : material.maps) {
      ScenePack::TextureMap *m = out->add_texturemap();
      m->set_typename_(map.type);
      m->set_texcoordchannel(map.channel);
      // Bits 2-3 and 4-5: the U and V address modes less one (2: clamp).
      m->set_addressmodes(map.clamp ? (2 << 2) | (2 << 4) : 0);
      m->add_texture(map.texture);
    }
  }
  for (const ObjectEntry &object : entry.objects) {
    ScenePack::GeomObject *out = pack.add_geomobject();
    FillObject(out->mutable_object(), object.name, object.parent, object.position, object.turn,
               object.swingFrames);
    auto keyed = entry.keyFrames.find(object.name);
    // Key frames replace every frame FillObject wrote, swing included. Three frames give times 0,
    // 33 and 66, and an end time of 66.
    if (keyed != entry.keyFrames.end() && !keyed->second.empty()) {
      ScenePack::ObjectProperties *properties = out->mutable_object();
      properties->clear_matrixframe();
      const std::vector<Frame> &frames = keyed->second;
      for (size_t f = 0; f < frames.size(); ++f) {
        ScenePack::MatrixFrame *frame = properties->add_matrixframe();
        frame->set_time(static_cast<int32_t>(f * 100 / 3));
        SetFrame(frame->mutable_matrix(), frames[f]);
      }
      // Clearing the times drops any swing's range when only one key frame is given.
      properties->clear_animtimestart();
      properties->clear_animtimeend();
      if (frames.size() > 1) {
        properties->set_animtimestart(0);
        properties->set_animtimeend(static_cast<int32_t>((frames.size() - 1) * 100 / 3));
      }
    }
    // A Built object without geometry ends the program.
    if (object.shape == Shape::Built) {
      auto found = entry.built.find(object.name);
      if (found == entry.built.end()) {
        std::fprintf(stderr, "scenegen: no geometry built for %s\n", object.name);
        std::exit(1);
      }
      AddMesh(out, found->second, object.fvf, object.material, object.bones);
      auto frames = entry.builtFrames.find(object.name);
      if (frames != entry.builtFrames.end()) AddBuiltFrames(out, object, frames->second);
    } else if (object.shape != Shape::None) {
      AddMesh(out, MakeShape(object), object.fvf, object.material, object.bones);
      if (object.meshFrames > 1) AddMeshFrames(out, object);
    }
    auto extra = entry.extraMeshes.find(object.name);
    if (extra != entry.extraMeshes.end())
      for (const auto &[material, g] : extra->second) AddMesh(out, g, object.fvf, material, object.bones);
  }
  for (const LightEntry &light : entry.lights) {
    ScenePack::Light *out = pack.add_light();
    // Each light aims at the world origin. SetLookAt then overwrites the frame FillObject wrote,
    // so the matrix's third row points from the origin toward the light.
    Vec3 toward = Normalize(light.position * -1.0f);
    FillObject(out->mutable_object(), light.name, "", light.position, 0, 0);
    SetLookAt(out->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), light.position,
              light.position + toward);
    out->set_type(light.type);
    SetColor(out->mutable_diffuse(), light.r, light.g, light.b, 1);
    SetColor(out->mutable_specular(), light.r, light.g, light.b, 1);
    SetColor(out->mutable_ambient(), 0, 0, 0, 1);
    // Directional lights get no range or attenuation, and the quadratic term is set only when it
    // is positive.
    if (light.type != ScenePack::Light::DIRECTIONAL) {
      out->set_range(light.range);
      out->set_attenconst(1);
      out->set_attenlinear(light.linear);
      if (light.quadratic > 0) out->set_attenquad(light.quadratic);
    }
    for (const char *excluded : light.excluded) out->add_excludedobject(excluded);
  }
  for (const CameraEntry &camera : entry.cameras) {
    ScenePack::Camera *out = pack.add_camera();
    FillObject(out->mutable_object(), camera.name, "", camera.eye, 0, 0);
    SetLookAt(out->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), camera.eye, camera.target);
    // Each path starts at the still eye and target, then runs through the listed points; frame 0
    // keeps the still look-at.
    std::vector<Vec3> eyes = {camera.eye}, targets = {camera.target};
    eyes.insert(eyes.end(), camera.eyePath.begin(), camera.eyePath.end());
    targets.insert(targets.end(), camera.targetPath.begin(), camera.targetPath.end());
    for (int f = 1; f < camera.frames; ++f) {
      const float k = static_cast<float>(f) / static_cast<float>(camera.frames - 1);
      // Smoothstep easing starts and ends slowly: k = 0.25 gives 0.15625, and k = 0.5 gives 0.5.
      const float eased = k * k * (3 - 2 * k);
      ScenePack::MatrixFrame *frame = out->mutable_object()->add_matrixframe();
      frame->set_time(f * 100 / 3);
      SetLookAt(frame->mutable_matrix(), PathPoint(eyes, eased), PathPoint(targets, eased));
    }
    if (camera.frames > 1) {
      out->mutable_object()->set_animtimestart(0);
      out->mutable_object()->set_animtimeend((camera.frames - 1) * 100 / 3);
    }
    // The aspect is fixed at 4:3, with near and far planes at 1 and 5000.
    SetProjection(out->mutable_projectionmatrix(), camera.fov, 4.0f / 3.0f, 1.0f, 5000.0f);
  }
  if (entry.hasEnvironment) {
    ScenePack::Environment *environment = pack.mutable_environment();
    // Stored as 255 per component; the loader saturates them.
    SetColor(environment->mutable_ambient(), 255, 255, 255, 0);
    for (const char *name : entry.ambientExcluded) environment->add_ambientexcludedobject(name);
  }
  return pack;
}

bool WritePack(const ScenePack::Scene &pack, const std::string &path) {
  std::string bytes;
  // Required fields are checked first, so the partial serialisation writes only a complete
  // message.
  if (!pack.IsInitialized() || !pack.SerializePartialToString(&bytes)) {
    std::fprintf(stderr, "scenegen: cannot serialise %s\n", path.c_str());
    return false;
  }
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "scenegen: cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The fclose result is combined with the write result, so a failure while flushing is also
  // reported.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "scenegen: cannot write %s\n", path.c_str());
  return ok;
}

bool WriteFile(const std::string &bytes, const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // When the open fails, there is no file to close and ok is already false.
  if (file) ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fprintf(stderr, "scenegen: cannot write %s\n", path.c_str());
  return ok;
}

void AddOrientedDummy(ScenePack::Scene &pack, const std::string &name, Vec3 position, float turnDegrees,
                      float swingRadians) {
  ScenePack::GeomObject *out = pack.add_geomobject();
  // FillObject writes a turn of 0; SetMatrix then overwrites that frame with the turn and the
  // swing. The object has no mesh.
  FillObject(out->mutable_object(), name.c_str(), "", position, 0, 0);
  SetMatrix(out->mutable_object()->mutable_matrixframe(0)->mutable_matrix(), position, turnDegrees,
            swingRadians);
}

ScenePack::Scene BuildSynthetic(uint64_t megabytes) {
  ScenePack::Scene pack;
  // The target counts decimal megabytes. size adds up only vertex, index and image bytes, so the
  // written file comes out larger; 0 megabytes gives a pack holding just the material.
  const uint64_t target = megabytes * 1000000;
  uint64_t size = 0;
  ScenePack::Material *material = pack.add_material();
  material->set_name("Synthetic 01");
  SetColor(material->mutable_diffuse(), 1, 1, 1, 1);
  SetColor(material->mutable_ambient(), 1, 1, 1, 1);
  SetColor(material->mutable_specular(), 0, 0, 0, 1);
  SetColor(material->mutable_emissive(), 0, 0, 0, 1);
  material->set_power(1);
  material->set_twosided(false);
  // 251 by 251 vertices keeps the mesh under the 65535 limit of 16-bit indices; these meshes
  // bypass FillMesh and its check.
  const Geometry grid = Grid(100, 250, true);  // 63001 vertices
  const std::string vertices = VertexBytes(grid, kFvfPosNormalTex1), indices = IndexBytes(grid);
  const std::string image = Tga(SnowPixel, 512);
  for (int i = 0; size < target; ++i) {
    char name[32];
    // Every fourth item (i = 3, 7, 11, ...) is an image; the others are grid objects placed 100 to
    // a row by i.
    if (i % 4 == 3) {
      std::snprintf(name, sizeof(name), "Synthetic%05d.tga", i);
      ScenePack::TextureImage *out = pack.add_textureimage();
      out->set_name(name);
      out->set_data(image);
      size += image.size();
      continue;
    }
    std::snprintf(name, sizeof(name), "Synthetic%05d", i);
    ScenePack::GeomObject *out = pack.add_geomobject();
    FillObject(out->mutable_object(), name, "", {static_cast<float>(i % 100), static_cast<float>(i / 100), 0},
               0, 0);
    ScenePack::MeshFrame *frame = out->add_meshframe();
    frame->set_time(0);
    ScenePack::Mesh *mesh = frame->add_mesh();
    mesh->set_materialname("Synthetic 01");
    mesh->set_vertexformat(static_cast<int32_t>(kFvfPosNormalTex1));
    mesh->set_numvertices(static_cast<int32_t>(grid.vertices.size()));
    mesh->set_vertices(vertices);
    mesh->set_numindices(static_cast<int32_t>(grid.indices.size()));
    mesh->set_indices(indices);
    size += vertices.size() + indices.size();
  }
  return pack;
}

}  // namespace scenegen
