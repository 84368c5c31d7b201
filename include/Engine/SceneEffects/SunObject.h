#pragma once
// The solar-system bodies of the sky: the Sun's and the Moon's orbits from
// the date, and the moon object placed, scaled, turned and lit on the sky.
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/TuningControl.h"

class EffectVariable;
class GeomObject;
class Scene;
class TuningControl;

class CSolarSystemObject {
 public:
  virtual ~CSolarSystemObject() = default;

  double m_dW = 0.0;          // argument of perihelion
  double m_dM = 0.0;          // mean anomaly
  double m_dLongitude = 0.0;  // ecliptic, radians
  double m_dLatitude = 0.0;   // ecliptic, radians
  double m_dDistance = 0.0;
};

class CPlanet : public CSolarSystemObject {
 public:
  CPlanet();
  ~CPlanet() override = default;
  virtual void RegisterTuning(TuningControl &tuning);
  virtual void Init(Scene *scene, TuningControl *tuning);
  virtual void UpdateOrientation(int flag, const D3DXVECTOR3 &position);
  virtual void UpdatePosition(int flag, double sunLongitude, double sunDistance, double obliquity);
  // Right ascension and declination (radians) and distance.
  virtual void ComputeCoordinates(double sunLongitude, double sunDistance, double obliquity, double &ra,
                                  double &dec, double &distance) = 0;
  virtual std::string GetName() const = 0;

  GeomObject *GetObject() const { return m_pObject; }
  float GetSize() const { return m_fSize; }
  // Turns the placed body into the scene's frame (the starry sky's
  // alignment of the sky frame); identity until the sky sets it.
  void SetSkyAlignment(const D3DXMATRIX &alignment) { m_SkyAlignment = alignment; }
  void SetJulianDate(double jd) { m_dJulianDate = jd; }
  float GetApparentSize() const { return m_fApparentSize; }

 protected:
  // Writes the local matrix and, when attached, the world matrix.
  void SetObjectMatrix(const D3DXMATRIX &local);

  GeomObject *m_pObject = nullptr;
  // The date of this frame's update (UT).
  double m_dJulianDate = 2451545.0;
  float m_fSize = 1.0f;
  float m_fApparentSize = 1.0f;
  D3DXMATRIX m_SkyAlignment{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  D3DXMATRIX m_Placement{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Owns the body's tuning links; a new registration drops the old ones.
  std::unique_ptr<TuningControl::CLinkOwner> m_pLinks;
};

class CMoon : public CPlanet, public EffectUpdateObserver {
 public:
  CMoon();
  ~CMoon() override;

  void RegisterTuning(TuningControl &tuning) override;
  void Init(Scene *scene, TuningControl *tuning) override;
  void UpdateOrientation(int flag, const D3DXVECTOR3 &position) override;
  void UpdatePosition(int flag, double sunLongitude, double sunDistance, double obliquity) override;
  void ComputeCoordinates(double sunLongitude, double sunDistance, double obliquity, double &ra, double &dec,
                          double &distance) override;
  std::string GetName() const override { return "Moon"; }
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;

  void SetObserver(double latitude, double longitude) {
    m_dObserverLatitude = latitude;
    m_dObserverLongitude = longitude;
  }
  // The direction the sunlight travels in, as last written to the effect.
  const D3DXVECTOR3 &GetLightVector() const { return m_vLight; }
  bool HasVariables() const { return m_pLightParams && m_pAmbient; }

  float m_fMeanDistance = 0.0025695485f;
  double m_dN = 0.0;
  double m_dObserverLatitude = 0.0;
  double m_dObserverLongitude = 0.0;
  float m_fPower = 1.0f;
  float m_fAmbientR = 0.0f, m_fAmbientG = 0.0f, m_fAmbientB = 0.0f;

 private:
  // From the first mesh's material; logs the missing ones when asked.
  void FindVariables(bool log);

  std::shared_ptr<EffectVariable> m_pLightParams;
  std::shared_ptr<EffectVariable> m_pAmbient;
  D3DXVECTOR3 m_vLight{0, 0, 0};
};

class CSunObject : public CSolarSystemObject {
 public:
  CSunObject();
  ~CSunObject() override = default;
  CSunObject(const CSunObject &) = delete;
  CSunObject &operator=(const CSunObject &) = delete;

  // The orbits at the sky's date, then every body placed.
  void Update();
  // The same at a given Julian date (UT).
  void UpdateAt(double jd);

  CMoon &GetMoon() { return m_Moon; }
  const std::vector<CPlanet *> &GetUpdateList() const { return m_UpdateList; }

 private:
  void ApplyMoonPerturbations();

  CMoon m_Moon;
  std::vector<CPlanet *> m_Planets;
  std::vector<CPlanet *> m_UpdateList;
};
