/*
 * Holds a scene's objects, materials and cached textures, and builds them from protobuf scene
 * packs. LoadPack parses a pack file into m_PackCache. Load then builds texture-image lookups,
 * materials, lights, geometry and cameras from the cached pack, in that order, and links each new
 * object to a parent. It passes each object to AddObject, which registers it with the render
 * queue, the occluder manager or the light manager. The destructor deletes what the scene owns and
 * clears camera and light-manager pointers held elsewhere. Pattern-matched hooks and iterators
 * work over the name-ordered object and material maps.
 */
#include "Engine/Scene/Scene.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include <cmath>
#include <exception>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Utils/HugePageHeap.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NamePattern.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MeshFaceOrders.h"
#include "Engine/Scene/Occluders.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Storage.h"

namespace {

// The root is never stored in m_Objects, but IsNameTaken reserves its name, so no loaded or added
// object can take it.
const char kRootName[] = "SceneRoot";

// The parser's own messages go to the log.
void ProtobufLogHandler(google::protobuf::LogLevel, const char *, int, const std::string &message) {
  LogPrintf(GlobalLog, "Scene pack reader: %s\n", message.c_str());
}

// The static flag makes the handler install happen once, on the first pack that is read.
void InstallProtobufLogHandler() {
  static bool installed = false;
  if (installed) return;
  google::protobuf::SetLogHandler(ProtobufLogHandler);
  installed = true;
}

// 1.0 or more gives 255, 0 or less (or not a number) gives 0.
unsigned int ColorByte(float value) {
  if (value >= 1.0f) return 255;
  if (!(value > 0.0f)) return 0;
  // Rounds to the nearest step: 0.5 gives 127.5 + 0.5, truncated to 128, and 0.2 gives 51.5,
  // truncated to 51.
  return static_cast<unsigned int>(value * 255.0f + 0.5f);
}

D3DCOLOR PackAmbient(const ScenePack::Color &color) {
  // The result is ARGB with alpha forced to 255 and the pack's alpha unused; (1, 0.5, 0) gives
  // 0xFFFF8000.
  return (255u << 24) | (ColorByte(color.r()) << 16) | (ColorByte(color.g()) << 8) | ColorByte(color.b());
}

// The pack's ".textures" directory, in the main storage while the pack loads.
class TextureDirectoryScope {
 public:
  explicit TextureDirectoryScope(const std::string &packName) {
    // The last four characters are dropped as the extension, so "level.pak" looks for
    // "level.textures". A name of four characters or fewer is used whole.
    std::string base = packName.size() > 4 ? packName.substr(0, packName.size() - 4) : packName;
    std::string directory = base + ".textures";
    DWORD attributes = GetFileAttributesA(directory.c_str());
    // With no such directory nothing is added, and the destructor has nothing to remove.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    m_pStorage = std::make_shared<Storage::CDiskStorage>();
    m_pStorage->SetRoot(directory);
    // The disk storage stays in the main storage only for this object's lifetime; the destructor
    // removes the same pointer.
    GetMainStorage()->AddStorage(m_pStorage.get(), false);
  }
  ~TextureDirectoryScope() {
    if (m_pStorage) GetMainStorage()->RemoveStorage(m_pStorage.get());
  }
  // Copies are barred because each copy would remove the same storage when destroyed.
  TextureDirectoryScope(const TextureDirectoryScope &) = delete;
  TextureDirectoryScope &operator=(const TextureDirectoryScope &) = delete;

 private:
  std::shared_ptr<Storage::CDiskStorage> m_pStorage;
};

// Bytes of a pack in the main storage; 0 when it is missing.
size_t PackFileSize(const std::string &name) {
  Storage::IStorageFile *file = GetMainStorage()->Open(name);
  if (!file) return 0;
  const size_t size = file->GetSize();
  GetMainStorage()->Close(file);
  return size;
}

}  // namespace

// Every scene starts with its own root, light manager, occluder manager and octree manager. The
// octree manager is handed the scene itself.
Scene::Scene(IDirect3DDevice9 *device)
    : m_pRoot(new GeomObject(kRootName)),
      m_pDevice(device),
      m_pLightManager(new LightManager),
      m_pOccluderManager(std::make_unique<OccluderManager>()),
      m_pOctreeManager(std::make_unique<COctreeManager>(this)) {}

Scene::~Scene() {
  // The queue is emptied first, so it holds no geometry pointers while the objects are deleted
  // below.
  m_RenderQueue.Clear();
  // The maps' camera references must not outlive this scene's cameras.
  for (auto &entry : m_Objects) {
    // Only cameras are checked. A map left pointing at a deleted camera would outlive it.
    if (!entry.second || entry.second->GetType() != Object::TYPE_CAMERA) continue;
    if (EnvironmentMap::GetCurrentCamera() == entry.second) EnvironmentMap::SetCurrentCamera(nullptr);
    if (ProjectionMap::GetViewCamera() == entry.second) ProjectionMap::SetViewCamera(nullptr);
  }
  // The scene deletes every object in m_Objects, every current material and every material
  // displaced by SetMaterial. It releases one reference on each cached texture.
  for (auto &entry : m_Objects) delete entry.second;
  for (auto &entry : m_Materials) delete entry.second;
  for (Material *material : m_ReplacedMaterials) delete material;
  for (auto &entry : m_TextureCache)
    if (entry.second) entry.second->Release();
  // The state cache must not point at a light manager that is gone.
  CDeviceStateManager *stateManager = CDeviceStateManager::GetInstance();
  // Only a light manager the scene made itself is deleted; one handed in through SetLightManager
  // is left alone.
  if (m_bOwnsLightManager && stateManager->GetLightManager() == m_pLightManager)
    stateManager->SetLightManager(nullptr);
  if (m_bOwnsLightManager) delete m_pLightManager;
  // The root is deleted on its own because it is not in m_Objects.
  delete m_pRoot;
}

// Returns the item count of the parsed pack and caches it under its name. On a missing file or
// failed parse it returns 0 and drops any earlier cache entry of that name. m_iItemTotal is zeroed
// first, so a failure leaves 0 there too.
int Scene::LoadPack(const std::string &name) {
  m_iItemTotal = 0;
  Storage::IStorageFile *file = GetMainStorage()->Open(name);
  if (!file) return 0;
  InstallProtobufLogHandler();

  auto pack = std::make_unique<ScenePack::Scene>();
  bool parsed = false;
  const unsigned int size = file->GetSize();
  try {
    // An oversized file is not read at all, so parsed stays false and the pack is reported as
    // failed below.
    if (size > static_cast<unsigned int>(kScenePackByteLimit)) {
      LogPrintf(GlobalLog, "Scene pack reader: %u bytes is more than a pack may have\n", size);
    } else {
      // The parsed messages hold about as many bytes as the file.
      CHugePageHeapScope heap(size);
      // The stream reads the storage file in blocks; HadShortRead below tells whether the file
      // ended before its stated size.
      StorageFileInputStream stream(file);
      google::protobuf::io::CodedInputStream coded(&stream);
      coded.SetTotalBytesLimit(kScenePackByteLimit);
      // The limit ends the input like the end of the file would; a pack is
      // whole only when every byte was read.
      parsed = pack->ParseFromCodedStream(&coded) && !stream.HadShortRead() &&
               static_cast<int64_t>(coded.CurrentPosition()) == static_cast<int64_t>(size);
    }
  } catch (const std::exception &error) {
    // An exception thrown during the parse counts as a failed parse. The file is still closed and
    // the name still uncached.
    LogPrintf(GlobalLog, "Scene pack reader: %s\n", error.what());
    parsed = false;
  }
  // The file is closed on every path before the result is judged.
  GetMainStorage()->Close(file);
  if (!parsed) {
    LogPrintf(GlobalLog, "FAILED to parse scene file: %s\n", name.c_str());
    m_PackCache.erase(name);
    return 0;
  }

  // The sum of these five counts is what Load's progress steps run to: one step per item of each
  // kind.
  m_iItemTotal = pack->textureimage_size() + pack->material_size() + pack->geomobject_size() +
                 pack->light_size() + pack->camera_size();
  m_PackCache[name] = std::move(pack);
  return m_iItemTotal;
}

// Checks the reserved root name as well as the map, because the root itself is never a map entry.
bool Scene::IsNameTaken(const std::string &name) const {
  return name == kRootName || m_Objects.count(name) != 0;
}

// Returns false only when the pack cannot be read. Duplicate or unnamed items are logged and
// skipped, and the load still succeeds. m_sFirstPackName keeps the name of the first pack ever
// loaded.
bool Scene::Load(const std::string &name, CLoadingProgressHandler *progress) {
  m_sName = name;
  if (m_sFirstPackName.empty()) m_sFirstPackName = name;
  // The pack's texture directory stays searchable for the whole load, while materials and geometry
  // look up their textures.
  TextureDirectoryScope textureDirectory(name);
  // The objects built from a pack hold about as many bytes as it has, and
  // the parse as many again.
  CHugePageHeapScope heap(PackFileSize(name) * (m_PackCache.count(name) ? 1 : 2));

  // A pack already parsed by LoadPack is reused. After a failed parse, find below finds nothing
  // and the load fails.
  if (!m_PackCache.count(name)) LoadPack(name);
  auto cached = m_PackCache.find(name);
  if (cached == m_PackCache.end()) {
    LogPrintf(GlobalLog, "FAILED to load scene file: %s\n", name.c_str());
    return false;
  }
  ScenePack::Scene &pack = *cached->second;
  // The total is the count LoadPack last stored in m_iItemTotal.
  const int total = m_iItemTotal;
  int index = 0;
  // Each item, built or refused, costs one step. Reports run from 0 of total up to total-1 of
  // total.
  auto step = [&]() {
    CHugePageHeapScope::Refresh();
    if (progress) progress->OnLoadingProgress(index, total);
    ++index;
  };

  // Face orders of the static meshes, worked out while the objects are built.
  m_pFaceOrders = std::make_unique<MeshFaceOrders>();
  // Face orders are worked out in the background. GeomObject construction reads them through
  // FindPreparedFaceOrder until they are dropped after linking.
  m_pFaceOrders->Start(pack, MeshFaceOrders::DefaultThreadCount());

  TTextureImageIndex images;
  // The index holds pointers into the cached pack. They stay valid because the cache entry is
  // erased only after every object is built.
  for (const ScenePack::TextureImage &image : pack.textureimage()) {
    images[image.name()] = &image;
    step();
  }

  for (const ScenePack::Material &message : pack.material()) {
    const std::string &materialName = message.name();
    // A material name already in the scene keeps the existing material, and the pack's version is
    // not built.
    if (m_Materials.count(materialName)) {
      LogPrintf(GlobalLog, "ERROR: material \"%s\" already exists in the scene!\n", materialName.c_str());
    } else {
      // Matching load hooks run with true just before an item is built and with false just after.
      CallLoadHooks(materialName, true);
      Material *material = new Material(message, images, this);
      m_Materials[material->GetName()] = material;
      CallLoadHooks(materialName, false);
    }
    step();
  }

  bool hasAmbient = false;
  D3DCOLOR ambient = 0;
  std::vector<std::string> ambientExcluded;
  // The ambient color only reaches geometry built from this pack that is not listed as excluded;
  // m_AmbientColor keeps the last pack's value.
  if (pack.has_environment()) {
    const ScenePack::Environment &environment = pack.environment();
    ambientExcluded.assign(environment.ambientexcludedobject().begin(),
                           environment.ambientexcludedobject().end());
    if (environment.has_ambient()) {
      hasAmbient = true;
      ambient = PackAmbient(environment.ambient());
      m_AmbientColor = ambient;
    }
  }

  // New objects by name; a name already used here or in the scene is refused
  // before anything is built for it.
  std::map<std::string, Object *> created;
  // Refuses empty names and names used earlier in this pack or already in the scene. The check
  // runs before construction, so a refused item is never built.
  auto refused = [&](const std::string &objectName) {
    if (objectName.empty()) {
      LogPrintf(GlobalLog, "ERROR: object without a name in %s\n", name.c_str());
      return true;
    }
    if (created.count(objectName) || IsNameTaken(objectName)) {
      LogPrintf(GlobalLog, "ERROR: object \"%s\" already exists in the scene!\n", objectName.c_str());
      return true;
    }
    return false;
  };

  std::vector<Light *> newLights;
  // Lights are built before geometry so the geometry loop can look up which of this pack's lights
  // exclude each object.
  for (const ScenePack::Light &message : pack.light()) {
    const std::string &objectName = message.object().name();
    if (!refused(objectName)) {
      CallLoadHooks(objectName, true);
      Light *light = new Light(message);
      created[objectName] = light;
      newLights.push_back(light);
      CallLoadHooks(objectName, false);
    }
    step();
  }

  // The geometry messages are passed mutable to the GeomObject constructor.
  for (ScenePack::GeomObject &message : *pack.mutable_geomobject()) {
    const std::string &objectName = message.object().name();
    if (!refused(objectName)) {
      CallLoadHooks(objectName, true);
      GeomObject *object = new GeomObject(message, this);
      CallLoadHooks(objectName, false);
      // For example, with ambient set and "Wall" excluded, an object named "Wall" keeps its own
      // ambient while every other new object gets the pack's.
      if (hasAmbient &&
          std::find(ambientExcluded.begin(), ambientExcluded.end(), objectName) == ambientExcluded.end())
        object->SetAmbientColor(ambient);
      // Only lights from this pack are checked; lights loaded earlier never exclude these objects
      // here.
      for (Light *light : newLights)
        if (light->IsExcluded(objectName)) object->AddExcludedLight(light);
      created[objectName] = object;
    }
    step();
  }

  for (const ScenePack::Camera &message : pack.camera()) {
    const std::string &objectName = message.object().name();
    if (!refused(objectName)) {
      CallLoadHooks(objectName, true);
      Camera *camera = new Camera(message);
      created[objectName] = camera;
      CallLoadHooks(objectName, false);
      // The first camera built becomes active only when the scene has none yet, so later packs do
      // not change the view.
      if (!m_pActiveCamera) m_pActiveCamera = camera;
    }
    step();
  }

  // created is ordered by name, so objects are linked and added in name order. A parent may be
  // added after its child, since linking happens before adding.
  for (auto &entry : created) {
    Object *object = entry.second;
    Object *parent = nullptr;
    // The parent is looked up among this pack's new objects first, then among objects already in
    // the scene.
    const std::string &parentName = object->GetParentName();
    auto local = created.find(parentName);
    if (local != created.end()) {
      parent = local->second;
    } else {
      auto existing = m_Objects.find(parentName);
      if (existing != m_Objects.end() && existing->second) parent = existing->second;
    }
    // An object with no parent found, or whose parent refuses it, goes under the root.
    if (!parent || !parent->AddChild(object)) m_pRoot->AddChild(object);
    // Because the object already has a parent, AddObject does not hang it under the root a second
    // time.
    AddObject(object);
  }

  // After this, FindPreparedFaceOrder returns null. Erasing the cache entry means loading the same
  // name again parses the file again.
  m_pFaceOrders.reset();
  m_PackCache.erase(cached);
  // World matrices are brought up to date before anything reads them.
  m_pRoot->UpdateTransforms();
  return true;
}

// Returns non-null only during Load, while m_pFaceOrders exists.
const std::vector<DWORD> *Scene::FindPreparedFaceOrder(const ScenePack::Mesh &message) {
  return m_pFaceOrders ? m_pFaceOrders->Find(message) : nullptr;
}

// Returns false for null or a taken name and leaves the object unregistered. Otherwise the scene
// keeps the pointer and deletes it in its destructor.
bool Scene::AddObject(Object *object) {
  if (!object) return false;
  const std::string &name = object->GetName();
  if (IsNameTaken(name)) {
    LogPrintf(GlobalLog, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    return false;
  }
  m_Objects[name] = object;
  // "bb_" makes a billboard. "bb2_" also makes one but stops it turning about Z; "bb2_tree" does
  // not match "bb_" because its third character is '2'.
  if (name.compare(0, 3, "bb_") == 0) object->SetBillboard(true);
  if (name.compare(0, 4, "bb2_") == 0) {
    object->SetBillboard(true);
    object->SetBillboardTurnAboutZ(false);
  }
  // Objects added without a parent are hung under the root.
  if (!object->GetParent()) m_pRoot->AddChild(object);

  if (object->GetType() == Object::TYPE_GEOMETRY) {
    GeomObject *geometry = static_cast<GeomObject *>(object);
    if (geometry->GetNumMeshes() > 0) m_RenderQueue.AddObject(geometry);
    // Every mesh gets the occluder manager, whether or not the object is an occluder.
    for (unsigned int i = 0; i < geometry->GetNumMeshes(); ++i)
      geometry->GetMesh(i)->SetOccluderManager(m_pOccluderManager.get());
    // Geometry with meshes whose name contains "Occluder" is hidden and only serves as an
    // occluder, never being occluded itself.
    if (geometry->GetNumMeshes() > 0 && name.find("Occluder") != std::string::npos) {
      m_Occluders.push_back(geometry);
      m_pOccluderManager->AddOccluder(geometry);
      geometry->SetVisible(false);
      geometry->SetOccludable(false);
    }
  } else if (object->GetType() == Object::TYPE_LIGHT) {
    Light *light = static_cast<Light *>(object);
    light->SetDevice(m_pDevice);
    light->Enable();
    m_pLightManager->AddLight(light, true);
    m_Lights.push_back(light);
  }
  return true;
}

void Scene::RemoveObject(Object *object) {
  // The search is linear by pointer and stops at the first match; an object not in the scene is
  // ignored. The object is not deleted.
  for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it) {
    if (it->second != object) continue;
    m_Objects.erase(it);
    if (object->GetType() == Object::TYPE_GEOMETRY)
      m_RenderQueue.RemoveObject(static_cast<GeomObject *>(object));
    auto occluder = std::find(m_Occluders.begin(), m_Occluders.end(), object);
    if (occluder != m_Occluders.end()) m_Occluders.erase(occluder);
    if (object->GetType() == Object::TYPE_GEOMETRY) {
      m_pOccluderManager->RemoveOccluder(static_cast<GeomObject *>(object));
      m_pOctreeManager->RemoveStaticObject(object);
    }
    return;
  }
}

Object *Scene::GetObject(const std::string &name, int type) const {
  auto it = m_Objects.find(name);
  if (it == m_Objects.end() || !it->second) return nullptr;
  // TYPE_OBJECT acts as "any type"; any other type must match exactly, otherwise null is returned.
  if (type != Object::TYPE_OBJECT && it->second->GetType() != type) return nullptr;
  return it->second;
}

GeomObject *Scene::GetGeomObject(const std::string &name) const {
  return static_cast<GeomObject *>(GetObject(name, Object::TYPE_GEOMETRY));
}

Camera *Scene::GetCamera(const std::string &name) const {
  return static_cast<Camera *>(GetObject(name, Object::TYPE_CAMERA));
}

Light *Scene::GetLight(const std::string &name) const {
  return static_cast<Light *>(GetObject(name, Object::TYPE_LIGHT));
}

Material *Scene::GetMaterial(const std::string &name) const {
  auto it = m_Materials.find(name);
  return it == m_Materials.end() ? nullptr : it->second;
}

// A displaced material is kept until the scene is destroyed. Setting the same pointer twice
// displaces nothing, and setting null displaces the old one.
void Scene::SetMaterial(const std::string &name, Material *material) {
  Material *&slot = m_Materials[name];
  if (slot && slot != material) m_ReplacedMaterials.push_back(slot);
  slot = material;
}

// The index follows name order with a linear walk; with materials "a", "b" and "c", index 2 gives
// "c".
Material *Scene::GetMaterialByIndex(int index) const {
  if (index < 0 || index >= static_cast<int>(m_Materials.size())) return nullptr;
  auto it = m_Materials.begin();
  std::advance(it, index);
  return it->second;
}

// The key is the name and the map type together. The cache takes over the caller's reference; a
// different texture in the slot is released, and storing the same one again releases nothing.
void Scene::AddCachedTexture(const std::string &name, int mapType, IDirect3DBaseTexture9 *texture) {
  IDirect3DBaseTexture9 *&slot = m_TextureCache[std::make_pair(name, mapType)];
  if (slot && slot != texture) slot->Release();
  slot = texture;
}

IDirect3DBaseTexture9 *Scene::FindCachedTexture(const std::string &name, int mapType) const {
  auto it = m_TextureCache.find(std::make_pair(name, mapType));
  return it == m_TextureCache.end() ? nullptr : it->second;
}

// One handler per pattern string; adding the same pattern again replaces its handler.
void Scene::AddLoadHook(const std::string &pattern, const std::function<void(bool)> &handler) {
  m_LoadHooks[pattern] = handler;
}

// Patterns are compiled on every call. Every hook whose pattern fully matches runs, in
// pattern-string order.
void Scene::CallLoadHooks(const std::string &itemName, bool before) {
  for (auto &hook : m_LoadHooks) {
    CNamePattern pattern;
    if (!pattern.Compile(hook.first))
      LogPrintf(GlobalLog, "ERROR: bad load hook pattern \"%s\"\n", hook.first.c_str());
    else if (pattern.FullMatch(itemName))
      hook.second(before);
  }
}

namespace {

// The entries of a name-ordered map whose names the pattern matches whole.
template <class T>
std::vector<T *> MatchingByName(const std::map<std::string, T *> &items, const std::string &pattern) {
  std::vector<T *> out;
  CNamePattern expression;
  // An invalid pattern gives an empty list, so the ForEach callers then do nothing.
  if (!expression.Compile(pattern)) {
    LogPrintf(GlobalLog, "ERROR: invalid name pattern \"%s\"\n", pattern.c_str());
    return out;
  }
  for (const auto &entry : items)
    if (expression.FullMatch(entry.first)) out.push_back(entry.second);
  return out;
}

}  // namespace

void Scene::ForEachObject(const std::string &pattern, const std::function<void(Object *)> &handler) {
  // Matches are gathered before any handler runs, so adding or removing objects in a handler does
  // not disturb the walk over the map.
  for (Object *object : MatchingByName(m_Objects, pattern)) handler(object);
}

void Scene::ForEachObject(const std::string &pattern, const std::function<void(Object *, int)> &handler,
                          int argument) {
  for (Object *object : MatchingByName(m_Objects, pattern)) handler(object, argument);
}

void Scene::ForEachMaterial(const std::string &pattern, void (*function)(Material *, void *), void *userData) {
  for (Material *material : MatchingByName(m_Materials, pattern)) function(material, userData);
}

void Scene::ForEachMaterial(const std::string &pattern, void (*function)(Material *)) {
  for (Material *material : MatchingByName(m_Materials, pattern)) function(material);
}

// A null manager is ignored. An owned manager is deleted, after the state manager's pointer to it
// is cleared. The new one is not owned, receives every scene light and is renumbered.
void Scene::SetLightManager(LightManager *manager) {
  if (!manager) return;  // the scene always has a light manager
  if (m_bOwnsLightManager) {
    CDeviceStateManager *stateManager = CDeviceStateManager::GetInstance();
    if (stateManager->GetLightManager() == m_pLightManager) stateManager->SetLightManager(nullptr);
    delete m_pLightManager;
  }
  m_bOwnsLightManager = false;
  m_pLightManager = manager;
  for (Light *light : m_Lights) manager->AddLight(light, false);
  manager->NumberLights();
}

// The manager renumbers after the lights change state.
void Scene::EnableAllLights() {
  for (Light *light : m_Lights) light->Enable();
  if (m_pLightManager) m_pLightManager->NumberLights();
}

// The active camera becomes whatever CControlledCamera::Create returns for the current one.
void Scene::MakeCameraControlled() { m_pActiveCamera = CControlledCamera::Create(m_pActiveCamera); }

void Scene::DisableAllLights() {
  for (Light *light : m_Lights) light->Disable();
  if (m_pLightManager) m_pLightManager->NumberLights();
}

// True on the first pattern that fully matches. Bad patterns are logged and skipped, and with no
// patterns the answer is false.
bool Scene::MatchesTangentVariantPattern(const std::string &name) const {
  for (const std::string &pattern : m_TangentVariantPatterns) {
    CNamePattern expression;
    if (!expression.Compile(pattern))
      LogPrintf(GlobalLog, "ERROR: bad tangent variant pattern \"%s\"\n", pattern.c_str());
    else if (expression.FullMatch(name))
      return true;
  }
  return false;
}

// Spaces and dots become underscores, so "Main Hall.01" becomes "Main_Hall_01" and cannot add dots
// to a dotted tuning path.
std::string Scene::MakeTuningName(const std::string &name) {
  std::string result = name;
  for (char &c : result)
    if (c == ' ' || c == '.') c = '_';
  return result;
}
