#pragma once
// Where the frame's time goes. With FROSTMERE_FRAME_PROFILE=1 every marked
// section of the frame waits for the device to finish the section before it,
// so that each section is charged with its own rendering; the frame is slower
// that way, but the shares are true. Each section is charged its wall time and
// the CPU time of every thread of the process (the rasteriser's too), less
// the time spent waiting. Off, every call returns at once.
#include <d3d9.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>

// The time of a clock_gettime clock in seconds (the CPU-time clocks too).
double ClockSeconds(clockid_t clock);

class CFrameProfile {
 public:
  static CFrameProfile &Get();

  bool IsEnabled() const { return m_bEnabled; }
  void Enable(bool enable) { m_bEnabled = enable; }
  void SetDevice(IDirect3DDevice9 *device);
  IDirect3DDevice9 *GetDevice() const { return m_pDevice; }

  // Ends the running section and starts `name`.
  void Section(const char *name);
  // Ends the running section; the frame is counted.
  void EndFrame();
  // One line per section, largest first: its time per frame and share.
  std::string Report() const;
  void Reset();

 private:
  CFrameProfile();
  // Waits for the device; returns the CPU time the wait spent spinning.
  double WaitForDevice();

  struct Times {
    double wall = 0.0, cpu = 0.0;
  };

  bool m_bEnabled = false;
  IDirect3DDevice9 *m_pDevice = nullptr;
  IDirect3DQuery9 *m_pEvent = nullptr;
  std::string m_strCurrent;
  std::chrono::steady_clock::time_point m_Start;
  double m_CpuStart = 0.0;
  std::map<std::string, Times> m_Times;
  unsigned m_uFrames = 0;
};
