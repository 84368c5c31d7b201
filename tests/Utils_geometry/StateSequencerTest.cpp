// The timed state sequencer on the fixed-step clock: holds, transitions,
// tuning names, guards, and the blended state value.
#include "Engine/Utils/Random.h"
#include "Engine/Utils/StateSequencer.h"
#include "Engine/Utils/TimerTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

class Recorder : public CStateSequencer::CHandler {
 public:
  void OnStateEntered(int state) override { m_Events.push_back("entered " + std::to_string(state)); }
  void OnTransition(int from, int to, float progress) override {
    char text[64];
    std::snprintf(text, sizeof(text), "%d->%d %.2f", from, to, progress);
    m_Events.push_back(text);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> events;
    events.swap(m_Events);
    return events;
  }

 private:
  std::vector<std::string> m_Events;
};

// Seeds the generator so that the next draw is even (first state 0) or odd.
void SeedFirstDraw(int parity) {
  for (unsigned seed = 1;; ++seed) {
    FrostmereSrand(seed);
    if (FrostmereRand() % 2 == parity) {
      FrostmereSrand(seed);
      return;
    }
  }
}

class StateSequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTimersForTesting();
    SetDebugTimerMode();
    SetTime(0);
  }
  void TearDown() override {
    m_pSequencer.reset();
    ResetTimersForTesting();
  }

  static void SetTime(float time) { GetGlobalRealTimer()->SetTime(time); }

  // A sequencer whose state i holds for the given time, with the transition time given.
  CStateSequencer &Make(const std::vector<std::string> &names, float hold, float transition) {
    m_pSequencer = std::make_unique<CStateSequencer>();
    for (const std::string &name : names) {
      m_Tuning.GetValue("Seq.States." + name + ".Time", hold);
      m_pSequencer->AddState(name);
    }
    m_Tuning.GetValue("Seq.TransitionTime", transition);
    m_pSequencer->RegisterTuning(m_Tuning, "Seq");
    m_pSequencer->AddHandler(&m_Recorder);
    return *m_pSequencer;
  }

  // Updates at each time and returns what the handler heard.
  std::vector<std::string> RunAt(std::initializer_list<float> times) {
    for (float time : times) {
      SetTime(time);
      m_pSequencer->Update();
    }
    return m_Recorder.Take();
  }

  TuningControl m_Tuning;
  Recorder m_Recorder;
  std::unique_ptr<CStateSequencer> m_pSequencer;
};

using Events = std::vector<std::string>;

TEST_F(StateSequencerTest, HoldsThenBlendsIntoTheNextState) {
  SeedFirstDraw(0);
  Make({"Day", "Night"}, 10.0f, 2.0f);
  // The first hold is half as long and runs from construction.
  EXPECT_EQ(RunAt({1.0f}), Events{"entered 0"});
  EXPECT_EQ(RunAt({4.9f}), Events{});
  EXPECT_EQ(RunAt({5.0f}), Events{});  // the transition begins
  EXPECT_TRUE(m_pSequencer->IsInTransition());
  EXPECT_EQ(RunAt({5.5f, 6.0f, 6.9f}), (Events{"0->1 0.25", "0->1 0.50", "0->1 0.95"}));
  EXPECT_EQ(RunAt({7.0f}), Events{"entered 1"});
  EXPECT_EQ(m_pSequencer->GetCurrentState(), 1);
  // A full hold of 10 s from there, then back to the first state.
  EXPECT_EQ(RunAt({16.9f}), Events{});
  EXPECT_EQ(RunAt({17.0f, 18.0f, 19.0f}), (Events{"1->0 0.50", "entered 0"}));
}

TEST_F(StateSequencerTest, ATransitionTimeOfZeroSwitchesAtOnce) {
  SeedFirstDraw(1);
  Make({"A", "B", "C"}, 4.0f, 0.0f);
  EXPECT_EQ(RunAt({0.0f, 1.9f, 2.0f, 2.0f}), (Events{"entered 1", "entered 2"}));
  EXPECT_EQ(RunAt({5.9f, 6.0f, 6.1f}), (Events{"entered 0"}));
}

TEST_F(StateSequencerTest, TheFirstStateIsOneOfTheFirstTwo) {
  bool seen[3] = {false, false, false};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    FrostmereSrand(seed);
    CStateSequencer sequencer;
    for (const char *name : {"A", "B", "C"}) sequencer.AddState(name);
    sequencer.Update();
    ASSERT_GE(sequencer.GetCurrentState(), 0);
    seen[sequencer.GetCurrentState()] = true;
  }
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[1]);
  EXPECT_FALSE(seen[2]);
}

TEST_F(StateSequencerTest, DoesNothingUntilTwoStatesExist) {
  CStateSequencer sequencer;
  sequencer.AddHandler(&m_Recorder);
  SetTime(100.0f);
  sequencer.Update();
  sequencer.AddState("Only");
  sequencer.Update();
  sequencer.Update();
  EXPECT_EQ(sequencer.GetCurrentState(), -1);
  EXPECT_TRUE(m_Recorder.Take().empty());
  SeedFirstDraw(0);
  sequencer.AddState("Second");
  sequencer.Update();
  EXPECT_EQ(m_Recorder.Take(), Events{"entered 0"});
}

TEST_F(StateSequencerTest, RegisterTuningNamesOneValuePerState) {
  struct Case {
    std::string prefix, base;
  } cases[] = {{"Mood", "Mood."}, {"Mood.", "Mood."}, {"", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE("prefix '" + c.prefix + "'");
    TuningControl tuning;
    CStateSequencer sequencer;
    sequencer.AddState("Dawn");
    sequencer.AddState("Dusk");
    sequencer.RegisterTuning(tuning, c.prefix);
    EXPECT_TRUE(tuning.HasValue(c.base + "TransitionTime"));
    EXPECT_TRUE(tuning.HasValue(c.base + "States.Dawn.Time"));
    EXPECT_TRUE(tuning.HasValue(c.base + "States.Dusk.Time"));
    // New hold times are 20 s, and the sequencer takes them at once.
    EXPECT_EQ(tuning.GetValue(c.base + "States.Dusk.Time", 0.0f), 20.0f);
    for (const auto &state : sequencer.GetStates()) EXPECT_EQ(state.m_fTime, 20.0f);
  }
}

TEST_F(StateSequencerTest, FollowsLiveTuningAndOutlivesNone) {
  TuningControl tuning;
  {
    CStateSequencer sequencer;
    sequencer.AddState("A");
    sequencer.AddState("B");
    sequencer.RegisterTuning(tuning, "S");
    tuning.GetValueRef("S.States.B.Time") = 7.5f;
    tuning.NotifyLinks("S.States.B.Time");
    tuning.GetValueRef("S.TransitionTime") = 3.0f;
    tuning.NotifyLinks("S.TransitionTime");
    EXPECT_EQ(sequencer.GetStates()[0].m_fTime, 20.0f);
    EXPECT_EQ(sequencer.GetStates()[1].m_fTime, 7.5f);
    EXPECT_EQ(sequencer.GetTransitionTime(), 3.0f);
  }
  // The sequencer is gone; its links must not reach it.
  tuning.GetValueRef("S.States.B.Time") = 1.0f;
  tuning.NotifyLinks("S.States.B.Time");
  tuning.ApplyAllLinks();
}

TEST(StateValue, BlendsBetweenStateValues) {
  CStateValue value;
  value.OnTransition(0, 1, 0.5f);  // no callback yet: nothing happens
  std::vector<float> received;
  value.SetCallback([&](float v) { received.push_back(v); });
  value.SetStateValue(0, 1.0f);
  value.SetStateValue(1, 3.0f);
  value.OnTransition(0, 1, 0.5f);
  value.OnTransition(1, 0, 0.25f);
  value.SetStateValue(1, 5.0f);
  value.OnTransition(0, 1, 1.0f);
  // A state without a value counts as 0.
  value.OnTransition(1, 2, 0.5f);
  value.OnStateEntered(1);
  EXPECT_EQ(received, (std::vector<float>{2.0f, 2.5f, 5.0f, 2.5f}));
}

}  // namespace
