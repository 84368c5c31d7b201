/*
 * Declares a play list, one playable track, and the player that owns a list of tracks.
 * CMusicPlayer keeps its tracks as owned CMusicTrack objects. Push adds a command code with an
 * urgent flag to m_Commands, and Execute runs one code. The fade timers, fade times and the full
 * and low volume levels are state the player keeps alongside that queue.
 */
#pragma once
// The music player: tracks over four back-ends (a whole-file SoundObject, a
// streamed Ogg, a DirectShow graph, or the optional BASS library), driven
// only by a queue of small commands that Update runs once per frame.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Sound/SoundObject.h"
#include "Engine/Sound/SoundStream.h"
#include "Engine/Utils/Timer.h"

// Play-list text: one path per line; '#' starts a comment line.
class CFileList {
 public:
  bool LoadFile(const char *szPath);
  bool ParseText(const std::string &text, const std::string &baseFolder);
  // An index past the end yields an empty string instead of throwing, so callers can probe without
  // checking GetCount first.
  std::string GetItem(size_t index) const { return index < m_Items.size() ? m_Items[index] : std::string(); }
  size_t GetCount() const { return m_Items.size(); }
  void AddItem(const std::string &item) { m_Items.push_back(item); }
  void RemoveItem(size_t index) {
    // An index past the end is ignored; the cast turns the unsigned index into the iterator's
    // offset type.
    if (index < m_Items.size()) m_Items.erase(m_Items.begin() + static_cast<long>(index));
  }
  std::string GetText() const;
  bool SaveFile(const char *szPath) const;

 private:
  std::vector<std::string> m_Items;
};

class CMusicTrack {
 public:
  // Kinds of a track description.
  enum { kWave = 0, kOgg = 1, kDirectShow = 2 };

  ~CMusicTrack() { Release(); }
  void Play(bool bLooped);
  void Stop();
  void SetVolume(UINT uPercent);
  bool IsPlaying();
  void ToggleMute();
  float GetPosition();
  float GetDuration();
  void Release();
  // Only stores the bounds; the volume already set is not changed here.
  void SetVolumeRange(UINT uMin, UINT uMax) {
    m_uMinVolume = uMin;
    m_uMaxVolume = uMax;
  }
  UINT GetVolume() const { return m_uVolume; }

  // At most these pointers and the BASS handle together say which back-end plays the track;
  // Release is run by the destructor.
  std::unique_ptr<SoundObject> m_pSound;
  std::unique_ptr<DirectShowObject> m_pDirectShow;
  std::unique_ptr<COggStream> m_pOggStream;
  DWORD m_hStream = 0;  // BASS stream; never set without the library
  DWORD m_dwSavedBassVolume = 0;
  bool m_bMuted = false;
  UINT m_uMinVolume = 0;
  UINT m_uMaxVolume = 100;
  UINT m_uVolume = 100;
};

class CMusicPlayer {
 public:
  // Without an explicit kind, a description is taken as a streamed Ogg track with the full 0 to
  // 100 volume range.
  struct TTrackDesc {
    std::string strName;  // a resource name or a file path
    DWORD dwResourceId = 0;
    DWORD dwKind = CMusicTrack::kOgg;
    UINT uMinVolume = 0;
    UINT uMaxVolume = 100;
  };

  // Command codes.
  enum {
    kStop = 0,
    kPlayOnce = 1,
    kPlayLooped = 2,
    kHalt = 3,
    kLowVolume = 4,
    kFullVolume = 5,
    kFadeOut = 6,
    kFadeIn = 7,
    kNextTrack = 8,
    kWaitEnd = 9,
    kWaitFadeOutPoint = 10,
    kIdle = 11
  };

  CMusicPlayer();
  ~CMusicPlayer();

  bool AddTrack(const TTrackDesc &desc);
  bool AddTrack(const char *szName, DWORD dwKind, UINT uMinVolume, UINT uMaxVolume);
  bool LoadPlaylist(const char *szPath, UINT uMinVolume, UINT uMaxVolume);
  void Play(bool bLooped, bool bFade);
  void Stop(bool bFade);
  void StopImmediately();
  void NextTrack(bool bLooped, bool bFade);
  void Update();
  void SetVolume(UINT uPercent);
  void ToggleMute();
  void SetFadeInTime(float f) { m_fFadeInTime = f; }
  void SetFadeOutTime(float f) { m_fFadeOutTime = f; }

  // State for readers and tests.
  int GetState() const { return m_nState; }
  int GetCurrentTrack() const { return m_nCurrentTrack; }
  int GetPlayingTrack() const { return m_nPlayingTrack; }
  size_t GetTrackCount() const { return m_Tracks.size(); }
  // Out of range gives null; the track stays owned by the player, so the pointer must not be
  // deleted or kept past the track's removal.
  CMusicTrack *GetTrack(size_t i) { return i < m_Tracks.size() ? m_Tracks[i].get() : nullptr; }
  size_t GetQueueLength() const { return m_Commands.size(); }
  bool UsesBass() const { return m_bUseBass; }

  struct TCommand {
    int nCode;
    int nUrgent;
  };

 private:
  void Push(int nCode, bool bUrgent);
  void Execute(int nCode);
  CMusicTrack *PlayingTrack();

  HMODULE m_hBass = nullptr;
  bool m_bUseBass = false;
  std::vector<TCommand> m_Commands;
  bool m_bFrontUrgent = false;
  int m_nState = 0;
  std::vector<std::unique_ptr<CMusicTrack>> m_Tracks;
  // -1 means no track; set before any track is chosen or played.
  int m_nCurrentTrack = -1;
  int m_nPlayingTrack = -1;
  bool m_bLoop = false;
  bool m_bFade = false;
  CAdjustableLocalTimer m_FadeInTimer;
  CAdjustableLocalTimer m_FadeOutTimer;
  float m_fFadeInTime = 1.0f;
  float m_fFadeOutTime = 2.0f;

 public:
  // Public, so callers set the levels that the low and full volume commands use.
  UINT m_uFullVolume = 100;
  UINT m_uLowVolume = 0;
};
