#pragma once
// The per-frame draw list of a scene: entries from every drawable object,
// sorted by group and then by key before they draw.
#include <cstddef>
#include <vector>

// One drawable entry. Lower groups draw first; within a group, lower keys.
class RenderQueueObjectPart {
 public:
  virtual void Draw() = 0;
  // Recomputes the key (and the group, when the entry wants to) for the
  // current camera.
  virtual void UpdateSortKey() = 0;
  virtual ~RenderQueueObjectPart() {}

  int m_iGroup = 0;
  float m_fKey = 0.0f;
};

// Something that owns entries.
class RenderQueueObject {
 public:
  virtual unsigned int GetPartCount() = 0;
  virtual RenderQueueObjectPart *GetPart(unsigned int index) = 0;

 protected:
  virtual ~RenderQueueObject() {}
};

// The entries are not owned: an owner takes its entries out before it goes.
class RenderQueue {
 public:
  typedef std::vector<RenderQueueObjectPart *> TParts;

  // Appends every entry of the object; an object added twice draws twice.
  void AddObject(RenderQueueObject *object);
  void AddPart(RenderQueueObjectPart *part);
  // Takes out the first occurrence of each of the object's entries.
  void RemoveObject(RenderQueueObject *object);
  void Clear() { m_Parts.clear(); }
  // Updates every key, sorts, then draws in the sorted order.
  void Draw();

  // Group, then key. A key that is not a number sorts after every number of
  // its group, so the order stays a strict weak one.
  static bool ComparePart(const RenderQueueObjectPart *a, const RenderQueueObjectPart *b);

  const TParts &GetParts() const { return m_Parts; }
  size_t GetPartCount() const { return m_Parts.size(); }

 private:
  TParts m_Parts;
};
