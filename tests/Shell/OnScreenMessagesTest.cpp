// Timed on-screen messages: waiting, fading, the shadow and expiry.
#include "Engine/Shell/OnScreenMessages.h"

#include <gtest/gtest.h>

#include "Engine/Graphics/CachedText.h"
#include "Engine/Utils/Timer.h"

namespace {

class MessagesTest : public testing::Test {
 protected:
  MessagesTest() : m_Messages(&m_Clock) {}
  // The queued entries after a draw at time t.
  std::vector<CachedText::Entry> DrawAt(float t) {
    m_Clock.SetTime(t);
    CachedText text;
    m_Messages.Draw(text);
    return text.GetEntries();
  }
  void Add(float delay, float duration, float alpha = 1.0f) {
    m_Messages.Add({"Hello", 100.0f, 50.0f, D3DXCOLOR(0.2f, 0.4f, 0.6f, alpha), 1.5f, delay, duration});
  }

  CGlobalDebugTimer m_Clock;
  OnScreenMessages m_Messages;
};

}  // namespace

TEST_F(MessagesTest, OpacityOverTime) {
  struct Case {
    float delay, duration, t;
    float alpha;  // < 0: nothing drawn
  } cases[] = {
      {2.0f, 7.0f, 1.0f, -1.0f},   // still waiting
      {2.0f, 7.0f, 2.0f, -1.0f},   // t = 0 is not yet visible
      {2.0f, 7.0f, 2.125f, 0.5f},  // half-way through the fade-in
      {0.0f, 7.0f, 3.0f, 1.0f},    // fully shown
      {0.0f, 7.0f, 6.875f, 0.5f},  // half-way through the fade-out
      {0.0f, 0.4f, 0.2f, 0.64f},   // both fades at once
      {0.0f, 7.0f, 7.0f, -1.0f},   // over
  };
  for (const Case &c : cases) {
    m_Clock.SetTime(0.0f);
    m_Messages.m_Messages.clear();
    CachedText warm;
    m_Messages.Draw(warm);  // the list's clock reads 0 here
    Add(c.delay, c.duration, 0.8f);
    auto entries = DrawAt(c.t);
    if (c.alpha < 0) {
      EXPECT_TRUE(entries.empty()) << c.t;
      continue;
    }
    ASSERT_EQ(entries.size(), 2u) << c.t;
    EXPECT_NEAR(entries[1].m_fA, c.alpha * 0.8f, 1e-4) << c.t;
    EXPECT_EQ(m_Messages.m_Messages[0].nCurrentAlpha, static_cast<int>(entries[1].m_fA * 255.0f));
  }
}

TEST_F(MessagesTest, ShadowIsBlackBelowAndRightOfTheText) {
  Add(0.0f, 7.0f);
  auto entries = DrawAt(1.0f);
  ASSERT_EQ(entries.size(), 2u);
  const CachedText::Entry &shadow = entries[0], &text = entries[1];
  EXPECT_EQ(shadow.m_sText, "Hello");
  EXPECT_EQ(shadow.m_fR + shadow.m_fG + shadow.m_fB, 0.0f);
  EXPECT_FLOAT_EQ(shadow.m_fA, text.m_fA);
  EXPECT_FLOAT_EQ(text.m_fR, 0.2f);
  EXPECT_FLOAT_EQ(text.m_fB, 0.6f);
  // 0.8 and 0.9 pixels up-left of the shadow (positions snap to pixel centres).
  EXPECT_FLOAT_EQ(shadow.m_fX, 100.5f);
  EXPECT_FLOAT_EQ(text.m_fX, 99.5f);
  EXPECT_FLOAT_EQ(text.m_fY, 49.5f);
  EXPECT_FLOAT_EQ(text.m_fScale, 1.5f);
}

TEST_F(MessagesTest, ExpiredMessagesAreRemovedWaitingOnesKept) {
  Add(0.0f, 1.0f);
  Add(5.0f, 1.0f);
  DrawAt(2.0f);
  ASSERT_EQ(m_Messages.m_Messages.size(), 1u);
  EXPECT_FLOAT_EQ(m_Messages.m_Messages[0].fStartTime, 5.0f);
  EXPECT_EQ(DrawAt(5.5f).size(), 2u);
  DrawAt(6.5f);
  EXPECT_TRUE(m_Messages.m_Messages.empty());
}
