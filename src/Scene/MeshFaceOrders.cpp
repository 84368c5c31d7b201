#include "Engine/Scene/MeshFaceOrders.h"

#include <d3dx9.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "Engine/Scene/Mesh.h"
#include "Scene.pb.h"

MeshFaceOrders::~MeshFaceOrders() {
  m_bStop = true;
  for (std::thread &thread : m_Threads) thread.join();
}

unsigned int MeshFaceOrders::DefaultThreadCount() {
  const unsigned int cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(cores - 1, 7u) : 0u;
}

void MeshFaceOrders::Start(const ScenePack::Scene &pack, unsigned int threads) {
  if (!Mesh::IsOptimizingMeshes() || threads == 0) return;
  for (const ScenePack::GeomObject &object : pack.geomobject()) {
    if (object.meshframe_size() != 1) continue;
    for (const ScenePack::Mesh &mesh : object.meshframe(0).mesh()) {
      const int64_t indexCount = mesh.numindices();
      if ((static_cast<DWORD>(mesh.vertexformat()) & Mesh::kBlendBits) != 0) continue;
      if (mesh.numvertices() <= 0 || static_cast<unsigned int>(mesh.numvertices()) > Mesh::kMaxVertexCount)
        continue;
      if (indexCount <= 0 || indexCount % 3 != 0 ||
          mesh.indices().size() != static_cast<uint64_t>(indexCount) * 2)
        continue;
      auto job = std::make_unique<Job>();
      job->indexBytes = reinterpret_cast<const unsigned char *>(mesh.indices().data());
      job->faceCount = static_cast<unsigned int>(indexCount / 3);
      job->vertexCount = static_cast<unsigned int>(mesh.numvertices());
      // Taken here, from the loading thread's heap (which a large load keeps
      // in huge pages); the worker fills it, or takes it itself when this
      // fails.
      try {
        job->order.reserve(job->faceCount);
      } catch (const std::bad_alloc &) {
      }
      m_Index.emplace(&mesh, m_Jobs.size());
      m_Jobs.push_back(std::move(job));
    }
  }
  const size_t workers = std::min<size_t>(threads, m_Jobs.size());
  try {
    for (size_t i = 0; i < workers; ++i) m_Threads.emplace_back([this] { Work(); });
  } catch (const std::system_error &) {
    // Fewer workers: the ones started take every record.
  }
  if (m_Threads.empty()) {
    m_Jobs.clear();
    m_Index.clear();
  }
}

bool MeshFaceOrders::Order(Job &job, std::vector<uint16_t> &indices) {
  indices.resize(static_cast<size_t>(job.faceCount) * 3);
  for (size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<uint16_t>(job.indexBytes[2 * i] | (job.indexBytes[2 * i + 1] << 8));
    // The mesh refuses such a record and says why; nothing to order.
    if (indices[i] >= job.vertexCount) return false;
  }
  job.order.resize(job.faceCount);
  return SUCCEEDED(
      D3DXOptimizeFaces(indices.data(), job.faceCount, job.vertexCount, FALSE, job.order.data()));
}

void MeshFaceOrders::Work() {
  // One index array for all of this worker's records.
  std::vector<uint16_t> indices;
  for (;;) {
    if (m_bStop) return;
    const size_t next = m_Next++;
    if (next >= m_Jobs.size()) return;
    Job &job = *m_Jobs[next];
    bool ordered = false;
    try {
      ordered = Order(job, indices);
    } catch (const std::exception &) {
      // Out of memory here: the mesh orders itself, or says why it cannot.
    }
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      job.ordered = ordered;
      job.done = true;
    }
    m_Finished.notify_all();
  }
}

const std::vector<DWORD> *MeshFaceOrders::Find(const ScenePack::Mesh &message) {
  auto found = m_Index.find(&message);
  if (found == m_Index.end()) return nullptr;
  Job &job = *m_Jobs[found->second];
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Finished.wait(lock, [&] { return job.done; });
  return job.ordered ? &job.order : nullptr;
}
