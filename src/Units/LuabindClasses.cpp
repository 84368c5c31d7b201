// The engine classes registered through luabind.
#include "Engine/Units/LuabindClasses.h"

#include <luabind/detail/class_registry.hpp>
#include <luabind/luabind.hpp>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

namespace {

std::string AddressText(const void *address) {
  char text[64];
  std::snprintf(text, sizeof(text), "0x%p", address);
  // "%p" prints its own "0x" on this C library: keep one.
  std::string result = text;
  if (result.compare(0, 4, "0x0x") == 0) result.erase(0, 2);
  return result;
}

std::string MaterialText(Material &material) {
  return "Object(" + material.GetName() + ", " + AddressText(&material) + ")";
}
std::string MeshText(Mesh &mesh) { return "Mesh(" + AddressText(&mesh) + ")"; }
std::string ObjectText(Object &object) {
  return "Object(" + object.GetName() + ", " + AddressText(&object) + ")";
}
std::string GeomObjectText(GeomObject &object) {
  return "GeomObject(" + object.GetName() + ", " + AddressText(&object) + ")";
}
std::string SceneText(Scene &scene) { return "Scene(" + AddressText(&scene) + ")"; }

std::string ObjectName(Object &object) { return object.GetName(); }
unsigned GetNumMeshes(GeomObject &object) { return object.GetNumMeshes(); }
Mesh *GetMesh(GeomObject &object, unsigned index) { return object.GetMesh(index); }
GeomObject *SceneGetGeomObject(Scene &scene, const std::string &name) { return scene.GetGeomObject(name); }

// The links of one state: cut together when the state closes, when the
// counts of their errors are logged.
struct TStateLinks {
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  TuningControl::CLinkOwner owner;
  std::deque<CLuaRepeatedErrors> errors;
};
std::map<lua_State *, std::unique_ptr<TStateLinks>> g_Links;

lua_State *MainThread(lua_State *L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State *main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main ? main : L;
}

// A Lua function called with a tuning value; holds a registry reference
// that it drops when the last copy goes, unless the state is closed. Its
// errors go to the record its state keeps.
class CLuaLinkHandler {
 public:
  CLuaLinkHandler(lua_State *L, int ref, const std::string &name, std::shared_ptr<bool> alive,
                  CLuaRepeatedErrors *errors)
      : m_pShared(new TShared{L, ref, name, alive, errors}, Release) {}
  void operator()(float value) const {
    const TShared &s = *m_pShared;
    if (!*s.alive) return;
    lua_State *L = s.state;
    auto body = [&](lua_State *S) {
      lua_rawgeti(S, LUA_REGISTRYINDEX, s.ref);
      lua_pushnumber(S, value);
      lua_call(S, 1, 0);
    };
    std::string error;
    if (!LuaProtected(L, 0, body, &error))
      s.errors->Report(error, "LUA: Ctrl link \"" + s.name + "\": " + error + "\n");
  }

 private:
  struct TShared {
    lua_State *state;
    int ref;
    std::string name;
    std::shared_ptr<bool> alive;
    CLuaRepeatedErrors *errors;  // the state's, valid while it is alive
  };
  static void Release(TShared *s) {
    if (*s->alive) luaL_unref(s->state, LUA_REGISTRYINDEX, s->ref);
    delete s;
  }
  std::shared_ptr<TShared> m_pShared;
};

void AddParameterLink(TuningControl &control, const std::string &name, const luabind::object &function) {
  if (luabind::type(function) != LUA_TFUNCTION) {
    LogPrintf(GlobalLog,
              "Error at function TuningControl:AddParameterLink, \"%s\": a function is expected.\n",
              name.c_str());
    return;
  }
  lua_State *L = MainThread(function.interpreter());
  // The link keeps its name, the place of its errors and its entry among the
  // links; a new key is kept by the tuning tree.
  if (!LuaChargeEngineObjects(L, 1, "Ctrl:AddParameterLink", 4 * LuaKeptTextBytes(name.size()))) return;
  std::unique_ptr<TStateLinks> &links = g_Links[L];
  if (!links) links.reset(new TStateLinks());
  links->errors.emplace_back("Ctrl link \"" + name + "\"");
  function.push(L);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  control.AddParameterLink(name, CLuaLinkHandler(L, ref, name, links->alive, &links->errors.back()),
                           &links->owner);
}

// A key the scripts name for the first time is made for them.
float TuningGet(TuningControl &control, const std::string &name, float defaultValue, lua_State *L) {
  if (!control.HasValue(name) && !LuaChargeEngineObjects(L, 1, "Ctrl:Get", LuaKeptTextBytes(name.size())))
    return defaultValue;
  return control.GetValue(name, defaultValue);
}

// A material keeps the scripts' template in place of the one before.
void SetEffectNameTemplate(Material &material, const std::string &text, lua_State *L) {
  if (LuaRechargeEngineBytes(L, material.GetEffectNameTemplate().size(), text.size(),
                             "Material:SetEffectNameTemplate"))
    material.SetEffectNameTemplate(text);
}

// The collector calls the "__finalize" of a luabind object, and the "__gc" a
// table made from a class's table takes over, with every hook off: one that
// never returned could not be stopped. Storing either in a class or an
// object is refused; every other store goes on to luabind's own.
int StoreWithoutFinaliser(lua_State *L) {
  if (lua_type(L, 2) == LUA_TSTRING) {
    const char *key = lua_tostring(L, 2);
    if (std::strcmp(key, "__finalize") == 0 || std::strcmp(key, "__gc") == 0)
      return luaL_error(L, "finalisers (%s) are not allowed in scripts", key);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Puts the refusal in front of the "__newindex" of luabind's metatables of
// classes (made in C++ or by the scripts' "class") and of objects.
void RefuseLuabindFinalisers(lua_State *L) {
  const luabind::detail::class_registry *registry = luabind::detail::class_registry::get_registry(L);
  if (!registry) return;
  for (int metatable :
       {registry->cpp_class(), registry->lua_class(), registry->cpp_instance(), registry->lua_instance()}) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, metatable);
    if (lua_istable(L, -1)) {
      lua_pushliteral(L, "__newindex");
      lua_rawget(L, -2);
      if (lua_tocfunction(L, -1) != StoreWithoutFinaliser) {
        lua_pushcclosure(L, StoreWithoutFinaliser, 1);
        lua_pushliteral(L, "__newindex");
        lua_insert(L, -2);
        lua_rawset(L, -3);
      } else {
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
}

}  // namespace

void RegisterLuabindMaterial(lua_State *L) {
  using namespace luabind;
  module(L)[class_<Material>("Material")
                .def("__tostring", &MaterialText)
                .def("SetEffectNameTemplate", &SetEffectNameTemplate)];
}

void RegisterLuabindMesh(lua_State *L) {
  using namespace luabind;
  module(L)[class_<Mesh>("Mesh")
                .def("__tostring", &MeshText)
                .def("GetMaterial", &Mesh::GetMaterial)
                .def("SetEnableHardwareSkinning", &Mesh::SetEnableHardwareSkinning)];
}

void RegisterLuabindObject(lua_State *L) {
  using namespace luabind;
  module(L)[class_<Object>("Object")
                .def("__tostring", &ObjectText)
                .def("GetName", &ObjectName)
                .def("StartMatrixAnimation", &Object::StartMatrixAnimation)];
}

void RegisterLuabindGeomObject(lua_State *L) {
  using namespace luabind;
  module(L)[class_<GeomObject, Object>("GeomObject")
                .def("__tostring", &GeomObjectText)
                .def("GetNumMeshes", &GetNumMeshes)
                .def("GetMesh", &GetMesh)
                .def("SetEnableHardwareSkinning", &GeomObject::SetEnableHardwareSkinning)
                .def("SetVisible", &GeomObject::SetVisible)
                .def("EnableAmbient", &GeomObject::EnableAmbient)];
}

void RegisterLuabindScene(lua_State *L) {
  using namespace luabind;
  module(L)[class_<Scene>("Scene").def("__tostring", &SceneText).def("GetGeomObject", &SceneGetGeomObject)];
}

void RegisterLuabindTuningControl(lua_State *L) {
  using namespace luabind;
  module(L)[class_<TuningControl>("TuningControl")
                .def("AddParameterLink", &AddParameterLink)
                .def("Get", &TuningGet)];
}

void RegisterLuabindClasses(lua_State *L) {
  luabind::open(L);
  RefuseLuabindFinalisers(L);
  RegisterLuabindMaterial(L);
  RegisterLuabindMesh(L);
  RegisterLuabindObject(L);
  RegisterLuabindGeomObject(L);
  RegisterLuabindScene(L);
  RegisterLuabindTuningControl(L);
}

void SetLuabindGlobal(lua_State *L, const char *name, Scene *scene) {
  if (scene) {
    luabind::globals(L)[name] = scene;
  } else {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
}

void SetLuabindGlobal(lua_State *L, const char *name, TuningControl *control) {
  if (control) {
    luabind::globals(L)[name] = control;
  } else {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
}

void ReleaseLuabindLinks(lua_State *L) {
  auto it = g_Links.find(L);
  if (it == g_Links.end()) return;
  *it->second->alive = false;
  g_Links.erase(it);
}
