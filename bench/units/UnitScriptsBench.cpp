// The unit controller's frame step over the generated main pack.
#include <benchmark/benchmark.h>

#include <string>

#include "Engine/Scene/Scene.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Utils/Storage.h"
#include "Engine/Utils/TuningControl.h"

namespace {

// Holds its own copy of the script, so each Open gets an independent copy and position.
class TextFile : public Storage::IStorageFile {
 public:
  explicit TextFile(const std::string &text) : m_sText(text) {}
  unsigned int GetSize() override { return static_cast<unsigned>(m_sText.size()); }
  unsigned int Read(void *destination, unsigned int count) override {
    // Clamped to the text left: a 100-character script at position 90 asked for 32 gives 10.
    unsigned n = count < m_sText.size() - m_uAt ? count : static_cast<unsigned>(m_sText.size() - m_uAt);
    m_sText.copy(static_cast<char *>(destination), n, m_uAt);
    m_uAt += n;
    return n;
  }
  unsigned int Tell() override { return m_uAt; }
  void Seek(unsigned int position) override { m_uAt = position; }
  const void *GetData(unsigned int) override { return m_sText.data() + m_uAt; }
  void ReleaseData() override {}

 private:
  std::string m_sText;
  unsigned m_uAt = 0;
};

// The benchmark's script as one file of the main storage.
class OneFile : public Storage::IStorage {
 public:
  // Serves only the one name; any other name returns null so other storages can answer it.
  OneFile(std::string name, std::string text) : m_sName(std::move(name)), m_sText(std::move(text)) {}
  Storage::IStorageFile *Open(const std::string &name) override {
    return name == m_sName ? new TextFile(m_sText) : nullptr;
  }
  void Close(Storage::IStorageFile *file) override { delete file; }
  bool List(const std::string &, std::vector<std::string> *) override { return false; }

 private:
  std::string m_sName, m_sText;
};

void RunFrames(benchmark::State &state, const std::string &script) {
  Scene scene;
  scene.Load("Frostmere.SSS");
  TuningControl tuning;
  OneFile file("Bench.lua", script);
  // Only a custom script needs the extra storage; the file object is a local, so it is removed
  // again before this function returns.
  if (!script.empty()) GetMainStorage()->AddStorage(&file, true);
  {
    // Scoped so the controller is destroyed before the storage is removed and the scene goes.
    UnitController controller;
    controller.AddScene("UnitScene", &scene);
    controller.DisableSurface();
    // An empty script selects the shipped Units.lua; otherwise Bench.lua, served from the file
    // above.
    if (!controller.Init(&scene, &tuning, script.empty() ? "Units.lua" : "Bench.lua", "UnitSurface.bin")) {
      state.SkipWithError("the unit scripts did not start");
    } else {
      // Each iteration is one controller frame step.
      for (auto _ : state) controller.Update();
    }
  }
  if (!script.empty()) GetMainStorage()->RemoveStorage(&file);
}

void BM_ShippedScripts(benchmark::State &state) { RunFrames(state, ""); }

void BM_MovingObjects(benchmark::State &state) {
  // Init gathers five scene objects into a global table; Render moves each along x by its index
  // and along y by the sine of the time, rotates it and reads its position back, every frame.
  RunFrames(state,
            "function lua_Proxy:Init()\n"
            "  local scene = self:GetScene()\n"
            "  objects = {}\n"
            "  for _, name in ipairs({'Ball01', 'Lantern01', 'Stone09', 'Fir01', 'Fir02'}) do\n"
            "    objects[#objects + 1] = scene:GetObject(name)\n"
            "  end\n"
            "end\n"
            "function lua_Proxy:Render()\n"
            "  local t = self:GetTime()\n"
            "  for i, o in ipairs(objects) do\n"
            "    o:SetPosition(i, math.sin(t), 0) o:RotateZ(1) local p = o:GetPosition()\n"
            "  end\n"
            "end\n");
}

BENCHMARK(BM_ShippedScripts);
BENCHMARK(BM_MovingObjects);

}  // namespace

BENCHMARK_MAIN();
