#pragma once
// The automatic camera tour: a camera of its own that waits at stations
// ("Camera_d" cameras looking at their dummies), glides between them, and now
// and then cuts to an animated "Camera_t" camera, with a fade to black around
// those cuts.
#include <d3dx9math.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Utils/Random.h"

class Camera;
class Object;
class TuningControl;

// Picks items at random among those used least often, never the previous
// pick while another candidate exists.
template <class T>
class LeastUsedSelector {
 public:
  void Add(const T &item) {
    m_Items.push_back(item);
    m_UseCounts.push_back(0);
    m_iPrevious = -1;
  }

  // The default item when there are none.
  T Pick() {
    if (!m_Items.empty()) {
      const std::vector<int> candidates = GetLeastUsed();
      if (!candidates.empty())
        m_iPrevious = candidates[static_cast<size_t>(FrostmereRand()) % candidates.size()];
      else
        m_iPrevious = FrostmereRand() % static_cast<int>(m_Items.size());
    }
    if (m_iPrevious < 0 || m_iPrevious >= static_cast<int>(m_Items.size())) return T();
    ++m_UseCounts[static_cast<size_t>(m_iPrevious)];
    return m_Items[static_cast<size_t>(m_iPrevious)];
  }

  // The smallest use count among the items other than the previous pick, and
  // every such item in index order; the previous pick alone when no other
  // item exists.
  std::vector<int> GetLeastUsed() {
    m_Excluded.push_back(m_iPrevious);
    std::vector<int> result;
    int least = 0;
    for (int i = 0; i < static_cast<int>(m_Items.size()); ++i) {
      if (IsExcluded(i)) continue;
      const int count = m_UseCounts[static_cast<size_t>(i)];
      if (result.empty() || count < least) {
        result.assign(1, i);
        least = count;
      } else if (count == least) {
        result.push_back(i);
      }
    }
    if (result.empty() && m_iPrevious >= 0) result.push_back(m_iPrevious);
    m_Excluded.pop_back();
    return result;
  }

  size_t GetCount() const { return m_Items.size(); }
  bool IsEmpty() const { return m_Items.empty(); }
  const T &GetItem(size_t index) const { return m_Items[index]; }
  int GetUseCount(size_t index) const { return m_UseCounts[index]; }
  int GetPrevious() const { return m_iPrevious; }
  void SetPrevious(int index) { m_iPrevious = index; }

 private:
  bool IsExcluded(int index) const {
    for (int excluded : m_Excluded)
      if (excluded == index) return true;
    return false;
  }

  std::vector<T> m_Items;
  std::vector<int> m_UseCounts;
  int m_iPrevious = -1;
  std::vector<int> m_Excluded;
};

// A cosine-eased move of a vector from where it stands to its end value.
class VectorTransition {
 public:
  VectorTransition(const D3DXVECTOR3 &start, const D3DXVECTOR3 &end, float duration);

  void SetStart(const D3DXVECTOR3 &value);
  void SetEnd(const D3DXVECTOR3 &value);
  void SetDuration(float duration);
  void GoToEnd();
  void Update(float seconds);

  bool IsAtRest() const { return m_vCurrent == m_vTo; }
  const D3DXVECTOR3 &GetCurrent() const { return m_vCurrent; }
  const D3DXVECTOR3 &GetTo() const { return m_vTo; }
  float GetDuration() const { return m_fDuration; }
  float GetElapsed() const { return m_fElapsed; }

 private:
  D3DXVECTOR3 m_vStart;
  D3DXVECTOR3 m_vEnd;
  float m_fDuration;
  D3DXVECTOR3 m_vCurrent;
  D3DXVECTOR3 m_vFrom;
  D3DXVECTOR3 m_vTo;
  float m_fElapsed;
};

class CameraSequencer {
 public:
  enum { KIND_STATIC = 0, KIND_ANIMATED = 1, KIND_PLAIN = 2 };
  enum { MODE_TIME = 0, MODE_SPEED = 1 };

  struct TStation {
    Camera *m_pCamera = nullptr;
    Object *m_pLookAt = nullptr;
  };
  struct TAnimatedCamera {
    Camera *m_pCamera = nullptr;
    float m_fSpeed = 1.0f;
  };
  // Starts an animated camera's key frames once from the start at the given
  // playback speed.
  typedef std::function<void(Camera *, float)> TAnimationStarter;

  CameraSequencer();

  // Files a camera by its name: "Camera_d" stations, "Camera_t" animated
  // cameras, "Camera_c" plain cameras; anything else is ignored.
  void CollectCameras(Camera *camera, Object *lookAt);
  // Station groups a and b ("Camera_d%02i") never follow each other.
  void AddDynamicCamera(int a, int b);
  void SetCamera(Camera *camera);
  void SetSpeedMode() { m_iInterpolationMode = MODE_SPEED; }
  void ReadSettings(TuningControl &tuning);
  // Speeds the tour up by `factor`: moves between stations are faster and
  // the waits in them shorter. Call after ReadSettings.
  void ScaleTourSpeed(float factor);
  void SetAnimationStarter(const TAnimationStarter &starter) { m_AnimationStarter = starter; }

  void Start();
  void Update(float seconds);
  // 1 in full view, 0 at a cut into or out of an animated shot.
  float GetBrightness() const;
  Camera *GetCurrentCamera() const { return m_pCurrentCamera; }
  Camera *GetOwnCamera() const { return m_pCamera; }

  void SetTest(bool enable, int fromGroup, int fromCamera, int toGroup, int toCamera);
  void StartTest();
  bool IsTestEnabled() const { return m_bTestEnabled; }

  // State, for the application and the tests.
  const TStation &GetFromStation() const { return m_From; }
  const TStation &GetToStation() const { return m_To; }
  const VectorTransition &GetPositionTransition() const { return m_Position; }
  const VectorTransition &GetLookAtTransition() const { return m_LookAt; }
  float GetCountdown() const { return m_fCountdown; }
  float GetShotTime() const { return m_fShotTime; }
  int GetCurrentKind() const { return m_iCurrentKind; }
  int GetNextKind() const { return m_iNextKind; }
  int GetStaticShotsWanted() const { return m_iStaticShotsWanted; }
  float GetWaitMin() const { return m_fWaitMin; }
  float GetWaitMax() const { return m_fWaitMax; }
  float GetBlackTime() const { return m_fBlackTime; }
  int GetStaticShotsMin() const { return m_iStaticShotsMin; }
  int GetStaticShotsMax() const { return m_iStaticShotsMax; }
  float GetInterpolationTime() const { return m_fInterpolationTime; }
  float GetInterpolationSpeed() const { return m_fInterpolationSpeed; }
  const LeastUsedSelector<TStation> &GetStations() const { return m_Stations; }
  const LeastUsedSelector<TAnimatedCamera> &GetAnimatedCameras() const { return m_AnimatedCameras; }
  const LeastUsedSelector<Camera *> &GetPlainCameras() const { return m_PlainCameras; }
  bool IsExcludedPair(Camera *a, Camera *b) const;

 private:
  TStation PickFirstStation();
  TStation PickNextStation(Camera *current);
  void StartMove();
  float RandomWait() const;
  int RandomRunLength() const;
  void PlaceOwnCamera();

  Camera *m_pCamera = nullptr;
  LeastUsedSelector<TStation> m_Stations;
  TStation m_From;
  TStation m_To;
  VectorTransition m_Position;
  VectorTransition m_LookAt;
  float m_fCountdown = 0.0f;
  float m_fWaitMin = 5.0f;
  float m_fWaitMax = 10.0f;
  float m_fShotTime = 0.0f;
  float m_fBlackTime = 1.5f;
  std::vector<std::pair<std::string, std::string>> m_ExcludedPairs;
  int m_iInterpolationMode = MODE_TIME;
  float m_fInterpolationTime = 15.0f;
  float m_fInterpolationSpeed = 10.0f;
  LeastUsedSelector<TAnimatedCamera> m_AnimatedCameras;
  LeastUsedSelector<Camera *> m_PlainCameras;
  int m_iShotsInRow = 0;
  LeastUsedSelector<int> m_Kinds;
  int m_iCurrentKind = KIND_STATIC;
  int m_iPreviousKind = KIND_STATIC;
  int m_iNextKind = KIND_STATIC;
  Camera *m_pCurrentCamera = nullptr;
  int m_iStaticShotsWanted = 2;
  int m_iStaticShotsMin = 2;
  int m_iStaticShotsMax = 2;
  bool m_bTestEnabled = false;
  int m_iTestFromGroup = 0;
  int m_iTestFromCamera = 0;
  int m_iTestToGroup = 0;
  int m_iTestToCamera = 0;
  bool m_bOutputCameraNames = false;
  bool m_bStarted = false;
  TAnimationStarter m_AnimationStarter;
};
