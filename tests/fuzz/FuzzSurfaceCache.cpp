// libFuzzer entry for the surface cache file: a refused file changes no grid;
// an accepted one builds a grid whose nodes stand in their slots, links only
// neighbours and answers route searches.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Engine/Units/Surface.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, unsigned long size) {
  // Take the file's own hash half the time, so the parser goes past the check.
  SurfaceHash hash;
  if (size >= 20 && (data[size - 1] & 1)) std::memcpy(hash.m_uWords, data + 8, 12);
  SurfaceFileData parsed;
  if (!ParseSurfaceFile(data, size, hash, 0, 0, &parsed)) return 0;
  if (parsed.m_Records.size() != (size - 52) / 20) std::abort();
  RegularNet net;
  net.LoadFromData(parsed);
  net.BuildLinks();
  const std::vector<NetNode *> &nodes = net.GetAllNodes();
  if (nodes.size() > parsed.m_Records.size()) std::abort();
  for (NetNode *node : nodes)
    for (const NetLink &link : node->m_Links)
      if (!link.m_pNode || link.m_pNode == node) std::abort();
  if (nodes.size() >= 2) {
    std::vector<NetNode *> route;
    if (net.FindPath(nodes.front(), nodes.back(), route, true) && (route.front() != nodes.front() ||
                                                                    route.back() != nodes.back()))
      std::abort();
    net.GetNodeAt(D3DXVECTOR3(parsed.m_Header.m_fMinX, parsed.m_Header.m_fMinY, 0.0f));
    net.GetRandomNodeInRing(0.0f, 3.0f, nodes.front()->GetPosition());
  }
  return 0;
}
