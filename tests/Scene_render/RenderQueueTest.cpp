// The render queue alone: entries from objects, removal, and the order in
// which a frame draws them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/RenderQueue.h"

namespace {

// An entry that logs its draws and takes its group and key from the test.
class LoggedPart : public RenderQueueObjectPart {
 public:
  LoggedPart(std::vector<std::string> *log, const std::string &name, int group, float key)
      : m_pLog(log), m_sName(name), m_iNextGroup(group), m_fNextKey(key) {}
  void Draw() override { m_pLog->push_back(m_sName); }
  void UpdateSortKey() override {
    ++m_iUpdates;
    m_iGroup = m_iNextGroup;
    m_fKey = m_fNextKey;
  }

  std::vector<std::string> *m_pLog;
  std::string m_sName;
  int m_iNextGroup;
  float m_fNextKey;
  int m_iUpdates = 0;
};

class PartOwner : public RenderQueueObject {
 public:
  unsigned int GetPartCount() override { return static_cast<unsigned int>(m_Parts.size()); }
  RenderQueueObjectPart *GetPart(unsigned int index) override { return m_Parts[index].get(); }
  LoggedPart *Add(std::vector<std::string> *log, const std::string &name, int group, float key) {
    m_Parts.push_back(std::make_unique<LoggedPart>(log, name, group, key));
    return m_Parts.back().get();
  }
  std::vector<std::unique_ptr<LoggedPart>> m_Parts;
};

const int kOpaque = 100000, kTransparent = 200000;

}  // namespace

// A queue that never held anything, one holding an object without parts, and
// queues emptied by removal or Clear() draw no entry, not even a stale one.
TEST(RenderQueue, EmptyQueueDrawsNothing) {
  std::vector<std::string> log;
  PartOwner owner, partless;
  owner.Add(&log, "o0", kOpaque, 1.0f);
  owner.Add(&log, "o1", kTransparent, -1.0f);

  RenderQueue never;
  never.Draw();
  EXPECT_TRUE(log.empty()) << "a new queue drew entries";

  RenderQueue onlyPartless;
  onlyPartless.AddObject(&partless);
  onlyPartless.Draw();
  EXPECT_TRUE(log.empty()) << "an object without parts drew entries";

  RenderQueue removed;
  removed.AddObject(&owner);
  removed.Draw();
  ASSERT_EQ(log, (std::vector<std::string>{"o0", "o1"}));
  removed.RemoveObject(&owner);
  log.clear();
  removed.Draw();
  EXPECT_TRUE(log.empty()) << "entries of a removed object drew";

  RenderQueue cleared;
  cleared.AddObject(&owner);
  cleared.AddPart(owner.m_Parts[0].get());
  cleared.Clear();
  cleared.Draw();
  EXPECT_TRUE(log.empty()) << "entries drew after Clear()";
  EXPECT_EQ(owner.m_Parts[0]->m_iUpdates, 1) << "a cleared queue updated the keys of its old entries";
}

// Each case lists entries as (name, group, key) in insertion order and the
// order the frame must draw them in.
TEST(RenderQueue, DrawsByGroupThenKey) {
  struct Entry {
    const char *name;
    int group;
    float key;
  };
  struct Case {
    const char *what;
    std::vector<Entry> entries;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nearer opaque first, transparent after every opaque",
       {{"t1", kTransparent, -1.0f}, {"o5", kOpaque, 5.0f}, {"o3", kOpaque, 3.0f}},
       {"o3", "o5", "t1"}},
      {"transparent far to near (negated keys)",
       {{"t2", kTransparent, -2.0f}, {"t7", kTransparent, -7.0f}},
       {"t7", "t2"}},
      {"meshes of one object keep their index order",
       {{"m2", kOpaque, 4.0002f}, {"m0", kOpaque, 4.0f}, {"m1", kOpaque, 4.0001f}},
       {"m0", "m1", "m2"}},
      {"group decides before key, signed",
       {{"b", kOpaque + 1, 0.5f}, {"a", kOpaque, 900.0f}, {"neg", -5, 1000.0f}, {"pin", 200100, -1000.0f}},
       {"neg", "a", "b", "pin"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    PartOwner owner;
    for (const Entry &e : c.entries) owner.Add(&log, e.name, e.group, e.key);
    RenderQueue queue;
    queue.AddObject(&owner);
    queue.Draw();
    EXPECT_EQ(log, c.expected);
  }
}

TEST(RenderQueue, KeysAreUpdatedEveryFrameBeforeSorting) {
  std::vector<std::string> log;
  PartOwner owner;
  LoggedPart *a = owner.Add(&log, "a", kOpaque, 1.0f);
  owner.Add(&log, "b", kOpaque, 2.0f);
  RenderQueue queue;
  queue.AddObject(&owner);
  queue.Draw();
  a->m_fNextKey = 3.0f;  // a moved behind b
  log.clear();
  queue.Draw();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(a->m_iUpdates, 2);
}

TEST(RenderQueue, KeysThatAreNotNumbersKeepTheSortSound) {
  // Many entries, a third of them without a number: the sort must neither
  // lose nor repeat an entry, and the numbered ones keep their order.
  std::vector<std::string> log;
  PartOwner owner;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 300; ++i)
    owner.Add(&log, std::to_string(i), kOpaque, i % 3 == 0 ? nan : static_cast<float>(300 - i));
  RenderQueue queue;
  queue.AddObject(&owner);
  queue.Draw();
  ASSERT_EQ(log.size(), 300u);
  float last = -1.0f;
  bool inNaNs = false;
  for (const std::string &name : log) {
    const int i = std::stoi(name);
    if (i % 3 == 0) {
      inNaNs = true;
      continue;
    }
    EXPECT_FALSE(inNaNs) << "numbered entry " << i << " after the entries without a number";
    EXPECT_GT(static_cast<float>(300 - i), last);
    last = static_cast<float>(300 - i);
  }
}

TEST(RenderQueue, AddingAndRemovingObjects) {
  std::vector<std::string> log;
  PartOwner first, second, never;
  first.Add(&log, "f0", kOpaque, 1.0f);
  first.Add(&log, "f1", kOpaque, 2.0f);
  second.Add(&log, "s0", kOpaque, 3.0f);
  never.Add(&log, "n0", kOpaque, 0.0f);

  RenderQueue queue;
  queue.AddObject(&first);
  queue.AddObject(&second);
  queue.AddObject(&first);  // twice: its entries draw twice
  EXPECT_EQ(queue.GetPartCount(), 5u);

  queue.RemoveObject(&never);  // never added: unchanged
  EXPECT_EQ(queue.GetPartCount(), 5u);

  queue.RemoveObject(&first);  // first occurrences only
  EXPECT_EQ(queue.GetParts(),
            (RenderQueue::TParts{second.m_Parts[0].get(), first.m_Parts[0].get(), first.m_Parts[1].get()}));
  queue.Draw();
  EXPECT_EQ(log, (std::vector<std::string>{"f0", "f1", "s0"}));

  queue.RemoveObject(&first);
  queue.RemoveObject(&second);
  EXPECT_EQ(queue.GetPartCount(), 0u);
}
