#pragma once
// The bat flock: clones of one template object fly inside a box of the scene,
// each steering by five weighted rules (toward the flock centre, away from
// close neighbours, back into the box, along the neighbours' heading, around
// obstacles), banking into turns with beating wings. Settings come from the
// "Boids." tuning keys.
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class BoidArea;
class GeomObject;
class IObstacle;
class Material;
class Object;
class Scene;

// A standard normal value (Box-Muller over RandomFloat).
float RandomGaussian();

class Boid {
 public:
  Boid(GeomObject *geometry, Object *sceneObject, BoidArea *area);

  void Step(float timeStep);
  void UpdateOrientation();

  const D3DXVECTOR3 &GetPosition() const { return m_vPosition; }
  const D3DXVECTOR3 &GetDirection() const { return m_vDirection; }
  GeomObject *GetGeomObject() const { return m_pGeomObject; }
  Object *GetSceneObject() const { return m_pSceneObject; }
  float GetRoll() const { return m_fRoll; }

  void SetPosition(const D3DXVECTOR3 &position) { m_vPosition = position; }
  // Normalised when set.
  void SetDirection(const D3DXVECTOR3 &direction);
  void SetCenterOfMassFactor(float value) { m_fCenterOfMassFactor = value; }
  void SetFlockSpeedFactor(float value) { m_fFlockSpeedFactor = value; }
  void SetCollisionFactor(float value) { m_fCollisionFactor = value; }
  void SetCollisionCheckRadius(float value) { m_fCollisionCheckRadius = value; }
  void SetAreaDimensionsFactor(float value) { m_fAreaDimensionsFactor = value; }
  void SetFlockDirectionFactor(float value) { m_fFlockDirectionFactor = value; }
  void SetFlockDirectionCheckRadius(float value) { m_fFlockDirectionCheckRadius = value; }
  void SetObstacleCorrectionFactor(float value) { m_fObstacleCorrectionFactor = value; }
  void SetObstacleCheckDistance(float value) { m_fObstacleCheckDistance = value; }
  void SetZAxizMovementFactor(float value) { m_fZAxizMovementFactor = value; }
  void SetSpeed(float value) { m_fSpeed = value; }
  void SetScale(float value) { m_fScale = value; }
  void SetNoiseScale(const D3DXVECTOR3 &value) { m_vNoiseScale = value; }
  void SetNoiseFrequency(const D3DXVECTOR3 &value) { m_vNoiseFrequency = value; }
  void SetNoise(bool on) { m_bNoise = on; }
  void SetRoll(float strength, float maxAngle) {
    m_fRollStrength = strength;
    m_fRollMaxAngle = maxAngle;
  }
  void SetRuleDelay(float seconds) { m_fRuleDelay = seconds; }
  float GetSpeed() const { return m_fSpeed; }
  float GetScale() const { return m_fScale; }
  float GetCenterOfMassFactor() const { return m_fCenterOfMassFactor; }
  float GetCollisionCheckRadius() const { return m_fCollisionCheckRadius; }

  // The rules, each adding its weighted unit vector to the direction.
  void SteerToCentre(float timeStep);
  void AvoidNeighbours(float timeStep);
  void SteerIntoArea(float timeStep);
  void AlignWithFlock(float timeStep);
  void AvoidObstacles(float timeStep);

 private:
  // direction += v, then normalised.
  void Add(const D3DXVECTOR3 &v);

  GeomObject *m_pGeomObject;
  Object *m_pSceneObject;
  D3DXVECTOR3 m_vPosition;
  D3DXVECTOR3 m_vDirection;
  D3DXVECTOR3 m_vPreviousDirection;
  float m_fRoll = 0.0f;
  float m_fSpeed = 100.0f;
  BoidArea *m_pArea;
  float m_fCenterOfMassFactor = 1.0f;
  float m_fFlockSpeedFactor = 1.0f;
  float m_fCollisionFactor = 1.0f;
  float m_fCollisionCheckRadius = 100.0f;
  float m_fAreaDimensionsFactor = 1.0f;
  float m_fFlockDirectionFactor = 1.0f;
  float m_fFlockDirectionCheckRadius = 150.0f;
  float m_fObstacleCorrectionFactor = 1.0f;
  float m_fObstacleCheckDistance = 100.0f;
  float m_fZAxizMovementFactor = 0.98f;
  float m_fRuleDelay = 0.0f;
  CLocalTimer m_Timer;
  D3DXVECTOR3 m_vNoiseScale{1.0f, 1.0f, 1.0f};
  D3DXVECTOR3 m_vNoiseFrequency{1.0f, 1.0f, 1.0f};
  bool m_bNoise = false;
  float m_fScale = 1.0f;
  float m_fRollMaxAngle = 0.0f;
  float m_fRollStrength = 0.0f;
};

class BoidArea {
 public:
  BoidArea(Scene *scene, TuningControl *tuning, int qualityLevel, const std::string &templateName,
           const std::string &prefix);
  explicit BoidArea(Scene *scene);
  ~BoidArea();
  BoidArea(const BoidArea &) = delete;
  BoidArea &operator=(const BoidArea &) = delete;

  void Update();
  // One pass with the given time step: the flock centre, then every bat.
  void Pass(float timeStep);
  void StartWingAnimations();
  // A bat for existing objects at a random point of the box; null when a
  // name finds nothing.
  Boid *AddBoid(const std::string &geometryName, const std::string &objectName);
  void AddCylinderObstacle(const std::string &name);
  void DrawDebug();
  void DrawObstacles();
  void EnableNoise();
  bool IsInsideArea(const D3DXVECTOR3 &point) const;
  D3DXVECTOR3 RandomPointInArea() const;

  const D3DXVECTOR3 &GetAreaPosition() const { return m_vAreaPosition; }
  const D3DXVECTOR3 &GetAreaDimension() const { return m_vAreaDimension; }
  const D3DXVECTOR3 &GetFlockCenter() const { return m_vFlockCenter; }
  size_t GetBoidCount() const { return m_Boids.size(); }
  Boid *GetBoid(size_t index) const { return index < m_Boids.size() ? m_Boids[index].get() : nullptr; }
  size_t GetObstacleCount() const { return m_Obstacles.size(); }
  IObstacle *GetObstacle(size_t index) const {
    return index < m_Obstacles.size() ? m_Obstacles[index].get() : nullptr;
  }
  float GetMaxUpdateDelta() const { return m_fMaxUpdateDelta; }
  int GetMaxUpdates() const { return m_iMaxUpdates; }
  bool GetUsageSmoothedUpdate() const { return m_bSmoothedUpdate; }
  float GetWingSpeedLow() const { return m_fWingSpeedLow; }
  float GetWingSpeedHigh() const { return m_fWingSpeedHigh; }
  CLocalTimer &GetFrameTimer() { return m_FrameTimer; }

  void SetAreaPosition(const D3DXVECTOR3 &position) { m_vAreaPosition = position; }
  void SetAreaDimension(const D3DXVECTOR3 &dimension) { m_vAreaDimension = dimension; }
  void SetUsageSmoothedUpdate(bool on) { m_bSmoothedUpdate = on; }
  void SetMaxUpdateDelta(float seconds) {
    m_fMaxUpdateDelta = seconds;
    m_bMeasure = true;
  }
  void SetMaxUpdates(int count) { m_iMaxUpdates = count <= 0 ? 1 : count; }
  // Clears the measure flag without timing a pass (tests of the step split).
  void SkipMeasure() { m_bMeasure = false; }
  // Time steps of the passes of the last Update, the timed pass left out.
  const std::vector<float> &GetLastSteps() const { return m_LastSteps; }

  // Values written into every bat.
  void SetCenterOfMassFactor(float value);
  void SetFlockSpeedFactor(float value);
  void SetCollisionFactor(float value);
  void SetCollisionCheckRadius(float value);
  void SetAreaDimensionsFactor(float value);
  void SetFlockDirectionFactor(float value);
  void SetFlockDirectionCheckRadius(float value);
  void SetZAxizMovementFactor(float value);
  void SetObstacleCheckDistance(float value);
  void SetObstacleCorrectionFactor(float value);
  void SetSpeed(float value);
  void SetScale(float value);
  void SetNoiseScale(const D3DXVECTOR3 &value);
  void SetNoiseFrequency(const D3DXVECTOR3 &value);
  void SetWingWaveSpeed(float low, float high);
  void SetRoll(float strength, float maxAngle);

  // A drawing path of the area's own: the objects leave the scene and draw
  // with one shared material.
  void AddRenderObjects(const std::vector<GeomObject *> &objects);
  void RenderObjects();

 private:
  void ReadSettings();
  void RegisterTuning();
  void StartWingAnimation(GeomObject *object, float spanFrames);
  void AddBoidFor(GeomObject *geometry, Object *sceneObject);

  Scene *m_pScene;
  std::vector<std::unique_ptr<Boid>> m_Boids;
  D3DXVECTOR3 m_vAreaPosition{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vAreaDimension{300.0f, 300.0f, 200.0f};
  D3DXVECTOR3 m_vFlockCenter{0.0f, 0.0f, 0.0f};
  std::vector<std::unique_ptr<IObstacle>> m_Obstacles;
  CQueryPerformanceTimer m_PassClock;
  CLocalTimer m_FrameTimer;
  bool m_bMeasure = true;
  bool m_bSmoothedUpdate = false;
  float m_fLastPassTime = 0.0f;
  float m_fMaxUpdateDelta = 0.1f;
  int m_iMaxUpdates = 10;
  TuningControl *m_pTuning = nullptr;
  int m_iQualityLevel = 0;
  std::string m_sTemplateName;
  std::vector<GeomObject *> m_RenderObjects;
  Material *m_pRenderMaterial = nullptr;
  std::string m_sPrefix;
  float m_fWingSpeedLow = 4.0f;
  float m_fWingSpeedHigh = 5.0f;
  std::vector<float> m_LastSteps;
  TuningControl::CLinkOwner m_Links;
};
