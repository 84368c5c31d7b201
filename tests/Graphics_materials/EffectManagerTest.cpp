// The effect registry: headers, lookup by template and condition, observers
// and reloads, bad files.
#include <gtest/gtest.h>

#include "Engine/Graphics/EffectManager.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "LogMark.h"

namespace {

// Builds the smallest effect the registry accepts: the given name, a Condition (empty when there
// are no textures) and one technique with one empty pass.
std::string EffectText(const std::string &name, const std::vector<std::string> &textures,
                       const std::string &technique = "T") {
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string &t : textures) text += "<Texture>" + t + "</Texture>";
  return text + "</Condition><Technique><Name>" + technique + "</Name><Pass/></Technique></Effect>";
}

// Turns a lookup result into a string so the cases can compare it: the first technique's name, or
// "(none)" for a null effect or one without techniques.
std::string TechniqueOf(Effect *effect) {
  return effect && effect->GetTechniqueCount() ? effect->GetTechnique(0).GetName() : "(none)";
}

// The manager is a singleton. It is destroyed before and after each test so that each test scans
// only its own storage.
class EffectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { EffectManager::DestroyInstance(); }
  void TearDown() override { EffectManager::DestroyInstance(); }
  EffectManager *Manager() { return EffectManager::GetInstance(&m_Storage); }
  ListedMemoryStorage m_Storage;
};

TEST_F(EffectManagerTest, HeadersAreReadAndFilesClosed) {
  m_Storage.Put("Basic.xml", EffectText("Basic", {"Diffuse", "", "Light"}));
  m_Storage.Put("NoName.XML", "<Effect><Technique><Pass/></Technique></Effect>");
  // The text stops before the Condition closes, yet the header still yields the name Half and the
  // texture Bump. The file is logged as damaged.
  m_Storage.Put("Broken.xml", "<Effect><Name>Half</Name><Condition><Texture>Bump</Texture>");
  // notes.txt is not listed because of its extension. NoName.XML is listed, so the extension is
  // matched without regard to case.
  m_Storage.Put("notes.txt", EffectText("Notes", {}));
  // The tags are matched with case, so lowercase name and texture blocks are not read: this entry
  // ends up with no name and no textures.
  m_Storage.Put("Case.xml", "<Effect><name>Lower</name><Condition><texture>X</texture></Condition></Effect>");
  LogMark mark;
  EffectManager *manager = Manager();
  EXPECT_EQ(nullptr, manager->GetEffect("Notes"));
  // Four entries in listing order: Basic, NoName, Broken and Case. notes.txt is the one file not
  // counted.
  ASSERT_EQ(4u, manager->GetEntryCount());
  // Each file that cannot serve is named in the log.
  EXPECT_EQ(1u, mark.Count("Error: effect file Broken.xml is damaged (")) << mark.Text();
  EXPECT_EQ(1u, mark.Count("Error: effect file NoName.XML names no effect: it is left out\n")) << mark.Text();
  EXPECT_EQ(1u, mark.Count("Error: effect file Case.xml names no effect: it is left out\n")) << mark.Text();
  EXPECT_EQ(0u, mark.Count("Basic.xml"));
  // m_nOpen counts files still open. It is 0 once the scan has closed every file it read.
  EXPECT_EQ(0, m_Storage.m_nOpen);
  EXPECT_EQ("Basic", manager->GetEntry(0).GetName());
  EXPECT_EQ((std::vector<std::string>{"Diffuse", "", "Light"}), manager->GetEntry(0).GetConditionTextures());
  EXPECT_EQ("", manager->GetEntry(1).GetName());
  EXPECT_EQ("Half", manager->GetEntry(2).GetName());
  EXPECT_EQ((std::vector<std::string>{"Bump"}), manager->GetEntry(2).GetConditionTextures());
  EXPECT_EQ("", manager->GetEntry(3).GetName());
  EXPECT_TRUE(manager->GetEntry(3).GetConditionTextures().empty());
  // The bytes were kept: the effect builds with the file long closed.
  Effect *basic = manager->GetEffect("Basic");
  ASSERT_NE(nullptr, basic);
  EXPECT_EQ("Basic", basic->GetName());
  EXPECT_EQ("Basic.xml", basic->GetFileName());
  EXPECT_EQ(0, m_Storage.m_nOpen);
  // Lookups do not list the storage again.
  m_Storage.Put("Late.xml", EffectText("Late", {}));
  // Late.xml was added after the scan, and lookups do not scan again, so it stays unknown.
  EXPECT_EQ(nullptr, manager->GetEffect("Late"));
}

TEST_F(EffectManagerTest, FindEffectByTemplateAndCondition) {
  m_Storage.Put("a.xml", EffectText("Basic.Diffuse", {"Diffuse"}, "diffuse"));
  m_Storage.Put("b.xml", EffectText("Basic.DiffuseBump", {"Bump", "Diffuse"}, "bump"));
  m_Storage.Put("c.xml", EffectText("Basic.All", {"Diffuse", "Bump", "Light"}, "all"));
  m_Storage.Put("d.xml", EffectText("Basic.Plain", {}, "plain"));
  m_Storage.Put("e.xml", EffectText("MyBasic", {"Diffuse"}, "mybasic"));
  m_Storage.Put("f.xml", EffectText("Water", {"Diffuse"}, "water"));
  m_Storage.Put("g.xml", EffectText("Basic.Second", {"Diffuse"}, "second"));
  struct Case {
    std::vector<std::string> textures;
    std::string pattern;
    std::string technique;
  } cases[] = {
      {{"Diffuse"}, "Basic.*", "diffuse"},
      {{"Diffuse", "Bump"}, "Basic.*", "bump"},
      {{"Bump", "Diffuse"}, "Basic.*", "bump"},
      {{"Light", "Bump", "Diffuse"}, "Basic.*", "all"},
      {{}, "Basic.*", "plain"},
      {{"Bump"}, "Basic.*", "(none)"},
      {{"Diffuse"}, "Water", "water"},
      {{"Diffuse"}, "water", "(none)"},  // case-sensitive
      {{"Diffuse"}, "Basic", "(none)"},  // whole-name match only
      {{"Diffuse"}, ".*Basic", "mybasic"},
      {{"Diffuse"}, "Basic.Second", "second"},
      {{"Diffuse"}, "Basic.(", "(none)"},  // invalid expression
      {{"Diffuse"}, "[", "(none)"},
  };
  EffectManager *manager = Manager();
  for (const Case &c : cases)
    EXPECT_EQ(c.technique, TechniqueOf(manager->FindEffect(c.textures, c.pattern))) << c.pattern;
  // The same entry gives the same effect each time.
  EXPECT_EQ(manager->FindEffect({"Diffuse"}, "Water"), manager->GetEffect("Water"));
}

TEST_F(EffectManagerTest, FirstListedWinsAndExactNames) {
  m_Storage.Put("one.xml", EffectText("Snow", {"Diffuse"}, "first"));
  m_Storage.Put("two.xml", EffectText("Snow", {"Diffuse"}, "second"));
  m_Storage.Put("three.xml", EffectText("Snow ", {}, "spaced"));
  EffectManager *manager = Manager();
  // Both files are named Snow and both fit {"Diffuse"}. The first listed wins for the exact-name
  // lookup and the pattern lookup alike.
  EXPECT_EQ("first", TechniqueOf(manager->GetEffect("Snow")));
  EXPECT_EQ("first", TechniqueOf(manager->FindEffect({"Diffuse"}, "Snow")));
  // Names are compared exactly: the trailing space is part of the name, and neither snow nor the
  // empty string matches.
  EXPECT_EQ("spaced", TechniqueOf(manager->GetEffect("Snow ")));
  EXPECT_EQ(nullptr, manager->GetEffect("snow"));
  EXPECT_EQ(nullptr, manager->GetEffect(""));
}

TEST_F(EffectManagerTest, FileThatFailsToOpenIsSkipped) {
  m_Storage.Put("gone.xml", EffectText("Gone", {}));
  m_Storage.Put("kept.xml", EffectText("Kept", {}));
  // A file in m_Unopenable fails to open, so the scan registers no entry for it and counts only
  // kept.xml.
  m_Storage.m_Unopenable.insert("gone.xml");
  EffectManager *manager = Manager();
  EXPECT_EQ(nullptr, manager->GetEffect("Gone"));
  EXPECT_NE(nullptr, manager->GetEffect("Kept"));
  EXPECT_EQ(1u, manager->GetEntryCount());
}

TEST_F(EffectManagerTest, MetaEffectStaysUnparsedWithTheSharedLuaState) {
  m_Storage.Put("meta.xml",
                "<Effect><Name>Meta</Name><Condition><Texture>Diffuse</Texture></Condition>"
                "<lua>print('<Technique><Pass/></Technique>')</lua></Effect>");
  EffectManager *manager = Manager();
  // Found by its header alone. The Lua is not run, so the effect has no techniques yet and uses
  // the manager's own Lua state.
  Effect *effect = manager->FindEffect({"Diffuse"}, "Meta");
  ASSERT_NE(nullptr, effect);
  EXPECT_TRUE(effect->IsMetaEffect());
  EXPECT_EQ(0, effect->GetTechniqueCount());
  EXPECT_EQ(&manager->GetLuaState(), effect->GetMetaText().GetLuaState());
}

TEST_F(EffectManagerTest, LuaBlocksRunWithTheManagersFunctions) {
  m_Storage.Put(
      "meta.xml",
      "<Effect><Name>Meta</Name><lua>require('helper') print(Helper(Variable ~= nil))</lua></Effect>");
  m_Storage.Put("helper.lua", "function Helper(hasTable) return hasTable and 'found' or 'missing' end");
  Effect *effect = Manager()->GetEffect("Meta");
  ASSERT_NE(nullptr, effect);
  // Update with no values expands the text. The printed word follows right after the Name header
  // in the result.
  effect->GetMetaText().Update(nullptr);
  EXPECT_NE(std::string::npos, effect->GetMetaText().GetResultText().find("<Name>Meta</Name>found"))
      << effect->GetMetaText().GetResultText();
}

// Records each notice as name/first technique, or "(expired)" when the weak pointer has nothing
// left.
class RecordingObserver : public EffectUpdateObserver {
 public:
  std::vector<std::string> m_Names;
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override {
    auto e = effect.lock();
    m_Names.push_back(e ? e->GetName() + "/" + TechniqueOf(e.get()) : "(expired)");
  }
};

TEST_F(EffectManagerTest, ReloadOfChangedFilesTellsObservers) {
  m_Storage.Put("disk.xml", EffectText("Disk", {}, "old"));
  m_Storage.Put("still.xml", EffectText("Still", {}, "still"));
  m_Storage.Put("resource.xml", EffectText("Resource", {}, "res"));
  // Only files given a time are checked for changes. resource.xml has none.
  m_Storage.m_Times["disk.xml"] = 100;
  m_Storage.m_Times["still.xml"] = 100;
  EffectManager *manager = Manager();
  // No AddObserver call: constructing the observers registers them with the existing manager, and
  // both get every notice.
  RecordingObserver first, second;
  EXPECT_EQ("old", TechniqueOf(manager->GetEffect("Disk")));
  // The compiled cache is keyed by file name and values. A reload of disk.xml must drop this
  // entry.
  manager->AddCompiledEffect("disk.xml", {{"Fog", 1}}, *manager->GetEffect("Disk"));
  ASSERT_NE(nullptr, manager->FindCompiledEffect("disk.xml", {{"Fog", 1}}));

  // No time changed, so nobody is told and the cached compile survives.
  manager->CheckUpdatedFiles();  // nothing changed
  EXPECT_TRUE(first.m_Names.empty());
  EXPECT_NE(nullptr, manager->FindCompiledEffect("disk.xml", {{"Fog", 1}}));

  m_Storage.Put("disk.xml", EffectText("Disk", {"Diffuse"}, "new"));
  m_Storage.Put("resource.xml", EffectText("Resource", {}, "changed"));
  m_Storage.m_Times["disk.xml"] = 200;
  // disk.xml has a new time, so it is read again. Observers get the rebuilt effect, the cache
  // entries for that file are dropped, and the new condition {"Diffuse"} replaces the empty one.
  manager->CheckUpdatedFiles();
  EXPECT_EQ((std::vector<std::string>{"Disk/new"}), first.m_Names);
  EXPECT_EQ(first.m_Names, second.m_Names);
  EXPECT_EQ(nullptr, manager->FindCompiledEffect("disk.xml", {{"Fog", 1}}));
  EXPECT_EQ("new", TechniqueOf(manager->FindEffect({"Diffuse"}, "Disk")));
  EXPECT_EQ(nullptr, manager->FindEffect({}, "Disk"));
  // Files without a time (resources) are never read again.
  EXPECT_EQ("res", TechniqueOf(manager->GetEffect("Resource")));
  EXPECT_EQ(0, m_Storage.m_nOpen);

  // A changed file that no longer opens keeps its old header and tells nobody.
  m_Storage.m_Times["disk.xml"] = 300;
  m_Storage.m_Unopenable.insert("disk.xml");
  // The newer time triggers a read that fails: no notice is sent and the previous header and
  // effect stay in use.
  manager->CheckUpdatedFiles();
  EXPECT_EQ(1u, first.m_Names.size());
  EXPECT_EQ("new", TechniqueOf(manager->GetEffect("Disk")));
}

TEST_F(EffectManagerTest, ObserverListOrderAndRemoval) {
  EffectManager *manager = Manager();
  std::vector<std::string> calls;
  struct Named : EffectUpdateObserver {
    std::string name;
    std::vector<std::string> *calls;
    void OnEffectsUpdated(std::weak_ptr<Effect>) override { calls->push_back(name); }
  };
  Named a, b;
  a.name = "a";
  a.calls = &calls;
  b.name = "b";
  b.calls = &calls;
  // a and b registered themselves when constructed. Adding a again puts it in the list twice, and
  // notices follow list order: a, b, a.
  manager->AddObserver(&a);  // now twice
  manager->NotifyObservers({});
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), calls);
  // Removing a takes out both of its entries.
  manager->RemoveObserver(&a);  // every occurrence
  calls.clear();
  manager->NotifyObservers({});
  EXPECT_EQ((std::vector<std::string>{"b"}), calls);
  {
    Named copy = b;  // a copy registers itself too
    calls.clear();
    manager->NotifyObservers({});
    EXPECT_EQ((std::vector<std::string>{"b", "b"}), calls);
  }
  calls.clear();
  manager->NotifyObservers({});
  EXPECT_EQ((std::vector<std::string>{"b"}), calls);
}

TEST_F(EffectManagerTest, ObserverOutlivingTheManager) {
  m_Storage.Put("x.xml", EffectText("X", {}));
  auto observer = std::make_unique<RecordingObserver>();
  // Constructing the observer left a manager instance in place. Destroying that instance first
  // means the observer's destructor finds none and must not create one.
  ASSERT_NE(nullptr, EffectManager::GetExistingInstance());
  EffectManager::DestroyInstance();
  observer.reset();  // must neither crash nor make a new manager
  EXPECT_EQ(nullptr, EffectManager::GetExistingInstance());
  // A new instance scans again.
  EXPECT_NE(nullptr, Manager()->GetEffect("X"));
}

TEST_F(EffectManagerTest, CompiledEffectCacheKeys) {
  EffectManager *manager = Manager();
  Effect effect;
  effect.SetName("Compiled");
  manager->AddCompiledEffect("m.xml", {{"A", 1}, {"B", 2}}, effect);
  // Renaming the original does not touch the cached effect, so the cache holds its own copy.
  effect.SetName("Changed");  // the cache holds its own copy
  // The value list matches in any order. A different value, a subset of the pairs or another file
  // name all miss.
  Effect *cached = manager->FindCompiledEffect("m.xml", {{"B", 2}, {"A", 1}});
  ASSERT_NE(nullptr, cached);
  EXPECT_EQ("Compiled", cached->GetName());
  EXPECT_EQ(nullptr, manager->FindCompiledEffect("m.xml", {{"A", 1}, {"B", 3}}));
  EXPECT_EQ(nullptr, manager->FindCompiledEffect("m.xml", {{"A", 1}}));
  EXPECT_EQ(nullptr, manager->FindCompiledEffect("n.xml", {{"A", 1}, {"B", 2}}));
}

TEST_F(EffectManagerTest, LoadEffectFileOutsideTheRegistry) {
  m_Storage.Put("plain.txt", EffectText("Plain", {}, "p"));
  m_Storage.Put("meta.txt", "<Effect><Name>M</Name><lua>print('x')</lua></Effect>");
  EffectManager *manager = Manager();
  // Reads any file by name, whatever its extension, and returns an effect owned by the caller. A
  // missing file gives an empty pointer.
  auto plain = manager->LoadEffectFile("plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ("p", TechniqueOf(plain.get()));
  EXPECT_EQ("plain.txt", plain->GetFileName());
  auto meta = manager->LoadEffectFile("meta.txt");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->IsMetaEffect());
  EXPECT_FALSE(manager->LoadEffectFile("missing.txt"));
  EXPECT_EQ(0, m_Storage.m_nOpen);
  // Effects loaded this way are not added to the registry, and their files are closed again.
  EXPECT_EQ(0u, manager->GetEntryCount());  // not registered
}

}  // namespace
