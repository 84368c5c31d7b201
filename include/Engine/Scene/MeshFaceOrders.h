#pragma once
// Vertex-cache face orders of a pack's static meshes, worked out on worker
// threads while the scene builds its objects one by one; a mesh takes the
// order made for its record instead of working it out itself.
#include <d3d9.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ScenePack {
class Scene;
class Mesh;
}  // namespace ScenePack

class MeshFaceOrders {
 public:
  MeshFaceOrders() = default;
  // Stops the workers (a record not yet begun is left) and waits for them.
  ~MeshFaceOrders();
  MeshFaceOrders(const MeshFaceOrders &) = delete;
  MeshFaceOrders &operator=(const MeshFaceOrders &) = delete;

  // Queues every mesh the scene will order (the meshes of single-frame
  // objects whose format has no blend data, with whole and valid indices)
  // and starts up to `threads` workers. A record's index bytes must stay
  // unchanged until its order was asked for with Find.
  void Start(const ScenePack::Scene &pack, unsigned int threads);

  // The face order of this record, waiting for it when a worker has it in
  // hand; null when the record was not queued or could not be ordered. The
  // order lives as long as this object.
  const std::vector<DWORD> *Find(const ScenePack::Mesh &message);

  // Records queued by Start.
  size_t GetQueuedCount() const { return m_Jobs.size(); }

  // Workers for a load on this machine: one core is left to the loader.
  static unsigned int DefaultThreadCount();

 private:
  struct Job {
    const unsigned char *indexBytes = nullptr;
    unsigned int faceCount = 0;
    unsigned int vertexCount = 0;
    std::vector<DWORD> order;
    bool ordered = false;
    bool done = false;
  };
  void Work();
  static bool Order(Job &job, std::vector<uint16_t> &indices);

  std::vector<std::unique_ptr<Job>> m_Jobs;
  std::unordered_map<const ScenePack::Mesh *, size_t> m_Index;
  std::atomic<size_t> m_Next{0};
  std::atomic<bool> m_bStop{false};
  std::mutex m_Mutex;
  std::condition_variable m_Finished;
  std::vector<std::thread> m_Threads;
};
