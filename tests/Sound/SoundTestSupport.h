#pragma once
// A DirectSound device on OpenAL's wave-file output for the sound tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Engine/Utils/Log.h"
#include "Engine/Sound/SoundObject.h"
#include "WaveCapture.h"

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline bool LogContains(const std::string &text) {
  return GlobalLog.GetText().find(text) != std::string::npos;
}

class SoundDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    wavecapture::UseWaveOutput();
    ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  }
  void TearDown() override { ReleaseDirectSound(); }
  // Releases the device so the capture file is complete, then reads it.
  wavecapture::Capture FinishCapture() {
    ReleaseDirectSound();
    return wavecapture::ReadCapture();
  }
};
