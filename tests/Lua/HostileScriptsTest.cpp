// A damaged or hostile unit script: huge error texts, endless finalisers,
// patterns that backtrack without end, endless allocation, deeply nested
// object-name patterns and file names outside the scripts. Each is logged
// with the script's name and the scene goes on without the script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "LogMark.h"
#include "TestSupport.h"
#include "UnitScriptsSupport.h"

namespace {

// A script whose one unit, the father, waits for ever; its manager's Init
// goes on after these lines and ends with "end\n".
const char kFatherWaits[] =
    "function Unit:Wait() while true do coroutine.yield() end end\n"
    "function UnitManager:Init()\n"
    "  self:AddUnit('Dummy_Father_walk', 'Father_walk', 'Father', 'Wait')\n";

// Smaller limits than the program's, so that a runaway script ends soon.
class HostileScripts : public UnitScripts {
 protected:
  static constexpr long kInstructions = 2000000;
  static constexpr size_t kMemory = 16u << 20;
  void SetUp() override {
    SetLuaLimits(kInstructions, kMemory, 1.0);
    UnitScripts::SetUp();
  }
  void TearDown() override {
    UnitScripts::TearDown();
    SetLuaLimits(kLuaInstructionBudget, kLuaMemoryLimit, kLuaTimeBudgetSeconds);
  }
};

TEST_F(HostileScripts, AHugeErrorTextIsLoggedCutAndTheScriptIsSkipped) {
  LogMark mark;
  EXPECT_FALSE(Start("local x = 1\nerror(string.rep('x', 100000) .. ':7:' .. string.rep('y', 100000))\n"));
  EXPECT_FALSE(m_pController->IsInitialised());
  const std::string log = mark.Text();
  const std::string head = "[Test.lua] Test.lua:2: " + std::string(100, 'x');
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 400);
  const size_t end = log.find('\n', at);
  EXPECT_LT(end - at, 2200u) << "the error line is cut";
  EXPECT_NE(log.substr(at, end - at).find("more characters]"), std::string::npos);
  // The listing marks the last ":<digits>:" line, cut the same way.
  EXPECT_NE(log.find("7:  <<<---2: xxxx"), std::string::npos) << log.substr(0, 400);
  EXPECT_LT(log.size(), 8000u);
}

TEST_F(HostileScripts, RunawayScriptsAreStoppedWithTheirScriptNamed) {
  const struct {
    const char *what;
    const char *script;
    const char *logged;
    // Wall-clock budget; the memory case gets time enough on a loaded machine
    // for its limit, not the clock, to stop it.
    double seconds = 1.0;
  } cases[] = {
      {"endless finaliser", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
       "[Test.lua] Test.lua:1: finalisers (__gc) are not allowed"},
      {"backtracking find", "string.find(string.rep('a', 100000), '.-.-.-.-.-.-b')",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"backtracking match through pcall",
       "pcall(string.match, string.rep('a', 100000), 'a?a?a?a?a?a?a?a?b')",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"backtracking gsub", "local s = ('ab'):rep(20000) .. 'c'\nlocal r = s:gsub('[ab]*[ab]*[ab]*d', '')",
       "[Test.lua] Test.lua:2: script ran too long"},
      {"backtracking gmatch", "for w in string.gmatch(string.rep('a', 50000), 'a*a*a*a*b') do end",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"endless loop", "while true do end", "[Test.lua] Test.lua:1: script ran too long"},
      {"endless allocation", "local t, s = {}, ('x'):rep(1000) for i = 1, 1e9 do t[i] = s .. i end",
       "[Test.lua] not enough memory", 600.0},
      // Library calls whose work the instruction count does not see: time ends them.
      {"endless collection",
       "local t = {} for i = 1, 1e5 do t[i] = {} end\nwhile true do collectgarbage() end",
       "[Test.lua] Test.lua:2: script ran too long"},
      {"endless shifting",
       "local t = {} for i = 1, 3e5 do t[i] = i end\nwhile true do table.insert(t, 1, 0) table.remove(t, 1) "
       "end",
       "[Test.lua] Test.lua:2: script ran too long"},
      {"endless empty repeats", "while true do string.rep('', 2e9) end",
       "[Test.lua] Test.lua:1: script ran too long"},
      {"endless recursion", "local function f(n) return 1 + f(n + 1) end\nf(1)",
       "[Test.lua] Test.lua:1: script calls nest too deep"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetLuaLimits(kInstructions, kMemory, c.seconds);
    m_pController = std::make_unique<UnitController>();
    LogMark mark;
    EXPECT_FALSE(Start(c.script));
    EXPECT_FALSE(m_pController->IsInitialised());
    EXPECT_EQ(mark.Count(c.logged), 1u) << mark.Text().substr(0, 2000);
  }
}

// luabind's classes bring finalisers of their own: "__finalize" in a class
// or an object, and a class's "__gc", which the tables luabind makes from the
// class take over. The collector would run them with every hook off, so an
// endless one would hang the program; each is refused where it is stored.
TEST_F(HostileScripts, LuabindClassesAndObjectsTakeNoFinalisers) {
  // The listing of a failed script shows its lines: the logged text is made.
  const char *const record = "function() _ToLog('finaliser' .. ' ran') end";
  const struct {
    const char *what;
    std::string script;
    const char *logged;
  } cases[] = {
      {"method of a script class",
       std::string("class 'Foo'\nfunction Foo:__init() end\nFoo.__finalize = ") + record + "\nkeep = Foo()",
       "[Test.lua] Test.lua:3: finalisers (__finalize) are not allowed in scripts"},
      {"method of a derived class",
       std::string("class 'Foo'\nfunction Foo:__init() end\nclass 'Bar' (Foo)\nfunction Bar:__init() end\n"
                   "Bar.__finalize = ") +
           record + "\nkeep = Bar()",
       "[Test.lua] Test.lua:5: finalisers (__finalize) are not allowed in scripts"},
      {"field of a script object",
       std::string("class 'Foo'\nfunction Foo:__init() end\nkeep = Foo()\nkeep.__finalize = ") + record,
       "[Test.lua] Test.lua:4: finalisers (__finalize) are not allowed in scripts"},
      {"method of an engine class", std::string("Scene.__finalize = ") + record,
       "[Test.lua] Test.lua:1: finalisers (__finalize) are not allowed in scripts"},
      {"field of an engine object", std::string("UnitScene.__finalize = ") + record,
       "[Test.lua] Test.lua:1: finalisers (__finalize) are not allowed in scripts"},
      {"__gc of a class",
       std::string("class 'Foo'\nfunction Foo:__init() end\nFoo.__gc = ") + record +
           "\nkeep = Foo()\nkeep.x = 1",
       "[Test.lua] Test.lua:3: finalisers (__gc) are not allowed in scripts"},
      {"__gc of an engine class", std::string("Scene.__gc = ") + record + "\nUnitScene.x = 1",
       "[Test.lua] Test.lua:1: finalisers (__gc) are not allowed in scripts"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    m_pController = std::make_unique<UnitController>();
    LogMark mark;
    EXPECT_FALSE(Start(c.script + "\ncollectgarbage()\nfunction lua_Proxy:Init() end\n"));
    EXPECT_EQ(mark.Count(c.logged), 1u) << mark.Text().substr(0, 2000);
    // Closing the state runs no script.
    m_pController.reset();
    EXPECT_EQ(mark.Count("finaliser ran"), 0u) << mark.Text().substr(0, 2000);
  }
  // Everything else is still stored as luabind stores it.
  m_pController = std::make_unique<UnitController>();
  ASSERT_TRUE(
      Start("class 'Foo'\nfunction Foo:__init() self.n = 1 end\nfunction Foo:Next() return self.n + 1 end\n"
            "local foo = Foo() foo.n = 41 answer = foo:Next()\nUnitScene.tag = 'main' tag = UnitScene.tag\n"
            "function lua_Proxy:Init() end\n"));
  EXPECT_EQ(Number("answer"), 42.0);
  EXPECT_EQ(Text("tag"), "main");
}

// Recursion a script may well use runs; the depth limit stops only what
// nests thousands of calls deep.
TEST_F(HostileScripts, BoundedRecursionRunsToItsEnd) {
  ASSERT_TRUE(
      Start("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end\n"
            "depth = f(4000)\n"
            "function lua_Proxy:Init() end\n"));
  EXPECT_EQ(Number("depth"), 4000.0);
}

TEST_F(HostileScripts, AFrameThatRunsAwayStopsTheScriptsForGood) {
  ASSERT_TRUE(Start(
      "frames = 0\n"
      "function lua_Proxy:Init() end\n"
      "function lua_Proxy:Render() frames = frames + 1 if frames == 2 then while true do end end end\n"));
  LogMark mark;
  for (int i = 0; i < 5; ++i) m_pController->Update();
  EXPECT_EQ(mark.Count("Proxy:Render() failed : Test.lua:3: script ran too long"), 1u) << mark.Text();
  EXPECT_EQ(
      mark.Count("Error: the scripts of Test.lua ran past their time or memory budget and are stopped\n"), 1u)
      << mark.Text();
  EXPECT_FALSE(m_pController->IsInitialised());
  EXPECT_EQ(Number("frames"), 2.0) << "no frame ran the script after it was stopped";
}

// A unit's coroutine is a call from the engine with a budget of its own.
TEST_F(HostileScripts, AUnitThatRunsAwayStopsTheScriptsWithOneLine) {
  ASSERT_TRUE(m_pScene->Load("Units.sss"));
  ASSERT_TRUE(
      Start("steps = 0\n"
            "function lua_Proxy:Init() end\n"
            "function Unit:Spin() while true do steps = steps + 1 if steps == 2 then while true do end end "
            "coroutine.yield() end end\n"
            "function UnitManager:Init()\n"
            "  self:AddUnit('Dummy_Father_walk', 'Father_walk', 'Father', 'Spin')\n"
            "end\n"));
  LogMark mark;
  for (int i = 0; i < 4; ++i) m_pController->Update();
  EXPECT_EQ(mark.Count("LUA: Test.lua:3: script ran too long"), 1u) << mark.Text();
  EXPECT_EQ(mark.Count("are stopped"), 1u) << mark.Text();
  EXPECT_FALSE(m_pController->IsInitialised());
  EXPECT_EQ(Number("steps"), 2.0);
}

TEST_F(HostileScripts, ObjectNamePatternsOfAnyDepthAreMatchedWithoutRecursion) {
  LogMark mark;
  ASSERT_TRUE(
      Start("function lua_Proxy:Init()\n"
            "  local deep = string.rep('(', 30000) .. 'Fir0[1]' .. string.rep(')', 30000)\n"
            "  found = self:GetScene():FillTableWithObjectNames({}, deep)\n"
            "  slow = self:GetScene():FillTableWithObjectNames({}, "
            "'(((((((((((((((.*)*)*)*)*)*)*)*)*)*)*)*)*)*)*)*x')\n"
            "end\n"));
  EXPECT_EQ(Number("found"), 1.0) << mark.Text();
  EXPECT_EQ(Number("slow"), 0.0);
}

TEST_F(HostileScripts, FilesOutsideTheScriptsAreNotRun) {
  m_Files.Put("Helper.lua", "helped = true");
  LogMark mark;
  ASSERT_TRUE(
      Start("dofileFromStorage('../../../../../../../../etc/passwd')\n"
            "dofileFromStorage('/etc/passwd')\n"
            "dofileFromStorage('Helper.lua')\n"
            "function lua_Proxy:Init() end\n"));
  EXPECT_EQ(mark.Count("is not a plain script name"), 2u) << mark.Text();
  EXPECT_EQ(mark.Text().find("root:"), std::string::npos);
  EXPECT_TRUE(Bool("helped"));
}

// A one-line mistake or a hostile metatable on the globals breaks the
// engine's own reading and setting of globals, wherever the engine next
// calls in: one line says so, and the scripts are stopped for good.
TEST_F(HostileScripts, GlobalsTheEngineCannotReachStopTheScriptsWithOneLine) {
  const char *const base =
      "frames, cameras, ticks = 0, 0, 0\n"
      "function OnTick() ticks = ticks + 1 end\n"
      "function lua_Proxy:Init() self:RegisterInCtrl('Tick', 'Tick', true, 'OnTick') end\n"
      "function lua_Proxy:Render() frames = frames + 1 end\n"
      "function lua_Proxy:CameraChanged() cameras = cameras + 1 end\n";
  const struct {
    const char *shape;
    const char *logged;
  } shapes[] = {
      {"Proxy = 42", "attempt to index a number value"},
      {"setmetatable(_G, {__newindex = function() error('refused') end})", ": refused"},
      {"setmetatable(_G, {__newindex = function() while true do end end})", ": script ran too long"},
  };
  enum EEntry { INIT, CAMERA, VALUE };
  const struct {
    EEntry entry;
    const char *name;
  } entries[] = {{INIT, "Proxy:Init: "}, {CAMERA, "Proxy:CameraChanged: "}, {VALUE, "tuning value Tick: "}};
  for (const auto &shape : shapes) {
    for (const auto &entry : entries) {
      // The tuning value's mirror does not read "Proxy".
      if (entry.entry == VALUE && std::string(shape.shape) == "Proxy = 42") continue;
      SCOPED_TRACE(std::string(shape.shape) + " / " + entry.name);
      m_pController = std::make_unique<UnitController>();
      LogMark mark;
      if (entry.entry == INIT) {
        EXPECT_FALSE(Start(std::string(base) + shape.shape + "\n"));
        EXPECT_EQ(m_pController->GetLuaState(), nullptr);
      } else {
        ASSERT_TRUE(Start(base));
        ASSERT_EQ(Run(shape.shape), "");
        if (entry.entry == CAMERA)
          m_pController->OnCameraChanged();
        else
          m_pController->OnValueChanged("LuaVariables.Tick");
      }
      EXPECT_FALSE(m_pController->IsInitialised());
      const std::string line = std::string("Error: the scripts of Test.lua are stopped: ") + entry.name;
      const std::string log = mark.Text();
      const size_t at = log.find(line);
      ASSERT_NE(at, std::string::npos) << log;
      EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(shape.logged), std::string::npos) << log;
      EXPECT_EQ(mark.Count("are stopped"), 1u) << log;
      EXPECT_EQ(mark.Count("unprotected"), 0u) << log;

      // Later calls from the engine reach no script and say nothing more.
      LogMark later;
      for (int i = 0; i < 3; ++i) {
        m_pController->Update();
        m_pController->OnCameraChanged();
        m_pController->OnValueChanged("LuaVariables.Tick");
      }
      EXPECT_EQ(later.Text(), "");
      if (entry.entry != INIT) {
        EXPECT_EQ(Number("frames"), 0.0);
        EXPECT_EQ(Number("cameras"), 0.0);
        EXPECT_EQ(Number("ticks"), 1.0) << "only the mirror's first update ran";
      }
    }
  }
}

// Code run in the state outside any call from the engine still pays
// instructions: a loop there ends.
TEST_F(HostileScripts, CodeRunOutsideAnyCallFromTheEngineStillStops) {
  lua_State *L = InitLuaState();
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(luaL_loadstring(L, "while true do end"), LUA_OK);
  ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_NE(std::string(LuaErrorText(L, -1)).find("script ran too long"), std::string::npos);
  lua_close(L);
}

// Engine objects a script has made count against one limit; past it the
// calls fail, said once, and the scripts go on.
TEST_F(HostileScripts, EngineObjectsMadeForTheScriptsAreLimited) {
  const size_t before = m_pScene->GetObjects().size();
  ASSERT_TRUE(
      Start("made, refused, n = 0, 0, 0\n"
            "function lua_Proxy:Init() Scene = self:GetScene() end\n"
            "function lua_Proxy:Render()\n"
            "  local scene = Scene\n"
            "  for i = 1, 300 do\n"
            "    n = n + 1\n"
            "    if scene:CloneUnitObject('Fir01', '_c' .. n) then made = made + 1\n"
            "    else refused = refused + 1 end\n"
            "  end\n"
            "end\n"));
  LogMark mark;
  for (int frame = 0; frame < 4; ++frame) m_pController->Update();
  EXPECT_TRUE(m_pController->IsInitialised()) << mark.Text().substr(0, 2000);
  EXPECT_EQ(Number("made") + Number("refused"), 1200.0);
  EXPECT_GT(Number("made"), 0.0);
  EXPECT_GT(Number("refused"), 0.0);
  EXPECT_LE(LuaEngineObjectCount(m_pController->GetLuaState()), kLuaEngineObjectLimit);
  EXPECT_LE(m_pScene->GetObjects().size(), before + kLuaEngineObjectLimit);
  EXPECT_EQ(mark.Count("engine objects"), 1u) << mark.Text().substr(0, 2000);
  EXPECT_EQ(mark.Count("Scene:CloneUnitObject"), 1u);
  // Other ways of making objects pay from the same limit.
  LogMark more;
  EXPECT_EQ(Run("Scene:GetObject('Stone09'):Clone('_more')\n"
                "Scene:GetGeomObject('Fir02'):Clone('_more', '')\n"
                "assert(Scene:CloneUnitObject('Fir03', '_more') == nil)"),
            "");
  for (const char *name : {"Stone09_more", "Fir02_more", "Fir03_more"})
    EXPECT_EQ(m_pScene->GetObjects().count(name), 0u) << name;
  EXPECT_EQ(more.Count("engine objects"), 0u) << "said once per state";
}

// Calling a class table makes an engine object too: each class pays from
// the same limit, and past it the call gives nil. Objects the engine makes
// through the class tables (the proxy, the manager, the wrappers) do not pay.
TEST_F(HostileScripts, ObjectsMadeByCallingAClassPayFromTheSameLimit) {
  for (const char *made : {"Unit()", "Unit:new()", "UnitManager()", "lua_Proxy()", "lua_Scene.new()",
                           "lua_Object()", "lua_GeomObject()"}) {
    SCOPED_TRACE(made);
    m_pController = std::make_unique<UnitController>();
    ASSERT_TRUE(Start("function lua_Proxy:Init() Scene = self:GetScene() Scene:GetObject('Fir01') end\n"));
    lua_State *L = m_pController->GetLuaState();
    const size_t before = LuaEngineObjectCount(L);
    EXPECT_EQ(before, 0u) << "the proxy, the manager, the scene and its wrapper are the engine's";
    LogMark mark;
    ASSERT_EQ(Run(std::string("made = 0 for i = 1, 600 do if ") + made +
                  " then made = made + 1 end end collectgarbage()\n"
                  "later = " +
                  made + " == nil"),
              "");
    EXPECT_EQ(Number("made"), static_cast<double>(kLuaEngineObjectLimit - before));
    EXPECT_TRUE(Bool("later")) << "objects freed by the collector were still made";
    EXPECT_EQ(LuaEngineObjectCount(L), kLuaEngineObjectLimit);
    EXPECT_EQ(mark.Count("engine objects"), 1u) << mark.Text().substr(0, 2000);
    const std::string name = std::string(made).substr(0, std::string(made).find_first_of(":.("));
    EXPECT_EQ(mark.Count(name + "() and whatever they make after it are refused"), 1u) << mark.Text();
  }
  // The engine's own classes have no constructor for the scripts.
  m_pController = std::make_unique<UnitController>();
  ASSERT_TRUE(Start("function lua_Proxy:Init() end\n"));
  for (const char *engineClass : {"Scene", "Object", "GeomObject", "Mesh", "Material", "TuningControl"})
    EXPECT_NE(Run(std::string("local made = ") + engineClass + "()"), "") << engineClass;
}

// What a script adds to the engine one call at a time (animations, entries
// of an animation set, named variables, tuning keys and links) pays from the
// same limit.
TEST_F(HostileScripts, WhatACallAddsToTheEnginePaysFromTheSameLimit) {
  ASSERT_TRUE(m_pScene->Load("Units.sss"));
  const struct {
    const char *call;
    const char *named;
  } cases[] = {
      {"Scene:GetObject('Lantern01'):AddAnimation('swing', 0, 45)", "Object:AddAnimation"},
      {"Scene:GetGeomObject('Father_walk'):AddMeshAnimation('bend', 0, 10)", "GeomObject:AddMeshAnimation"},
      {"Scene:GetGeomObject('Father_walk'):AddSkeletalAnimation('step', 'Father_walk_Bip01', 0, 10)",
       "GeomObject:AddSkeletalAnimation"},
      {"Father:AddSkeletalAnimation('Walk', 'Father_walk_Bip01', 'Father_walk', 0, 10)",
       "Unit:AddSkeletalAnimation"},
      {"Father:AddMeshAnimation('Bend', 0, 10)", "Unit:AddMeshAnimation"},
      {"Father:AddMatrixAnimation('Slide', 0, 10)", "Unit:AddMatrixAnimation"},
      {"Father:AddAnimationToSet('Stand')", "Unit:AddAnimationToSet"},
      {"Father:SetVariable('v' .. i, 'x')", "Unit:SetVariable"},
      {"Ctrl:AddParameterLink('Test.Link', function() end)", "Ctrl:AddParameterLink"},
      {"Ctrl:Get('Test.Key' .. i, 1)", "Ctrl:Get"},
      {"Proxy:GetCtrlValue('Test.Value' .. i)", "Proxy:GetCtrlValue"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    m_pController = std::make_unique<UnitController>();
    ASSERT_TRUE(Start(std::string("function lua_Proxy:Init() Scene = self:GetScene() end\n") + kFatherWaits +
                      "  Father:AddSkeletalAnimation('Stand', 'Father_walk_Bip01', 'Father_walk', 0, 10)\n"
                      "end\n"));
    lua_State *L = m_pController->GetLuaState();
    const size_t before = LuaEngineObjectCount(L);
    LogMark mark;
    ASSERT_EQ(Run(std::string("for i = 1, 600 do ") + c.call + " end"), "");
    EXPECT_EQ(LuaEngineObjectCount(L), kLuaEngineObjectLimit) << "from " << before;
    EXPECT_EQ(mark.Count("engine objects"), 1u) << mark.Text().substr(0, 2000);
    EXPECT_EQ(mark.Count(std::string(c.named) + " and whatever they make after it are refused"), 1u);
    CUnit *father = m_pController->GetUnitManager()->FindUnit("Father");
    ASSERT_NE(father, nullptr);
    EXPECT_LE(static_cast<size_t>(father->GetNumAnimationsInSet()), kLuaEngineObjectLimit);
  }
}

// What the engine copies and keeps of what a script hands it (texts, and
// what grows with them) pays from one byte limit: a script that hands it
// hundreds of megabytes gets a refusal, said once, and the scene goes on.
// Each case runs in a child whose address space may grow by a little more
// than the state's and the engine's limits.
TEST_F(HostileScripts, WhatTheEngineKeepsForTheScriptsIsBoundedInBytes) {
  ASSERT_TRUE(m_pScene->Load("Units.sss"));
  // Time enough that the limits, not the clock, stop each case.
  SetLuaLimits(kInstructions, kMemory, 600.0);
  const struct {
    const char *what;
    const char *call;  // with `s` a text of 1 MB and `i` the count
    const char *setup;
    int times;
  } cases[] = {
      {"variables", "Father:SetVariable(i .. 'v', s)", "", 120},
      {"debug lines", "Father:AddDebugString(s)", "", 60000},
      {"animation set parameters", "Father:AddSetAnimationParameters(i .. s, 0, 1)", "", 120},
      {"unit animations", "Father:AddMatrixAnimation(i .. s, 0, 10)", "", 120},
      {"animation set", "Father:AddAnimationToSet(s)", "Father:AddMatrixAnimation(s, 0, 10)", 120},
      {"coroutines", "Father:AddCoroutine(i .. s)", "", 120},
      {"collision animations",
       "Copies[i % #Copies + 1]:SetCollisionExternalAnimation(i .. s .. s .. s, 1, 0, false, false)",
       "Copies = {} for k = 1, 20 do Manager:Clone('Father', '_' .. k, 'Wait')\n"
       "  Copies[k] = Manager:GetUnit('Father_' .. k) end",
       120},
      {"object animations", "Scene:GetObject('Lantern01'):AddAnimation(i .. s, 0, 45)", "", 120},
      {"mesh animations", "Scene:GetGeomObject('Father_walk'):AddMeshAnimation(i .. s, 0, 10)", "", 120},
      {"unit object clones", "Scene:CloneUnitObject('Fir01', i .. s)", "", 120},
      {"object clones", "Scene:GetObject('Stone09'):Clone(i .. s)", "", 120},
      {"geometry clones", "Scene:GetGeomObject('Fir02'):Clone(i .. s, '')", "", 120},
      {"geometry hierarchy clones", "Scene:GetGeomObject('Dummy_Father_walk'):Clone('_' .. i, '')", "", 120},
      {"unit clones", "Manager:Clone('Father', '_' .. i .. s, 'Wait')", "", 120},
      {"unit names", "Manager:AddUnit('Dummy_None', 'None', i .. s, 'Wait')", "", 120},
      {"repeated units", "Manager:AddUnit('Dummy_Father_walk', 'Father_walk', 'Father', 'Wait')", "", 120},
      {"tuning keys", "Ctrl:Get(i .. s, 1)", "", 120},
      {"mirrored values", "Proxy:GetCtrlValue(i .. s)", "", 120},
      {"registered values", "Proxy:RegisterInCtrl(i .. s, i .. s, false, 'f')", "", 120},
      {"links", "Ctrl:AddParameterLink(i .. s, function() end)", "", 120},
      {"effect templates", "Materials[i % #Materials + 1]:SetEffectNameTemplate(i .. s .. s .. s)",
       "Materials = {} local names = {} Scene:FillTableWithGeomObjectNames(names, '.*')\n"
       "for _, name in ipairs(names) do local object = UnitScene:GetGeomObject(name)\n"
       "  for m = 0, object:GetNumMeshes() - 1 do\n"
       "    local material = object:GetMesh(m):GetMaterial()\n"
       "    if material then Materials[#Materials + 1] = material end end end",
       120},
      {"custom paths",
       "Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(100, 0, 0) "
       "Manager:AddCustomPathPoint(10, 4096, 0) Manager:BuildCustomPath('p' .. i, 'FilletRect') "
       "Manager:GetCustomPathLength('p' .. i)",
       "", 120},
      {"node collections", "Manager:AddNodesToCollectionByPosition(i .. s, 30, 30, 0, 100)", "", 120},
      {"box collections", "Manager:AddNodesToCollectionByBoundingBox(i .. s, 'Father_walk')", "", 120},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    m_pController = std::make_unique<UnitController>();
    ASSERT_TRUE(Start(std::string("function lua_Proxy:Init() Scene = self:GetScene() end\n") + kFatherWaits +
                      "end\n"));
    // A walkable net for the node collections.
    Surface surface;
    ASSERT_TRUE(surface.Generate(m_pScene->GetGeomObject("Unit_walk01"), 10, 10));
    m_pController->GetUnitManager()->SetSurface(&surface);
    lua_State *L = m_pController->GetLuaState();
    const size_t objects = m_pScene->GetObjects().size();
    const std::string code = std::string("local s = string.rep('x', 2^20)\n") + c.setup + "\nfor i = 1, " +
                             std::to_string(c.times) + " do " + c.call + " end";
    int status = 0;
    ASSERT_TRUE(RunInBoundedChild(
        kMemory + kLuaEngineByteLimit + (16u << 20),
        [&] {
          LogMark mark;
          const std::string error = Run(code);
          if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.substr(0, 200).c_str());
            return 1;
          }
          if (LuaEngineByteCount(L) > kLuaEngineByteLimit) return 2;
          if (m_pScene->GetObjects().size() > objects + kLuaEngineObjectLimit) return 3;
          if (!m_pController->IsInitialised()) return 4;
          // Each limit that refused is said once.
          const size_t bytes = mark.Count(" bytes for the scripts"), made = mark.Count(" engine objects");
          if (bytes > 1 || made > 1 || bytes + made == 0) return 5;
          return 0;
        },
        status));
    m_pController.reset();
    const char *const outcomes[] = {"",
                                    "the script failed (out of memory?)",
                                    "the engine counts more than its limit",
                                    "more objects than the limit were made",
                                    "the scripts were stopped",
                                    "a refusal was not said once"};
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const int exitCode = WEXITSTATUS(status);
    EXPECT_EQ(exitCode, 0) << (exitCode == 42 ? "the child ran out of memory"
                               : exitCode < 6 ? outcomes[exitCode]
                                              : "the child failed");
  }
}

// A debug line is shown for one frame and no screen shows more of it than
// its first characters: the engine keeps no more of it, and for no longer.
TEST_F(HostileScripts, DebugLinesAreCutAndKeptForOneFrame) {
  ASSERT_TRUE(m_pScene->Load("Units.sss"));
  ASSERT_TRUE(Start(std::string("function lua_Proxy:Init() end\n") + kFatherWaits + "end\n"));
  lua_State *L = m_pController->GetLuaState();
  const size_t before = LuaEngineByteCount(L);
  ASSERT_EQ(Run("Father:AddDebugString(string.rep('x', 100000))"), "");
  EXPECT_EQ(LuaEngineByteCount(L) - before, LuaKeptTextBytes(CUnit::kMaxDebugStringChars));
  m_pController->Update();
  EXPECT_EQ(LuaEngineByteCount(L), before);
}

// What the engine keeps only for a while, or in place of what it kept before,
// is given back: debug lines shown for a frame, a variable's new value, a
// path built again under its name, a new effect template. Scripts that do
// this every frame never run out of the limit.
TEST_F(HostileScripts, WhatTheEngineNoLongerKeepsIsGivenBack) {
  ASSERT_TRUE(m_pScene->Load("Units.sss"));
  ASSERT_TRUE(
      Start(std::string("frames = 0\n"
                        "local line = string.rep('d', 256)\n"
                        "local value = string.rep('v', 100000)\n"
                        "function lua_Proxy:Init() Scene = self:GetScene() end\n"
                        "function lua_Proxy:Render()\n"
                        "  frames = frames + 1\n"
                        "  for k = 1, 200 do Father:AddDebugString(line) end\n"
                        "  Father:SetVariable('State', value .. frames)\n"
                        "  Material:SetEffectNameTemplate(value .. frames)\n"
                        "  -- Path points are engine objects: a path of a few thousand points\n"
                        "  -- from three, in the first 100 frames.\n"
                        "  if frames <= 100 then\n"
                        "    Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(100, 0, 0)\n"
                        "    Manager:AddCustomPathPoint(10, 1024, 0)\n"
                        "    Manager:RebuildCustomPath('Round', 'FilletRect')\n"
                        "    Father:SetCustomPath('Round')\n"
                        "  end\n"
                        "end\n") +
            kFatherWaits +
            "  Material = UnitScene:GetGeomObject('Father_walk'):GetMesh(0):GetMaterial()\n"
            "end\n"));
  LogMark mark;
  // What one frame keeps stands well below the limit; what all frames
  // handed the engine stands well above it.
  for (int frame = 0; frame < 400; ++frame) m_pController->Update();
  EXPECT_TRUE(m_pController->IsInitialised());
  EXPECT_EQ(Number("frames"), 400.0);
  EXPECT_EQ(mark.Count(" are refused"), 0u) << mark.Text().substr(0, 2000);
  std::string value;
  ASSERT_TRUE(m_pController->GetUnitManager()->FindUnit("Father")->FindVariable("State", value));
  EXPECT_EQ(value, std::string(100000, 'v') + "400");
  EXPECT_NE(m_pController->GetUnitManager()->FindCustomPath("Round"), nullptr);
}

// A clone under a name the scene already holds is the script's error; the
// copy it would have been leaves nothing behind in the hierarchy.
TEST_F(HostileScripts, ACloneUnderATakenNameIsAScriptErrorAndLeavesTheHierarchyWhole) {
  Object *source = m_pScene->GetObject("Dummy_NoSnow_Min01", Object::TYPE_OBJECT);
  ASSERT_NE(source, nullptr);
  Object *parent = source->GetParent();
  ASSERT_NE(parent, nullptr);
  const size_t children = parent->GetChildren().size();
  const size_t objects = m_pScene->GetObjects().size();
  ASSERT_TRUE(Start("function lua_Proxy:Init() Scene = self:GetScene() end\n"));
  EXPECT_EQ(Run("Scene:GetObject('Dummy_NoSnow_Min01'):Clone('_c')"), "");
  EXPECT_EQ(parent->GetChildren().size(), children + 1);
  const std::string error = Run("Scene:GetObject('Dummy_NoSnow_Min01'):Clone('_c')");
  EXPECT_NE(error.find("test:1: lua_Object:Clone: \"Dummy_NoSnow_Min01_c\" already exists"),
            std::string::npos)
      << error;
  EXPECT_EQ(m_pScene->GetObjects().size(), objects + 1);
  EXPECT_EQ(parent->GetChildren().size(), children + 1) << "the refused copy is no child";
  for (Object *child : parent->GetChildren()) EXPECT_EQ(child->GetParent(), parent);
  // A frame of the scripts after the refusal walks only live objects.
  m_pController->Update();
  m_pScene->GetRoot()->UpdateTransforms();
  EXPECT_TRUE(m_pController->IsInitialised());
}

// Every place where the engine calls the scripts again and again logs an
// error text once; what repeats is counted, and the count is logged when the
// scripts end.
TEST_F(HostileScripts, AnErrorTheEngineMeetsAgainAndAgainIsLoggedOnceThenCounted) {
  ASSERT_TRUE(m_pScene->Load("Units.sss"));
  ASSERT_TRUE(
      Start("function OnTick() if broken then error('tick broken') end end\n"
            "function lua_Proxy:Init() self:RegisterInCtrl('Tick', 'Tick', true, 'OnTick') end\n"
            "function lua_Proxy:Render() if broken then error('frame broken') end end\n"
            "function lua_Proxy:CameraChanged() error('camera broken') end\n"
            "function Unit:Stumble() error('unit broken') end\n"
            "function UnitManager:Init()\n"
            "  self:AddUnit('Dummy_Father_walk', 'Father_walk', 'Father', 'Stumble')\n"
            "end\n"
            "Ctrl:AddParameterLink('Test.Link', function(x) if broken then error('link broken') end end)\n"));
  ASSERT_EQ(Run("broken = true"), "");
  LogMark mark;
  const int kTimes = 10;
  for (int i = 0; i < kTimes; ++i) {
    m_pController->Update();
    m_pController->OnCameraChanged();
    m_pController->OnValueChanged("LuaVariables.Tick");
    m_Tuning.NotifyLinks("Test.Link");
  }
  const struct {
    const char *logged;
    const char *counted;
  } places[] = {
      {"Proxy:Render() failed : Test.lua:3: frame broken\n", "LUA: Proxy:Render: 9 more errors, not logged"},
      {"LUA: Test.lua:4: camera broken\n", "LUA: Proxy:CameraChanged: 9 more errors, not logged"},
      {"Error while updating ctrl values (coroutine OnTick_coroutine).\nLUA: Test.lua:1: tick broken\n",
       "LUA: tuning value Tick: 9 more errors, not logged"},
      // The unit's coroutine fails, then cannot be resumed: two texts.
      {"Error while updating units (coroutine Stumble).\nLUA: Test.lua:5: unit broken\n",
       "LUA: coroutine Stumble of unit Father: 8 more errors, not logged (the last: cannot resume dead "
       "coroutine)"},
      {"LUA: Ctrl link \"Test.Link\": Test.lua:9: link broken\n",
       "LUA: Ctrl link \"Test.Link\": 9 more errors"},
  };
  for (const auto &place : places) EXPECT_EQ(mark.Count(place.logged), 1u) << place.logged << mark.Text();
  EXPECT_EQ(mark.Count("Error while updating units"), 2u) << mark.Text();
  EXPECT_EQ(mark.Count("LUA: cannot resume dead coroutine\n"), 1u) << mark.Text();
  EXPECT_EQ(mark.Count("more errors"), 0u) << "counts wait for the end";
  m_pController.reset();
  for (const auto &place : places) EXPECT_EQ(mark.Count(place.counted), 1u) << place.counted << mark.Text();
}

// Texts that change every time are logged up to a few; the rest are counted.
TEST_F(HostileScripts, AnErrorWhoseTextChangesEveryTimeIsNotLoggedEveryTime) {
  ASSERT_TRUE(
      Start("frames = 0\n"
            "function lua_Proxy:Init() end\n"
            "function lua_Proxy:Render() frames = frames + 1 if frames % 3 ~= 0 then error('frame ' .. "
            "frames) end end\n"));
  LogMark mark;
  for (int i = 0; i < 60; ++i) m_pController->Update();
  EXPECT_EQ(mark.Count("Proxy:Render() failed : "), CLuaRepeatedErrors::kMaxTexts) << mark.Text();
  m_pController.reset();
  EXPECT_EQ(mark.Count("LUA: Proxy:Render: 32 more errors, not logged (the last: Test.lua:3: frame 59)"), 1u)
      << mark.Text();
}

// Every path that logs a script's error cuts a huge text, and the line
// still ends, so the next message starts a line of its own.
TEST_F(HostileScripts, HugeErrorsOfTheEnginesCallsAreLoggedCut) {
  ASSERT_TRUE(
      Start("huge = string.rep('x', 100000)\n"
            "function OnTick() if ticking then error(huge) end end\n"
            "function lua_Proxy:Init() self:RegisterInCtrl('Tick', 'Tick', true, 'OnTick') end\n"
            "function lua_Proxy:Render() error(huge) end\n"
            "function lua_Proxy:CameraChanged() error(huge) end\n"));
  ASSERT_EQ(Run("ticking = true"), "");
  const struct {
    const char *what;
    const char *head;
  } cases[] = {{"render", "Proxy:Render() failed : Test.lua:4: xxxx"},
               {"camera", "LUA: Test.lua:5: xxxx"},
               {"tuning value", "LUA: Test.lua:2: xxxx"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LogMark mark;
    if (std::string(c.what) == "render")
      m_pController->Update();
    else if (std::string(c.what) == "camera")
      m_pController->OnCameraChanged();
    else
      m_pController->OnValueChanged("LuaVariables.Tick");
    LogPrintf(GlobalLog, "after\n");
    const std::string log = mark.Text();
    const size_t at = log.find(c.head);
    ASSERT_NE(at, std::string::npos) << log.substr(0, 300);
    const size_t end = log.find('\n', at);
    EXPECT_LT(end - at, kMaxLuaErrorChars + 100);
    EXPECT_NE(log.substr(at, end - at).find("more characters]"), std::string::npos);
    EXPECT_NE(log.find("\nafter\n"), std::string::npos) << "the next message starts its own line";
  }
}

}  // namespace
