#pragma once
// The free camera: flown by keys and mouse, polled by a 20 ms timer, with ten
// stored views that the digit keys save (with Ctrl) and recall, kept between
// runs in "ControlledCameraStates.bin". Its position and orientation use Y as
// the up axis; the scene point of (x, y, z) is (x, z, y).
#include <windows.h>

#include <cstdint>
#include <string>

#include "Engine/Scene/Camera.h"

// One stored view; also the record of the file.
struct ControlledCameraState {
  float m_vPosition[3];
  float m_vCentre[3];
  float m_vDirection[3];
  float m_Orientation[16];
  uint8_t m_Reserved[8];
  uint8_t m_bUsed;
  uint8_t m_Padding[3];
  float m_fFar;
  float m_fNear;
  float m_fFov;
  float m_fRoll;
};
static_assert(sizeof(ControlledCameraState) == 128, "the file's record");

class CControlledCamera : public Camera {
 public:
  enum { STATE_COUNT = 10 };
  static const char *const kStatesFileName;

  // What one input tick read: the cursor against the window, the keys held
  // and the mouse totals.
  struct TInput {
    bool m_bInsideWindow = true;
    POINT m_Cursor = {0, 0};
    bool m_bLeft = false, m_bRight = false, m_bForward = false, m_bBack = false;
    bool m_bUp = false, m_bDown = false;
    bool m_bSlow = false;
    bool m_bLeftButton = false, m_bMiddleButton = false, m_bRightButton = false;
    bool m_bControl = false;
    bool m_bDigits[STATE_COUNT] = {};
    LONG m_MouseTotals[3] = {0, 0, 0};
  };

  explicit CControlledCamera(bool readStates = false);
  ~CControlledCamera() override;

  // The process-wide free camera, made on the first call from the source
  // camera (or stored view 1); later calls return it unchanged.
  static CControlledCamera *Create(Camera *source);
  static CControlledCamera *GetInstance();
  // Replaces the free camera; the old one is deleted (its views written).
  static void SetInstance(CControlledCamera *camera);

  const D3DXVECTOR3 *GetWorldPosition() override;
  void Apply() override;
  void SetPosition(const D3DXVECTOR3 &position) override;
  void UpdateViewMatrix() override;
  // One input tick: reads the input and applies it.
  virtual void HandleInput();
  virtual bool IsHandledKey(int virtualKey);
  virtual const float *GetAngles() { return m_fAngles; }

  void ApplyInput(const TInput &input);
  TInput ReadInput();

  void SetAngles(float a, float b);
  void SetOrientation(const D3DXMATRIX &orientation);
  const D3DXMATRIX &GetOrientation() const { return m_Orientation; }
  const D3DXVECTOR3 &GetSteeringPosition() const { return m_vPosition; }
  void SetSpeeds(float x, float y, float z);
  float GetSpeed() const { return m_fMoveSpeeds[0]; }
  void SetInputDisabled(bool disabled);
  void SetWindow(HWND window) { m_hWindow = window; }
  void SetLetterKeys(bool on) { m_bLetterKeys = on; }
  void SetPersistStates(bool on) { m_bPersistStates = on; }

  const ControlledCameraState &GetState(int index) const { return m_States[index]; }
  // The file in the per-user state directory.
  static std::string GetStatesPath();
  bool SaveStates();
  // The ten views of the file. A shorter file gives the views it holds
  // whole (the rest stay empty); a longer file or one with a damaged view
  // is ignored. Both with a log line.
  bool LoadStates();
  // Checks a file image and copies it into the views.
  bool ReadStates(const void *data, size_t size);

 protected:
  static const int kKeyPressedMask = 0xF000;

  bool m_bPersistStates = true;
  D3DXVECTOR3 m_vPosition{0.0f, 0.0f, 0.0f};
  D3DXMATRIXA16 m_Orientation;
  float m_fAngles[2] = {0.0f, 0.0f};
  float m_fMoveSpeeds[3] = {40.0f, 40.0f, 40.0f};
  ControlledCameraState m_States[STATE_COUNT];
  bool m_bLetterKeys = false;
  LONG m_LastTotals[4] = {0, 0, 0, 0};
  bool m_bInputDisabled = false;
  HWND m_hWindow = nullptr;
  D3DXVECTOR3 m_vScenePosition{0.0f, 0.0f, 0.0f};
};

// A camera that orbits a centre by keys and turns its viewing direction by
// mouse. Its position is in scene coordinates.
class CRoundControlledCamera : public CControlledCamera {
 public:
  // What one input tick read.
  struct TRoundInput {
    POINT m_Cursor = {0, 0};
    bool m_bLeftButton = false;
    bool m_bLeft = false, m_bRight = false, m_bForward = false, m_bBack = false;
    bool m_bUp = false, m_bDown = false;
    bool m_bRollLess = false, m_bRollMore = false;
    bool m_bControl = false;
    bool m_bDigits[STATE_COUNT] = {};
  };

  explicit CRoundControlledCamera(bool persist);

  // Makes an orbiting camera the free camera when there is none yet.
  static CControlledCamera *Create(bool persist);

  const D3DXVECTOR3 *GetWorldPosition() override;
  void UpdateViewMatrix() override;
  void HandleInput() override;
  bool IsHandledKey(int virtualKey) override;

  void ApplyRoundInput(const TRoundInput &input);
  TRoundInput ReadRoundInput();

  void SetPitchLimits(float low, float high);
  void SetDistance(float distance);
  const D3DXVECTOR3 &GetForward() const { return m_vDirection; }
  void SetPositionAndForward(const D3DXVECTOR3 &position, const D3DXVECTOR3 &direction);
  void SetOptions(bool leftButtonOnly, bool rollKeys, bool zoomKeys, bool pitchLimits);
  void SetCentre(const D3DXVECTOR3 &centre) { m_vCentre = centre; }
  float GetRoll() const { return m_fRoll; }

 private:
  // The direction from the centre to the eye, turned by the roll.
  D3DXVECTOR3 RolledOutward() const;
  void AimBetweenLimits();

  D3DXVECTOR3 m_vCentre{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vDirection{0.0f, 1.0f, 0.0f};
  float m_fRoll = 0.0f;
  float m_fLowLimit = 0.5235988f;
  float m_fHighLimit = 2.0943952f;
  bool m_bLeftButtonOnly = true;
  bool m_bRollKeys = true;
  bool m_bPitchLimits = false;
  bool m_bZoomKeys = true;
  bool m_bPreviousKnown = false;
  POINT m_Previous = {0, 0};
  bool m_bCursorHidden = false;
  POINT m_HiddenAt = {0, 0};
};

// The 20 ms input timer's callback: one tick of the free camera.
void CALLBACK ControlledCameraTimerProc(HWND, UINT, UINT_PTR, DWORD);
