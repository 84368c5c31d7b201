#pragma once
// The script side of the units: the class table "Unit" whose handles refer to
// units the manager owns, and the readers that take a method's arguments from
// the top of the stack down (the last argument first).
#include <lua.hpp>

#include <d3dx9math.h>

#include <string>

class CUnit;
class UnitManager;

namespace UnitLua {

// A handle: a userdata with the unit (null once the unit is gone).
struct THandle {
  CUnit *m_pUnit;
};

// Registers the class table "Unit" with its methods and installs the
// manager's handle hooks.
void Register(lua_State *L);
// Pushes a new handle of the unit; false (nothing pushed) without the class.
bool PushHandle(lua_State *L, CUnit *unit);
// The unit of the handle at index, or null; raises the library's type error
// for a userdata of another class.
CUnit *CheckUnit(lua_State *L, int index);
// Pushes {x, y, z} with the metatable of the global "Vector".
void PushVector(lua_State *L, const D3DXVECTOR3 &v);

// Reads a method's arguments from the top of the stack down to index 2 (the
// receiver is at 1); a read that fails leaves the reader failed.
class ArgReader {
 public:
  explicit ArgReader(lua_State *L) : m_L(L), m_iTop(lua_gettop(L)) {}
  bool Number(float *out);
  bool Boolean(bool *out);
  bool String(std::string *out);
  bool Userdata(int *index);
  int Remaining() const { return m_iTop - 1; }

 private:
  lua_State *m_L;
  int m_iTop;
};

}  // namespace UnitLua
