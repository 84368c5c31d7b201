// Animation step per frame: the whole transform update of the main pack with
// its animations running (as the application starts them), and the processor
// skinning of the figure "Walker01" alone. The clock moves 40 ms a frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "Engine/Scene/AnimationController.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/ObjectModifiers.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "Engine/Utils/Timer.h"

namespace {

// Loads the pack and starts its animations once for both benchmarks, with the timer set to debug
// mode and slowed before anything reads it. Each animation is added only when its object is in the
// pack, except Walker01's; BM_CpuSkinningWalker detects a missing Walker01 through an empty record
// list.
struct AnimatedScene {
  AnimatedScene() {
    SetDebugTimerMode();
    GetGlobalRealTimer()->SetSpeed(0.04f);
    scene = std::make_unique<Scene>();
    scene->Load("Frostmere.SSS");
    controller = std::make_unique<AnimationController>();
    if (Object *lantern = scene->GetGeomObject("Lantern01")) {
      controller->AddMatrixAnimation("Lantern01", lantern, AnimationEntry::kRangeStart,
                                     AnimationEntry::kRangeEnd);
      controller->Start(0.0f, "Lantern01", -1, true, false);
    }
    if (GeomObject *drift = scene->GetGeomObject("Snowdrift01")) {
      controller->AddMeshAnimation("Snowdrift01", drift, AnimationEntry::kRangeStart,
                                   AnimationEntry::kRangeEnd);
      controller->Start(0.0f, "Snowdrift01", -1, false, false);
    }
    controller->AddSkeletalAnimation("Walker01", 0, 75, scene.get(), "Walker01_Bone01", "Walker01");
    controller->Start(0.0f, "Walker01", -1, true, false);
    if (GeomObject *vane = scene->GetGeomObject("Weathervane01")) {
      rotation.SetSpeed(1.0f);
      rotation.ResetMode();
      vane->AddModifier(&rotation);
    }
  }
  // The vane holds the modifier's address, so the modifier is removed before the member goes away.
  ~AnimatedScene() {
    if (GeomObject *vane = scene->GetGeomObject("Weathervane01")) vane->RemoveModifier(&rotation);
    controller.reset();
  }
  std::unique_ptr<Scene> scene;
  std::unique_ptr<AnimationController> controller;
  // A member, so the address handed to AddModifier stays valid as long as the scene.
  CRotationModifier rotation;
};

// Built on the first call and never deleted, so both benchmarks share one loaded scene that lasts
// until the process ends.
AnimatedScene &Shared() {
  static AnimatedScene *s = new AnimatedScene;
  return *s;
}

void BM_SceneAnimationStep(benchmark::State &state) {
  AnimatedScene &animated = Shared();
  // Each iteration advances the shared clock one step, then updates every transform from the root,
  // animations included.
  for (auto _ : state) {
    GetGlobalRealTimer()->Update();
    animated.scene->GetRoot()->UpdateTransforms();
  }
  state.counters["objects"] = static_cast<double>(animated.scene->GetObjects().size());
}
BENCHMARK(BM_SceneAnimationStep);

void BM_CpuSkinningWalker(benchmark::State &state) {
  AnimatedScene &animated = Shared();
  GeomObject *walker = animated.scene->GetGeomObject("Walker01");
  // AnimatedScene adds only one skeletal animation, so record 0 is Walker01's whenever the list is
  // not empty.
  if (!walker || animated.controller->GetSkeletalRecords().empty()) {
    state.SkipWithError("no skinned Walker01 in the pack");
    return;
  }
  // The modifier stays owned by the controller; only a pointer is taken here.
  SkeletalAnimationModifierSSE *modifier = animated.controller->GetSkeletalRecords()[0]->m_pModifier.get();
  for (auto _ : state) {
    GetGlobalRealTimer()->Update();
    modifier->Apply(walker);
  }
  state.counters["vertices"] = walker->GetVertexCount();
}
BENCHMARK(BM_CpuSkinningWalker);

}  // namespace

BENCHMARK_MAIN();
