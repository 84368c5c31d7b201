/*
 * Plays background music from a list of tracks through a queue of commands. CFileList turns a
 * playlist file into paths of existing files, CMusicTrack wraps one loaded track in whichever of
 * three back-ends holds it, and CMusicPlayer owns the tracks. Play, Stop and NextTrack only push
 * commands, some marked urgent; Update pops and runs them until one leaves a waiting state (a
 * track's end, a fade-out point or a running fade). Update must therefore be called regularly for
 * playback to go on. An urgent command drops the ordinary ones queued ahead of it and breaks any
 * wait.
 */
#include "Engine/Sound/MusicPlayer.h"

#include <platform/files.h>

#include <cerrno>
#include <cstdio>

#include "Engine/Utils/Log.h"

namespace {

// Playlists larger than this are not read; LoadFile reports them as larger than 1 MB.
constexpr size_t kMaxListBytes = 1 << 20;

}  // namespace

// --- CFileList -------------------------------------------------------------------------

bool CFileList::LoadFile(const char *szPath) {
  // text stays empty when the file is missing or unreadable. The parse below then runs on nothing
  // and returns whether earlier loads left any items.
  std::string text;
  std::string path = szPath ? szPath : "";
  // A list is a regular file of some thousands of paths at most: a FIFO is
  // not waited on, a device not read without end.
  if (!path.empty() && !PlatformReadRegularFile(path, kMaxListBytes, text) && errno != ENOENT)
    LogPrintf(GlobalLog, "  CFileList::LoadFile error: \"%s\" is not read: %s\n", path.c_str(),
              errno == EFBIG ? "larger than 1 MB" : PlatformOpenErrorText(errno).c_str());
  // Read as text: line ends become line feeds.
  std::string lines;
  lines.reserve(text.size() + 1);
  // Only "\r\n" loses its '\r'; a lone '\r' stays inside its line.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  // A final line without a line end gets one, so every line is ended the same way.
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  size_t slash = path.find_last_of("\\/");
  // The list's folder with its separator, or empty for a bare file name. ParseText tries each line
  // under this folder first.
  std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return ParseText(lines, base);
}

// Items are appended and never cleared, and the result is whether any exist after this call.
bool CFileList::ParseText(const std::string &text, const std::string &baseFolder) {
  size_t start = 0;
  // The "<=" lets the piece after the final line feed be read; it is empty when the text ends with
  // '\n', and is then skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    // Empty lines and lines starting with '#' are skipped. Leading spaces are not trimmed, so "
    // #x" is taken as a path.
    if (piece.empty() || piece[0] == '#') continue;
    std::string joined = baseFolder + piece;
    // For a list at "D:\music\list.txt" with the line "a.ogg", "D:\music\a.ogg" is added if it
    // exists, else "a.ogg" if it exists relative to the current directory, else nothing.
    if (GetFileAttributesA(joined.c_str()) != INVALID_FILE_ATTRIBUTES)
      m_Items.push_back(joined);
    else if (GetFileAttributesA(piece.c_str()) != INVALID_FILE_ATTRIBUTES)
      m_Items.push_back(piece);
  }
  return !m_Items.empty();
}

std::string CFileList::GetText() const {
  std::string text;
  for (const std::string &item : m_Items) text += item + "\n";
  return text;
}

// Binary mode writes the "\n" line ends unchanged. The result is false if fewer bytes were written
// or if closing fails.
bool CFileList::SaveFile(const char *szPath) const {
  FILE *f = szPath ? std::fopen(szPath, "wb") : nullptr;
  if (!f) return false;
  std::string text = GetText();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// --- CMusicTrack -------------------------------------------------------------------------

void CMusicTrack::Play(bool bLooped) {
  // AddTrack sets one back-end per track, and every method here checks them in the same order:
  // sound buffer, DirectShow, Ogg.
  if (m_pSound)
    m_pSound->PlayBuffer(bLooped);
  else if (m_pDirectShow)
    m_pDirectShow->Play(bLooped);
  else if (m_pOggStream)
    m_pOggStream->Play(bLooped);
}

void CMusicTrack::Stop() {
  if (m_pSound)
    m_pSound->Stop();
  else if (m_pDirectShow)
    m_pDirectShow->Stop();
  else if (m_pOggStream)
    m_pOggStream->Stop();
}

void CMusicTrack::SetVolume(UINT uPercent) {
  UINT v = uPercent;
  // The percent is mapped into the track's own range. With min 20 and max 80, 50 % becomes (80 -
  // 20) × 0.5 + 20 = 50. The default range, 0 to 100, passes the percent through unchanged, and
  // m_uVolume keeps the mapped value.
  if (m_uMinVolume != 0 || m_uMaxVolume != 100)
    v = static_cast<UINT>(static_cast<float>(m_uMaxVolume - m_uMinVolume) *
                              (static_cast<float>(uPercent) * 0.01f) +
                          static_cast<float>(m_uMinVolume));
  m_uVolume = v;
  if (m_pSound)
    m_pSound->SetVolume(v);
  else if (m_pDirectShow)
    m_pDirectShow->SetVolume(v);
  else if (m_pOggStream)
    m_pOggStream->SetVolume(v);
}

bool CMusicTrack::IsPlaying() {
  if (m_pSound) return m_pSound->IsPlaying();
  if (m_pDirectShow) return m_pDirectShow->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  return false;
}

void CMusicTrack::ToggleMute() {
  if (m_pSound)
    m_pSound->ToggleMute();
  else if (m_pDirectShow)
    m_pDirectShow->ToggleMute();
  else if (m_pOggStream)
    m_pOggStream->ToggleMute();
}

float CMusicTrack::GetPosition() {
  if (m_pDirectShow) return m_pDirectShow->GetCurrentPosition();
  if (m_pOggStream) return static_cast<float>(m_pOggStream->GetPosition());
  return 0.0f;  // a static buffer reports no position
}

float CMusicTrack::GetDuration() {
  if (m_pSound) return m_pSound->GetDuration();
  if (m_pDirectShow) return m_pDirectShow->GetDuration();
  if (m_pOggStream) return static_cast<float>(m_pOggStream->GetDuration());
  return 0.0f;
}

void CMusicTrack::Release() {
  // The track is stopped before its back-ends are destroyed.
  Stop();
  m_pSound.reset();
  m_pDirectShow.reset();
  m_pOggStream.reset();
}

// --- CMusicPlayer ------------------------------------------------------------------------

CMusicPlayer::CMusicPlayer() {
  // The external audio library does not exist on this system: every track
  // plays through its kind's back-end, which is no fault to report.
  m_bUseBass = false;
  // Both fade timers start from zero.
  m_FadeInTimer.SetTime(0);
  m_FadeOutTimer.SetTime(0);
}

CMusicPlayer::~CMusicPlayer() {
  // Stop acts only while a track is being waited on. Each track is then released, which stops it,
  // before the vector frees them.
  Stop(false);
  for (auto &track : m_Tracks) track->Release();
  m_Tracks.clear();
}

bool CMusicPlayer::AddTrack(const TTrackDesc &desc) {
  auto track = std::make_unique<CMusicTrack>();
  bool ok = false;
  // dwKind chooses the back-end: the DirectShow and Ogg constants pick those two, and any other
  // value goes to SoundObject::Create as its kind.
  if (desc.dwKind == CMusicTrack::kDirectShow) {
    auto ds = std::make_unique<DirectShowObject>();
    ds->Init();
    if (ds->Open(desc.strName.c_str())) {
      track->m_pDirectShow = std::move(ds);
      ok = true;
    }
  } else if (desc.dwKind == CMusicTrack::kOgg) {
    auto ogg = std::make_unique<COggStream>();
    if (ogg->Init() && ogg->Open(desc.dwResourceId, desc.strName.c_str())) {
      track->m_pOggStream = std::move(ogg);
      ok = true;
    }
  } else {
    auto sound = std::make_unique<SoundObject>();
    if (SUCCEEDED(sound->Create(desc.dwResourceId, desc.strName.c_str(), desc.dwKind, false, false))) {
      track->m_pSound = std::move(sound);
      ok = true;
    }
  }
  // A track whose back-end failed to open is not added, and false tells the caller.
  if (!ok) {
    track->Release();
    return false;
  }
  track->m_uMinVolume = desc.uMinVolume;
  track->m_uMaxVolume = desc.uMaxVolume;
  track->SetVolume(0);  // every track starts silent
  m_Tracks.push_back(std::move(track));
  return true;
}

bool CMusicPlayer::AddTrack(const char *szName, DWORD dwKind, UINT uMinVolume, UINT uMaxVolume) {
  TTrackDesc desc;
  desc.strName = szName ? szName : "";
  desc.dwKind = dwKind;
  desc.uMinVolume = uMinVolume;
  desc.uMaxVolume = uMaxVolume;
  return AddTrack(desc);
}

bool CMusicPlayer::LoadPlaylist(const char *szPath, UINT uMinVolume, UINT uMaxVolume) {
  CFileList list;
  bool loaded = list.LoadFile(szPath);
  for (size_t i = 0; i < list.GetCount(); ++i) {
    std::string path = list.GetItem(i);
    // Only the last three characters are compared, and case-sensitively: "x.ogg" plays as Ogg,
    // while "x.OGG" and anything else play through DirectShow.
    bool ogg = path.size() >= 3 && path.compare(path.size() - 3, 3, "ogg") == 0;
    AddTrack(path.c_str(), ogg ? CMusicTrack::kOgg : CMusicTrack::kDirectShow, uMinVolume, uMaxVolume);
  }
  // The result tells whether the list gave any paths, not whether the tracks loaded; tracks that
  // fail to add are skipped.
  return loaded;
}

void CMusicPlayer::Push(int nCode, bool bUrgent) {
  m_Commands.push_back(TCommand{nCode, bUrgent ? 1 : 0});
  // Example: a queue of [PlayOnce, WaitEnd] plus an urgent Idle leaves [Idle]. The erasing stops
  // at the first urgent command, which at worst is the one just pushed.
  if (bUrgent) {
    while (!m_Commands.empty() && m_Commands.front().nUrgent == 0) m_Commands.erase(m_Commands.begin());
    m_bFrontUrgent = true;
  }
}

CMusicTrack *CMusicPlayer::PlayingTrack() {
  if (m_nPlayingTrack < 0 || static_cast<size_t>(m_nPlayingTrack) >= m_Tracks.size()) return nullptr;
  return m_Tracks[static_cast<size_t>(m_nPlayingTrack)].get();
}

// Commands that finish at once set the state back to idle so Update runs the next one. Fades,
// waits and the other codes keep the state Update gave them and hold up the queue until Update
// ends them.
void CMusicPlayer::Execute(int nCode) {
  CMusicTrack *playing = PlayingTrack();
  switch (nCode) {
    case kStop:
      if (playing) playing->Stop();
      m_nPlayingTrack = -1;
      m_nState = kIdle;
      break;
    case kPlayOnce:
    case kPlayLooped:
      if (m_nCurrentTrack >= 0 && static_cast<size_t>(m_nCurrentTrack) < m_Tracks.size()) {
        m_nPlayingTrack = m_nCurrentTrack;
        m_Tracks[static_cast<size_t>(m_nCurrentTrack)]->Play(nCode == kPlayLooped);
      }
      m_nState = kIdle;
      break;
    case kLowVolume:
      if (playing) playing->SetVolume(m_uLowVolume);
      m_nState = kIdle;
      break;
    case kFullVolume:
      if (playing) playing->SetVolume(m_uFullVolume);
      m_nState = kIdle;
      break;
    case kFadeOut:
      m_FadeOutTimer.SetTime(0);
      break;
    case kFadeIn:
      m_FadeInTimer.SetTime(0);
      break;
    case kNextTrack:
      // Advances cyclically: with 3 tracks, index 2 becomes 0. When nothing else is queued, the
      // next track starts at once with the loop and fade flags of the last Play.
      if (!m_Tracks.empty()) m_nCurrentTrack = (m_nCurrentTrack + 1) % static_cast<int>(m_Tracks.size());
      if (m_Commands.empty())
        Play(m_bLoop, m_bFade);
      else
        m_nState = kIdle;
      break;
    default:
      break;  // halt, the waits, idle
  }
}

void CMusicPlayer::Update() {
  // Nothing runs until Play or NextTrack has chosen a track.
  if (m_nCurrentTrack == -1) return;
  for (;;) {
    int code;
    // An urgent front runs whatever the state, so it breaks a wait. An urgent flag with an empty
    // queue runs a stop.
    if (m_bFrontUrgent) {
      code = m_Commands.empty() ? kStop : m_Commands.front().nCode;
    } else {
      // While waiting, no queued command runs. The end of a track only clears the wait, and the
      // next command runs on the next Update.
      if (m_nState != kIdle) {
        if (m_nState == kWaitEnd) {
          CMusicTrack *t = PlayingTrack();
          if (!t || !t->IsPlaying()) m_nState = kIdle;
        }
        break;
      }
      if (m_Commands.empty()) break;
      code = m_Commands.front().nCode;
    }
    if (!m_Commands.empty()) m_Commands.erase(m_Commands.begin());
    // The flag follows the new front, so a second urgent command queued right behind also runs in
    // this pass.
    m_bFrontUrgent = !m_Commands.empty() && m_Commands.front().nUrgent != 0;
    // The state becomes the command's code before Execute runs, and Execute may reset it to idle.
    m_nState = code;
    Execute(code);
  }

  CMusicTrack *t = PlayingTrack();
  // Example: with a duration of 180 s and a fade-out time of 5 s, the wait clears once the
  // position passes 175 s. A stopped track clears it too. A sound buffer reports position 0, so it
  // waits for its end.
  if (m_nState == kWaitFadeOutPoint) {
    if (!t || !t->IsPlaying())
      m_nState = kIdle;
    else if (t->GetPosition() > t->GetDuration() - m_fFadeOutTime)
      m_nState = kIdle;
  }
  // Fade-in blends from low to full volume by elapsed time. With a 2 s fade, low 0 and full 80, at
  // 0.5 s k is 0.25 and the volume is 20. Once the time has passed, the state turns idle without a
  // final volume set; the queued kFullVolume sets it.
  if (m_nState == kFadeIn && t) {
    float e = static_cast<float>(m_FadeInTimer.GetTime());
    if (e < m_fFadeInTime) {
      float k = e / m_fFadeInTime;
      t->SetVolume(static_cast<UINT>((1.0f - k) * static_cast<float>(m_uLowVolume) +
                                     k * static_cast<float>(m_uFullVolume)));
    } else {
      m_nState = kIdle;
    }
  }
  // Fade-out runs the same blend backwards, from full toward low; the kLowVolume queued after it
  // sets the end value.
  if (m_nState == kFadeOut && t) {
    float e = static_cast<float>(m_FadeOutTimer.GetTime());
    if (e < m_fFadeOutTime) {
      float k = 1.0f - e / m_fFadeOutTime;
      t->SetVolume(static_cast<UINT>((1.0f - k) * static_cast<float>(m_uLowVolume) +
                                     k * static_cast<float>(m_uFullVolume)));
    } else {
      m_nState = kIdle;
    }
  }
}

// With no tracks this only runs Update. Otherwise the urgent idle clears any queued sequence and
// breaks a wait, and a playing track is stopped, after a fade-out when fading, before the new
// sequence is queued.
void CMusicPlayer::Play(bool bLooped, bool bFade) {
  if (m_Tracks.empty()) {
    Update();
    return;
  }
  if (m_nCurrentTrack == -1) m_nCurrentTrack = 0;
  m_bLoop = bLooped;
  m_bFade = bFade;
  Push(kIdle, true);
  // A track still playing is stopped before the new one starts.
  if (m_nPlayingTrack != -1) {
    if (bFade) {
      Push(kFadeOut, false);
      Push(kLowVolume, false);
    }
    Push(kStop, false);
  }
  // The row is chosen as fade × 2 + loop: 0 plays once, 1 loops, 2 plays once with fades, 3 loops
  // with fades. -1 ends a row; the third row fills all 9 places, so the loop also stops at 9. Rows
  // that play once end with kNextTrack, which moves on through the list.
  static const int kSequences[4][9] = {
      {kLowVolume, kPlayOnce, kFullVolume, kWaitEnd, kStop, kNextTrack, -1},
      {kLowVolume, kPlayLooped, kFullVolume, -1},
      {kLowVolume, kPlayOnce, kFadeIn, kFullVolume, kWaitFadeOutPoint, kFadeOut, kLowVolume, kStop,
       kNextTrack},
      {kLowVolume, kPlayLooped, kFadeIn, kFullVolume, kWaitFadeOutPoint, -1},
  };
  const int *sequence = kSequences[(bFade ? 2 : 0) + (bLooped ? 1 : 0)];
  for (int i = 0; i < 9 && sequence[i] >= 0; ++i) Push(sequence[i], false);
  Update();
}

void CMusicPlayer::Stop(bool bFade) {
  // Acts only while a track is being waited on; otherwise, including during a fade, the call does
  // nothing.
  if (m_nState != kWaitEnd && m_nState != kWaitFadeOutPoint) return;
  Push(kIdle, true);
  if (bFade) {
    Push(kFadeOut, false);
    Push(kLowVolume, false);
  }
  Push(kStop, false);
  Update();
}

// Works like an unfaded Stop, but the fade-in timer is reset in any state.
void CMusicPlayer::StopImmediately() {
  if (m_nState == kWaitEnd || m_nState == kWaitFadeOutPoint) {
    Push(kIdle, true);
    Push(kStop, false);
    Update();
  }
  m_FadeInTimer.SetTime(0);
}

void CMusicPlayer::NextTrack(bool bLooped, bool bFade) {
  if (m_Tracks.empty()) {
    Update();
    return;
  }
  if (m_nCurrentTrack == -1) m_nCurrentTrack = 0;
  m_bLoop = bLooped;
  m_bFade = bFade;
  Push(kIdle, true);
  // Stop pushes its own urgent idle and stop. kNextTrack then advances and, once nothing follows
  // it in the queue, starts the next track.
  if (m_Tracks[static_cast<size_t>(m_nCurrentTrack)]->IsPlaying()) Stop(bFade);
  Push(kNextTrack, false);
  Update();
}

void CMusicPlayer::SetVolume(UINT uPercent) {
  // The new full volume also serves later kFullVolume commands and fades. The playing track gets
  // it at once, mapped through the track's own range.
  m_uFullVolume = uPercent;
  if (CMusicTrack *t = PlayingTrack()) t->SetVolume(uPercent);
}

void CMusicPlayer::ToggleMute() {
  // Every track toggles, not only the playing one.
  for (auto &track : m_Tracks) track->ToggleMute();
}
