// The loading-progress steps of a sound, counted before it loads, match the
// callbacks its loading makes.
#include <gtest/gtest.h>

#include "Engine/Sound/SoundObject.h"
#include "SoundTestSupport.h"

namespace {

struct CCountingHandler : SoundObject::CLoadingProgressHandler {
  int calls = 0;
  int OnLoadingProgress(DWORD, DWORD) override {
    ++calls;
    return 0;
  }
};

class SoundLoadingStepsTest : public SoundDeviceTest {};

}  // namespace

TEST_F(SoundLoadingStepsTest, CountedStepsMatchTheCallbacksOfTheLoad) {
  // Sizes from under one step (the 0.25 s beep) to many (the ambient loop),
  // Ogg and WAVE readers.
  const struct {
    const char *name;
    DWORD kind;
    bool b3D;
  } cases[] = {{"beep.wav", 0, false},
               {"tone_mono22k.ogg", 1, true},
               {"long_stereo.ogg", 1, false},
               {"ambient01.ogg", 1, false},
               {"Dog_Barking_mono.ogg", 1, true}};
  CCountingHandler handler;
  for (const auto &c : cases) {
    const DWORD expected = SoundObject::CountLoadingSteps(c.name);
    EXPECT_GT(expected, 0u) << c.name;
    handler.calls = 0;
    SoundObject::SetLoadingProgressHandler(&handler);
    SoundObject sound;
    const HRESULT hr = sound.Create(0, c.name, c.kind, c.b3D, false);
    SoundObject::SetLoadingProgressHandler(nullptr);
    ASSERT_EQ(hr, S_OK) << c.name;
    EXPECT_EQ(static_cast<DWORD>(handler.calls), expected) << c.name;
  }
  EXPECT_GT(SoundObject::CountLoadingSteps("ambient01.ogg"), 1u) << "a loop longer than one step";
}

TEST(SoundLoadingSteps, UnreadableSoundsCountNothing) {
  EXPECT_EQ(SoundObject::CountLoadingSteps("no-such-sound.ogg"), 0u);
  EXPECT_EQ(SoundObject::CountLoadingSteps("no-such-sound.wav"), 0u);
  EXPECT_EQ(SoundObject::CountLoadingSteps(""), 0u);
  EXPECT_EQ(SoundObject::CountLoadingSteps(nullptr), 0u);
}
