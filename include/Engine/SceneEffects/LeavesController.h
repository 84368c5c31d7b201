#pragma once
// Owner of a scene's wind-animated leaves: builds them from a list of groups
// and name patterns, takes their objects out of the scene's drawing, loads
// the fog-mode vertex shaders on demand and draws the leaves far to near.
#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/SceneEffects/Leaves.h"
#include "Engine/Utils/TuningControl.h"

class GeomObject;
class Scene;

struct LeavesGroup {
  std::string m_sName;
  std::vector<GeomObject *> m_Objects;
};

// Reads a leaves list: "[Name]" lines open groups, other lines are
// whole-name patterns over the scene's geometry objects in name order.
// Groups left without objects are dropped; a pattern that is not a valid
// regular expression is logged and skipped.
std::vector<LeavesGroup> ParseLeavesList(Scene *scene, const std::vector<std::string> &lines);

// Assembles a leaves shader file from the main storage and creates it with
// the leaves vertex declaration. False, with one log line, on failure;
// silently false on a device without vs_1_1.
bool LoadLeavesVertexShader(IDirect3DVertexShader9 **shader, IDirect3DVertexDeclaration9 **declaration,
                            const std::string &fileName);
bool LoadLeavesShadowVertexShader(IDirect3DVertexShader9 **shader, IDirect3DVertexDeclaration9 **declaration,
                                  const std::string &fileName);

class LeavesController {
 public:
  // Slots: linear, exponential, squared exponential, then the same three of
  // the projection-shadow shaders.
  enum { SLOT_LINEAR = 0, SLOT_EXP = 1, SLOT_EXP2 = 2, SLOT_SHADOW = 3, SLOT_COUNT = 6 };

  LeavesController(Scene *scene, TuningControl *tuning, const std::string &prefix,
                   const std::string &listFile);
  explicit LeavesController(Scene *scene);
  ~LeavesController();
  LeavesController(const LeavesController &) = delete;
  LeavesController &operator=(const LeavesController &) = delete;

  void LoadLeavesList(const std::string &fileName);
  // The new leaves, or null (with its log line) when the scene has no such
  // geometry object or the object has no mesh.
  Leaves *AddLeaves(const std::string &name);
  void RegisterTuning(const LeavesGroup &group, const std::string &leavesName);
  void RegisterAllTuning();
  // Stores the fog and hands every leaves the shaders of its fog mode.
  void ApplyFog(const TFogParams &fog);
  void Render();
  void UpdateSortKeys();
  void SortLeaves();

  Leaves *FindLeaves(const std::string &name) const;
  size_t GetLeavesCount() const { return m_Leaves.size(); }
  Leaves *GetLeaves(size_t index) const { return index < m_Leaves.size() ? m_Leaves[index].get() : nullptr; }
  const TFogParams &GetFogParams() const { return m_Fog; }
  const std::vector<LeavesGroup> &GetGroups() const { return m_Groups; }
  IDirect3DVertexShader9 *GetSlotShader(int slot) const { return m_Slots[slot].shader; }
  // Whether loading the slot's file failed already (it is not tried again).
  bool HasSlotFailed(int slot) const { return m_Slots[slot].failed; }

  void SetWaveFrequency(float value);
  void SetLighting(bool lighting);
  void SetUseEffect(bool use);

 private:
  struct TSlot {
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    IDirect3DVertexShader9 *shader = nullptr;
    bool failed = false;
  };
  void ReleaseSlots();
  // Fills the slot from the file unless it holds a shader or failed before.
  void FillSlot(int slot, const std::string &fileName, bool shadow);

  TuningControl *m_pTuning = nullptr;
  std::string m_sPrefix;
  Scene *m_pScene;
  TFogParams m_Fog;
  std::vector<std::unique_ptr<Leaves>> m_Leaves;
  TSlot m_Slots[SLOT_COUNT];
  std::vector<LeavesGroup> m_Groups;
  bool m_bLighting = true;
  bool m_bUseEffect = false;
  TuningControl::CLinkOwner m_Links;
};
