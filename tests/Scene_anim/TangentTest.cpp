// Tangent frames: the mender on a known quad, across a mirror seam and with
// degenerate texture coordinates; the tangent files written and read back,
// corrupt ones refused with the mesh unchanged; a bounded run of the
// tangent-file fuzz body.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <array>
#include <iterator>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "AnimTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MeshMender.h"
#include "Engine/Utils/Storage.h"
#include "LogMark.h"
#include "TangentFileFuzzBody.h"
#include "TestSupport.h"

using namespace AnimTest;

namespace {

const unsigned int F = MeshMender::kVertexFloats;

// Mender vertices at the given positions (z = 0, normal +Z) and texture coordinates.
std::vector<float> MenderVertices(const std::vector<std::array<float, 4>> &xyuv) {
  std::vector<float> v;
  for (const auto &p : xyuv) {
    std::vector<float> record(F, 0.0f);
    record[0] = p[0], record[1] = p[1], record[5] = 1.0f, record[6] = p[2], record[7] = p[3];
    v.insert(v.end(), record.begin(), record.end());
  }
  return v;
}

D3DXVECTOR3 Field(const std::vector<float> &v, size_t vertex, unsigned int field) {
  return D3DXVECTOR3(&v[vertex * F + field]);
}

TEST(MeshMender, AQuadGetsItsTextureAxesAsFrames) {
  std::vector<float> v = MenderVertices({{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}});
  std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3}, remap;
  ASSERT_TRUE(MeshMender().Run(v, indices, remap));
  ASSERT_EQ(v.size(), 4u * F);
  EXPECT_EQ(remap, (std::vector<uint32_t>{0, 1, 2, 3}));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Field(v, i, MeshMender::TANGENT), D3DXVECTOR3(1, 0, 0)) << i;
    EXPECT_EQ(Field(v, i, MeshMender::BINORMAL), D3DXVECTOR3(0, 1, 0)) << i;
    EXPECT_EQ(v[i * F + MeshMender::BINORMAL_W], 1.0f);
  }
}

TEST(MeshMender, AMirrorSeamSplitsTheSharedVertices) {
  // Two quads sharing the column x = 1; the right one has u mirrored.
  std::vector<float> v =
      MenderVertices({{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {0, 1, 0, 1}, {2, 0, 0, 0}, {2, 1, 0, 1}});
  std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2}, remap;
  MeshMender().Run(v, indices, remap);
  ASSERT_EQ(v.size(), 8u * F);
  EXPECT_EQ(std::vector<uint32_t>(remap.begin() + 6, remap.end()), (std::vector<uint32_t>{1, 2}));
  // Each side's triangles use vertices with its own tangent.
  for (size_t t = 0; t < indices.size(); t += 3) {
    const float expected = t < 6 ? 1.0f : -1.0f;
    for (size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(Field(v, indices[t + c], MeshMender::TANGENT).x, expected, 1e-6f) << t << "," << c;
  }
}

TEST(MeshMender, DegenerateTextureCoordinatesGiveFiniteFrames) {
  std::vector<float> v = MenderVertices({{0, 0, 0.5f, 0.5f}, {1, 0, 0.5f, 0.5f}, {1, 1, 0.5f, 0.5f}});
  std::vector<uint32_t> indices = {0, 1, 2}, remap;
  MeshMender().Run(v, indices, remap);
  for (size_t i = 0; i < 3; ++i) {
    const D3DXVECTOR3 t = Field(v, i, MeshMender::TANGENT), b = Field(v, i, MeshMender::BINORMAL);
    for (float value : {t.x, t.y, t.z, b.x, b.y, b.z}) EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(D3DXVec3Length(&t), 1.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Dot(&t, &b), 0.0f, 1e-5f);
    EXPECT_NEAR(t.z, 0.0f, 1e-6f);  // in the surface
  }
}

// Two triangles folded along their shared edge (the y axis) by an angle:
// within the normals' crease angle they share smoothed normals at the edge,
// beyond it the edge's vertices split and each side keeps its face normal.
// Without the option the given normals stay.
TEST(MeshMender, NormalsAreSmoothedWithinTheCreaseAndSplitBeyondIt) {
  const float kPi = 3.14159265f;
  struct Case {
    const char *name;
    bool compute;
    float fold;
    size_t vertices;
  } cases[] = {{"flat", true, 0.0f, 4},
               {"gentle fold", true, kPi / 4, 4},
               {"sharp fold", true, kPi * 0.45f, 6},
               {"not asked", false, kPi / 4, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const float cs = std::cos(c.fold), sn = std::sin(c.fold);
    // The given normals are all zero, so computed ones show.
    std::vector<float> v = MenderVertices({{0, 0, 0, 0}, {0, 1, 0, 1}, {-1, 0, -1, 0}, {0, 0, 1, 0}});
    for (size_t i = 0; i < 4; ++i) v[i * F + 5] = 0.0f;
    v[3 * F + 0] = cs, v[3 * F + 2] = sn;
    std::vector<uint32_t> indices = {0, 1, 2, 0, 3, 1}, remap;
    MeshMender mender;
    mender.m_bComputeNormals = c.compute;
    ASSERT_TRUE(mender.Run(v, indices, remap));
    ASSERT_EQ(v.size(), c.vertices * F);
    const D3DXVECTOR3 left(0, 0, 1), right(-sn, 0, cs);
    if (!c.compute) {
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Field(v, i, MeshMender::NORMAL), D3DXVECTOR3(0, 0, 0));
      continue;
    }
    D3DXVECTOR3 shared = left + right;
    D3DXVec3Normalize(&shared, &shared);
    const bool split = c.vertices > 4;
    for (size_t t = 0; t < 6; t += 3)
      for (size_t corner = 0; corner < 3; ++corner) {
        const uint32_t vertex = indices[t + corner];
        const bool onEdge = remap[vertex] < 2;
        const D3DXVECTOR3 face = t == 0 ? left : right;
        const D3DXVECTOR3 expected = onEdge && !split ? shared : face;
        const D3DXVECTOR3 error = Field(v, vertex, MeshMender::NORMAL) - expected;
        EXPECT_LT(D3DXVec3Length(&error), 1e-5f) << "triangle " << t / 3 << " corner " << corner;
      }
    if (split) {
      EXPECT_EQ(std::vector<uint32_t>(remap.begin() + 4, remap.end()), (std::vector<uint32_t>{0, 1}));
    }
  }
}

// A strip whose u runs 0.95 at x = 0 to 0.05 at x = 1 wraps round a seam:
// with the fix, the two seam vertices of its triangles get copies at u 1.05
// and the tangent points along +x; the neighbouring strip, which does not
// cross the seam, keeps the original vertices. Without it the tangent turns.
TEST(MeshMender, CylindricalWrappingMovesSeamCornersPastTheSeam) {
  for (bool fix : {true, false}) {
    SCOPED_TRACE(fix ? "fixed" : "not fixed");
    std::vector<float> v = MenderVertices({{0, 0, 0.95f, 0},
                                           {1, 0, 0.05f, 0},
                                           {1, 1, 0.05f, 0.4f},
                                           {0, 1, 0.95f, 0.4f},
                                           {2, 0, 0.15f, 0},
                                           {2, 1, 0.15f, 0.4f}});
    std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2}, remap;
    MeshMender mender;
    mender.m_bFixCylindricalWrapping = fix;
    ASSERT_TRUE(mender.Run(v, indices, remap));
    if (!fix) {
      EXPECT_LT(Field(v, 0, MeshMender::TANGENT).x, 0.0f);
      continue;
    }
    ASSERT_EQ(v.size(), 8u * F);
    EXPECT_EQ(remap, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1, 2}));
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6),
              (std::vector<uint32_t>{0, 6, 7, 0, 7, 3}));
    EXPECT_EQ(std::vector<uint32_t>(indices.begin() + 6, indices.end()),
              (std::vector<uint32_t>{1, 4, 5, 1, 5, 2}));
    EXPECT_FLOAT_EQ(v[6 * F + MeshMender::TEXCOORD], 1.05f);
    EXPECT_FLOAT_EQ(v[1 * F + MeshMender::TEXCOORD], 0.05f);
    for (uint32_t vertex : {0u, 3u, 6u, 7u})
      EXPECT_NEAR(Field(v, vertex, MeshMender::TANGENT).x, 1.0f, 1e-5f) << vertex;
  }
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TangentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(0.0);
    Mesh::EnableTangentFiles(true);
  }
  void TearDown() override { Mesh::EnableTangentFiles(false); }
  // A mesh of one quad owned by a geometry object of the given name.
  Mesh *QuadMesh(GeomObject &owner) {
    ScenePack::Mesh message = Quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, D3DXVECTOR3(0, 0, 1));
    Mesh *mesh = new Mesh(message, nullptr, &owner, 0);
    mesh->AddRef();
    return mesh;
  }
};

TEST_F(TangentFiles, ComputedFramesAreSavedAndReadBack) {
  GeomObject owner("Quad01");
  Mesh *first = QuadMesh(owner);
  first->PrepareTangentFrames();
  ASSERT_TRUE(first->AreTangentFramesPrepared());
  ASSERT_TRUE(first->GetTangentFrames(0));
  const std::string directory = Mesh::GetTangentDirectory();
  const std::string index = ReadFile(directory + "Quad010.mend"),
                    frames = ReadFile(directory + "Quad010.tbn");
  EXPECT_EQ(index.size(), 4u + 4 * 4 + 4 + 6 * 4);
  EXPECT_EQ(frames.size(), 4u * 32);
  const float *tangent = reinterpret_cast<const float *>(frames.data());
  EXPECT_EQ(std::vector<float>(tangent, tangent + 8), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1}));

  Mesh *second = QuadMesh(owner);
  ASSERT_TRUE(second->LoadTangentData(false));
  second->BuildTangentFrames(false, true);
  ASSERT_TRUE(second->GetTangentFrames(0));
  EXPECT_EQ(std::memcmp(second->GetTangentFrames(0)->Lock(false), frames.data(), frames.size()), 0);
  EXPECT_EQ(second->GetVertexCount(), 4u);
  EXPECT_EQ(second->GetIndexData(), first->GetIndexData());
  first->Release();
  second->Release();
}

// A disk that fills while the files are written (a file-size limit stands in
// for it) leaves neither truncated nor temporary files; the frames are still
// computed.
TEST_F(TangentFiles, AFullDiskLeavesNoTruncatedFiles) {
  const std::string directory = Mesh::GetTangentDirectory();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {64, 64};  // the index file fits, the frames do not
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(40);
    GeomObject owner("Full01");
    Mesh *mesh = QuadMesh(owner);
    mesh->PrepareTangentFrames();
    const bool framesMade = mesh->GetTangentFrames(0) != nullptr;
    mesh->Release();
    int left = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
      left += entry.path().filename().string().rfind("Full01", 0) == 0;
    _exit(!framesMade ? 41 : left != 0 ? 42 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 41) << "no frames were computed";
  EXPECT_NE(WEXITSTATUS(status), 42) << "files of the failed write were left in the tangent directory";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TangentFiles, CorruptFilesAreRefusedWithTheMeshUnchanged) {
  auto u32 = [](std::vector<uint32_t> values) {
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * 4);
  };
  const std::string goodFrames(4 * 32, '\0');
  float nan = std::nanf("");
  std::string nanFrames = goodFrames;
  std::memcpy(&nanFrames[36], &nan, 4);
  struct Case {
    const char *what;
    std::string index, frames;
  } cases[] = {
      {"truncated", u32({4, 0, 1}), goodFrames},
      {"no vertices", u32({0, 3, 0, 0, 0}), goodFrames},
      {"corner outside", u32({4, 0, 1, 2, 3, 3, 0, 1, 4}), goodFrames},
      {"copies a missing vertex", u32({4, 0, 1, 2, 9, 3, 0, 1, 2}), goodFrames},
      {"trailing bytes", u32({4, 0, 1, 2, 3, 3, 0, 1, 2, 7}), goodFrames},
      {"short frames", u32({4, 0, 1, 2, 3, 3, 0, 1, 2}), goodFrames.substr(0, 100)},
      {"not a number", u32({4, 0, 1, 2, 3, 3, 0, 1, 2}), nanFrames},
  };
  const std::string directory = Mesh::GetTangentDirectory();
  std::filesystem::create_directories(directory);
  for (const Case &c : cases) {
    GeomObject owner("Bad01");
    std::ofstream(directory + "Bad010.mend", std::ios::binary) << c.index;
    std::ofstream(directory + "Bad010.tbn", std::ios::binary) << c.frames;
    Mesh *mesh = QuadMesh(owner);
    const Mesh::TIndices indices = mesh->GetIndexData();
    LogMark mark;
    EXPECT_FALSE(mesh->LoadTangentData(false)) << c.what;
    EXPECT_EQ(mark.Count("is refused"), 1u) << c.what;
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(mesh->GetIndexData(), indices);
    EXPECT_TRUE(mesh->GetTangentRemap().empty());
    EXPECT_FALSE(mesh->GetTangentFrames(0));
    // The frames are then computed, and good files replace the bad ones.
    mesh->PrepareTangentFrames();
    EXPECT_TRUE(mesh->GetTangentFrames(0)) << c.what;
    EXPECT_EQ(ReadFile(directory + "Bad010.tbn").size(), 4u * 32) << c.what;
    mesh->Release();
  }
}

// The cache's tangent directory is asked for tangent files only: a file
// there named like one of the program's resources does not replace it.
TEST_F(TangentFiles, TheTangentDirectoryHidesNoResource) {
  Storage::IStorage *storage = GetMainStorage();
  auto read = [storage](const std::string &name) {
    Storage::IStorageFile *file = storage->Open(name);
    if (!file) return std::string("(missing)");
    std::string bytes(file->GetSize(), '\0');
    if (!bytes.empty()) file->Read(&bytes[0], static_cast<unsigned>(bytes.size()));
    storage->Close(file);
    return bytes;
  };
  const std::string builtIn = read("Frostmere.SSS");
  ASSERT_NE(builtIn, "(missing)");
  const std::string directory = Mesh::GetTangentDirectory();
  std::filesystem::create_directories(directory);
  std::ofstream(directory + "Frostmere.SSS", std::ios::binary) << "not the scene";
  // Reading a mesh's tangent files makes the directory's storage.
  GeomObject owner("Hidden01");
  Mesh *mesh = QuadMesh(owner);
  mesh->PrepareTangentFrames();
  mesh->Release();
  ASSERT_TRUE(std::filesystem::exists(directory + "Hidden010.tbn"));
  EXPECT_EQ(read("Frostmere.SSS"), builtIn);
  // The tangent files themselves are still read from there.
  Mesh *again = QuadMesh(owner);
  EXPECT_TRUE(again->LoadTangentData(false));
  again->Release();
  std::filesystem::remove(directory + "Frostmere.SSS");
}

// A frame file that is a FIFO, a link to a device that never ends, or a
// file of gigabytes is no file the mesh can use: the frames are computed at
// once, nothing more than the largest frame file is read, and what has the
// name is left alone unless it is a regular file (and then so is the index
// file beside it). Each runs in a child with a deadline and a memory
// limit, so that a reader that waits or reads on fails instead of hanging.
TEST_F(TangentFiles, AFrameFileThatIsNoUsableFileIsComputedInstead) {
  const std::string directory = Mesh::GetTangentDirectory();
  std::filesystem::create_directories(directory);
  const struct {
    const char *what;
    std::function<bool(const std::string &)> make;
    bool replaced;
  } cases[] = {
      {"a FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; }, false},
      {"a link to /dev/zero", [](const std::string &path) { return symlink("/dev/zero", path.c_str()) == 0; },
       false},
      {"a file of 4 GB",
       [](const std::string &path) {
         return truncate((std::ofstream(path), path.c_str()), 0xFFFFFF00ll) == 0;
       },
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    GeomObject owner("Odd01");
    std::filesystem::remove(directory + "Odd010.tbn");
    // A good index file, so that the frame file is read.
    Mesh *first = QuadMesh(owner);
    first->PrepareTangentFrames();
    first->Release();
    ASSERT_TRUE(std::filesystem::remove(directory + "Odd010.tbn"));
    ASSERT_TRUE(c.make(directory + "Odd010.tbn"));
    struct stat index;
    ASSERT_EQ(stat((directory + "Odd010.mend").c_str(), &index), 0);
    int status = 0;
    ASSERT_TRUE(RunInBoundedChild(512ull << 20,
                                  [&] {
                                    Mesh *mesh = QuadMesh(owner);
                                    mesh->PrepareTangentFrames();
                                    const bool made = mesh->GetTangentFrames(0) != nullptr;
                                    mesh->Release();
                                    return made ? 0 : 41;
                                  },
                                  status));
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    struct stat st;
    ASSERT_EQ(lstat((directory + "Odd010.tbn").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode) && st.st_size == 4 * 32, c.replaced) << "replaced by the computed frames";
    ASSERT_EQ(lstat((directory + "Odd010.mend").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino != index.st_ino, c.replaced) << "the pair is replaced whole or not at all";
    std::filesystem::remove(directory + "Odd010.tbn");
  }
}

TEST_F(TangentFiles, MutatedFilesNeverLeaveAnInconsistentMesh) {
  const std::vector<uint32_t> index = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 0, 1, 4, 0, 4, 3};
  std::string frames(9 * 32, '\0');
  const std::string good =
      TangentFuzzInput(std::string(reinterpret_cast<const char *>(index.data()), index.size() * 4), frames);
  EXPECT_EQ(FuzzTangentFiles(reinterpret_cast<const uint8_t *>(good.data()), good.size()), "");
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int run = 0; run < 300; ++run) {
    std::string bytes = good;
    for (int e = 0; e < 1 + run % 4; ++e) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      const size_t at = state % bytes.size();
      if (run % 5 == 4)
        bytes.resize(at);
      else
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (state >> 32) % 8));
      if (bytes.empty()) break;
    }
    EXPECT_EQ(FuzzTangentFiles(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), "") << run;
  }
}

}  // namespace
