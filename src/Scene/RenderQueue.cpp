/*
 * Collects drawable parts and draws them in sorted order. Draw refreshes each part's sort key,
 * sorts by group and then by key, and draws every part; with frame profiling enabled it opens a
 * profile section at the start of each group.
 */
#include "Engine/Scene/RenderQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Engine/D3DApplication/FrameProfile.h"

// Adds each part of the object; adding an object twice lists its parts twice.
void RenderQueue::AddObject(RenderQueueObject *object) {
  if (!object) return;
  for (unsigned int i = 0; i < object->GetPartCount(); ++i) m_Parts.push_back(object->GetPart(i));
}

void RenderQueue::AddPart(RenderQueueObjectPart *part) { m_Parts.push_back(part); }

// Removes one listed entry per part.
void RenderQueue::RemoveObject(RenderQueueObject *object) {
  if (!object) return;
  const unsigned int count = object->GetPartCount();
  for (unsigned int i = 0; i < count; ++i) {
    RenderQueueObjectPart *part = object->GetPart(i);
    auto it = std::find(m_Parts.begin(), m_Parts.end(), part);
    if (it != m_Parts.end()) m_Parts.erase(it);
  }
}

// Sorts ascending by group, then by ascending key. Within a group, parts whose key is NaN go after
// all others, and two NaN keys compare equal, which keeps the ordering valid for std::sort.
bool RenderQueue::ComparePart(const RenderQueueObjectPart *a, const RenderQueueObjectPart *b) {
  if (a->m_iGroup != b->m_iGroup) return a->m_iGroup < b->m_iGroup;
  const bool aNaN = std::isnan(a->m_fKey), bNaN = std::isnan(b->m_fKey);
  if (aNaN || bNaN) return !aNaN && bNaN;
  return a->m_fKey < b->m_fKey;
}

void RenderQueue::Draw() {
  if (m_Parts.empty()) return;
  for (RenderQueueObjectPart *part : m_Parts) part->UpdateSortKey();
  std::sort(m_Parts.begin(), m_Parts.end(), ComparePart);
  CFrameProfile &profile = CFrameProfile::Get();
  if (!profile.IsEnabled()) {
    for (RenderQueueObjectPart *part : m_Parts) part->Draw();
    return;
  }
  // Starts one below the first group so that the first part opens a section.
  int group = m_Parts.front()->m_iGroup - 1;
  for (RenderQueueObjectPart *part : m_Parts) {
    if (part->m_iGroup != group) {
      group = part->m_iGroup;
      char name[48];
      std::snprintf(name, sizeof(name), "render queue group %d", group);
      profile.Section(name);
    }
    part->Draw();
  }
}
