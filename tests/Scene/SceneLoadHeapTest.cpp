// A pack large enough for the load's huge-page heap reserve: the load marks
// its heap, and the scene it builds is the one built with the marking refused.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/HugePageHeap.h"
#include "MemoryStorage.h"
#include "PackBuilder.h"

using namespace PackBuilder;

namespace {

int g_iMarked = 0;

int CountAndMark(void *start, size_t length, int advice) {
  ++g_iMarked;
  return madvise(start, length, advice);
}

int Refuse(void *, size_t, int) {
  errno = EINVAL;
  return -1;
}

// Indices and vertex bytes of every mesh of the objects, in order.
struct Built {
  std::vector<std::vector<uint16_t>> indices;
  std::vector<std::string> vertices;
};

Built LoadAndRead(const std::string &name, int objects) {
  Built built;
  Scene scene;
  EXPECT_TRUE(scene.Load(name));
  for (int i = 0; i < objects; ++i) {
    GeomObject *object = scene.GetGeomObject("Grid" + std::to_string(i));
    EXPECT_NE(object, nullptr) << i;
    if (!object) continue;
    for (unsigned int m = 0; m < object->GetNumMeshes(); ++m) {
      built.indices.push_back(object->GetMesh(m)->GetIndexData());
      const Mesh::TVertexBytes &bytes = object->GetMesh(m)->GetVertexData();
      built.vertices.emplace_back(bytes.begin(), bytes.end());
    }
  }
  return built;
}

// Runs this test binary again for `test` alone, in a fresh process; its
// exit code.
int RunInFreshProcess(const char *test) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("FROSTMERE_FRESH_HEAP", "1", 1);
    const std::string filter = std::string("--gtest_filter=") + test;
    execl("/proc/self/exe", "test_Scene", filter.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Whether a load grows the heap depends on the free blocks the process
// already has: after other tests, one of theirs may take the load's requests.
// So the checks run in a process of their own.
TEST(SceneLoadHeap, ALargePackBuildsTheSameSceneWithOrWithoutHugePages) {
  if (!std::getenv("FROSTMERE_FRESH_HEAP")) {
    EXPECT_EQ(RunInFreshProcess("SceneLoadHeap.ALargePackBuildsTheSameSceneWithOrWithoutHugePages"), 0)
        << "the checks failed in the fresh process (its output is above)";
    return;
  }
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  ScenePack::Scene pack;
  AddMaterial(pack, "Paint 01");
  // About 12 MB: 20 grids of 120 x 120 quads.
  const int objects = 20;
  for (int i = 0; i < objects; ++i)
    AddShuffledGrid(AddGeom(pack, "Grid" + std::to_string(i), ""), 120, static_cast<unsigned int>(i));
  const std::string bytes = Bytes(pack);
  ASSERT_GT(bytes.size(), 3 * CHugePageHeapScope::kMinReserveBytes);
  MemoryStorage storage;
  storage.Set("Large.SSS", bytes);

  g_iMarked = 0;
  CHugePageHeapScope::SetAdviseFunction(CountAndMark);
  const Built marked = LoadAndRead("Large.SSS", objects);
  EXPECT_GT(g_iMarked, 0);
  EXPECT_EQ(CHugePageHeapScope::GetAdvisedEnd(), 0u);

  CHugePageHeapScope::SetAdviseFunction(Refuse);
  const Built plain = LoadAndRead("Large.SSS", objects);
  CHugePageHeapScope::SetAdviseFunction(nullptr);

  ASSERT_EQ(marked.indices.size(), static_cast<size_t>(objects));
  EXPECT_EQ(marked.indices, plain.indices);
  EXPECT_EQ(marked.vertices, plain.vertices);
  // And a parse alone marks the heap for the parse.
  g_iMarked = 0;
  CHugePageHeapScope::SetAdviseFunction(CountAndMark);
  Scene scene;
  EXPECT_EQ(scene.LoadPack("Large.SSS"), 1 + objects);
  CHugePageHeapScope::SetAdviseFunction(nullptr);
  EXPECT_GT(g_iMarked, 0);
}
