// The unit manager under the controller: the shipped "Units.lua" walking the
// stand-in figures of "Units.sss" for a minute of fixed-step time, clear of
// the yard's things, the script class "UnitManager" with good and bad
// arguments, one owner of the manager, and the surface start-up with its
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Units/Surface.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Timer.h"
#include "LogMark.h"
#include "UnitScriptsSupport.h"

namespace {

// Length of one fixed time step in seconds. The frame loops below run 60 / kStep = 1500 frames,
// which is one minute of script time.
const float kStep = 0.04f;

// The main pack and the figures' pack, the clock on fixed steps.
class UnitWalkers : public UnitScripts {
 protected:
  // Units.sss is loaded into the same scene after the base scene, and transforms are updated so
  // the new objects have world matrices. The timer is put into debug mode at time 0 with speed
  // kStep.
  void SetUp() override {
    UnitScripts::SetUp();
    ASSERT_TRUE(m_pScene->Load("Units.sss"));
    m_pScene->GetRoot()->UpdateTransforms();
    SetDebugTimerMode();
    GetGlobalRealTimer()->SetTime(0.0f);
    GetGlobalRealTimer()->SetSpeed(kStep);
  }
  // Resets the timer speed before the base teardown, so later tests do not inherit the fixed step.
  void TearDown() override {
    GetGlobalRealTimer()->SetSpeed(0.0f);
    UnitScripts::TearDown();
  }
  // Order matters. The timer advances first, then the controller moves the units, then transforms
  // are updated, so positions read after Frame reflect this step.
  void Frame() {
    GetGlobalRealTimer()->Update();
    m_pController->Update();
    m_pScene->GetRoot()->UpdateTransforms();
  }
  // Same start as UnitScripts::Start but with the shipped Units.lua. Passing true leaves surface
  // generation on.
  bool StartShipped(bool surface = false) {
    m_pController->AddScene("UnitScene", m_pScene.get());
    if (!surface) m_pController->DisableSurface();
    return m_pController->Init(m_pScene.get(), &m_Tuning, "Units.lua", "UnitSurface.bin");
  }
  // The field of a unit's script handle (a global of the unit's name).
  double UnitField(const std::string &unit, const char *field) {
    // Reads the table in the global named after the unit and then the field on it. lua_tonumber
    // gives 0 when the field is absent, and the two pushed values are popped.
    lua_State *L = m_pController->GetLuaState();
    lua_getglobal(L, unit.c_str());
    lua_getfield(L, -1, field);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 2);
    return value;
  }
  struct Walker {
    std::string name;
    std::vector<D3DXVECTOR3> stops;
  };
  // The script's own table of walkers and their stops.
  std::vector<Walker> ScriptWalkers() {
    // Walks the 1-based array Walkers until a non-table entry. Each stop is a {x, y} pair with z
    // set to 0. The pops match the pushes: three after each stop (stop, x, y), and three after
    // each walker (walker, stops, the non-table that ended the inner loop). The final two pop
    // Walkers and the non-table that ended the outer loop.
    std::vector<Walker> walkers;
    lua_State *L = m_pController->GetLuaState();
    lua_getglobal(L, "Walkers");
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      if (!lua_istable(L, -1)) break;
      Walker walker;
      lua_getfield(L, -1, "name");
      walker.name = lua_tostring(L, -1);
      lua_pop(L, 1);
      lua_getfield(L, -1, "stops");
      for (int s = 1;; ++s) {
        lua_rawgeti(L, -1, s);
        if (!lua_istable(L, -1)) break;
        lua_rawgeti(L, -1, 1);
        lua_rawgeti(L, -2, 2);
        walker.stops.emplace_back(static_cast<float>(lua_tonumber(L, -2)),
                                  static_cast<float>(lua_tonumber(L, -1)), 0.0f);
        lua_pop(L, 3);
      }
      lua_pop(L, 3);
      walkers.push_back(walker);
    }
    lua_pop(L, 2);
    return walkers;
  }
};

TEST_F(UnitWalkers, TheShippedScriptWalksEveryFigureToEachOfItsStopsWithinAMinute) {
  LogMark mark;
  ASSERT_TRUE(StartShipped());
  UnitManager *manager = m_pController->GetUnitManager();
  ASSERT_NE(manager, nullptr);
  const std::vector<Walker> walkers = ScriptWalkers();
  // Three script walkers plus the Dog make the four units counted below.
  ASSERT_EQ(walkers.size(), 3u);
  for (const Walker &walker : walkers) ASSERT_NE(manager->FindUnit(walker.name), nullptr) << walker.name;
  ASSERT_NE(manager->FindUnit("Dog"), nullptr);
  EXPECT_EQ(manager->GetUnitCount(), 4);
  // The plane the figures walk on is a guide, never drawn.
  ASSERT_NE(m_pScene->GetGeomObject("Unit_walk01"), nullptr);
  EXPECT_FALSE(m_pScene->GetGeomObject("Unit_walk01")->IsVisible());

  // map::operator[] starts each walker at stop 0, so the first Stop value the script sets counts
  // as a change.
  std::map<std::string, double> lastStop;
  std::map<std::string, int> stopsChecked;
  float closest = 1e9f;
  for (int frame = 0; frame < static_cast<int>(60.0f / kStep); ++frame) {
    Frame();
    for (const Walker &walker : walkers) {
      const double stop = UnitField(walker.name, "Stop");
      // Positions are checked only on the frame where Stop changes, which is when the script says
      // the unit arrived.
      if (stop == lastStop[walker.name]) continue;
      lastStop[walker.name] = stop;
      ASSERT_GE(stop, 1.0);
      ASSERT_LE(stop, static_cast<double>(walker.stops.size()));
      // Where the script sent it, at the moment it says it arrived.
      const D3DXVECTOR3 at = manager->FindUnit(walker.name)->GetPosition();
      // Stop is 1-based: Stop 2 checks stops[1]. The bounds checked just above keep the index
      // inside the vector.
      const D3DXVECTOR3 &goal = walker.stops[static_cast<size_t>(stop) - 1];
      EXPECT_NEAR(at.x, goal.x, 0.05f) << walker.name << " at stop " << stop << " frame " << frame;
      EXPECT_NEAR(at.y, goal.y, 0.05f) << walker.name << " at stop " << stop << " frame " << frame;
      ++stopsChecked[walker.name];
    }
    // Minimum distance in the x-y plane over every pair of units, taken on every frame.
    for (int i = 0; i < manager->GetUnitCount(); ++i)
      for (int j = i + 1; j < manager->GetUnitCount(); ++j) {
        const D3DXVECTOR3 d = manager->GetUnitAt(i)->GetPosition() - manager->GetUnitAt(j)->GetPosition();
        closest = std::min(closest, std::hypot(d.x, d.y));
      }
  }
  // Arrivals must reach the number of stops, and at least as many arrivals must have been checked
  // here, so each walker went round at least once.
  for (const Walker &walker : walkers) {
    EXPECT_GE(UnitField(walker.name, "Arrivals"), static_cast<double>(walker.stops.size()))
        << walker.name << " did not go round all its stops";
    EXPECT_GE(stopsChecked[walker.name], static_cast<int>(walker.stops.size())) << walker.name;
  }
  EXPECT_GE(closest, 0.6f) << "figures walked into each other";
  // The figures stand scaled to the scene; the dog was placed by the porch.
  const D3DXVECTOR3 dog = manager->FindUnit("Dog")->GetPosition();
  EXPECT_NEAR(dog.x, -27.5f, 0.01f);
  EXPECT_NEAR(dog.y, 11.0f, 0.01f);
  // The third row of the world matrix (_31, _32, _33) is the object's z axis. Its length is the
  // scale, 0.01 here.
  const D3DXMATRIX &root = m_pScene->GetObject("Dummy_Father_walk", Object::TYPE_OBJECT)->GetWorldMatrix();
  EXPECT_NEAR(D3DXVec3Length(reinterpret_cast<const D3DXVECTOR3 *>(&root._31)), 0.01f, 1e-4f);
  const std::string log = mark.Text();
  // The log must be free of engine errors, script errors and stack-size warnings.
  EXPECT_EQ(mark.Count("Error"), 0u) << log;
  EXPECT_EQ(mark.Count("LUA:"), 0u) << log;
  EXPECT_EQ(mark.Count("stack size"), 0u) << log;
}

// Where the yard's things stand, as seen from above: cells of a fine grid
// over the yard that some part of them covers between ankle and head
// height.
class TFootprints {
 public:
  // Grid cells are 0.05 wide over x in [-32, 4) and y in [-8, 18), which gives 720 columns and 520
  // rows.
  static constexpr float kCell = 0.05f, kX0 = -32, kY0 = -8, kX1 = 4, kY1 = 18;

  // Moves every vertex into world space and takes the lowest z as the object's base, then collects
  // triangle corners through the index list. Triangles lying wholly above base + 2 or wholly below
  // base + 0.05 are skipped. The edges of each remaining triangle are sampled at half-cell
  // spacing, so thin or vertical parts still mark a continuous line of cells. The inside is then
  // filled by testing cell-spaced points over the triangle's box.
  void Add(GeomObject *object) {
    const D3DXMATRIX &world = object->GetWorldMatrix();
    std::vector<D3DXVECTOR3> points;
    float base = 1e9f;
    for (unsigned m = 0; m < object->GetNumMeshes(); ++m) {
      Mesh *mesh = object->GetMesh(m);
      std::vector<D3DXVECTOR3> positions(mesh->GetVertexCount());
      mesh->CopyVertices(positions.data(), static_cast<unsigned>(positions.size() * sizeof(D3DXVECTOR3)),
                         D3DFVF_XYZ);
      for (D3DXVECTOR3 &p : positions) D3DXVec3TransformCoord(&p, &p, &world), base = std::min(base, p.z);
      // Only whole index triples are read, and indices past the vertex count are dropped.
      for (unsigned i = 0; i + 2 < mesh->GetIndexCount(); i += 3)
        for (unsigned c = 0; c < 3; ++c)
          if (mesh->GetIndex(i + c) < positions.size()) points.push_back(positions[mesh->GetIndex(i + c)]);
    }
    for (size_t t = 0; t + 2 < points.size(); t += 3) {
      const D3DXVECTOR3 *p = &points[t];
      if (std::min({p[0].z, p[1].z, p[2].z}) > base + 2.0f ||
          std::max({p[0].z, p[1].z, p[2].z}) < base + 0.05f)
        continue;
      // The edges, then the inside seen from above.
      for (int e = 0; e < 3; ++e) {
        const D3DXVECTOR3 a = p[e], b = p[(e + 1) % 3];
        // Samples every half cell. For example, an edge 1.0 long gets 1 + 1.0 / 0.025 = 41 steps,
        // which is 42 points including both ends.
        const int steps = 1 + static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / (kCell / 2));
        for (int k = 0; k <= steps; ++k) Mark(a.x + (b.x - a.x) * k / steps, a.y + (b.y - a.y) * k / steps);
      }
      // Twice the signed area of the triangle seen from above. Near zero, the triangle stands
      // edge-on, like a wall, and only its edges marked above cover it.
      const float det = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
      if (std::fabs(det) < 1e-6f) continue;
      const float x0 = std::min({p[0].x, p[1].x, p[2].x}), x1 = std::max({p[0].x, p[1].x, p[2].x});
      const float y0 = std::min({p[0].y, p[1].y, p[2].y}), y1 = std::max({p[0].y, p[1].y, p[2].y});
      for (float y = y0; y <= y1; y += kCell)
        for (float x = x0; x <= x1; x += kCell) {
          // b1 and b2 are the weights of p[1] and p[2]. A point is inside when both are
          // non-negative and they sum to at most 1.
          const float b1 = ((x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (y - p[0].y)) / det;
          const float b2 = ((p[1].x - p[0].x) * (y - p[0].y) - (x - p[0].x) * (p[1].y - p[0].y)) / det;
          if (b1 >= 0 && b2 >= 0 && b1 + b2 <= 1) Mark(x, y);
        }
    }
  }
  // The distance from (x, y) to the nearest covered cell, up to `reach`.
  float Clearance(float x, float y, float reach) const {
    // Starts at reach, so a result equal to reach means no covered cell was found that close. The
    // search square is clipped to the grid, and distances are measured to cell centres.
    float best = reach;
    const int ci = Column(x), cj = Row(y), n = static_cast<int>(reach / kCell) + 1;
    for (int j = std::max(0, cj - n); j <= std::min(kRows - 1, cj + n); ++j)
      for (int i = std::max(0, ci - n); i <= std::min(kColumns - 1, ci + n); ++i)
        if (m_Cells[static_cast<size_t>(j) * kColumns + i])
          best = std::min(best, std::hypot(kX0 + (i + 0.5f) * kCell - x, kY0 + (j + 0.5f) * kCell - y));
    return best;
  }

 private:
  static constexpr int kColumns = static_cast<int>((kX1 - kX0) / kCell),
                       kRows = static_cast<int>((kY1 - kY0) / kCell);
  // std::floor keeps points left of or below the grid at negative indices, which Mark then
  // rejects. Plain truncation would fold them into column or row 0.
  static int Column(float x) { return static_cast<int>(std::floor((x - kX0) / kCell)); }
  static int Row(float y) { return static_cast<int>(std::floor((y - kY0) / kCell)); }
  void Mark(float x, float y) {
    const int i = Column(x), j = Row(y);
    if (i >= 0 && i < kColumns && j >= 0 && j < kRows) m_Cells[static_cast<size_t>(j) * kColumns + i] = true;
  }
  // One flag per cell, row-major: cell (i, j) sits at j * kColumns + i.
  std::vector<bool> m_Cells = std::vector<bool>(static_cast<size_t>(kColumns) * kRows, false);
};

// The figures walk round the yard's things, never through them: the toys by
// the snowman (which stand where the program puts them, under their dummy
// at the figures' scale), the snowman and the sled, the lamp posts, the
// mailbox, the porch with its steps, bench and lantern, the woodpile, the
// house, and the trunks of the yard's trees.
TEST_F(UnitWalkers, TheShippedWalkersKeepClearOfTheYardsThings) {
  // The toys are scaled by 0.01 and moved under Dummy_Toys01 before any footprint is taken.
  // Transforms are updated so the footprints use their new place.
  GeomObject *toys = m_pScene->GetGeomObject("Dummy_Toys"),
             *toysPlace = m_pScene->GetGeomObject("Dummy_Toys01");
  ASSERT_NE(toys, nullptr);
  ASSERT_NE(toysPlace, nullptr);
  D3DXMATRIX scale;
  D3DXMatrixScaling(&scale, 0.01f, 0.01f, 0.01f);
  toys->SetMatrix(scale);
  if (toys->GetParent()) toys->GetParent()->RemoveChild(toys);
  toysPlace->AddChild(toys);
  m_pScene->GetRoot()->UpdateTransforms();
  const char *const things[] = {
      "Toy07",     "Toy08",          "Ball01",       "Sledge01",         "Lamps01", "Mailbox_post01",
      "GlowBox02", "Bench01",        "Stair01",      "House01_shadowed", "House01", "Woodpile01",
      "Fir07",     "BigTree_bark01", "Birch_bark01", "Oak_trunk01"};
  TFootprints yard;
  for (const char *name : things) {
    GeomObject *thing = m_pScene->GetGeomObject(name);
    ASSERT_NE(thing, nullptr) << name;
    ASSERT_GT(thing->GetNumMeshes(), 0u) << name;
    yard.Add(thing);
  }
  // Every toy stands in the yard, off the walkers' way or not.
  for (const char *toy : {"Toy07", "Toy08"}) {
    const D3DXVECTOR3 *at = m_pScene->GetGeomObject(toy)->GetWorldPosition();
    EXPECT_LT(yard.Clearance(at->x, at->y, 1.0f), 0.3f) << toy << " is not in the yard";
  }

  ASSERT_TRUE(StartShipped());
  UnitManager *manager = m_pController->GetUnitManager();
  ASSERT_NE(manager, nullptr);
  const std::vector<Walker> walkers = ScriptWalkers();
  ASSERT_EQ(walkers.size(), 3u);
  // Half a body's width: a figure's coat and arms reach this far out.
  const float kBody = 0.3f;
  std::map<std::string, float> closest;
  std::map<std::string, D3DXVECTOR3> where;
  // Keeps each walker's smallest clearance over the minute and where it happened, for the failure
  // message. The first frame always sets the entry.
  for (int frame = 0; frame < static_cast<int>(60.0f / kStep); ++frame) {
    Frame();
    for (const Walker &walker : walkers) {
      const D3DXVECTOR3 at = manager->FindUnit(walker.name)->GetPosition();
      const float clear = yard.Clearance(at.x, at.y, 1.0f);
      if (!closest.count(walker.name) || clear < closest[walker.name])
        closest[walker.name] = clear, where[walker.name] = at;
    }
  }
  for (const Walker &walker : walkers)
    EXPECT_GE(closest[walker.name], kBody) << walker.name << " walks into a thing at ("
                                           << where[walker.name].x << ", " << where[walker.name].y << ")";
}

// Authored at 100 times the scene's scale, a figure the script does not take
// (a script without units, one that failed) must not stand in the scene as a
// column of a hundred metres: the templates wait buried far off, and the
// shipped script brings each walker, scaled, to its last stop.
TEST_F(UnitWalkers, TheFiguresWaitOutOfSightUntilTheScriptPlacesThemAtTheirLastStops) {
  const char *const meshes[] = {"Father_walk", "Mother_walk", "Boy_walk"};
  // The figure templates must be over 100 units tall, lie wholly below z = -10, and sit over 1000
  // from the origin in x-y, until the script takes them.
  for (const char *mesh : meshes) {
    GeomObject *figure = m_pScene->GetGeomObject(mesh);
    ASSERT_NE(figure, nullptr) << mesh;
    D3DXVECTOR3 min, max;
    ASSERT_TRUE(GetObjectWorldBox(figure, &min, &max)) << mesh;
    EXPECT_GT(max.z - min.z, 100.0f) << mesh << " is no longer authored at 100 times the scale";
    EXPECT_LT(max.z, -10.0f) << mesh << " stands above the ground";
    EXPECT_GT(std::hypot(min.x, min.y), 1000.0f) << mesh << " stands in the scene";
  }

  ASSERT_TRUE(StartShipped());
  UnitManager *manager = m_pController->GetUnitManager();
  ASSERT_NE(manager, nullptr);
  // Transforms are updated after the start so the root world matrices read below show where the
  // script placed the units.
  m_pScene->GetRoot()->UpdateTransforms();
  const std::vector<Walker> walkers = ScriptWalkers();
  ASSERT_EQ(walkers.size(), 3u);
  for (const Walker &walker : walkers) {
    CUnit *unit = manager->FindUnit(walker.name);
    ASSERT_NE(unit, nullptr) << walker.name;
    // Each walker's last stop is its starting place. The unit and its root's translation row (_41,
    // _42, _43) must be there at ground level, with the root scaled to 0.01.
    const D3DXVECTOR3 &home = walker.stops.back();
    EXPECT_NEAR(unit->GetPosition().x, home.x, 1e-3f) << walker.name;
    EXPECT_NEAR(unit->GetPosition().y, home.y, 1e-3f) << walker.name;
    EXPECT_NEAR(unit->GetPosition().z, 0.0f, 1e-3f) << walker.name;
    // The root carries the figure: scaled to the scene, standing there.
    const D3DXMATRIX &root = unit->GetRootObject()->GetWorldMatrix();
    EXPECT_NEAR(D3DXVec3Length(reinterpret_cast<const D3DXVECTOR3 *>(&root._31)), 0.01f, 1e-4f)
        << walker.name;
    EXPECT_NEAR(root._41, home.x, 1e-3f) << walker.name;
    EXPECT_NEAR(root._42, home.y, 1e-3f) << walker.name;
    EXPECT_NEAR(root._43, 0.0f, 1e-3f) << walker.name;
  }
}

TEST_F(UnitWalkers, TheManagerMethodsAnswerGoodAndBadArguments) {
  // Stand yields forever and UnitManager:Init adds nothing, so the only units are the ones the
  // cases create.
  ASSERT_TRUE(
      Start("function lua_Proxy:Init() end\n"
            "function Unit:Stand() while true do coroutine.yield() end end\n"
            "function UnitManager:Init() end\n"));
  UnitManager *manager = m_pController->GetUnitManager();
  ASSERT_NE(manager, nullptr);
  const struct {
    const char *code;
    // The cases share one state and run in order. Father from the first case is used by the
    // GetUnit and Clone cases, and the path Leg built from (0,0,0) and (3,4,0) has length 5 and is
    // used by SetPathLoop.
    const char *logged;  // null: nothing
  } cases[] = {
      {"u = Manager:AddUnit('Dummy_Father_walk', 'Father_walk', 'Father', 'Stand') assert(u == Father)",
       nullptr},
      {"assert(Manager:AddUnit('Dummy_Father_walk', 'Father_walk', {}, 'Stand') == nil)",
       "Units Error: bad parameters at function UnitManager::AddUnit\n"},
      {"assert(Manager:AddUnit('NoDummy', 'Father_walk', 'X', 'Stand') == nil)",
       "Error while adding unit. Unit dummy name \"NoDummy\" is incorrect\n"},
      {"assert(Manager:GetUnit('Father') == Father)", nullptr},
      {"assert(Manager:GetUnit('Nobody') == nil)",
       "Error at function UnitManager::GetUnit no unit with name Nobody.\n"},
      {"assert(Manager:GetUnit({}) == nil)",
       "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n"},
      {"assert(Manager:Clone('Father', '', 'Stand') == false)",
       "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n"},
      {"assert(Manager:Clone('Father', '_b', nil) == false)",
       "Error at function UnitManager::Clone() bad parameter 3 string expected.\n"},
      {"assert(Manager:Clone('Nobody', '_b', 'Stand') == false)",
       "Error at function UnitManager::Clone no unit with name Nobody.\n"},
      {"assert(Manager:Clone('Father', '_b', 'Stand') == true) assert(Father_b:GetName() == 'Father_b')",
       nullptr},
      {"Manager:SetUsageFrustumCulling(1)",
       "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n"},
      {"Manager:SetBoundingBoxScale('big')",
       "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n"},
      {"Manager:OutputDebugInfo(nil)",
       "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n"},
      {"Manager:SetCloneUnitMeshes('yes')",
       "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n"},
      {"Manager:AddCustomPathPoint(0, 0, 'z')",
       "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n"},
      {"Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint(3, 4, 0) "
       "Manager:BuildCustomPath('Leg', 'Points') assert(Manager:GetCustomPathLength('Leg') == 5)",
       nullptr},
      {"Manager:BuildCustomPath({}, 'Points')",
       "Error at function UnitManager::BuildCustomPath bad parameter 1, "
       "string expected. \n"},
      {"Manager:BuildCustomPath('Leg', {})",
       "Error at function UnitManager::BuildCustomPath bad parameter 2, string "
       "expected. \n"},
      {"assert(Manager:GetCustomPathLength('None') == 0)",
       "Error at function UnitManager::GetCustomPathLength no path with name None\n"},
      {"Manager:SetPathLoop('Leg', 'on')",
       "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n"},
      {"Manager:AddNodesToCollectionByBoundingBox('Yard', 'NoObject')",
       "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name NoObject.\n"},
      {"Manager:DeleteUnit(5)", nullptr},
  };
  // Bad arguments are logged and answered with nil, false or nothing; they never raise a Lua
  // error. So Run must return "", and each case must leave the stack empty.
  for (const auto &c : cases) {
    LogMark mark;
    EXPECT_EQ(Run(c.code), "") << c.code;
    if (c.logged)
      EXPECT_NE(mark.Text().find(c.logged), std::string::npos) << c.code << "\n" << mark.Text();
    else
      EXPECT_EQ(mark.Text(), "") << c.code;
    EXPECT_EQ(lua_gettop(m_pController->GetLuaState()), 0) << c.code;
  }
  // Father and its clone Father_b. The failed AddUnit calls added nothing, and DeleteUnit(5)
  // removed nothing.
  EXPECT_EQ(manager->GetUnitCount(), 2);
  EXPECT_EQ(Run("Manager:DeleteUnit('Father_b')"), "");
  EXPECT_EQ(manager->FindUnit("Father_b"), nullptr);
  // A deleted unit's handle is cut loose: calling through it is a Lua error.
  EXPECT_NE(Run("Father_b:GetName()"), "");
}

TEST_F(UnitWalkers, AUnitDeletingItselfFromItsCoroutineGoesAfterThePass) {
  // Boy's Leave yields once, then deletes its own unit from inside its coroutine and keeps
  // yielding. After three frames only Father remains, and nothing is logged as an error.
  ASSERT_TRUE(
      Start("function lua_Proxy:Init() end\n"
            "function Unit:Leave() coroutine.yield() Manager:DeleteUnit(self:GetName()) "
            "  while true do coroutine.yield() end end\n"
            "function Unit:Stand() while true do coroutine.yield() end end\n"
            "function UnitManager:Init()\n"
            "  self:AddUnit('Dummy_Boy_walk', 'Boy_walk', 'Boy', 'Leave')\n"
            "  self:AddUnit('Dummy_Father_walk', 'Father_walk', 'Father', 'Stand')\n"
            "end\n"));
  UnitManager *manager = m_pController->GetUnitManager();
  ASSERT_EQ(manager->GetUnitCount(), 2);
  LogMark mark;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(manager->GetUnitCount(), 1);
  EXPECT_NE(manager->FindUnit("Father"), nullptr);
  EXPECT_EQ(mark.Count("Error"), 0u) << mark.Text();
}

TEST_F(UnitWalkers, TheControllerIsTheManagersOneOwner) {
  ASSERT_TRUE(
      Start("function lua_Proxy:Init() end\n"
            "function Unit:Stand() while true do coroutine.yield() end end\n"
            "function UnitManager:Init() self:AddUnit('Dummy_Boy_walk', 'Boy_walk', 'Boy', 'Stand') end\n"
            "function UnitManager:Destroy() destroyed = true end\n"));
  UnitManager *manager = m_pController->GetUnitManager();
  ASSERT_NE(manager, nullptr);
  // The script drops every reference it has; the collector must not take the
  // manager from under the controller.
  ASSERT_EQ(Run("Manager = nil collectgarbage() collectgarbage()"), "");
  Frame();
  EXPECT_EQ(m_pController->GetUnitManager(), manager);
  EXPECT_EQ(manager->GetUnitCount(), 1);
  LogMark mark;
  // Destroying the controller must delete the manager, logging "Unit manager deleted." exactly
  // once. TearDown then resets a pointer that is already null.
  m_pController.reset();
  EXPECT_NE(mark.Text().find("Unit manager deleted. \n"), std::string::npos) << mark.Text();
  EXPECT_EQ(mark.Count("Unit manager deleted."), 1u);
}

TEST_F(UnitWalkers, SurfaceStartUp) {
  struct Case {
    const char *name;
    const char *config;
    const char *logged;
    bool built;
  } cases[] = {
      {"the named plane", "UnitSurface = 'Unit_walk01' WidthCells = 30 HeightCells = 30",
       "Generating surface UnitSurface.bin at UnitController::InitRegularNet.\n", true},
      {"cells from the cell size", "UnitSurface = 'Unit_walk01' WidthCells = 0 CellSize = 5",
       "Generating surface", true},
      {"a missing object", "UnitSurface = 'NoSuchPlane'",
       "Error while initializing units. \"UnitSurface\" was not set.\n", false},
      {"counts out of range", "UnitSurface = 'Unit_walk01' WidthCells = 1e12 HeightCells = 10",
       "Surface cell counts", false},
      {"a cache file that is not there",
       "UnitSurface = 'Unit_walk01' LoadSurface = true WidthCells = 12 HeightCells = 12",
       "Generating surface", true},
  };
  // Each case gets a new controller, which destroys the previous one, and a script whose leading
  // globals configure the surface. Init succeeds in every case, built or not.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_pController = std::make_unique<UnitController>();
    m_Files.Put("Test.lua", std::string(c.config) +
                                "\nfunction lua_Proxy:Init() end\n"
                                "function Unit:Stand() while true do coroutine.yield() end end\n"
                                "function UnitManager:Init() "
                                "self:AddUnit('Dummy_Boy_walk', 'Boy_walk', 'Boy', 'Stand') end\n");
    LogMark mark;
    ASSERT_TRUE(m_pController->Init(m_pScene.get(), &m_Tuning, "Test.lua", "UnitSurface.bin"))
        << "units go on with or without the surface";
    EXPECT_NE(mark.Text().find(c.logged), std::string::npos) << mark.Text();
    UnitManager *manager = m_pController->GetUnitManager();
    ASSERT_NE(manager, nullptr);
    // The manager holds a surface only when one was built. The controller's surface reports
    // whether it was initialised.
    EXPECT_EQ(manager->GetSurface() != nullptr, c.built);
    EXPECT_EQ(m_pController->GetSurface()->IsInitialised(), c.built);
    if (c.built) {
      EXPECT_GT(m_pController->GetSurface()->GetNet().GetAllNodes().size(), 100u);
    }
    ASSERT_EQ(manager->GetUnitCount(), 1);
    for (int i = 0; i < 5; ++i) Frame();
    GeomObject *plane = m_pScene->GetGeomObject("Unit_walk01");
    ASSERT_NE(plane, nullptr);
    // The plane is hidden only when the config names it as the surface. It is made visible again
    // so the next case starts the same way.
    const bool named = std::string(c.config).find("Unit_walk01") != std::string::npos;
    EXPECT_EQ(plane->IsVisible(), !named) << "the surface object is hidden";
    plane->SetVisible(true, false);
  }
}

}  // namespace
