// The point lights: the groups of lamps from "PointLights.bin" or the
// authoring pack "Point_lights.sss", one light-particle module per group.
#include <cstdio>
#include "Engine/Utils/NamePattern.h"

#include <platform/files.h>
#include <platform/paths.h>

#include <cerrno>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ParticleLights.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"
#include "FrostmereApp.h"

namespace {

const char kPointLightFile[] = "PointLights.bin";

// The whole file from the main storage; false when it is not there.
bool ReadStorageFile(const std::string &name, std::string &bytes) {
  Storage::IStorageFile *file = GetMainStorage()->Open(name);
  if (!file) return false;
  const unsigned size = file->GetSize();
  bytes.assign(size, '\0');
  if (size) file->Read(&bytes[0], size);
  GetMainStorage()->Close(file);
  return true;
}

// The largest file the decoder can use: the most groups, each with the
// longest names and the most lamps (bytes after the last group are ignored).
constexpr size_t kMaxFileBytes =
    4 + kPointLightMaxGroups * (2 * (4 + kPointLightMaxText) + 2 * (4 + kPointLightMaxPoints * 12));

// False when the file is missing; one that is there but cannot be used
// (not a regular file, larger than the largest file) is said in the log.
bool ReadDiskFile(const std::string &path, std::string &bytes) {
  if (PlatformReadRegularFile(path, kMaxFileBytes, bytes)) return true;
  if (errno != ENOENT)
    LogPrintf(
        GlobalLog, "Point lights: %s cannot be read (%s), it is rebuilt\n", path.c_str(),
        errno == EFBIG ? "larger than the largest point-light file" : PlatformOpenErrorText(errno).c_str());
  return false;
}

bool Decode(const std::string &bytes, const std::string &where, std::vector<PointLightGroup> &groups) {
  std::string error;
  if (ReadPointLightGroups(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), groups, &error))
    return true;
  LogPrintf(GlobalLog, "Point lights: %s is damaged (%s), it is rebuilt\n", where.c_str(), error.c_str());
  return false;
}

}  // namespace

std::vector<PointLightGroup> CFrostmereApp::BuildPointLightGroups() {
  std::map<std::string, PointLightGroup> table;
  Scene scene(m_pd3dDevice);
  if (scene.Load("Point_lights.sss")) {
    scene.GetRoot()->UpdateTransforms();
    CNamePattern point;
    point.Compile("Point_(\\w*)_(\\w*)_.*");
    for (const auto &entry : scene.GetObjects()) {
      Object *object = entry.second;
      std::vector<std::string> match;
      if (!object || object->GetType() != Object::TYPE_GEOMETRY || !point.FullMatch(entry.first, match)) continue;
      PointLightGroup &group = table[match[1]];
      group.name = match[1];
      group.texture = match[2] + ".png";
      const D3DXVECTOR3 &p = *object->GetWorldPosition();
      D3DXVECTOR3 up(0, 0, 1), n;
      D3DXVec3TransformNormal(&n, &up, &object->GetWorldMatrix());
      group.positions.push_back({p.x, p.y, p.z});
      group.normals.push_back({n.x, n.y, n.z});
    }
  }
  std::vector<PointLightGroup> groups;
  for (auto &entry : table) groups.push_back(std::move(entry.second));
  return groups;
}

void CFrostmereApp::InitPointLights() {
  std::vector<PointLightGroup> groups;
  std::string bytes;
  const std::string cacheDir = PlatformGetUserDir(PlatformDir::Cache);
  const std::string cachePath = cacheDir.empty() ? std::string() : cacheDir + kPointLightFile;
  bool found = false;
  if (ReadStorageFile(kPointLightFile, bytes))
    found = Decode(bytes, kPointLightFile, groups);
  else if (!cachePath.empty() && ReadDiskFile(cachePath, bytes))
    found = Decode(bytes, cachePath, groups);

  if (!found) {
    groups = BuildPointLightGroups();
    size_t lamps = 0;
    for (const PointLightGroup &group : groups) lamps += group.positions.size();
    LogPrintf(GlobalLog, "Point lights: %u groups with %u lamps built from Point_lights.sss\n",
              static_cast<unsigned>(groups.size()), static_cast<unsigned>(lamps));
    // Nothing built, nothing cached: the next start tries the pack again.
    std::string error;
    if (!groups.empty() && !cachePath.empty()) {
      if (!WritePointLightGroups(groups, bytes, &error))
        LogPrintf(GlobalLog, "Point lights: not cached, the groups do not fit the file (%s)\n",
                  error.c_str());
      // Written beside and renamed over: a crash never leaves half a file.
      else if (!PlatformReplaceFile(cachePath, bytes.data(), bytes.size()))
        LogPrintf(GlobalLog, "Point lights: cannot write %s (%s)\n", cachePath.c_str(),
                  PlatformOpenErrorText(errno).c_str());
    }
  }

  for (const PointLightGroup &group : groups) {
    auto lights = std::make_shared<CParticleLights>();
    m_PointLights[group.name] = lights;
    IDirect3DTexture9 *texture = DXUtil::CreateTextureFromStorage(group.texture);
    if (texture) m_PointLightTextures.push_back(texture);
    lights->SetTexture(texture);
    for (size_t i = 0; i < group.positions.size() && i < group.normals.size(); ++i) {
      const PointLightVector &p = group.positions[i], &n = group.normals[i];
      lights->AddSourcePoint(D3DXVECTOR3(p.x, p.y, p.z), D3DXVECTOR3(n.x, n.y, n.z));
    }
  }
  for (auto &entry : m_PointLights)
    entry.second->RegisterTuning(&m_TuningControl, "ParticleLights." + entry.first);

  for (GeomObject *rope : MatchingGeometry(m_pMainScene, "bb_Lamps_Rope.*")) {
    rope->SetSrcBlend(D3DBLEND_ONE);
    rope->SetDestBlend(D3DBLEND_ONE);
    rope->SetZWriteEnable(FALSE);
  }
}

void CFrostmereApp::RenderPointLights() {
  for (auto &entry : m_PointLights) entry.second->Render();
}
