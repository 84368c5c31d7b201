#pragma once
// Obstacles the bat flock steers around. Every test is made in the
// horizontal plane (x, y); z only places the drawn shape.
#include <d3dx9math.h>

#include <string>

class GeomObject;
class Scene;

class IObstacle {
 public:
  virtual ~IObstacle() = default;
  // Whether the heading from the position points into the obstacle.
  virtual bool IsOnCourse(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction) = 0;
  virtual bool Contains(const D3DXVECTOR3 &position) = 0;
  // The horizontal unit side vector to turn to, away from the obstacle.
  virtual D3DXVECTOR3 GetAvoidDirection(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction) = 0;
  // Distance to the obstacle's surface, negative inside.
  virtual float GetDistance(const D3DXVECTOR3 &position) = 0;
  virtual void DrawDebug() {}
  virtual D3DXVECTOR3 GetPosition() { return m_vPosition; }
  virtual void SetPosition(const D3DXVECTOR3 &position) { m_vPosition = position; }

 protected:
  int m_iActive = 1;
  D3DXVECTOR3 m_vPosition{0.0f, 0.0f, 0.0f};
};

// A vertical cylinder that follows a scene object: its height is the
// object's box extent along z and its radius half the extent along y, both
// measured once; the position follows the object at every query.
class CylinderObstacle : public IObstacle {
 public:
  explicit CylinderObstacle(GeomObject *object);
  // Null, with its log line, when the scene holds no geometry object of that
  // name; otherwise a new obstacle for the caller to own.
  static CylinderObstacle *Create(Scene *scene, const std::string &name);

  bool IsOnCourse(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction) override;
  bool Contains(const D3DXVECTOR3 &position) override;
  D3DXVECTOR3 GetAvoidDirection(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction) override;
  float GetDistance(const D3DXVECTOR3 &position) override;
  void DrawDebug() override;

  float GetHeight() const { return m_fHeight; }
  float GetRadius() const { return m_fRadius; }

 private:
  void Refresh();
  // Horizontal distance from the position to the axis.
  float AxisDistance(const D3DXVECTOR3 &position) const;

  GeomObject *m_pObject;
  float m_fHeight = 0.0f;
  float m_fRadius = 0.0f;
};

// The world-space box of an object's own meshes (children left out).
void GetWorldBox(GeomObject *object, D3DXVECTOR3 *minimum, D3DXVECTOR3 *maximum);
