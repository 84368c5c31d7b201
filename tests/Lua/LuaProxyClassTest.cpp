// The binding conventions on a small class of their own: construction,
// method dispatch, the receiver check, field tables, texts, the collector,
// the engine detaching an object, and the argument readers.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Units/LuaProxyClass.h"
#include "Engine/Units/LuaUtils.h"
#include "LogMark.h"

namespace {

// Count of live Counter objects, raised by the constructor and lowered by the destructor. TearDown
// expects it back at zero, so each Counter a test makes must end owned by a handle the state
// frees, or deleted by the test.
int g_Alive = 0;

// A small bound class. className is the name scripts call, and the class table later compares
// equal to getmetatable of an instance. methods pairs script names with member functions and ends
// with a null pair.
class Counter {
 public:
  static const char className[];
  static const LuaProxyClass<Counter>::TMethod methods[];
  Counter() { ++g_Alive; }
  ~Counter() { --g_Alive; }

  // Add(x, y): adds x * y; logs its own line on bad arguments.
  int Add(lua_State *L) {
    // The readers take the top of the stack and pop it only on success, so the last argument is
    // read first: for Add(2, 3), y gets 3 and x gets 2. The || stops at the first failure, so
    // Add(2, 'x') logs one reader line and never reads x.
    float y = 0, x = 0;
    if (!GetLuaNumber(L, y) || !GetLuaNumber(L, x)) {
      LogPrintf(GlobalLog, "Error in function Counter:Add bad parameters\n");
      // Returning zero results instead of raising lets the script carry on past the bad call.
      return 0;
    }
    // Sums across calls: Add(2, 3) then Add('4', 1) gives 6 + 4 = 10. The numeric string is
    // accepted by the reader.
    m_fValue += x * y;
    return 0;
  }
  int Get(lua_State *L) {
    lua_pushnumber(L, m_fValue);
    return 1;
  }
  // The third component follows the running value: after Add(3, 1) the result is (1, 2, 3).
  int Where(lua_State *L) { return PushLuaVector(L, 1.0f, 2.0f, m_fValue); }

  float m_fValue = 0.0f;
};

const char Counter::className[] = "Counter";
// "Value" maps to the same member as "Get", so two script names reach one method.
const LuaProxyClass<Counter>::TMethod Counter::methods[] = {{"Add", &Counter::Add},
                                                            {"Get", &Counter::Get},
                                                            {"Value", &Counter::Get},
                                                            {"Where", &Counter::Where},
                                                            {nullptr, nullptr}};

class Binding : public ::testing::Test {
 protected:
  // Every test starts from a fresh state with Counter registered and an empty stack.
  void SetUp() override {
    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    LuaProxyClass<Counter>::Register(L);
    ASSERT_EQ(lua_gettop(L), 0);
  }
  void TearDown() override {
    // The state is closed before the count is checked, so the close itself frees Counters still
    // held by globals.
    if (L) lua_close(L);
    EXPECT_EQ(g_Alive, 0) << "closing the state frees every object its handles own";
  }
  // Runs a chunk; returns "" or the error text.
  std::string Run(const std::string &code) {
    // The error stays empty when the chunk succeeds, which is what callers compare against "".
    std::string error;
    // "=test" names the chunk in error texts. The error is read from the top before the stack is
    // cleared.
    if (LuaRunText(L, code.data(), code.size(), "=test") != LUA_OK) error = LuaErrorText(L, -1);
    // Clearing the stack on both paths gives each call an empty stack.
    lua_settop(L, 0);
    return error;
  }
  double Number(const char *global) {
    lua_getglobal(L, global);
    // lua_tonumber yields 0 for an unset global or a non-number, which later checks rely on to see
    // that a value was never set.
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
  lua_State *L = nullptr;
};

TEST_F(Binding, ConstructorsMethodsFieldsAndTexts) {
  // Each of the three constructor forms makes one Counter. A method defined in Lua on the class
  // table after construction also reaches objects that already exist.
  ASSERT_EQ(Run("a = Counter() b = Counter:new() c = Counter.new()\n"
                "a:Add(2, 3) a:Add('4', 1) b:Add(1, 1)\n"
                "va = a:Get() vb = b:Value()\n"
                "a.tag = 5 tag = a.tag\n"
                "a.Get = 7 still = type(a.Get)\n"
                "same = getmetatable(a) == Counter\n"
                "function Counter:Twice() return 2 * self:Get() end\n"
                "twice = a:Twice()\n"
                "text = tostring(a)\n"),
            "");
  // For a, 2*3 + 4*1 = 10. b holds 1*1 and is read through the "Value" alias.
  EXPECT_EQ(Number("va"), 10.0);
  EXPECT_EQ(Number("vb"), 1.0);
  EXPECT_EQ(Number("tag"), 5.0);
  // Twice doubles a's 10 to 20.
  EXPECT_EQ(Number("twice"), 20.0);
  // a, b and c are still referenced by globals.
  EXPECT_EQ(g_Alive, 3);
  lua_getglobal(L, "still");
  EXPECT_STREQ(lua_tostring(L, -1), "function") << "methods shadow fields of the same name";
  lua_getglobal(L, "same");
  EXPECT_TRUE(lua_toboolean(L, -1)) << "getmetatable gives the class table";
  lua_getglobal(L, "text");
  // rfind at position 0 checks that the text starts with "Counter (".
  EXPECT_TRUE(std::string(lua_tostring(L, -1)).rfind("Counter (", 0) == 0) << lua_tostring(L, -1);
  lua_settop(L, 0);
}

TEST_F(Binding, WrongArgumentsAreLoggedAndTheScriptGoesOn) {
  // The mark collects log text written after it is made, so only this test's lines are counted.
  LogMark mark;
  ASSERT_EQ(Run("a = Counter() a:Add(2, 'x') a:Add(1) after = 1"), "");
  EXPECT_EQ(Number("after"), 1.0);
  // Add(2, 'x') fails on its string. Add(1) leaves nothing for the second read, which is logged as
  // "no value".
  EXPECT_EQ(mark.Count("GetLuaNumber: wrong value type string, expected number\n"), 1u);
  EXPECT_EQ(mark.Count("GetLuaNumber: wrong value type no value, expected number\n"), 1u);
  // Each failed call adds Add's own line after the reader's.
  EXPECT_EQ(mark.Count("Error in function Counter:Add bad parameters\n"), 2u);
}

TEST_F(Binding, WrongReceiversRaiseALuaError) {
  // A number, a plain table, and a '.' call without a receiver each raise a Lua error. The error
  // names argument 1 or the expected class.
  const struct {
    const char *code;
    const char *expected;
  } cases[] = {
      {"Counter.Get(5)", "bad argument #1"},
      {"Counter.Get({})", "Counter expected"},
      {"a = Counter() a.Get()", "bad argument #1"},
  };
  for (const auto &c : cases) {
    std::string error = Run(c.code);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.code << ": " << error;
  }
}

TEST_F(Binding, DetachedHandlesFailCleanlyAndAreNotFreedTwice) {
  ASSERT_EQ(Run("keep = Counter() keep:Add(1, 1)"), "");
  lua_getglobal(L, "keep");
  // Check reads the Counter behind the handle on top. The pop leaves the global as its only
  // reference.
  Counter *object = LuaProxyClass<Counter>::Check(L, -1);
  lua_pop(L, 1);
  // DetachGlobal returns the object behind the named global's handle and leaves the handle without
  // it.
  EXPECT_EQ(LuaProxyClass<Counter>::DetachGlobal(L, "keep"), object);
  delete object;  // the engine's to delete now
  // Both a method call and a direct call on the detached handle raise errors instead of reaching
  // the deleted object.
  std::string error = Run("keep:Get()");
  EXPECT_FALSE(error.empty()) << "a call on a deleted object is a Lua error";
  error = Run("Counter.Get(keep)");
  EXPECT_NE(error.find("bad argument #1"), std::string::npos) << error;
  // If the collector still freed the object, the count would drop below zero and TearDown would
  // fail.
  ASSERT_EQ(Run("collectgarbage() collectgarbage()"), "");
}

// An object the engine adopts stays usable through its handle, survives the
// collection of the handle, and its handle is cut loose when the engine
// deletes it.
TEST_F(Binding, AdoptedObjectsOutliveTheirHandlesAndDetachCleanly) {
  ASSERT_EQ(Run("held = Counter() held:Add(2, 2) dropped = Counter()"), "");
  lua_getglobal(L, "held");
  // Adopt returns the object it is given. The handle keeps working, but the collector no longer
  // frees the object.
  Counter *held = LuaProxyClass<Counter>::Adopt(LuaProxyClass<Counter>::Check(L, -1));
  lua_getglobal(L, "dropped");
  Counter *dropped = LuaProxyClass<Counter>::Adopt(LuaProxyClass<Counter>::Check(L, -1));
  lua_settop(L, 0);
  EXPECT_TRUE(LuaProxyClass<Counter>::HasHandle(held));
  ASSERT_EQ(Run("held:Add(1, 1) value = held:Get() dropped = nil collectgarbage() collectgarbage()"), "");
  // 2*2 + 1*1 = 5.
  EXPECT_EQ(Number("value"), 5.0);
  EXPECT_EQ(g_Alive, 2) << "the collector leaves adopted objects to the engine";
  // Collecting dropped's handle leaves the object with no handle, so deleting it is the test's
  // job.
  EXPECT_FALSE(LuaProxyClass<Counter>::HasHandle(dropped));
  delete dropped;
  // Destroy frees the object and cuts its handle, so the later call through held raises an error.
  LuaProxyClass<Counter>::Destroy(L, held);
  EXPECT_EQ(g_Alive, 0);
  EXPECT_FALSE(Run("held:Get()").empty());
}

TEST_F(Binding, TheCollectorFreesObjectsNoLongerReferenced) {
  // Each iteration's local is garbage as soon as the iteration ends. Two collections free all 20,
  // bringing the count to zero.
  ASSERT_EQ(Run("for i = 1, 20 do local c = Counter() end collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(g_Alive, 0);
}

TEST_F(Binding, ResultVectorsTakeTheVectorMetatableWhenDefined) {
  // Before Vector exists the result has no metatable. Once the script defines a global Vector,
  // later results take it, so (1, 2, 3) + (1, 2, 3) gives (2, 4, 6).
  ASSERT_EQ(
      Run("a = Counter() a:Add(3, 1) v = a:Where() plain = getmetatable(v) == nil\n"
          "Vector = {__add = function(p, q) return setmetatable({p[1] + q[1], p[2] + q[2], p[3] + q[3]}, "
          "Vector) end}\n"
          "w = a:Where() + a:Where() x, y, z = w[1], w[2], w[3]\n"
          "extra = a:Where(1, 2)[3]"),
      "");
  lua_getglobal(L, "plain");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(Number("x"), 2.0);
  EXPECT_EQ(Number("y"), 4.0);
  EXPECT_EQ(Number("z"), 6.0);
  EXPECT_EQ(Number("extra"), 3.0) << "extra arguments do not spoil the vector";
}

TEST(LuaReaders, TakeTheirValueOnlyWhenItFits) {
  lua_State *L = InitLuaState();
  ASSERT_NE(L, nullptr);
  std::string text;
  float number = 0;
  bool flag = false;
  lua_pushnil(L);
  // nil is rejected by both the string and the boolean reader and stays on the stack.
  EXPECT_FALSE(GetLuaString(L, text));
  EXPECT_FALSE(GetLuaBool(L, flag));
  EXPECT_EQ(lua_gettop(L), 1) << "a failed read removes nothing";
  lua_pushnumber(L, 12);
  // A number reads as its text, "12", and is popped.
  EXPECT_TRUE(GetLuaString(L, text));
  EXPECT_EQ(text, "12");
  lua_pushstring(L, "2.5");
  EXPECT_TRUE(GetLuaNumber(L, number));
  EXPECT_FLOAT_EQ(number, 2.5f);
  lua_pushnumber(L, 1);
  // The boolean reader converts nothing, so 1 stays on the stack.
  EXPECT_FALSE(GetLuaBool(L, flag)) << "a number is not a boolean";
  lua_pushboolean(L, 1);
  EXPECT_TRUE(GetLuaBool(L, flag));
  EXPECT_TRUE(flag);
  // The nil and the rejected 1 remain; each successful read popped its value.
  EXPECT_EQ(lua_gettop(L), 2);
  lua_settop(L, 0);
  lua_pushstring(L, "Plane01");
  lua_setglobal(L, "UnitSurface");
  // The global readers leave the stack as they found it. "Plane01" has no numeric reading, and an
  // unset global fails.
  EXPECT_TRUE(GetLuaGlobalString(L, "UnitSurface", text));
  EXPECT_EQ(text, "Plane01");
  EXPECT_FALSE(GetLuaGlobalNumber(L, "UnitSurface", number));
  EXPECT_FALSE(GetLuaGlobalBool(L, "Missing", flag));
  EXPECT_EQ(lua_gettop(L), 0);
  LogMark mark;
  lua_pushnil(L);
  // One value against an expected zero makes CheckLuaStack log the two-line message with both
  // sizes.
  CheckLuaStack(L, "lua_Proxy::GetTime", 0);
  EXPECT_EQ(mark.Text(),
            "Error: Stack size error at function \"lua_Proxy::GetTime\".\n"
            "       Correct stack size: 0, current size: 1.\n");
  lua_close(L);
}

// luabind builds its objects in userdata and needs them on 16-byte boundaries.
TEST(LuaState, UserdataIsAlignedForTheObjectsBuiltInIt) {
  lua_State *L = InitLuaState();
  ASSERT_NE(L, nullptr);
  // Each size, from a single byte to a thousand, must come back on a 16-byte boundary.
  for (size_t size : {1u, 24u, 48u, 1000u}) {
    void *bytes = lua_newuserdata(L, size);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes) % 16) << size;
    // A table grown through reallocation keeps its contents.
    lua_newtable(L);
    // 200 integer keys make the array part grow more than once. Reading back index 200 checks the
    // last slot.
    for (int i = 1; i <= 200; ++i) {
      lua_pushinteger(L, i);
      lua_rawseti(L, -2, i);
    }
    lua_rawgeti(L, -1, 200);
    EXPECT_EQ(200, lua_tointeger(L, -1));
    lua_settop(L, 0);
  }
  lua_close(L);
}

}  // namespace
