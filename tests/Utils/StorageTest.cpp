/*
 * Exercises the storage layer: resource storage over the program's RT_RCDATA resources, disk
 * storage under a root folder, and the main and meta storages that ask a list of child storages in
 * turn. Files come from Open and are read through Read, Seek, Tell and GetData. Each file must go
 * back through the Close of the storage that handed it out, and the main storage also closes a
 * child's files when that child is removed. The disk tests run in a fresh directory per test, set
 * up by the StorageOnDisk fixture, and create their files with Put before building the storage.
 */
#include "Engine/Utils/Storage.h"

#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

std::string ReadAll(Storage::IStorageFile *file) {
  // The buffer is sized to the whole file but filled from the current position, so after a Seek
  // its tail stays zero; the Seek(4) case relies on this.
  std::string bytes(file->GetSize(), '\0');
  file->Read(bytes.data(), static_cast<unsigned>(bytes.size()));
  return bytes;
}

// Opens through the storage, reads the whole file and closes it again.
std::string OpenText(Storage::IStorage &storage, const std::string &name) {
  Storage::IStorageFile *file = storage.Open(name);
  // A missing file becomes the text <missing>, so each expectation compares a single string.
  if (!file) return "<missing>";
  std::string bytes = ReadAll(file);
  storage.Close(file);
  return bytes;
}

std::vector<std::string> Listed(Storage::IStorage &storage, const std::string &pattern) {
  std::vector<std::string> names;
  storage.List(pattern, &names);
  return names;
}

// Runs in a directory of its own, so relative roots such as "Tangents" are
// made under the test home.
class StorageOnDisk : public testing::Test {
 protected:
  // Saves the working directory before entering the per-test directory named after the test, so
  // TearDown can return to it.
  void SetUp() override {
    ASSERT_NE(getcwd(m_szPrevious, sizeof(m_szPrevious)), nullptr);
    m_sDir = MakeTestDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(chdir(m_sDir.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(m_szPrevious), 0); }

  void Put(const std::string &relative, const std::string &bytes) {
    std::string path = m_sDir + relative;
    // The search starts after the test directory, whose own path is not recreated. Each
    // intermediate folder is made in turn, and mkdir's result is ignored because the folder may
    // already exist.
    for (size_t slash = path.find('/', m_sDir.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0777);
    WriteWholeFile(path, bytes);
  }

  // Holds the saved working directory; SetUp asserts that getcwd fitted the path into it.
  char m_szPrevious[4096];
  std::string m_sDir;
};

TEST(ResourceStorage, OpensNamesIgnoringCaseAndReadsInPlace) {
  Storage::CMainStorage *storage = GetMainStorage();
  ASSERT_NE(storage, nullptr);
  // GetMainStorage hands back the same object on each call.
  EXPECT_EQ(storage, GetMainStorage());
  EXPECT_EQ(OpenText(*storage, "leaves.txt"), "oak\nmaple\n");
  EXPECT_EQ(OpenText(*storage, "LEAVES.TXT"), "oak\nmaple\n");
  EXPECT_EQ(OpenText(*storage, "nothing.txt"), "<missing>");
  // Names are matched without regard to case, and a resource of another type is not a file.
  EXPECT_EQ(OpenText(*storage, "Control"), "<missing>") << "only RT_RCDATA resources are files";

  Storage::IStorageFile *a = storage->Open("Leaves.txt");
  Storage::IStorageFile *b = storage->Open("leaves.TXT");
  ASSERT_TRUE(a && b);
  // Two handles on the same resource give the same data pointer.
  EXPECT_EQ(a->GetData(10), b->GetData(10)) << "both point at the resource's own bytes";
  storage->Close(a);
  storage->Close(b);
}

TEST(ResourceStorage, ReadSeekTellAndGetData) {
  Storage::CResourceStorage storage;
  Storage::IStorageFile *file = storage.Open("Leaves.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  char head[4] = {};
  EXPECT_EQ(file->Read(head, 3), 3u);
  EXPECT_EQ(std::string(head, 3), "oak");
  EXPECT_EQ(file->Tell(), 3u);
  // GetData(6) at position 3 returns the next six bytes without moving the position.
  EXPECT_EQ(std::string(static_cast<const char *>(file->GetData(6)), 6), "\nmaple");
  EXPECT_EQ(file->Tell(), 3u) << "GetData does not move the position";
  file->Seek(4);
  EXPECT_EQ(ReadAll(file).substr(0, 6), "maple\n");
  file->ReleaseData();
  storage.Close(file);
}

TEST(ResourceStorage, ReadingPastTheEndStopsAtTheEnd) {
  Storage::CResourceStorage storage;
  Storage::IStorageFile *file = storage.Open("Leaves.txt");
  ASSERT_NE(file, nullptr);
  // Seek clamps to the size, so 100 lands on 10.
  file->Seek(100);
  EXPECT_EQ(file->Tell(), 10u);
  file->Seek(7);
  char bytes[8];
  std::fill(bytes, bytes + 8, '#');
  // From position 7 only 3 of the 10 bytes remain, so Read returns 3, and the other 5 bytes of the
  // buffer come back zeroed rather than left as #.
  EXPECT_EQ(file->Read(bytes, 8), 3u);
  EXPECT_EQ(std::string(bytes, 8), std::string("le\n") + std::string(5, '\0'));
  EXPECT_EQ(file->Tell(), 10u);
  storage.Close(file);
}

TEST(ResourceStorage, ListsUpperCaseNamesAndNumbers) {
  Storage::CResourceStorage storage;
  // Resource names are listed in upper case, and the pattern is a regular expression matched
  // without regard to case against the whole name. Numeric resource IDs are listed as their
  // number.
  std::vector<std::string> packs = Listed(storage, R"(.*\.sss)");
  std::sort(packs.begin(), packs.end());
  EXPECT_EQ(packs, (std::vector<std::string>{"SCENE.SSS", "SPACE.SSS"}));
  EXPECT_EQ(Listed(storage, "111"), std::vector<std::string>{"111"});
  EXPECT_EQ(Listed(storage, "CONTROL"), std::vector<std::string>{"CONTROL"}) << "every type is listed";
  EXPECT_TRUE(Listed(storage, "leaves").empty()) << "the whole name must match";

  std::vector<std::string> unchanged{"kept"};
  // With no match, List returns false and leaves the vector as it was; a null vector only asks
  // whether anything matches.
  EXPECT_FALSE(storage.List("nothing.*", &unchanged));
  EXPECT_EQ(unchanged, std::vector<std::string>{"kept"});
  EXPECT_TRUE(storage.List("leaves\\.TXT", nullptr));
  EXPECT_FALSE(storage.List("absent", nullptr));
  // Resources have no modification time and report 0.
  EXPECT_EQ(storage.GetModificationTime("Leaves.txt"), 0);
}

TEST(ResourceStorage, BadPatternIsLoggedAndMatchesNothing) {
  Storage::CResourceStorage storage;
  std::vector<std::string> names;
  // An invalid expression is caught: List returns false, the vector stays empty and the pattern
  // appears in the global log.
  EXPECT_FALSE(storage.List("([unclosed", &names));
  EXPECT_TRUE(names.empty());
  EXPECT_NE(GlobalLog.GetText().find("([unclosed"), std::string::npos);
}

TEST(DiskStorage, RootGetsOneBackslash) {
  struct Case {
    const char *given, *stored;
  } cases[] = {{"Tangents", "Tangents\\"}, {"Tangents\\", "Tangents\\"}, {"a/b", "a/b\\"}, {"", ""}};
  for (const Case &c : cases) {
    Storage::CDiskStorage storage;
    storage.SetRoot(c.given);
    EXPECT_EQ(storage.GetRoot(), c.stored) << c.given;
  }
}

TEST_F(StorageOnDisk, DiskFilesReadSeekAndGetData) {
  Put("data/blob.bin", std::string("0123456789", 10));
  Storage::CDiskStorage storage;
  storage.SetRoot("data");
  Storage::IStorageFile *file = storage.Open("blob.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  file->Seek(4);
  // As with resources, GetData(3) at position 4 returns 456 and leaves the position at 4, so the
  // following Read also starts there.
  EXPECT_EQ(std::string(static_cast<const char *>(file->GetData(3)), 3), "456");
  EXPECT_EQ(file->Tell(), 4u);
  char rest[6];
  EXPECT_EQ(file->Read(rest, 6), 6u);
  EXPECT_EQ(std::string(rest, 6), "456789");
  EXPECT_EQ(file->Read(rest, 2), 0u) << "nothing past the end";
  file->ReleaseData();
  storage.Close(file);

  EXPECT_EQ(storage.Open("missing.bin"), nullptr);
  // An empty name resolves to the root folder itself, which is not a regular file.
  EXPECT_EQ(storage.Open(""), nullptr) << "the root directory itself is no file";
}

// A name in a storage folder that is no regular file is no file of the
// storage: a FIFO is not waited on (the tangent files' start-up step would
// hang), a device is not read, a folder is not opened.
TEST_F(StorageOnDisk, OnlyRegularFilesAreOpened) {
  Put("Tangents/tree0.tbn", "frames");
  // Beside the regular file go a FIFO, a link to a device, a link to the regular file and a
  // folder. Only the regular file and the link to it must open.
  ASSERT_EQ(mkfifo((m_sDir + "Tangents/fifo0.tbn").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (m_sDir + "Tangents/zero0.tbn").c_str()), 0);
  ASSERT_EQ(symlink((m_sDir + "Tangents/tree0.tbn").c_str(), (m_sDir + "Tangents/link0.tbn").c_str()), 0);
  mkdir((m_sDir + "Tangents/dir0.tbn").c_str(), 0777);
  Storage::CDiskStorage storage;
  storage.SetRoot("Tangents");
  const struct {
    const char *name;
    const char *text;
  } cases[] = {{"fifo0.tbn", "<missing>"},
               {"zero0.tbn", "<missing>"},
               {"dir0.tbn", "<missing>"},
               {"link0.tbn", "frames"},
               {"tree0.tbn", "frames"}};
  for (const auto &c : cases) {
    std::string text;
    // Each open runs under EndsWithinDespiteFifo with the FIFO's path and 30; a false result is
    // reported as the name having been waited on.
    EXPECT_TRUE(
        EndsWithinDespiteFifo(m_sDir + "Tangents/fifo0.tbn", 30, [&] { text = OpenText(storage, c.name); }))
        << c.name << " was waited on";
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST_F(StorageOnDisk, DiskListingNeedsTheDirectory) {
  Put("Tangents/tree0.mend", "x");
  Put("Tangents/Tree1.MEND", "y");
  Put("Tangents/readme.txt", "z");
  Storage::CDiskStorage storage;
  storage.SetRoot("Tangents");
  // Disk names match the expression without regard to case and keep their own case in the result;
  // the directory's . and .. entries are listed too.
  EXPECT_EQ(Listed(storage, R"(tree\d\.mend)"), (std::vector<std::string>{"tree0.mend", "Tree1.MEND"}));
  EXPECT_EQ(Listed(storage, R"(\.\.?)"), (std::vector<std::string>{".", ".."}));
  std::vector<std::string> none;
  // Unlike resources, a disk listing returns true whenever the directory can be read, even when
  // nothing matches.
  EXPECT_TRUE(storage.List("nothing", &none)) << "the directory exists";
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(storage.List("nothing", nullptr));
  // Nested repeats over a long name: a backtracking matcher would not return.
  Put("Tangents/" + std::string(200, 'a'), "w");
  // Both nested-repeat patterns must finish on the 200-character name; only the one without a
  // trailing b matches it.
  EXPECT_TRUE(Listed(storage, "(a*)*b").empty());
  EXPECT_EQ(Listed(storage, "(a*)*"), std::vector<std::string>{std::string(200, 'a')});

  Storage::CDiskStorage missing;
  missing.SetRoot("NoSuchDir");
  // A missing root makes List return false, Open return null and the modification time 0.
  EXPECT_FALSE(missing.List(".*", &none));
  EXPECT_FALSE(missing.List(".*", nullptr));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(missing.Open("tree0.mend"), nullptr);
  EXPECT_EQ(missing.GetModificationTime("tree0.mend"), 0);
}

TEST_F(StorageOnDisk, ModificationTimeLooksUnderTheRoot) {
  Put("Pack.textures/bark.png", "bark");
  // utimbuf holds the access time and then the modification time; only the modification time,
  // 1600000000, must come back.
  struct utimbuf times = {1500000000, 1600000000};
  ASSERT_EQ(utime((m_sDir + "Pack.textures/bark.png").c_str(), &times), 0);
  // A file of the same name outside the root checks that the lookup is made under the root.
  Put("bark.png", "a file of the same name outside the root");

  Storage::CDiskStorage storage;
  storage.SetRoot("Pack.textures");
  EXPECT_EQ(storage.GetModificationTime("bark.png"), 1600000000);
  EXPECT_EQ(storage.GetModificationTime("other.png"), 0);

  Storage::CMetaStorage meta;
  Storage::CResourceStorage resources;
  meta.AddStorage(&resources, false);
  meta.AddStorage(&storage, false);
  // The meta storage passes over the resource storage's 0 and gives the disk's time.
  EXPECT_EQ(meta.GetModificationTime("bark.png"), 1600000000) << "resources answer 0, the disk answers";
}

TEST_F(StorageOnDisk, NamesDifferingInCaseAndBackslashesAreFound) {
  Put("Tangents/Sub/Tree2.mend", "nested");
  Storage::CDiskStorage storage;
  // The root and the path differ in case from the folders on disk and use a backslash, yet the
  // file is found.
  storage.SetRoot("tangents");
  EXPECT_EQ(OpenText(storage, "SUB\\tree2.MEND"), "nested");
}

TEST_F(StorageOnDisk, TangentsDirectoryInFrontOverridesResources) {
  Put("Tangents/tree0.mend", "disk tangents\n");
  Storage::CMainStorage main;
  EXPECT_EQ(OpenText(main, "tree0.mend"), "resource tangents\n");

  Storage::CDiskStorage tangents;
  tangents.SetRoot("Tangents");
  // true puts the disk storage in front of the resources, so its tree0.mend wins, while names it
  // lacks fall through to the resources.
  main.AddStorage(&tangents, true);
  EXPECT_EQ(OpenText(main, "tree0.mend"), "disk tangents\n");
  EXPECT_EQ(OpenText(main, "Leaves.txt"), "oak\nmaple\n") << "other names still come from resources";

  std::vector<std::string> names = Listed(main, R"(tree0\.mend)");
  // Listing gathers the matches of every child in child order, duplicates included: first the
  // disk's lower-case name, then the resource's upper-case one.
  EXPECT_EQ(names, (std::vector<std::string>{"tree0.mend", "TREE0.MEND"})) << "once per child, in order";
  // tangents is destroyed before main, so it is removed while it is still alive.
  main.RemoveStorage(&tangents);
}

TEST_F(StorageOnDisk, PackTexturesBehindResourcesLastForOneLoad) {
  Put("Pack.textures/bark.png", "disk bark");
  Put("Pack.textures/snow.png", "disk snow");
  Storage::CMainStorage main;
  EXPECT_EQ(OpenText(main, "bark.png"), "<missing>");

  Storage::CDiskStorage textures;
  textures.SetRoot("Pack.textures");
  // false places the disk storage behind the resources, so a name both of them have comes from the
  // resources.
  main.AddStorage(&textures, false);
  EXPECT_EQ(OpenText(main, "bark.png"), "disk bark");
  EXPECT_EQ(OpenText(main, "snow.png"), "resource snow\n") << "resources come first";
  main.RemoveStorage(&textures);

  // After removal the name found only on disk is missing again.
  EXPECT_EQ(OpenText(main, "bark.png"), "<missing>");
}

// Counts the files a child storage closes.
class CountingStorage : public Storage::CDiskStorage {
 public:
  // Counts each call, then closes through the disk storage as usual.
  void Close(Storage::IStorageFile *file) override {
    ++m_iClosed;
    Storage::CDiskStorage::Close(file);
  }
  int m_iClosed = 0;
};

TEST_F(StorageOnDisk, RemovingAChildClosesItsFiles) {
  Put("Pack.textures/a.png", "a");
  Put("Pack.textures/b.png", "b");
  Storage::CMainStorage main;
  CountingStorage textures;
  textures.SetRoot("Pack.textures");
  main.AddStorage(&textures, false);

  Storage::IStorageFile *a = main.Open("a.png");
  Storage::IStorageFile *b = main.Open("b.png");
  Storage::IStorageFile *resource = main.Open("Leaves.txt");
  ASSERT_TRUE(a && b && resource);

  main.RemoveStorage(&textures);
  // Removing the child closed exactly its two open files, while the resource file stays open.
  EXPECT_EQ(textures.m_iClosed, 2);
  main.Close(a);  // already closed: nothing happens
  EXPECT_EQ(textures.m_iClosed, 2);
  EXPECT_EQ(ReadAll(resource), "oak\nmaple\n") << "files of other children stay open";
  main.Close(resource);

  main.RemoveStorage(&textures);  // not a child any more: ignored
  EXPECT_EQ(OpenText(main, "Leaves.txt"), "oak\nmaple\n");
}

TEST_F(StorageOnDisk, CloseOfAForeignFileIsIgnored) {
  Put("data/x.bin", "x");
  Storage::CDiskStorage disk;
  disk.SetRoot("data");
  Storage::IStorageFile *file = disk.Open("x.bin");
  ASSERT_NE(file, nullptr);
  Storage::CMainStorage main;
  // The main storage did not open this file, so its Close leaves the file alone and the disk
  // storage must close it.
  main.Close(file);
  EXPECT_EQ(ReadAll(file), "x") << "still open";
  disk.Close(file);
}

}  // namespace
