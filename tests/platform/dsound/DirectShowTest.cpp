/*
 * Drives the DirectShow filter graph through COM: each Graph object creates a graph and queries
 * the control, event, position and audio interfaces that the tests use. Tests write small WAV
 * files, render them, run and seek the graph, and wait on its completion event. Tests that check
 * levels first release the graph and the fixture's DirectSound device, then read the capture from
 * WaveCapture and compare burst levels. The fixture creates the device before any graph exists.
 */
#include <dsound.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "WaveCapture.h"

using namespace wavecapture;

namespace {

// Writes a mono 44.1 kHz WAV under the test home directory and returns its path for RenderFile.
std::string WriteWave(const std::string &name, const std::vector<int16_t> &samples) {
  std::string path = TestHomeDir() + name;
  WriteWholeFile(path, MonoWaveBytes(samples, 44100));
  return path;
}

// A 16-bit stereo file of interleaved frames: the mono file's header made stereo.
std::string WriteStereoWave(const std::string &name, const std::vector<int16_t> &frames) {
  // The interleaved frames take exactly as many bytes as the mono samples, so the data length
  // stays right; only the channel count (offset 22), byte rate (28) and block align (32) of the
  // standard header are overwritten, and 16 bits per sample is kept.
  std::string bytes = MonoWaveBytes(frames, 44100);
  const uint16_t channels = 2, blockAlign = 4;
  const uint32_t byteRate = 44100 * 4;
  std::memcpy(&bytes[22], &channels, 2);
  std::memcpy(&bytes[28], &byteRate, 4);
  std::memcpy(&bytes[32], &blockAlign, 2);
  std::string path = TestHomeDir() + name;
  WriteWholeFile(path, bytes);
  return path;
}

// Widens byte by byte, which only maps ASCII characters to the same characters.
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Owns one filter graph and four interfaces queried from it; an interface the graph lacks stays
// null.
struct Graph {
  IGraphBuilder *builder = nullptr;
  IMediaControl *control = nullptr;
  IMediaEvent *event = nullptr;
  IMediaPosition *position = nullptr;
  IBasicAudio *audio = nullptr;
  Graph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void **>(&builder)),
              S_OK);
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&event));
    builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void **>(&position));
    builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void **>(&audio));
  }
  // Releases the queried interfaces before the builder they came from, and skips any that are
  // null.
  ~Graph() {
    for (IUnknown *p : std::initializer_list<IUnknown *>{audio, position, event, control, builder})
      if (p) p->Release();
  }
};

class DirectShowTest : public testing::Test {
 protected:
  void SetUp() override {
    UseWaveOutput();
    // The device is created before any graph.
    ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);  // the graph plays on this device
  }
  void TearDown() override {
    // Tests that read the capture release m_ds themselves and set it to null, so this only
    // releases it when they did not.
    if (m_ds) m_ds->Release();
  }
  IDirectSound8 *m_ds = nullptr;
};

TEST_F(DirectShowTest, OnlyTheFilterGraphCanBeCreated) {
  IUnknown *p = nullptr;
  // A class that is not registered, here an interface id passed as a class id, cannot be created.
  EXPECT_EQ(CoCreateInstance(IID_IMediaControl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void **>(&p)),
            REGDB_E_CLASSNOTREG);
  // Passing an outer IUnknown asks for aggregation, which the filter graph refuses.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, reinterpret_cast<IUnknown *>(m_ds), CLSCTX_INPROC_SERVER,
                             IID_IUnknown, reinterpret_cast<void **>(&p)),
            CLASS_E_NOAGGREGATION);
  Graph g;
  ASSERT_TRUE(g.control && g.event && g.position && g.audio);
  IVideoWindow *video = nullptr;
  // The graph offers only audio interfaces; asking for a video window fails.
  EXPECT_EQ(g.builder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void **>(&video)), E_NOINTERFACE);
}

TEST_F(DirectShowTest, RenderFileAcceptsOnlyDecodableAudio) {
  std::string text = TestHomeDir() + "song.mp3";
  // The text starts like an ID3-tagged file but holds no audio, so rendering must reject the
  // stream and not just the file name.
  WriteWholeFile(text, "ID3 but not really");
  std::string wave = WriteWave("ok.wav", Tone(44100, 0.1, 440, 5000));
  struct Case {
    std::string path;
    HRESULT expected;
  } cases[] = {
      {TestHomeDir() + "missing.ogg", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {text, VFW_E_UNSUPPORTED_STREAM},
      {wave, S_OK},
  };
  // Each case gets a fresh graph, so a failed render cannot leave filters in the next one.
  for (const Case &c : cases) {
    Graph g;
    EXPECT_EQ(g.builder->RenderFile(Wide(c.path).c_str(), nullptr), c.expected) << c.path;
  }
  Graph g;
  // A graph that has rendered nothing cannot run or report a duration.
  EXPECT_EQ(g.control->Run(), VFW_E_WRONG_STATE);  // nothing rendered
  REFTIME t;
  EXPECT_EQ(g.position->get_Duration(&t), VFW_E_WRONG_STATE);
}

TEST_F(DirectShowTest, PlaysToCompletionAndSeeks) {
  std::string wave = WriteWave("tone.wav", Tone(44100, 0.4, 440, 5000));
  Graph g;
  ASSERT_EQ(g.builder->RenderFile(Wide(wave).c_str(), nullptr), S_OK);
  REFTIME length = 0;
  ASSERT_EQ(g.position->get_Duration(&length), S_OK);
  // 0.4 s of samples at 44100 Hz gives a duration of 0.4 s.
  EXPECT_NEAR(length, 0.4, 1e-6);
  LONG code = 7;
  // Waiting on a graph that was never run fails at once instead of waiting out the 10 ms.
  EXPECT_EQ(g.event->WaitForCompletion(10, &code), VFW_E_WRONG_STATE);  // stopped
  ASSERT_EQ(g.control->Run(), S_OK);
  // A 20 ms timeout while the 0.4 s tone still plays gives E_ABORT and leaves the event code at 0.
  EXPECT_EQ(g.event->WaitForCompletion(20, &code), E_ABORT);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(g.event->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  REFTIME now = 0;
  g.position->get_CurrentPosition(&now);
  EXPECT_NEAR(now, 0.4, 0.01);
  // After completion the graph is still running, so seeking to 0.3 plays the last 0.1 s and raises
  // completion a second time.
  ASSERT_EQ(g.position->put_CurrentPosition(0.3), S_OK);  // still running: plays on from there
  g.position->get_CurrentPosition(&now);
  EXPECT_NEAR(now, 0.3, 0.01);
  ASSERT_EQ(g.event->WaitForCompletion(5000, &code), S_OK);
  OAFilterState state = -1;
  g.control->GetState(0, &state);
  // Completion does not stop the graph; only Stop does.
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(g.control->Stop(), S_OK);
  g.control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(DirectShowTest, VolumeIsHundredthsOfADecibel) {
  std::string wave = WriteWave("vol.wav", Tone(44100, 0.3, 440, 10000));
  {
    Graph g;
    ASSERT_EQ(g.builder->RenderFile(Wide(wave).c_str(), nullptr), S_OK);
    // Volume is attenuation in hundredths of a decibel, so any positive value is rejected.
    EXPECT_EQ(g.audio->put_Volume(1), E_INVALIDARG);
    for (LONG v : {0L, -2000L}) {
      ASSERT_EQ(g.audio->put_Volume(v), S_OK);
      LONG back = 1;
      g.audio->get_Volume(&back);
      EXPECT_EQ(back, v);
      // Each run starts from 0, since the previous run left the position at the end.
      g.position->put_CurrentPosition(0);
      ASSERT_EQ(g.control->Run(), S_OK);
      LONG code = 0;
      ASSERT_EQ(g.event->WaitForCompletion(5000, &code), S_OK);
      g.control->Stop();
      // The pause leaves silence between the two runs, so the capture splits into two bursts.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  // The graph was destroyed at the end of the scope; the device is released too before the capture
  // is read.
  m_ds->Release();
  m_ds = nullptr;
  Capture cap = ReadCapture();
  std::vector<double> bursts = Bursts(BlockLevels(cap.left, cap.rate), 50);
  ASSERT_EQ(bursts.size(), 2u);
  // -2000 hundredths of a decibel is -20 dB, an amplitude ratio of 10^(-20/20) = 0.1.
  EXPECT_NEAR(bursts[1] / bursts[0], 0.1, 0.01);
}

// The device raises its whole mix, the music graph's as much as the sound
// buffers', and a buffer whose level that takes past full scale is limited
// to full scale, not clipped.
TEST_F(DirectShowTest, TheDeviceRaisesMusicAndSoundsAndLimitsWhatPassesFullScale) {
  const std::vector<int16_t> left = Tone(44100, 0.3, 440, 5000);
  std::vector<int16_t> frames(left.size() * 2, 0);
  // Only the even (left) slots get the tone; the right channel stays zero, so the music has a
  // known silent side.
  for (size_t i = 0; i < left.size(); ++i) frames[2 * i] = left[i];
  const std::string music = WriteStereoWave("music.wav", frames);
  {
    Graph g;
    ASSERT_EQ(g.builder->RenderFile(Wide(music).c_str(), nullptr), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.event->WaitForCompletion(5000, &code), S_OK);
    g.control->Stop();
  }
  // A pause separates the music burst from the buffer burst that follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  // 20000 raised by 10 dB is 63,246: 5.7 dB past full scale.
  const std::vector<int16_t> loud = Tone(44100, 0.5, 440, 20000);
  // Mono 16-bit PCM at 44100 Hz: 2 bytes per frame, 88200 bytes per second.
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_CTRLVOLUME;
  desc.dwBufferBytes = static_cast<DWORD>(loud.size() * 2);
  desc.lpwfxFormat = &f;
  ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  IDirectSoundBuffer *b = nullptr;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::memcpy(p1, loud.data(), n1);
  b->Unlock(p1, n1, p2, n2);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = DSBSTATUS_PLAYING;
  // Polls every 10 ms for up to 30 s for the one-shot buffer to stop.
  for (int waited = 0; waited < 30000 && (status & DSBSTATUS_PLAYING); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b->GetStatus(&status);
  }
  EXPECT_FALSE(status & DSBSTATUS_PLAYING);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  b->Release();
  // Buffer and device are released before reading the capture; m_ds is nulled so TearDown skips
  // it.
  m_ds->Release();
  m_ds = nullptr;

  const Capture cap = ReadCapture();
  const std::vector<StereoBurst> bursts = StereoBursts(cap, 50);
  ASSERT_EQ(bursts.size(), 2u);
  // The RMS of a sine of amplitude A is A/sqrt 2, so the music's expected level is 5000/sqrt 2,
  // about 3536, times the output gain.
  const double raised = 5000 / std::sqrt(2.0) * kOutputGain;
  EXPECT_NEAR(bursts[0].left / raised, 1.0, 0.06) << "the music graph";
  // The right channel of the music must stay below 6% of the raised level, so the device may not
  // spread one channel over both.
  EXPECT_LT(bursts[0].right / raised, 0.06) << "the music graph's silent right channel";
  // A sine at full scale, as loud as the output goes and of a sine's shape:
  // a clipped one is about 24% louder, an unraised one 39% quieter.
  const double fullScale = 32767 / std::sqrt(2.0);
  EXPECT_NEAR(bursts[1].left / fullScale, 1.0, 0.03) << "the loud buffer, left";
  EXPECT_NEAR(bursts[1].right / fullScale, 1.0, 0.03) << "the loud buffer, right";
  EXPECT_EQ(cap.clipped, 0u);
}

}  // namespace
