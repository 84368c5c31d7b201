// Loading scene packs into a scene: the generated packs, linking, lookups,
// duplicates, failures and the pack's texture directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "MemoryStorage.h"
#include "PackBuilder.h"
#include "TestSupport.h"

using namespace PackBuilder;

namespace {

// The log written since construction.
class LogMark {
 public:
  // Remembers how long the global log was at construction; Text returns only what was appended
  // since, and the log must not shrink below that length, or substr throws out_of_range.
  LogMark() : m_Start(GlobalLog.GetText().size()) {}
  std::string Text() const { return GlobalLog.GetText().substr(m_Start); }
  int Count(const std::string &needle) const {
    std::string text = Text();
    int count = 0;
    // Each search restarts one character after the last hit, so overlapping matches count: "aa" in
    // "aaa" counts 2.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

 private:
  size_t m_Start;
};

// Records every reported index in call order and the distinct totals, so a test can check that the
// indices run 0..total-1 and the total never changes.
struct Progress : Scene::CLoadingProgressHandler {
  void OnLoadingProgress(int index, int total) override {
    indices.push_back(index);
    totals.insert(total);
  }
  std::vector<int> indices;
  std::set<int> totals;
};

bool NearMatrix(const D3DXMATRIX &a, const D3DXMATRIX &b) {
  // Walks the 16 floats from _11 as one array; the tolerance grows with the expected value, e.g.
  // an expected 100 allows 1e-3 * 101 = 0.101.
  for (int i = 0; i < 16; ++i)
    if (std::fabs((&a._11)[i] - (&b._11)[i]) > 1e-3f * (1 + std::fabs((&b._11)[i]))) return false;
  return true;
}

// The main scene as the program loads it.
class MainScene : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current camera is a static shared by all tests, so each fixture clears it before its
    // loads.
    Object::s_pCurrentCamera = nullptr;
    ASSERT_TRUE(m_Scene.Load("Frostmere.SSS"));
    // Both packs go into one scene: later checks, such as the Space01 ambient case, need objects
    // from each.
    ASSERT_TRUE(m_Scene.Load("Space.SSS"));
  }
  Scene m_Scene;
};

}  // namespace

TEST_F(MainScene, NamedObjectsHangUnderTheirParents) {
  struct Case {
    const char *name;
    int type;
    const char *parent;
    bool meshes;
  } cases[] = {
      {"MainCamera01", Object::TYPE_CAMERA, "SceneRoot", false},
      {"Camera_d01_01", Object::TYPE_CAMERA, "SceneRoot", false},
      {"Camera_dummy01_01", Object::TYPE_GEOMETRY, "SceneRoot", false},
      {"Cam_shadow01", Object::TYPE_CAMERA, "SceneRoot", false},
      {"Water01", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"Ice01", Object::TYPE_GEOMETRY, "SceneRoot", true},  // beside the water, not in its subtree
      {"Landscape01", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"Landscape_shadow01", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"House01", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"bb_Smoke1_1", Object::TYPE_GEOMETRY, "House01", true},  // its parent comes later in the pack
      {"Fir01", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"Fir07", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"Rope01", Object::TYPE_GEOMETRY, "Dummy_Rope", true},
      {"Dummy_Snow01", Object::TYPE_GEOMETRY, "SceneRoot", false},
      {"Dummy_NoSnow_Min01", Object::TYPE_GEOMETRY, "House01", false},
      {"Dummy_NoSnow_Max01", Object::TYPE_GEOMETRY, "House01", false},
      {"Omni01", Object::TYPE_LIGHT, "SceneRoot", false},
      {"Skygradient01", Object::TYPE_GEOMETRY, "SceneRoot", true},
      {"FallingStar01", Object::TYPE_GEOMETRY, "Dummy_FallingStar01", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // TYPE_OBJECT accepts any object type, as LookupsAreTyped shows with a light.
    Object *object = m_Scene.GetObject(c.name, Object::TYPE_OBJECT);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetType(), c.type);
    ASSERT_NE(object->GetParent(), nullptr);
    EXPECT_EQ(object->GetParent()->GetName(), c.parent);
    // The stored parent name must agree with the resolved parent, and the parent must list the
    // object as a child, so the link holds both ways.
    EXPECT_EQ(object->GetParentName(), c.parent);
    EXPECT_TRUE(object->GetParent()->HasChild(object));
    if (c.type == Object::TYPE_GEOMETRY) {
      EXPECT_EQ(static_cast<GeomObject *>(object)->GetNumMeshes() > 0, c.meshes);
    }
  }
  EXPECT_EQ(m_Scene.GetRoot()->GetName(), "SceneRoot");
  // The root carries the name SceneRoot but is not in the name index, so named lookups never
  // return it.
  EXPECT_EQ(m_Scene.GetObject("SceneRoot", Object::TYPE_OBJECT), nullptr);
  EXPECT_EQ(m_Scene.GetActiveCamera(), m_Scene.GetCamera("MainCamera01"));
}

TEST_F(MainScene, EveryWorldMatrixIsLocalTimesParentWorld) {
  int checked = 0;
  for (const auto &entry : m_Scene.GetObjects()) {
    Object *object = entry.second;
    D3DXMATRIX expected;
    // D3DX multiplies row vectors, so a world matrix must be local times the parent's world; every
    // indexed object needs a parent here, since the loop dereferences it.
    D3DXMatrixMultiply(&expected, &object->GetMatrix(), &object->GetParent()->GetWorldMatrix());
    EXPECT_TRUE(NearMatrix(object->GetWorldMatrix(), expected)) << entry.first;
    ++checked;
  }
  // A floor on the count makes sure the loop really walked the loaded objects.
  EXPECT_GT(checked, 30);
  // A child of a moved parent is placed in the parent's frame.
  const D3DXMATRIX &house = m_Scene.GetGeomObject("House01")->GetWorldMatrix();
  const D3DXMATRIX &smoke = m_Scene.GetGeomObject("bb_Smoke1_1")->GetWorldMatrix();
  const D3DXMATRIX &local = m_Scene.GetGeomObject("bb_Smoke1_1")->GetMatrix();
  EXPECT_GT(local._43, 1.0f);  // above the house's floor
  // The smoke's world x and y differ from its local ones, so the house's placement was applied,
  // and its height adds the house's.
  EXPECT_GT(std::fabs(smoke._41 - local._41) + std::fabs(smoke._42 - local._42), 0.5f);
  EXPECT_NEAR(smoke._43, house._43 + local._43, 1e-3f);
}

// Per the table, the bb_ prefix gives both flags and bb2_ a billboard without turning about Z,
// while House01 has the Z flag set with no billboard.
TEST_F(MainScene, BillboardFlagsFollowTheNames) {
  struct Case {
    const char *name;
    bool billboard, turnAboutZ;
  } cases[] = {{"bb_Smoke1_1", true, true}, {"bb2_Halo01", true, false}, {"House01", false, true}};
  for (const Case &c : cases) {
    Object *object = m_Scene.GetObject(c.name, Object::TYPE_OBJECT);
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(object->IsBillboard(), c.billboard) << c.name;
    EXPECT_EQ(object->IsBillboardTurnAboutZ(), c.turnAboutZ) << c.name;
  }
}

TEST_F(MainScene, LookupsAreTyped) {
  EXPECT_NE(m_Scene.GetGeomObject("Water01"), nullptr);
  EXPECT_EQ(m_Scene.GetGeomObject("Omni01"), nullptr);
  EXPECT_NE(m_Scene.GetLight("Omni01"), nullptr);
  EXPECT_EQ(m_Scene.GetLight("MainCamera01"), nullptr);
  EXPECT_NE(m_Scene.GetCamera("MainCamera01"), nullptr);
  EXPECT_EQ(m_Scene.GetCamera("Water01"), nullptr);
  // A typed lookup and the generic one return the same pointer, while asking for the wrong type
  // gives null instead of a cast object.
  EXPECT_EQ(m_Scene.GetObject("Omni01", Object::TYPE_OBJECT), m_Scene.GetLight("Omni01"));
  EXPECT_EQ(m_Scene.GetObject("Water01", Object::TYPE_CAMERA), nullptr);
  EXPECT_EQ(m_Scene.GetGeomObject("water01"), nullptr);  // names are exact
}

TEST_F(MainScene, RemovedObjectsLeaveTheIndexOnly) {
  GeomObject *fir = m_Scene.GetGeomObject("Fir03");
  ASSERT_NE(fir, nullptr);
  // RemoveObject only drops the index entry: the object keeps its name and parent, and the caller
  // must detach and delete it.
  m_Scene.RemoveObject(fir);
  EXPECT_EQ(m_Scene.GetGeomObject("Fir03"), nullptr);
  EXPECT_EQ(fir->GetName(), "Fir03");  // not deleted: the caller owns it now
  fir->GetParent()->RemoveChild(fir);
  delete fir;
  // Null is accepted and changes nothing.
  m_Scene.RemoveObject(nullptr);
  // The name is free again.
  EXPECT_TRUE(m_Scene.AddObject(new GeomObject("Fir03")));
  EXPECT_EQ(m_Scene.GetGeomObject("Fir03")->GetParent(), m_Scene.GetRoot());
}

TEST_F(MainScene, VertexAndIndexBuffersHaveThePackLayout) {
  // Skinned pack vertices (0x111C) arrive with their blend weights split off
  // into 16-byte records, leaving position, normal and texture coordinates.
  const std::map<DWORD, unsigned int> strides = {{0x012, 24}, {0x112, 32}, {0x212, 40}, {0x252, 44}};
  std::set<DWORD> seen;
  int meshes = 0, skinnedMeshes = 0;
  for (const auto &entry : m_Scene.GetObjects()) {
    if (entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
    GeomObject *object = static_cast<GeomObject *>(entry.second);
    for (unsigned int m = 0; m < object->GetNumMeshes(); ++m) {
      SCOPED_TRACE(entry.first);
      const Mesh *mesh = object->GetMesh(m);
      const DWORD fvf = mesh->GetVertexFormat();
      ASSERT_TRUE(strides.count(fvf)) << std::hex << fvf;
      seen.insert(fvf);
      ++meshes;
      // Position and normal take 24 bytes; one texture pair adds 8 (32), two add 16 (40), and a
      // vertex colour 4 more (44).
      const unsigned int stride = strides.at(fvf);
      EXPECT_EQ(mesh->GetStride(), stride);
      // The vertex bytes must be exactly count times stride, and the indices three 16-bit values
      // per triangle.
      ASSERT_EQ(mesh->GetVertexData().size(), static_cast<size_t>(mesh->GetVertexCount()) * stride);
      EXPECT_EQ(mesh->GetIndexData().size(), mesh->GetTriangleCount() * 3u);
      for (uint16_t index : mesh->GetIndexData()) ASSERT_LT(index, mesh->GetVertexCount());
      const bool skinned = !mesh->GetBlendData().empty();
      if (skinned) {
        ++skinnedMeshes;
        // Skinned meshes keep one blend record per vertex, beside the vertex bytes and not inside
        // them.
        ASSERT_EQ(mesh->GetBlendData().size(), mesh->GetVertexCount());
      }
      for (unsigned int v = 0; v < mesh->GetVertexCount(); ++v) {
        const uint8_t *vertex = mesh->GetVertexData().data() + static_cast<size_t>(v) * stride;
        float position[3], normal[3];
        std::memcpy(position, vertex, sizeof(position));
        std::memcpy(normal, vertex + 12, sizeof(normal));
        // Only two bounds are checked: x against the box's minimum and z against its maximum.
        ASSERT_GE(position[0], mesh->GetBoxMin().x);
        ASSERT_LE(position[2], mesh->GetBoxMax().z);
        ASSERT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1.0f, 1e-3f) << v;
        if (skinned) {
          const MeshBlendRecord &blend = mesh->GetBlendData()[v];
          ASSERT_NEAR(blend.m_fWeights[0] + blend.m_fWeights[1] + blend.m_fWeights[2], 1.0f, 1e-4f);
          // Each bone index is either 255 or an index into the mesh's bone list.
          for (unsigned char bone : blend.m_Indices)
            ASSERT_TRUE(bone == 255 || bone < mesh->GetBones().size()) << int(bone);
        }
        if (fvf & 0x100) {  // texture coordinates follow the normal (and a vertex colour)
          float uv[2];
          // Texture coordinates start at byte 24, or at 28 when the colour bit 0x40 puts 4 colour
          // bytes first, as in 0x252.
          std::memcpy(uv, vertex + 24 + ((fvf & 0x40) ? 4 : 0), sizeof(uv));
          ASSERT_TRUE(std::isfinite(uv[0]) && std::isfinite(uv[1]));
        }
      }
    }
  }
  EXPECT_GT(skinnedMeshes, 0);
  // One and two texture sets, and a vertex colour, all occur in the scene.
  for (DWORD fvf : {0x112u, 0x212u, 0x252u}) EXPECT_TRUE(seen.count(fvf)) << std::hex << fvf;
  EXPECT_GT(meshes, 20);
  const Mesh *rope = m_Scene.GetGeomObject("Rope01")->GetMesh(0);
  ASSERT_EQ(rope->GetBones().size(), 2u);
  EXPECT_EQ(rope->GetBones()[1].m_sName, "Rope01_Bone02");
  // Bone names are names of scene objects, so a mesh's bones can be found by lookup.
  EXPECT_NE(m_Scene.GetGeomObject(rope->GetBones()[1].m_sName), nullptr);
}

TEST_F(MainScene, MaterialsLightsAndAmbient) {
  Material *ice = m_Scene.GetMaterial("Ice 01_Ice01");
  ASSERT_NE(ice, nullptr);
  std::vector<std::string> types;
  for (const MaterialMapDesc &map : ice->GetMaps()) {
    types.push_back(map.m_sTypeName);
    // Each map of this material holds one texture, and each is flagged as found in the pack.
    ASSERT_EQ(map.m_InPack.size(), 1u);
    EXPECT_TRUE(map.m_InPack[0]) << map.m_Textures[0];
  }
  EXPECT_EQ(types, (std::vector<std::string>{"Diffuse", "Light", "Alpha", "Bump"}));
  // Without a device no map loads, so no slot is present yet.
  EXPECT_FALSE(ice->HasAlphaMap());
  EXPECT_EQ(m_Scene.GetGeomObject("Ice01")->GetMesh(0)->GetMaterial(), ice);

  // Indexed in name order.
  std::vector<std::string> names;
  for (int i = 0; i < m_Scene.GetMaterialCount(); ++i) {
    Material *material = m_Scene.GetMaterialByIndex(i);
    ASSERT_NE(material, nullptr) << i;
    // Every indexed material must be reachable by its name and give back the same pointer.
    EXPECT_EQ(m_Scene.GetMaterial(material->GetName()), material);
    names.push_back(material->GetName());
  }
  EXPECT_GT(names.size(), 20u);
  // greater_equal finds the first neighbours not in strictly rising order, so finding none means
  // ascending names without duplicates.
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), std::greater_equal<std::string>()) ==
              names.end());
  // Indices outside 0..count-1 give null on both sides.
  EXPECT_EQ(m_Scene.GetMaterialByIndex(-1), nullptr);
  EXPECT_EQ(m_Scene.GetMaterialByIndex(m_Scene.GetMaterialCount()), nullptr);

  // Stored as 255 with alpha 0: saturated and opaque.
  EXPECT_EQ(m_Scene.GetAmbientColor(), 0xFFFFFFFFu);
  EXPECT_TRUE(m_Scene.GetGeomObject("Landscape01")->HasAmbientOverride());
  EXPECT_EQ(m_Scene.GetGeomObject("Landscape01")->GetAmbientColor(), 0xFFFFFFFFu);
  EXPECT_FALSE(m_Scene.GetGeomObject("Water01")->HasAmbientOverride());
  EXPECT_TRUE(m_Scene.GetGeomObject("Ice01")->HasAmbientOverride());     // beside the water, not under it
  EXPECT_FALSE(m_Scene.GetGeomObject("Space01")->HasAmbientOverride());  // that pack has no environment

  Light *omni = m_Scene.GetLight("Omni01");
  Light *direct = m_Scene.GetLight("Direct01");
  ASSERT_TRUE(omni && direct);
  EXPECT_TRUE(omni->IsEnabled());
  EXPECT_EQ(omni->GetDescription().Type, D3DLIGHT_POINT);
  EXPECT_EQ(direct->GetDescription().Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(omni->GetSlot() + direct->GetSlot(), 1);  // numbered 0 and 1
  GeomObject *far = m_Scene.GetGeomObject("Landscape02");
  ASSERT_TRUE(far->HasExcludedLights());
  // Every lamp leaves the far snow, in the pack's order; the moon lights it.
  std::vector<Light *> lamps;
  // The expected list is the five lamps in the pack's order.
  for (const char *name : {"Omni01", "Omni02", "Omni03", "Omni04", "Omni05"})
    lamps.push_back(m_Scene.GetLight(name));
  EXPECT_EQ(far->GetExcludedLights(), lamps);
  EXPECT_FALSE(m_Scene.GetGeomObject("Landscape01")->HasExcludedLights());
}

TEST_F(MainScene, LoadingAPackAgainRefusesEveryObject) {
  const size_t objects = m_Scene.GetObjects().size();
  const int materials = m_Scene.GetMaterialCount();
  Material *snow = m_Scene.GetMaterial("Snow 01");
  LogMark mark;
  // Reloading reports success even though every object and material is refused; existing ones,
  // such as Snow 01, keep their pointers.
  EXPECT_TRUE(m_Scene.Load("Frostmere.SSS"));
  EXPECT_EQ(m_Scene.GetObjects().size(), objects);
  EXPECT_EQ(m_Scene.GetMaterialCount(), materials);
  EXPECT_EQ(m_Scene.GetMaterial("Snow 01"), snow);
  // Each refused object logs its own line, hence one exact match for Water01 and over 30 in all.
  EXPECT_EQ(mark.Count("ERROR: object \"Water01\" already exists in the scene!\n"), 1);
  EXPECT_GT(mark.Count("already exists in the scene!"), 30);
  EXPECT_EQ(m_Scene.GetGeomObject("Water01")->GetParent(), m_Scene.GetRoot());
  // The root's children must equal the indexed objects parented to it, so no refused object is
  // attached to the root.
  EXPECT_EQ(m_Scene.GetRoot()->GetChildren().size(),
            static_cast<size_t>(
                std::count_if(m_Scene.GetObjects().begin(), m_Scene.GetObjects().end(),
                              [&](const auto &e) { return e.second->GetParent() == m_Scene.GetRoot(); })));
}

TEST(SceneLoad, ProgressCountsEveryItem) {
  Scene scene;
  // LoadPack parses and caches the pack and returns its item count.
  const int total = scene.LoadPack("Frostmere.SSS");
  EXPECT_TRUE(scene.HasCachedPack("Frostmere.SSS"));
  Progress progress;
  // Load uses the cached pack, reports progress once per item, and frees the cache when done.
  ASSERT_TRUE(scene.Load("Frostmere.SSS", &progress));
  EXPECT_FALSE(scene.HasCachedPack("Frostmere.SSS"));  // freed once built
  ASSERT_GT(total, 40);
  // Indices run 0..total-1 in order, and every call gives the same total that LoadPack returned.
  ASSERT_EQ(progress.indices.size(), static_cast<size_t>(total));
  for (int i = 0; i < total; ++i) EXPECT_EQ(progress.indices[i], i);
  EXPECT_EQ(progress.totals, std::set<int>{total});
}

TEST(SceneLoad, PlanetsPackHoldsTheMoon) {
  Scene scene;
  ASSERT_TRUE(scene.Load("Planets.SSS"));
  GeomObject *moon = scene.GetGeomObject("PLANET_Moon");
  ASSERT_NE(moon, nullptr);
  ASSERT_GT(moon->GetNumMeshes(), 0u);
  EXPECT_EQ(moon->GetMesh(0)->GetVertexFormat(), 0x112u);
  EXPECT_EQ(scene.GetActiveCamera(), nullptr);
}

TEST(SceneLoad, MissingPackIsReportedAndNotRemembered) {
  MemoryStorage storage;
  Scene scene;
  LogMark mark;
  // A missing file gives 0 items and no cache entry, so the later Load reads the newly stored
  // bytes instead of a remembered failure.
  EXPECT_EQ(scene.LoadPack("Later.SSS"), 0);
  EXPECT_FALSE(scene.Load("Later.SSS"));
  EXPECT_FALSE(scene.HasCachedPack("Later.SSS"));
  EXPECT_EQ(mark.Count("FAILED to load scene file: Later.SSS\n"), 1);

  ScenePack::Scene pack;
  AddGeom(pack, "Arrived", "");
  storage.Set("Later.SSS", Bytes(pack));
  EXPECT_TRUE(scene.Load("Later.SSS"));
  EXPECT_NE(scene.GetGeomObject("Arrived"), nullptr);
}

TEST(SceneLoad, EmptyPackIsAnEmptyScene) {
  MemoryStorage storage;
  storage.Set("Empty.SSS", std::string());
  Scene scene;
  EXPECT_EQ(scene.LoadPack("Empty.SSS"), 0);
  // Empty bytes parse as an empty pack: 0 items, yet unlike a missing file it is cached, and Load
  // succeeds with no objects.
  EXPECT_TRUE(scene.HasCachedPack("Empty.SSS"));
  EXPECT_TRUE(scene.Load("Empty.SSS"));
  EXPECT_TRUE(scene.GetObjects().empty());
}

TEST(SceneLoad, FailedParsesBuildNothing) {
  MemoryStorage storage;
  ScenePack::Scene valid;
  AddMaterial(valid, "Paint 01");
  AddGeom(valid, "Box01", "", "Paint 01");
  const std::string good = Bytes(valid);

  // Copies of the valid pack, each spoilt only by the one cleared field.
  ScenePack::Scene noPower = valid;
  noPower.mutable_material(0)->clear_power();
  ScenePack::Scene noName = valid;
  noName.mutable_geomobject(0)->mutable_object()->clear_name();

  std::string frostmere;
  {
    Storage::IStorageFile *file = GetMainStorage()->Open("Frostmere.SSS");
    ASSERT_NE(file, nullptr);
    frostmere.assign(static_cast<const char *>(file->GetData(file->GetSize())), file->GetSize());
    GetMainStorage()->Close(file);
  }
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"material without power", Bytes(noPower)},
      {"object without a name", Bytes(noName)},
      {"truncated", good.substr(0, good.size() - 5)},
      {"truncated big pack", frostmere.substr(0, frostmere.size() / 2)},
      {"garbage", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
      {"length past the end", std::string("\x3a\xff\xff\xff\x7f", 5) + "abc"},
      {"invalid wire type", std::string("\x0f\x00", 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    storage.Set("Broken.SSS", good);
    // Each case runs in a fresh scene; the good pack's one material and one object make 2 items,
    // and it stays cached until the broken bytes replace it.
    ASSERT_EQ(scene.LoadPack("Broken.SSS"), 2);
    storage.Set("Broken.SSS", c.bytes);  // a failed parse drops the earlier message too
    LogMark mark;
    EXPECT_EQ(scene.LoadPack("Broken.SSS"), 0);
    EXPECT_FALSE(scene.HasCachedPack("Broken.SSS"));
    EXPECT_FALSE(scene.Load("Broken.SSS"));
    EXPECT_TRUE(scene.GetObjects().empty());
    EXPECT_EQ(scene.GetMaterialCount(), 0);
    // LoadPack and then Load each parse the broken bytes, since the failed parse leaves nothing
    // cached; the load failure itself is logged once.
    EXPECT_EQ(mark.Count("FAILED to parse scene file: Broken.SSS\n"), 2);
    EXPECT_EQ(mark.Count("FAILED to load scene file: Broken.SSS\n"), 1);
  }
  // Every file the loads opened was closed again, failures included.
  EXPECT_EQ(storage.GetOpenCount(), 0);
}

TEST(SceneLoad, ShortReadFailsTheParse) {
  MemoryStorage storage;
  ScenePack::Scene pack;
  for (int i = 0; i < 20; ++i) AddGeom(pack, "Item" + std::to_string(i), "");
  const std::string bytes = Bytes(pack);
  // The stored bytes are complete but reads stop at half, and the load must fail instead of
  // building from a partial pack.
  storage.SetReadLimit(static_cast<unsigned int>(bytes.size() / 2));
  storage.Set("Short.SSS", bytes);
  Scene scene;
  EXPECT_FALSE(scene.Load("Short.SSS"));
  EXPECT_TRUE(scene.GetObjects().empty());
}

TEST(SceneLoad, DuplicateNamesInOnePackKeepTheFirst) {
  MemoryStorage storage;
  ScenePack::Scene pack;
  AddMaterial(pack, "Paint 01")->set_power(5);
  AddMaterial(pack, "Paint 01")->set_power(9);
  AddGeom(pack, "Anchor", "");
  AddGeom(pack, "Twin", "", "Paint 01");
  // The second Twin is refused, so the first keeps its root parent and its mesh; the camera of the
  // same name is refused too.
  AddGeom(pack, "Twin", "Anchor");
  AddCamera(pack, "Twin");
  // A pack object named like the root collides with it and is refused.
  AddGeom(pack, "SceneRoot", "");
  storage.Set("Twins.SSS", Bytes(pack));
  Scene scene;
  LogMark mark;
  ASSERT_TRUE(scene.Load("Twins.SSS"));
  GeomObject *twin = scene.GetGeomObject("Twin");
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->GetParent(), scene.GetRoot());
  EXPECT_EQ(twin->GetNumMeshes(), 1u);
  EXPECT_EQ(scene.GetActiveCamera(), nullptr);  // the refused camera was never built
  // Only Anchor and the first Twin are left.
  EXPECT_EQ(scene.GetObjects().size(), 2u);
  EXPECT_EQ(scene.GetMaterial("Paint 01")->GetD3DMaterial().Power, 5.0f);
  // Twin is refused twice, as a geometry object and as a camera.
  EXPECT_EQ(mark.Count("ERROR: object \"Twin\" already exists in the scene!\n"), 2);
  EXPECT_EQ(mark.Count("ERROR: object \"SceneRoot\" already exists in the scene!\n"), 1);
  EXPECT_EQ(mark.Count("ERROR: material \"Paint 01\" already exists in the scene!\n"), 1);
  EXPECT_EQ(scene.GetRoot()->GetChildren().size(), 2u);
}

TEST(SceneLoad, ParentsResolveLocallyThenInTheSceneThenToTheRoot) {
  MemoryStorage storage;
  ScenePack::Scene first;
  AddGeom(first, "Base", "");
  storage.Set("First.SSS", Bytes(first));
  ScenePack::Scene second;
  AddGeom(second, "Child", "Late");       // parent further down the pack
  AddGeom(second, "OnBase", "Base");      // parent from the earlier pack
  AddGeom(second, "Orphan", "Nowhere");   // no such object
  AddGeom(second, "Selfish", "Selfish");  // itself
  // Ping keeps Pong as its parent; Pong's link back would close a loop, so Pong falls to the root,
  // as the cases below expect.
  AddGeom(second, "Ping", "Pong");        // a loop of two
  AddGeom(second, "Pong", "Ping");
  AddGeom(second, "Late", "");
  storage.Set("Second.SSS", Bytes(second));

  Scene scene;
  ASSERT_TRUE(scene.Load("First.SSS"));
  ASSERT_TRUE(scene.Load("Second.SSS"));
  struct Case {
    const char *name;
    const char *parent;
  } cases[] = {{"Child", "Late"},        {"OnBase", "Base"}, {"Orphan", "SceneRoot"},
               {"Selfish", "SceneRoot"}, {"Ping", "Pong"},   {"Pong", "SceneRoot"}};
  for (const Case &c : cases) {
    GeomObject *object = scene.GetGeomObject(c.name);
    ASSERT_NE(object, nullptr) << c.name;
    ASSERT_NE(object->GetParent(), nullptr) << c.name;
    EXPECT_EQ(object->GetParent()->GetName(), c.parent) << c.name;
  }
  // OnBase's world height takes in Base's translation from the first pack.
  EXPECT_NEAR(scene.GetGeomObject("OnBase")->GetWorldMatrix()._43, 6.0f, 1e-5f);
  scene.GetRoot()->UpdateTransforms();  // finishes: the loop was broken
}

TEST(SceneLoad, BadMeshesAreLeftOutOfTheirObject) {
  MemoryStorage storage;
  ScenePack::Scene pack;
  AddMaterial(pack, "Paint 01");
  struct Case {
    const char *name;
    std::function<void(ScenePack::Mesh *)> spoil;
    const char *message;
  } cases[] = {
      {"ShortVertices", [](ScenePack::Mesh *m) { m->mutable_vertices()->resize(90); }, "vertex bytes"},
      {"LongVertices", [](ScenePack::Mesh *m) { m->mutable_vertices()->append(32, '\0'); }, "vertex bytes"},
      {"ManyVertices", [](ScenePack::Mesh *m) { m->set_numvertices(1000000); }, "vertex bytes"},
      {"NegativeVertices", [](ScenePack::Mesh *m) { m->set_numvertices(-3); }, "vertex bytes"},
      {"UnknownFormat", [](ScenePack::Mesh *m) { m->set_vertexformat(0x901); }, "unknown vertex format"},
      {"IndexBeyond", [](ScenePack::Mesh *m) { (*m->mutable_indices())[4] = 9; }, "refers to vertex 9 of 3"},
      {"OddIndexBytes", [](ScenePack::Mesh *m) { m->mutable_indices()->push_back('\0'); }, "index bytes"},
      {"TwoIndices",
       [](ScenePack::Mesh *m) {
         m->set_numindices(2);
         m->mutable_indices()->resize(4);
       },
       "index bytes"},
  };
  for (const Case &c : cases) {
    ScenePack::GeomObject *object = AddGeom(pack, c.name, "", "Paint 01");
    // Each case spoils the first mesh of a fresh object; in IndexBeyond, byte 4 lies in the third
    // 16-bit index, which the message reports as 9 of 3 vertices.
    c.spoil(object->mutable_meshframe(0)->mutable_mesh(0));
    AddTriangle(object, "Paint 01");  // a sound second mesh stays
  }
  storage.Set("Spoilt.SSS", Bytes(pack));
  Scene scene;
  LogMark mark;
  ASSERT_TRUE(scene.Load("Spoilt.SSS"));
  for (const Case &c : cases) {
    GeomObject *object = scene.GetGeomObject(c.name);
    ASSERT_NE(object, nullptr) << c.name;
    // The spoilt mesh is dropped and the object kept with only the sound triangle, while the log
    // names both the object and the fault.
    EXPECT_EQ(object->GetNumMeshes(), 1u) << c.name;
    EXPECT_EQ(object->GetMesh(0)->GetVertexCount(), 3u) << c.name;
    EXPECT_NE(mark.Text().find(std::string("of object ") + c.name), std::string::npos) << c.name;
    EXPECT_NE(mark.Text().find(c.message), std::string::npos) << c.name;
  }
}

TEST(SceneLoad, OccludersAreRecordedAndHidden) {
  MemoryStorage storage;
  ScenePack::Scene pack;
  AddMaterial(pack, "Paint 01");
  AddGeom(pack, "Wall_Occluder_01", "", "Paint 01");
  AddGeom(pack, "Occluder_Dummy", "");
  AddGeom(pack, "Wall01", "", "Paint 01");
  storage.Set("Occ.SSS", Bytes(pack));
  Scene scene;
  ASSERT_TRUE(scene.Load("Occ.SSS"));
  GeomObject *wall = scene.GetGeomObject("Wall_Occluder_01");
  // An occluder is hidden, never itself occluded, and listed by the scene; Occluder_Dummy, with no
  // mesh, stays visible and is not listed.
  EXPECT_FALSE(wall->IsVisible());
  EXPECT_FALSE(wall->IsOccludable());
  EXPECT_EQ(scene.GetOccluders(), std::vector<GeomObject *>{wall});
  EXPECT_TRUE(scene.GetGeomObject("Occluder_Dummy")->IsVisible());
  EXPECT_TRUE(scene.GetGeomObject("Wall01")->IsOccludable());
}

// Hooks are registered before the load and called from inside it, with true before a matching item
// and false after it.
TEST(SceneLoad, HooksRunAroundMatchingItems) {
  Scene scene;
  std::vector<std::string> calls;
  // Patterns must match whole item names: Fir0[12] runs for Fir01 and Fir02, before and after
  // each, and the material's hooks come first in the expected order.
  scene.AddLoadHook("Fir0[12]", [&](bool before) { calls.push_back(before ? "before" : "after"); });
  scene.AddLoadHook("Snow 01", [&](bool before) { calls.push_back(before ? "snow before" : "snow after"); });
  // An invalid pattern is logged and its hook never runs.
  scene.AddLoadHook("([", [&](bool) { calls.push_back("bad"); });
  LogMark mark;
  ASSERT_TRUE(scene.Load("Frostmere.SSS"));
  EXPECT_EQ(calls,
            (std::vector<std::string>{"snow before", "snow after", "before", "after", "before", "after"}));
  EXPECT_GT(mark.Count("bad load hook pattern"), 0);
}

TEST(SceneLoad, TextureDirectoryIsSearchedOnlyWhileItsPackLoads) {
  const std::string dir = MakeTestDir("textures");
  std::filesystem::create_directories(dir + "/Hooked.textures");
  // The directory is named after the pack, Hooked.SSS giving Hooked.textures, and is found
  // relative to the working directory, hence the chdir below.
  WriteWholeFile(dir + "/Hooked.textures/inside.tga", "from the directory");
  WriteWholeFile(dir + "/Hooked.textures/Shadowed.tga", "directory copy");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  MemoryStorage storage;
  ScenePack::Scene pack;
  AddMaterial(pack, "Paint 01");
  storage.Set("Hooked.SSS", Bytes(pack));
  storage.Set("Other.SSS", Bytes(pack));

  auto read = [](const std::string &name) {
    Storage::IStorageFile *file = GetMainStorage()->Open(name);
    if (!file) return std::string("(none)");
    std::string text(static_cast<const char *>(file->GetData(file->GetSize())), file->GetSize());
    GetMainStorage()->Close(file);
    return text;
  };
  std::vector<std::string> during;
  Scene scene;
  // The hook reads the textures in the middle of the load, while the pack's directory is searched.
  scene.AddLoadHook("Paint 01", [&](bool before) {
    if (before) during = {read("inside.tga"), read("Shadowed.tga")};
  });
  EXPECT_EQ(read("inside.tga"), "(none)");
  ASSERT_TRUE(scene.Load("Hooked.SSS"));
  // inside.tga comes from the directory only during the load; Shadowed.tga reads as the copy found
  // elsewhere in storage, which takes precedence over the directory's.
  EXPECT_EQ(during, (std::vector<std::string>{"from the directory", "resource copy"}));
  EXPECT_EQ(read("inside.tga"), "(none)");

  // Another pack does not see that directory.
  during.clear();
  Scene other;
  other.AddLoadHook("Paint 01", [&](bool before) {
    if (before) during = {read("inside.tga")};
  });
  ASSERT_TRUE(other.Load("Other.SSS"));
  // A different pack's load does not search Hooked.textures.
  EXPECT_EQ(during, std::vector<std::string>{"(none)"});
  ASSERT_EQ(chdir(previous), 0);
}

TEST(SceneMaterials, ReplacedMaterialsStayOwnedAndTexturesAreCached) {
  Scene scene;
  Material *first = new Material("Paint");
  Material *second = new Material("Paint");
  scene.SetMaterial("Paint", first);
  // A second material under the same name replaces the first in the lookup without adding a second
  // entry.
  scene.SetMaterial("Paint", second);
  EXPECT_EQ(scene.GetMaterial("Paint"), second);
  EXPECT_EQ(scene.GetMaterialCount(), 1);
  EXPECT_EQ(scene.FindCachedTexture("a.png", 0), nullptr);
  // Spaces and dots both become underscores.
  EXPECT_EQ(Scene::MakeTuningName("Ice 01.Ice01"), "Ice_01_Ice01");
}

namespace {

// A large pack made on the fly: metadata fields of 1 MiB each, over and
// over, so that no test holds hundreds of megabytes.
class RepeatedFieldFile : public Storage::IStorageFile {
 public:
  // Serves a file of the given size computed byte by byte, never holding it in memory; GetData
  // offers no view, so its bytes come only through Read.
  explicit RepeatedFieldFile(unsigned int size) : m_uSize(size) {}
  unsigned int GetSize() override { return m_uSize; }
  unsigned int Read(void *destination, unsigned int count) override {
    unsigned char *out = static_cast<unsigned char *>(destination);
    // At or past the end n is 0; the rest of the buffer is zero-filled, and only the n real bytes
    // count in the return.
    unsigned int n = std::min(count, m_uSize - m_uPosition);
    for (unsigned int i = 0; i < n; ++i) out[i] = ByteAt(m_uPosition + i);
    std::memset(out + n, 0, count - n);
    m_uPosition += n;
    return n;
  }
  unsigned int Tell() override { return m_uPosition; }
  // Seeking past the end stops at the end.
  void Seek(unsigned int position) override { m_uPosition = std::min(position, m_uSize); }
  const void *GetData(unsigned int) override { return nullptr; }
  void ReleaseData() override {}

 private:
  // Each block: key of field 7 (length-delimited), a 3-byte length, the text.
  static constexpr unsigned int kBlock = 1 << 20;
  static constexpr unsigned int kText = kBlock - 4;
  // kText = 2^20 - 4 = 1048572, written as a three-byte varint: 0xFC, 0xFF, then 63; with the key
  // that makes 4 header bytes plus kText text bytes, so each block is exactly 2^20 bytes.
  static unsigned char ByteAt(unsigned int position) {
    unsigned int at = position % kBlock;
    switch (at) {
      case 0:
        return 0x3a;
      case 1:
        return static_cast<unsigned char>((kText & 0x7f) | 0x80);
      case 2:
        return static_cast<unsigned char>(((kText >> 7) & 0x7f) | 0x80);
      case 3:
        return static_cast<unsigned char>(kText >> 14);
      default:
        return 'm';
    }
  }
  unsigned int m_uSize;
  unsigned int m_uPosition = 0;
};

class RepeatedFieldStorage : public Storage::IStorage {
 public:
  // Registers itself with the main storage for its lifetime and unregisters on destruction, so it
  // must outlive every load that uses it.
  RepeatedFieldStorage() { GetMainStorage()->AddStorage(this, true); }
  ~RepeatedFieldStorage() override { GetMainStorage()->RemoveStorage(this); }
  Storage::IStorageFile *Open(const std::string &name) override {
    // 100 MiB is exactly 100 whole blocks; 700 MiB is 700.
    if (name == "Big.SSS") return new RepeatedFieldFile(100u << 20);
    if (name == "Huge.SSS") return new RepeatedFieldFile(700u << 20);
    return nullptr;
  }
  void Close(Storage::IStorageFile *file) override { delete file; }
  bool List(const std::string &, std::vector<std::string> *) override { return false; }
};

}  // namespace

TEST(SceneLoad, PacksMayReachSixHundredFortyMebibytes) {
  RepeatedFieldStorage storage;
  Scene scene;
  LogMark mark;
  EXPECT_TRUE(scene.Load("Big.SSS"));  // beyond the parser's usual 64 MiB
  EXPECT_EQ(mark.Count("FAILED"), 0);
  // The 700 MiB pack fails to parse once and leaves no cache entry.
  EXPECT_FALSE(scene.Load("Huge.SSS"));
  EXPECT_EQ(mark.Count("FAILED to parse scene file: Huge.SSS\n"), 1);
  EXPECT_FALSE(scene.HasCachedPack("Huge.SSS"));
}

TEST(SceneQueries, ForEachVisitsWholeMatchesInNameOrder) {
  MemoryStorage storage;
  ScenePack::Scene pack;
  AddMaterial(pack, "Paint 02");
  AddMaterial(pack, "Paint 01");
  AddMaterial(pack, "Paint 01 old");
  AddGeom(pack, "Fir02", "");
  AddGeom(pack, "Fir01", "");
  AddGeom(pack, "Fir01_leaves", "Fir01");
  AddGeom(pack, "House01", "");
  storage.Set("Query.SSS", Bytes(pack));
  Scene scene;
  ASSERT_TRUE(scene.Load("Query.SSS"));

  std::vector<std::string> names;
  // Matches cover whole names, so Fir01_leaves is skipped, and visits go in name order, not in the
  // pack's.
  scene.ForEachObject("Fir0[0-9]", [&](Object *object) { names.push_back(object->GetName()); });
  EXPECT_EQ(names, (std::vector<std::string>{"Fir01", "Fir02"})) << "whole names only, in name order";

  std::vector<int> arguments;
  // This overload passes its trailing argument to every call.
  scene.ForEachObject("House.*", [&](Object *, int argument) { arguments.push_back(argument); }, 7);
  EXPECT_EQ(arguments, std::vector<int>{7});

  // Static so the capture-free lambda can reach it; cleared first because a static keeps its
  // contents across repeated runs of the test.
  static std::vector<std::string> materials;
  materials.clear();
  scene.ForEachMaterial("Paint 0[12]", [](Material *material) { materials.push_back(material->GetName()); });
  EXPECT_EQ(materials, (std::vector<std::string>{"Paint 01", "Paint 02"}));
  int count = 0;
  // The void* overload hands the given pointer to each call; all three materials match ".*".
  scene.ForEachMaterial(
      ".*", [](Material *, void *user) { ++*static_cast<int *>(user); }, &count);
  EXPECT_EQ(count, 3);

  LogMark mark;
  names.clear();
  // An invalid pattern logs once and visits nothing.
  scene.ForEachObject("Fir(", [&](Object *object) { names.push_back(object->GetName()); });
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(mark.Count("invalid name pattern"), 1);
}

TEST(SceneQueries, LightsSwitchTogetherAndMoveToAnotherManager) {
  LightManager shared;  // outlives the scene, which does not own it
  MemoryStorage storage;
  ScenePack::Scene pack;
  AddLight(pack, "Lamp01");
  AddLight(pack, "Lamp02");
  storage.Set("Lights.SSS", Bytes(pack));
  Scene scene;
  ASSERT_TRUE(scene.Load("Lights.SSS"));
  Light *first = scene.GetLight("Lamp01");
  Light *second = scene.GetLight("Lamp02");
  ASSERT_TRUE(first && second);

  // Disabling frees every slot to -1; enabling numbers the two lights 0 and 1 again.
  scene.DisableAllLights();
  EXPECT_FALSE(first->IsEnabled() || second->IsEnabled());
  EXPECT_EQ(first->GetSlot(), -1);
  EXPECT_EQ(second->GetSlot(), -1);
  scene.EnableAllLights();
  EXPECT_TRUE(first->IsEnabled() && second->IsEnabled());
  EXPECT_EQ(first->GetSlot() + second->GetSlot(), 1) << "numbered 0 and 1 again";

  // The lights move to the adopted manager in load order, and that manager numbers them from then
  // on.
  scene.SetLightManager(&shared);
  EXPECT_EQ(scene.GetLightManager(), &shared);
  EXPECT_EQ(shared.GetLights(), (std::vector<Light *>{first, second}));
  scene.DisableAllLights();
  EXPECT_EQ(first->GetSlot(), -1) << "numbered by the adopted manager";
  scene.SetLightManager(nullptr);
  EXPECT_EQ(scene.GetLightManager(), &shared) << "null is ignored";
}

TEST(SceneCameras, MakeCameraControlledReplacesTheActiveCamera) {
  MemoryStorage storage;
  ScenePack::Scene pack;
  AddCamera(pack, "Camera01");
  storage.Set("Cameras.SSS", Bytes(pack));
  Scene scene;
  ASSERT_TRUE(scene.Load("Cameras.SSS"));
  Camera *source = scene.GetCamera("Camera01");
  ASSERT_NE(source, nullptr);
  scene.SetActiveCamera(source);
  // Puts the singleton controlled camera in place of the active one.
  scene.MakeCameraControlled();
  CControlledCamera *free = CControlledCamera::GetInstance();
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(scene.GetActiveCamera(), free);
  // The singleton outlives this scene, so the test detaches it and clears the instance to keep
  // later tests from seeing it.
  free->SetPersistStates(false);
  scene.SetActiveCamera(nullptr);
  CControlledCamera::SetInstance(nullptr);
}
