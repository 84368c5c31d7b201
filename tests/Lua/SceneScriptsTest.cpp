// Scripts against the stand-in main pack: objects moved, rotated, scaled,
// linked and cloned through their wrappers, animations started, tuning
// values read, mirrored and linked; every binding error path gives its
// message and the script goes on; a deleted wrapper is a Lua error.
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Units/lua_Object.h"
#include "Engine/Units/LuaUtils.h"
#include "Engine/Units/lua_Proxy.h"
#include "Engine/Units/lua_Scene.h"
#include "LogMark.h"
#include "UnitScriptsSupport.h"

namespace {

// Minimal script: Init stores the main scene wrapper in the global Scene, which most tests' Run
// snippets use.
const char kEmptyScript[] = "function lua_Proxy:Init() Scene = self:GetScene() end\n";

::testing::AssertionResult Near(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  // Passes when every component differs by less than 1e-3; the failure message prints both
  // vectors.
  D3DXVECTOR3 d = a - b;
  if (std::fabs(d.x) < 1e-3f && std::fabs(d.y) < 1e-3f && std::fabs(d.z) < 1e-3f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

// D3DX matrices keep the translation in the fourth row, _41 to _43.
D3DXVECTOR3 Translation(const D3DXMATRIX &m) { return D3DXVECTOR3(m._41, m._42, m._43); }

TEST_F(UnitScripts, ScriptsMoveRotateAndScaleObjects) {
  ASSERT_TRUE(Start(kEmptyScript));
  Object *lantern = m_pScene->GetObject("Lantern01", Object::TYPE_OBJECT);
  ASSERT_NE(lantern, nullptr);
  // The script turns, then places the lantern, reads the position back as a 1-based table, and
  // compares the wrapper with the global named after the object.
  ASSERT_EQ(Run("lantern = Scene:GetObject('Lantern01')\n"
                "lantern:RotateX(30)\n"
                "lantern:SetPosition(1, 2, 3)\n"
                "p = lantern:GetPosition() px, py, pz = p[1], p[2], p[3]\n"
                "same = Scene:GetObject('Lantern01') == lantern and Lantern01 == lantern\n"
                "name = lantern:GetName()"),
            "");
  EXPECT_TRUE(Near(Translation(lantern->GetMatrix()), D3DXVECTOR3(1, 2, 3)));
  // After RotateX(30), _22 would be cos 30° ≈ 0.866. A value of 1 shows SetPosition rebuilt the
  // matrix without the turn.
  EXPECT_NEAR(lantern->GetMatrix()._22, 1.0f, 1e-5f) << "SetPosition drops the rotation";
  // A script move makes the object non-static.
  EXPECT_FALSE(lantern->IsStatic());
  EXPECT_EQ(Number("px"), 1.0);
  EXPECT_EQ(Number("pz"), 3.0);
  EXPECT_TRUE(Bool("same")) << "one wrapper per object, also its global";
  EXPECT_EQ(Text("name"), "Lantern01");

  // Two 90° turns about Z make 180°, which sets the first two diagonal entries to -1. Two
  // doublings then scale all three entries by 4, giving -4, -4 and 4.
  ASSERT_EQ(Run("lantern:RotateZ(90) lantern:RotateZ(90) lantern:SetScale(2) lantern:SetScale(2)"), "");
  const D3DXMATRIX &m = lantern->GetMatrix();
  EXPECT_NEAR(m._11, -4.0f, 1e-4f) << "two quarter turns and two doublings";
  EXPECT_NEAR(m._22, -4.0f, 1e-4f);
  EXPECT_NEAR(m._33, 4.0f, 1e-4f);
  EXPECT_TRUE(Near(Translation(m), D3DXVECTOR3(1, 2, 3))) << "turns about its own axis";

  // Angles come back from the world matrix once the scene updated it.
  ASSERT_EQ(Run("lantern:SetPosition(0, 0, 0) lantern:RotateY(30)"), "");
  // GetEulerAngles reads the world matrix, which only UpdateTransforms refreshes.
  m_pScene->GetRoot()->UpdateTransforms();
  ASSERT_EQ(Run("e = lantern:GetEulerAngles() ex, ey, ez = e[1], e[2], e[3]"), "");
  // 30 degrees is 0.5235988 radians. The test expects it negated in the first component and zeros
  // in the others.
  EXPECT_NEAR(Number("ex"), -0.5235988, 1e-5);
  EXPECT_NEAR(Number("ey"), 0.0, 1e-5);
  EXPECT_EQ(Number("ez"), 0.0);
}

TEST_F(UnitScripts, VectorsFromTheEngineUseTheScriptVector) {
  ASSERT_TRUE(Start(kEmptyScript));
  // (3, 4, 0) doubled then halved is (3, 4, 0) again, with length 5. -w normalized is (-0.6, -0.8,
  // 0), and (3, 4, 0) × (0, 0, 1) = (4, -3, 0).
  ASSERT_EQ(Run("l = Scene:GetObject('Lantern01') l:SetPosition(3, 4, 0)\n"
                "v = l:GetPosition() + l:GetPosition() w = v * 0.5 len = w:Length()\n"
                "n = (-w):Normalize() nx = n[1] c = w:Cross(Vector.new(0, 0, 1)) cy = c[2]"),
            "");
  EXPECT_DOUBLE_EQ(Number("len"), 5.0);
  EXPECT_NEAR(Number("nx"), -0.6, 1e-6);
  EXPECT_NEAR(Number("cy"), -3.0, 1e-6);
}

TEST_F(UnitScripts, LinkAndUnlinkKeepTheObjectInPlace) {
  ASSERT_TRUE(Start(kEmptyScript));
  Object *ball = m_pScene->GetObject("Ball01", Object::TYPE_OBJECT);
  Object *stone = m_pScene->GetObject("Stone09", Object::TYPE_OBJECT);
  ASSERT_TRUE(ball && stone);
  // Moving and turning the parent first means a link that ignored world placement would show up as
  // a shift of stone.
  ASSERT_EQ(Run("ball = Scene:GetObject('Ball01') ball:SetPosition(5, -3, 1) ball:RotateZ(40)"), "");
  m_pScene->GetRoot()->UpdateTransforms();
  // The position is taken after updating transforms so it reflects the current placement.
  const D3DXVECTOR3 before = *stone->GetWorldPosition();
  // Link hangs stone under ball, and GetParentName then reports the new parent.
  ASSERT_EQ(Run("stone = Scene:GetObject('Stone09') ball:Link(stone) parent = stone:GetParentName()"), "");
  EXPECT_EQ(stone->GetParent(), ball);
  EXPECT_EQ(Text("parent"), "Ball01");
  m_pScene->GetRoot()->UpdateTransforms();
  // Link compensates for the parent's placement, so stone's world position is unchanged.
  EXPECT_TRUE(Near(*stone->GetWorldPosition(), before));

  ASSERT_EQ(Run("ball:RotateZ(-40) ball:Unlink(stone)"), "");
  m_pScene->GetRoot()->UpdateTransforms();
  // A second Unlink, with stone already under the root, raises no Lua error.
  ASSERT_EQ(Run("ball:Unlink(stone)"), "");
  EXPECT_EQ(stone->GetParent(), m_pScene->GetRoot());
  m_pScene->GetRoot()->UpdateTransforms();
  EXPECT_TRUE(Near(*stone->GetWorldPosition(), before)) << "back under the root, still in place";

  // A geometry wrapper is not a lua_Object handle: a Lua error.
  std::string error = Run("ball:Link(Scene:GetGeomObject('Fir01'))");
  EXPECT_NE(error.find("lua_Object expected"), std::string::npos) << error;
}

TEST_F(UnitScripts, ClonesJoinTheScene) {
  ASSERT_TRUE(Start(kEmptyScript));
  // Clone appends a suffix to the name and, for geometry, takes a parent name: Fir01 becomes
  // Fir01_copy under Ball01, and Stone09 becomes Stone09_plain.
  ASSERT_EQ(Run("Scene:GetGeomObject('Fir01'):Clone('_copy', 'Ball01')\n"
                "Scene:GetObject('Stone09'):Clone('_plain')\n"
                "names = {} count = Scene:FillTableWithGeomObjectNames(names, 'Fir01.*')\n"
                "first, second = names[1], names[2]\n"
                "has = Scene:HasObject('Stone09_plain')"),
            "");
  GeomObject *copy = m_pScene->GetGeomObject("Fir01_copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetParent(), m_pScene->GetObject("Ball01", Object::TYPE_OBJECT));
  // The pattern 'Fir01.*' matches the original and the copy, filled in that order with a count of
  // 2.
  EXPECT_EQ(Number("count"), 2.0);
  EXPECT_EQ(Text("first"), "Fir01");
  EXPECT_EQ(Text("second"), "Fir01_copy");
  EXPECT_TRUE(Bool("has"));
  // A second clone of the same name leaves the scene as it was: the geometry
  // clone says so in the log, the plain clone is the script's error.
  const size_t objects = m_pScene->GetObjects().size();
  LogMark mark;
  // With an empty parent name, the duplicate name is reported in the log and the call returns
  // normally.
  ASSERT_EQ(Run("Scene:GetGeomObject('Fir01'):Clone('_copy', '')"), "");
  EXPECT_EQ(mark.Count("already exists"), 1u) << mark.Text();
  // The plain clone's duplicate is a Lua error carrying the quoted name.
  EXPECT_NE(Run("Scene:GetObject('Stone09'):Clone('_plain')").find("\"Stone09_plain\" already exists"),
            std::string::npos);
  EXPECT_EQ(m_pScene->GetObjects().size(), objects);
}

TEST_F(UnitScripts, AnimationsStartAndStopByName) {
  ASSERT_TRUE(Start(kEmptyScript));
  // AddAnimation takes a name and a frame range. StartAnimation takes the name, a number and two
  // booleans.
  ASSERT_EQ(Run("l = Scene:GetObject('Lantern01') l:AddAnimation('swing', 0, 45)\n"
                "l:StartAnimation('swing', 1, false, false) started = l:IsAnimationStarted('swing')\n"
                "l:StopAnimation('swing')"),
            "");
  EXPECT_TRUE(Bool("started"));
  Object *lantern = m_pScene->GetObject("Lantern01", Object::TYPE_OBJECT);
  EXPECT_GT(lantern->GetAnimationSpeed(), 0.0f) << "a stop without its boolean stops nothing";
  // With its boolean second argument, the stop takes effect and the speed drops to zero.
  ASSERT_EQ(Run("l:StopAnimation('swing', true)"), "");
  EXPECT_EQ(lantern->GetAnimationSpeed(), 0.0f);
}

TEST_F(UnitScripts, TheAnimationLengthIsReadFromTheStack) {
  // Drives the controller directly on a bare state without Start, using the fixture's scene
  // object.
  Object *lantern = m_pScene->GetObject("Lantern01", Object::TYPE_OBJECT);
  AnimationController controller;
  controller.AddMatrixAnimation("swing", lantern, 0, 45);
  lua_State *L = luaL_newstate();
  lua_pushstring(L, "swing");
  // The controller takes the name from the stack and pushes one number, the length in seconds.
  ASSERT_EQ(controller.LuaGetAnimationLength(L), 1);
  EXPECT_NEAR(lua_tonumber(L, -1), 1.5, 1e-4) << "45 frames at 30 a second";
  lua_settop(L, 0);
  LogMark mark;
  lua_pushnumber(L, 1);
  lua_pushboolean(L, 1);
  // A number and a boolean where a name is expected still give one result, zero, plus one log
  // line.
  ASSERT_EQ(controller.LuaGetAnimationLength(L), 1);
  EXPECT_EQ(lua_tonumber(L, -1), 0.0);
  EXPECT_EQ(mark.Count("Units Error: bad parameters at function AnimationController::GetAnimationLength\n"),
            1u);
  lua_close(L);
}

TEST_F(UnitScripts, TuningValuesAreReadMirroredAndLinked) {
  // Set before Start so the script reads 2.5 as an existing value.
  m_Tuning.GetValueRef("Test.Value") = 2.5f;
  // RegisterInCtrl ties a script global to a tuning key, and optionally to a callback by name. The
  // Mirror registration names OnMirror, whose first call already happens during Start.
  ASSERT_TRUE(
      Start("calls = 0\n"
            "function OnMirror(v) calls = calls + 1 seen = v changedInside = Proxy:ValueChanged('X') end\n"
            "function lua_Proxy:Init()\n"
            "  self:RegisterInCtrl('Mirror', 'Test.Mirror', true, 'OnMirror')\n"
            "  self:RegisterInCtrl('Plain', 'Test.Plain', false, '')\n"
            "end\n"
            "function lua_Proxy:Render() changedInRender = self:ValueChanged('X') end\n"));
  EXPECT_EQ(Number("calls"), 1.0) << "registered values update at once";
  // Ctrl:Get creates the key with its default on first use and afterwards returns the stored
  // value, ignoring the new default. linked is still unset, so Number gives 0.
  ASSERT_EQ(Run("v = Proxy:GetCtrlValue('Test.Value')\n"
                "a = Ctrl:Get('Test.New', 3) b = Ctrl:Get('Test.New', 5)\n"
                "Ctrl:AddParameterLink('Test.Link', function(x) linked = x end)"),
            "");
  EXPECT_DOUBLE_EQ(Number("v"), 2.5);
  EXPECT_EQ(Number("a"), 3.0);
  EXPECT_EQ(Number("b"), 3.0) << "an existing value keeps its value";
  EXPECT_EQ(m_Tuning.GetValueRef("Test.New"), 3.0f);
  EXPECT_EQ(Number("linked"), 0.0);
  m_Tuning.GetValueRef("Test.Link") = 4.0f;
  // Setting a value alone runs no link; NotifyLinks passes the key's value to each linked
  // function.
  m_Tuning.NotifyLinks("Test.Link");
  EXPECT_EQ(Number("linked"), 4.0);

  // Registered keys live under the "LuaVariables." prefix.
  m_Tuning.GetValueRef("LuaVariables.Test.Mirror") = 7.0f;
  m_Tuning.GetValueRef("LuaVariables.Test.Plain") = 8.0f;
  // One change notification refreshes both mirrored globals and calls OnMirror with the new value.
  // During that call, ValueChanged sees the pending name.
  m_pController->OnValueChanged("X");
  EXPECT_EQ(Number("Mirror"), 7.0);
  EXPECT_EQ(Number("Plain"), 8.0);
  EXPECT_EQ(Number("seen"), 7.0);
  EXPECT_TRUE(Bool("changedInside"));
  // Render runs on Update and still sees 'X'.
  m_pController->Update();
  EXPECT_TRUE(Bool("changedInRender"));
  m_pController->Update();
  EXPECT_FALSE(Bool("changedInRender")) << "changed names last one frame step";

  // Past 100 pending names a new one is dropped, but the mirrors still follow.
  lua_Proxy *proxy = m_pController->GetProxy();
  // The second Update cleared the earlier names, so these 100 calls, duplicates included, fill the
  // list.
  for (int i = 0; i < 100; ++i) m_pController->OnValueChanged("N");
  m_Tuning.GetValueRef("LuaVariables.Test.Mirror") = 9.0f;
  // The 101st name is dropped, but the mirror still takes 9.
  m_pController->OnValueChanged("Dropped");
  EXPECT_EQ(proxy->GetChangedValues().size(), 100u);
  EXPECT_EQ(Number("Mirror"), 9.0);
}

TEST_F(UnitScripts, ScenesByNameAndTheClock) {
  ASSERT_TRUE(Start(kEmptyScript));
  // GetScene returns the same wrapper on each call, equal to the global MainScene and to Scene set
  // in Init. GetGeomObject and GetSceneByName give nil for unknown names. Mesh indices run from 0
  // to count - 1.
  ASSERT_EQ(Run("same = Proxy:GetScene() == Proxy:GetScene() and MainScene == Scene\n"
                "t = Proxy:GetTime() text = tostring(UnitScene:GetGeomObject('Fir01'))\n"
                "absent = UnitScene:GetGeomObject('Nowhere') == nil\n"
                "g = UnitScene:GetGeomObject('Fir01') meshes = g:GetNumMeshes()\n"
                "for i = 0, meshes - 1 do g:GetMesh(i):GetMaterial():SetEffectNameTemplate('Diffuse2x') end\n"
                "g:SetVisible(false, true) g:EnableAmbient(true, false) g:SetEnableHardwareSkinning(false)\n"
                "gName = g:GetName() sceneText = tostring(UnitScene)\n"
                "none = Proxy:GetSceneByName('Nowhere') == nil\n"
                "-- The wrapper of a named scene becomes the global of its name.\n"
                "named = Proxy:GetSceneByName('UnitScene') == UnitScene and UnitScene:HasObject('Fir01')"),
            "");
  EXPECT_TRUE(Bool("same"));
  EXPECT_TRUE(Bool("named"));
  GeomObject *fir = m_pScene->GetGeomObject("Fir01");
  // SetVisible(false, true) hid Fir01, and EnableAmbient(true, false) turned ambient on.
  EXPECT_FALSE(fir->IsVisible());
  EXPECT_TRUE(fir->IsAmbientEnabled());
  EXPECT_EQ(Text("gName"), "Fir01");
  // rfind at 0 checks the tostring prefix, "Scene(0x" here and "GeomObject(Fir01, 0x" below.
  EXPECT_EQ(Text("sceneText").rfind("Scene(0x", 0), 0u) << Text("sceneText");
  EXPECT_TRUE(Bool("none"));
  EXPECT_TRUE(Bool("absent"));
  EXPECT_GE(Number("meshes"), 1.0);
  EXPECT_LT(Number("t"), 5.0);
  EXPECT_EQ(Text("text").rfind("GeomObject(Fir01, 0x", 0), 0u) << Text("text");
}

// Pairs a script line with a fragment that its failure must write to the log.
struct ErrorCase {
  const char *code;
  const char *message;
};

TEST_F(UnitScripts, EveryBindingErrorIsLoggedAndTheScriptGoesOn) {
  ASSERT_TRUE(Start(kEmptyScript));
  ASSERT_EQ(Run("l = Scene:GetObject('Lantern01') g = Scene:GetGeomObject('Fir01')"), "");
  // Each case trips one binding's own check: wrong argument types, unknown names, an out-of-range
  // index, a bad regular expression, a wrong parameter count, or the wrong kind of object.
  const ErrorCase cases[] = {
      {"l:SetPosition(1, 'x', 3)",
       "Object Error: bad parameters at function Object::SetPosition\n\tObject name: \"Lantern01\"\n"},
      {"Scene:GetObject({})", "Error in function Scene:GetObject bad parameters\n"},
      {"Scene:GetObject('Nowhere')", "Error in function Scene:GetObject() no object with name \"Nowhere\"\n"},
      {"Scene:GetGeomObject('Nowhere')",
       "Error in function Scene:GetGeomObject() no object with name \"Nowhere\"\n"},
      {"g:GetMaterialName(-1)",
       "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range"},
      {"g:SetMaterial('No such material', 0)",
       "Error at function lua_GeomObject::SetMaterial, no material with name No such material.\n"},
      {"g:SetVisible(1)", "Object Error: bad parameters at function lua_GeomObject::SetVisible\n"},
      {"l:RotateZ('a')", "Object Error: bad parameter (1) at function lua_Object::RotateZ expected number\n"},
      {"l:AddAnimation('a', 1)",
       "Units Error: bad parameters at function AnimationController::AddAnimation\n"},
      {"l:StartAnimation('a', 1, false)",
       "Units Error: bad parameters at function AnimationController::Start\n"},
      {"Proxy:SendMessage()",
       "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n"},
      {"Proxy:RegisterInCtrl('a', 'b', 1, 'c')",
       "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n"},
      {"Proxy:GetCtrlValue()",
       "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n"},
      {"Scene:FillTableWithGeomObjectNames('x')",
       "Error at function CUnit::FillTableWithObjects invalid parameter count.\n"},
      {"Scene:FillTableWithObjectNames({}, '(')",
       "Error at function Scene::FillTableWithObjects bad regular expression"},
      {"Scene:CloneUnitObject('Nowhere', '_2')",
       "Error at function Scene::CloneUnitObject. Failed to find unit object Nowhere in scene.\n"},
      {"l:GetDistanceToUnit(l)",
       "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n"},
  };
  for (const ErrorCase &c : cases) {
    LogMark mark;
    // The snippet's own text is assigned to after inside long brackets, which works because no
    // case contains "]]". Run returning "" shows that the bad call raised no Lua error.
    EXPECT_EQ(Run(std::string(c.code) + " after = [[" + c.code + "]]"), "") << c.code;
    // The mark is made anew for each case, so each message is looked for only in that case's log.
    EXPECT_NE(mark.Text().find(c.message), std::string::npos) << c.code << " logged:\n" << mark.Text();
    // after holding the code text proves that the statement following the bad call ran.
    EXPECT_EQ(Text("after"), c.code) << "the script goes on";
  }
  // luabind rejects arguments that do not fit with a Lua error the script can catch.
  ASSERT_EQ(Run("ok, message = pcall(function() return Ctrl:Get('x') end)"), "");
  // Ctrl:Get with one argument matches no overload, so pcall returns false with luabind's message.
  EXPECT_FALSE(Bool("ok"));
  EXPECT_NE(Text("message").find("No matching overload"), std::string::npos) << Text("message");
}

TEST_F(UnitScripts, ADeletedWrapperIsALuaErrorAndIsFreedOnce) {
  ASSERT_TRUE(Start(kEmptyScript));
  // alias is a second reference to the same wrapper. A lua_Object constructed by the script is
  // tied to no scene object.
  ASSERT_EQ(Run("keep = Scene:GetObject('Lantern01') alias = keep\n"
                "orphan = lua_Object() orphanName = orphan:GetName()"),
            "");
  EXPECT_EQ(Text("orphanName"), "") << "a wrapper made by a script has no object";
  // The engine deletes the scene wrapper and the object wrappers it made.
  m_pController->GetProxy()->DeleteScene();
  std::string error = Run("return alias:GetName()");
  // The handle can no longer be indexed, so method lookup through it fails.
  EXPECT_NE(error.find("attempt to index global 'alias' (a userdata value)"), std::string::npos) << error;
  error = Run("return lua_Object.GetName(keep)");
  // Calling through the class with the stale handle fails the receiver check.
  EXPECT_NE(error.find("bad argument #1"), std::string::npos) << error;
  // Collecting the stale handles must not delete the wrappers again, and the scene's own object
  // survives.
  ASSERT_EQ(Run("collectgarbage() collectgarbage()"), "");
  EXPECT_NE(m_pScene->GetObject("Lantern01", Object::TYPE_OBJECT), nullptr) << "the scene object stays";
  // Dropping a wrapper's global lets the collector take it; the scene
  // wrapper forgets it and makes a new one on request.
  ASSERT_EQ(Run("Scene = Proxy:GetScene() Scene:GetObject('Ball01') Ball01 = nil collectgarbage() "
                "collectgarbage()\n"
                "again = Scene:GetObject('Ball01'):GetName()"),
            "");
  // After the old wrapper was collected, the scene wrapper made a new one for Ball01.
  EXPECT_EQ(Text("again"), "Ball01");
  m_pController->Update();
  // The controller is reset after one more Update, closing the state with the remaining wrappers.
  m_pController.reset();  // closes the state: nothing is freed twice
}

}  // namespace

namespace {

// Closing a state whose proxy still holds scene and object wrappers frees
// each of them once, whatever order the collector takes them in.
TEST_F(UnitScripts, ClosingTheStateFreesEveryWrapperOnce) {
  // Two runs, each on its own state. The first holds wrappers only through globals. The second
  // also reaches the scene under a second name and drops the Proxy global, so the proxy's handle
  // is garbage at close.
  for (int order = 0; order < 2; ++order) {
    lua_State *L = InitLuaState();
    ASSERT_NE(L, nullptr);
    LuaProxyClass<lua_Proxy>::Register(L);
    LuaProxyClass<lua_Scene>::Register(L);
    LuaProxyClass<lua_Object>::Register(L);
    LuaProxyClass<lua_GeomObject>::Register(L);
    // CreateFromEngine leaves the proxy's handle on the stack, and setglobal stores it as Proxy.
    lua_Proxy *proxy = LuaProxyClass<lua_Proxy>::CreateFromEngine(L);
    ASSERT_NE(proxy, nullptr);
    lua_setglobal(L, "Proxy");
    proxy->SetMainScene(m_pScene.get());
    // The same scene is both the main scene and "Other", and the second run asks for it under
    // both.
    proxy->AddNamedScene(m_pScene.get(), "Other");
    const std::string code =
        order == 0 ? "s = Proxy:GetScene() a = s:GetObject('Lantern01') b = s:GetGeomObject('Fir01')"
                   : "o = Proxy:GetSceneByName('Other') c = o:GetObject('Ball01') "
                     "s = Proxy:GetScene() d = s:GetGeomObject('Fir02') Proxy = nil";
    // On failure the error text is on top of the stack.
    ASSERT_EQ(LuaRunText(L, code.data(), code.size(), "=test"), LUA_OK) << lua_tostring(L, -1);
    // Closing the state finalizes every remaining handle, in whatever order the collector picks.
    lua_close(L);
  }
  // Freeing the wrappers leaves the scene object itself in place.
  EXPECT_NE(m_pScene->GetObject("Lantern01", Object::TYPE_OBJECT), nullptr);
}

}  // namespace
