// The scripts' view of a scene.
#include "Engine/Units/lua_Scene.h"

#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/lua_Object.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/LuaArgs.h"
#include "Engine/Utils/LuaSandbox.h"
#include "Engine/Utils/NamePattern.h"

const char lua_Scene::className[] = "lua_Scene";
const LuaProxyClass<lua_Scene>::TMethod lua_Scene::methods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
    {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
    {"CloneUnitObject", &lua_Scene::CloneUnitObject},
    {"HasObject", &lua_Scene::HasObject},
    {nullptr, nullptr}};

namespace {

// Whether the scene already holds an object of that name (or it is the root's).
bool IsNameTaken(Scene *scene, const std::string &name) {
  // Both the object map's keys and the root's own name count as taken.
  return scene->GetObjects().count(name) != 0 || (scene->GetRoot() && scene->GetRoot()->GetName() == name);
}

void PushWrapperHandle(lua_State *L, lua_Object *wrapper) {
  // Geometry wrappers are pushed through the lua_GeomObject binding so scripts get that class's
  // methods; the cast relies on GetKind alone.
  if (wrapper->GetKind() == lua_Object::KIND_GEOM_OBJECT)
    LuaProxyClass<lua_GeomObject>::PushHandle(L, static_cast<lua_GeomObject *>(wrapper));
  else
    LuaProxyClass<lua_Object>::PushHandle(L, wrapper);
}

}  // namespace

lua_Scene::lua_Scene(lua_State *L) : m_pState(L) {}

// Only each wrapper's back-pointer to this scene is cleared; the wrappers themselves are not
// deleted here.
lua_Scene::~lua_Scene() {
  // The wrappers in the list belong to their handles.
  for (lua_Object *wrapper : m_Wrappers) wrapper->SetOwner(nullptr);
}

// Linear search over the cached wrappers, skipping any without an object. With geometry false the
// first name match of any kind is returned; with geometry true non-geometry matches are skipped,
// each logging a warning, and the search goes on.
lua_Object *lua_Scene::FindWrapper(const std::string &name, bool geometry) const {
  for (lua_Object *wrapper : m_Wrappers) {
    if (!wrapper->GetObject() || wrapper->GetObject()->GetName() != name) continue;
    if (!geometry || wrapper->GetKind() == lua_Object::KIND_GEOM_OBJECT) return wrapper;
    LogPrintf(GlobalLog, "Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
  }
  return nullptr;
}

int lua_Scene::GetObject(lua_State *L) {
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  // A cached wrapper is reused, so repeated calls for one name share a single wrapper; a missing
  // scene or object logs and returns nil.
  if (lua_Object *wrapper = FindWrapper(name, false)) {
    PushWrapperHandle(L, wrapper);
    return 1;
  }
  Object *object = m_pScene ? m_pScene->GetObject(name, Object::TYPE_OBJECT) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error in function Scene:GetObject() no object with name \"%s\"\n", name.c_str());
    lua_pushnil(L);
    return 1;
  }
  lua_Object *wrapper = LuaProxyClass<lua_Object>::CreateFromEngine(L);
  if (!wrapper) {
    lua_pushnil(L);
    return 1;
  }
  wrapper->SetObject(object, m_pScene);
  wrapper->SetOwner(this);
  // The new wrapper is recorded with this scene as owner, and a copy of its handle becomes a
  // global named after the object; the original stays on top as the return value.
  m_Wrappers.push_back(wrapper);
  lua_pushvalue(L, -1);
  lua_setglobal(L, name.c_str());
  return 1;
}

int lua_Scene::GetGeomObject(lua_State *L) {
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  if (lua_Object *wrapper = FindWrapper(name, true)) {
    PushWrapperHandle(L, wrapper);
    return 1;
  }
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog, "Error in function Scene:GetGeomObject() no object with name \"%s\"\n",
              name.c_str());
    lua_pushnil(L);
    return 1;
  }
  lua_GeomObject *wrapper = LuaProxyClass<lua_GeomObject>::CreateFromEngine(L);
  if (!wrapper) {
    lua_pushnil(L);
    return 1;
  }
  wrapper->SetObject(object, m_pScene);
  wrapper->SetOwner(this);
  m_Wrappers.push_back(wrapper);
  lua_pushvalue(L, -1);
  lua_setglobal(L, name.c_str());
  return 1;
}

// The script passes a table then a pattern. The pattern is taken first, after which the table must
// be the only value left. Matching names go at indices 1 to count, entries above count are left as
// they were, then the table is replaced by the count, so the stack ends one below its start.
int lua_Scene::FillTable(lua_State *L, bool geometryOnly, const char *checkName) {
  const int depth = lua_gettop(L);
  std::string pattern;
  if (!GetLuaString(L, pattern)) {
    LogPrintf(GlobalLog, "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n");
    return 0;
  }
  if (lua_gettop(L) != 1 || !lua_istable(L, 1)) {
    LogPrintf(GlobalLog, "Error at function CUnit::FillTableWithObjects invalid parameter count.\n");
    // Bad calls clear the whole stack and return nothing.
    lua_settop(L, 0);
    return 0;
  }
  CNamePattern expression;
  std::string problem;
  if (!expression.Compile(pattern, false, &problem)) {
    LogPrintf(GlobalLog, "Error at function Scene::FillTableWithObjects bad regular expression \"%s\": %s\n",
              pattern.substr(0, 200).c_str(), problem.c_str());
    lua_settop(L, 0);
    return 0;
  }
  int count = 0;
  if (m_pScene) {
    for (const auto &entry : m_pScene->GetObjects()) {
      // Null entries are skipped, and so are non-geometry ones when only geometry is wanted.
      if (!entry.second || (geometryOnly && !entry.second->IsGeometry())) continue;
      if (!expression.FullMatch(entry.first)) continue;
      lua_pushstring(L, entry.first.c_str());
      lua_rawseti(L, 1, ++count);
    }
  }
  lua_pop(L, 1);
  lua_pushnumber(L, count);
  CheckLuaStack(L, checkName, depth - 1);
  return 1;
}

int lua_Scene::FillTableWithObjectNames(lua_State *L) {
  return FillTable(L, false, "Scene::FillTableWithObjects");
}

int lua_Scene::FillTableWithGeomObjectNames(lua_State *L) {
  return FillTable(L, true, "Scene::FillTableWithGeomObjectNames");
}

// Breadth-first count of the root and all descendants: a root with two children, one of which has
// a child, gives 4.
size_t lua_Scene::CountObjects(Object *root) {
  size_t count = 0;
  std::deque<Object *> queue{root};
  while (!queue.empty()) {
    Object *object = queue.front();
    queue.pop_front();
    ++count;
    for (Object *child : object->GetChildren()) queue.push_back(child);
  }
  return count;
}

// Estimates the bytes a clone of the subtree will keep, so it can be charged before any cloning.
// Each object pays for its name plus suffix; each mesh with a material pays for a Material, its
// name plus suffix and its effect template; 100 vertices of stride 32 add 6400 bytes when buffers
// are copied.
size_t lua_Scene::CloneBytes(Object *root, size_t suffixLength, bool copyBuffers) {
  size_t bytes = 0;
  std::deque<Object *> queue{root};
  while (!queue.empty()) {
    Object *object = queue.front();
    queue.pop_front();
    bytes += LuaKeptTextBytes(object->GetName().size() + suffixLength);
    if (object->IsGeometry()) {
      auto *geom = static_cast<GeomObject *>(object);
      for (unsigned i = 0; i < geom->GetNumMeshes(); ++i) {
        const Mesh *mesh = geom->GetMesh(i);
        if (!mesh) continue;
        // A material's copy takes its effect template along, which a script may have set.
        if (const Material *material = mesh->GetMaterial())
          bytes += sizeof(Material) + LuaKeptTextBytes(material->GetName().size() + suffixLength) +
                   material->GetEffectNameTemplate().size();
        // Each bone name grows by the suffix: 30 bones with suffix "_2" add 60 bytes.
        bytes += static_cast<size_t>(mesh->GetBoneCount()) * suffixLength;
        // A copied mesh keeps its vertices in memory and in a device buffer.
        if (copyBuffers) bytes += 2 * static_cast<size_t>(mesh->GetVertexCount()) * mesh->GetStride();
      }
    }
    for (Object *child : object->GetChildren()) queue.push_back(child);
  }
  return bytes;
}

int lua_Scene::CloneUnitObject(lua_State *L) {
  bool copy = true;
  // The trailing boolean is optional and read only when the top value is a boolean; copy defaults
  // to true. The suffix and then the name are taken after it.
  if (lua_gettop(L) > 0 && lua_isboolean(L, -1)) GetLuaBool(L, copy);
  std::string suffix, name;
  if (!GetLuaString(L, suffix)) {
    LogPrintf(GlobalLog, "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
    return 0;
  }
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
    return 0;
  }
  GeomObject *object = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!object) {
    LogPrintf(GlobalLog,
              "Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n",
              name.c_str());
    return 0;
  }
  // The unit's root is the object's parent; an object straight under the
  // scene root is its own root (the whole scene is never cloned).
  Object *root = object->GetParent();
  // For "Wheel" under "Car" under the scene root, the whole "Car" subtree is cloned. m_pScene is
  // non-null here, since the object was found through it.
  if (!root || root == m_pScene->GetRoot()) root = object;
  // Object count and byte estimate are charged up front; if refused nothing is cloned and no value
  // is returned.
  if (!LuaChargeEngineObjects(L, CountObjects(root), "Scene:CloneUnitObject",
                              CloneBytes(root, suffix.size(), copy)))
    return 0;
  CloneUnitObject(m_pScene, root, suffix, copy);
  lua_pushstring(L, (name + suffix).c_str());
  return 1;
}

// Clones only geometry objects. The breadth-first list puts every parent before its children, so a
// child's parent clone, if any, is already in the map; a child whose parent was not cloned
// (non-geometry, rejected, or outside the subtree) attaches to the original parent.
void lua_Scene::CloneUnitObject(Scene *scene, Object *root, const std::string &suffix, bool copyBuffers) {
  if (!scene || !root) return;
  std::vector<Object *> list;
  std::deque<Object *> queue{root};
  while (!queue.empty()) {
    Object *object = queue.front();
    queue.pop_front();
    list.push_back(object);
    for (Object *child : object->GetChildren()) queue.push_back(child);
  }
  // A unit root keeps its "_Dummy01" or "_Bip01" at the end of the new name.
  std::map<Object *, Object *> clones;
  std::vector<GeomObject *> made;
  for (Object *source : list) {
    if (!source->IsGeometry()) continue;
    GeomObject *clone =
        static_cast<GeomObject *>(source)->Clone(suffix, scene, nullptr, false, copyBuffers, false, false);
    const std::string &sourceName = source->GetName();
    // "Orc_Dummy01" with suffix "_2" becomes "Orc_2_Dummy01"; a name that is exactly the ending is
    // not renamed.
    for (const char *rootSuffix : {"_Dummy01", "_Bip01"}) {
      const size_t length = std::strlen(rootSuffix);
      if (sourceName.size() > length && sourceName.compare(sourceName.size() - length, length, rootSuffix) == 0) {
        clone->SetName(sourceName.substr(0, sourceName.size() - length) + suffix + rootSuffix);
        break;
      }
    }
    // Whatever parent Clone attached is dropped so the clone can be re-parented below.
    if (clone->GetParent()) clone->GetParent()->RemoveChild(clone);
    Object *parent = source->GetParent();
    auto found = clones.find(parent);
    if (found != clones.end()) parent = found->second;
    // On a name clash the clone is deleted and skipped, so its children later attach to the
    // original parent.
    if (IsNameTaken(scene, clone->GetName())) {
      LogPrintf(GlobalLog, "Error at function Scene::CloneUnitObject. \"%s\" already exists.\n",
                clone->GetName().c_str());
      delete clone;
      continue;
    }
    if (parent) parent->AddChild(clone);
    clones[source] = clone;
    scene->AddObject(clone);
    made.push_back(clone);
  }
  // Bone names get the suffix only after all clones are placed, and only on clones that were kept.
  for (GeomObject *clone : made)
    for (unsigned i = 0; i < clone->GetNumMeshes(); ++i)
      if (Mesh *mesh = clone->GetMesh(i)) mesh->AppendBoneNameSuffix(suffix);
}

int lua_Scene::HasObject(lua_State *L) {
  std::string name;
  if (!GetLuaString(L, name)) {
    LogPrintf(GlobalLog, "Error in function Scene:GetObject bad parameters\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, m_pScene && m_pScene->GetObject(name, Object::TYPE_OBJECT) != nullptr);
  return 1;
}

void lua_Scene::DeleteLuaObject(lua_Object *wrapper) {
  const int depth = lua_gettop(m_pState);
  // The owner link is cleared before destruction, and the binding used matches the wrapper's kind;
  // the stack must end where it started.
  wrapper->SetOwner(nullptr);
  if (wrapper->GetKind() == lua_Object::KIND_GEOM_OBJECT) {
    LuaProxyClass<lua_GeomObject>::Destroy(m_pState, static_cast<lua_GeomObject *>(wrapper));
    CheckLuaStack(m_pState, "lua_Scene::DeleteLuaGeomObject", depth);
  } else {
    LuaProxyClass<lua_Object>::Destroy(m_pState, wrapper);
    CheckLuaStack(m_pState, "lua_Scene::DeleteLuaObject", depth);
  }
}

void lua_Scene::DeleteLuaObjects() {
  std::vector<lua_Object *> wrappers;
  // The list is swapped out first, so m_Wrappers is already empty while each wrapper is destroyed
  // and the loop walks a local list that nothing else edits.
  wrappers.swap(m_Wrappers);
  for (lua_Object *wrapper : wrappers) DeleteLuaObject(wrapper);
}

void lua_Scene::DrawWrappers() {
  for (lua_Object *wrapper : m_Wrappers) wrapper->DrawDebug();
}

void lua_Scene::ForgetWrapper(lua_Object *wrapper) {
  // Removes only the first occurrence; an unknown wrapper is ignored.
  for (auto it = m_Wrappers.begin(); it != m_Wrappers.end(); ++it) {
    if (*it == wrapper) {
      m_Wrappers.erase(it);
      return;
    }
  }
}
