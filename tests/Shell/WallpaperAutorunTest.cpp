// Starting the wallpaper with the desktop session: "/w /a" writes an XDG
// autostart entry that runs this program with "/w --autostart"; switching it
// off deletes the entry; reading it back recognises the program whatever the
// letter case. A run the entry started waits for the desktop to settle.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"
#include "TestSupport.h"

namespace {

class CAutorunTestApp : public CFrostmereApp {
 public:
  explicit CAutorunTestApp(const std::string &commandLine) : CFrostmereApp(commandLine) {}
  using CScreensaverApp::AutorunEntryPath;
  using CScreensaverApp::FormatAutorunCommand;
  using CScreensaverApp::FormatAutorunEntryCommand;
  using CScreensaverApp::m_bAutorun;
  using CScreensaverApp::m_bAutorunChanged;
  using CScreensaverApp::ReadAutorun;
  using CScreensaverApp::WriteAutorun;
  using CScreensaverApp::WriteAutorunOfCommandLine;
};

std::string EntryPath() { return PlatformGetAutostartDir() + "frostmere-wallpaper.desktop"; }

}  // namespace

TEST(WallpaperAutorun, SwitchWritesTheEntryAndTheMenuToggleRemovesIt) {
  unlink(EntryPath().c_str());
  CAutorunTestApp plain("\"/usr/bin/frostmere\" /a");  // "/a" without "/w" does nothing
  plain.WriteAutorunOfCommandLine();
  EXPECT_TRUE(ReadWholeFile(EntryPath()).empty());

  // Written once the scene application has named itself (the start of Create).
  CAutorunTestApp app("\"/usr/bin/frostmere\" /w /a");
  EXPECT_EQ(app.AutorunEntryPath(), EntryPath());
  app.WriteAutorunOfCommandLine();
  std::string entry = ReadWholeFile(EntryPath());
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Frostmere 3D Animated Wallpaper\n"), std::string::npos) << entry;
  std::string command = app.FormatAutorunCommand();
  ASSERT_GE(command.size(), 4u);
  EXPECT_EQ(command.substr(command.size() - 3), " /w");
  EXPECT_EQ(command[0], '"');
  EXPECT_EQ(app.FormatAutorunEntryCommand(), command + " --autostart");
  EXPECT_NE(entry.find("\nExec=" + command + " --autostart\n"), std::string::npos) << entry;
  EXPECT_FALSE(app.m_bAutorunChanged);
  app.ReadAutorun();
  EXPECT_TRUE(app.m_bAutorun);

  // Unchanged: nothing is written.
  unlink(EntryPath().c_str());
  app.m_bAutorun = true;
  app.WriteAutorun();
  EXPECT_TRUE(ReadWholeFile(EntryPath()).empty());

  app.m_bAutorunChanged = true;
  app.WriteAutorun();
  EXPECT_FALSE(ReadWholeFile(EntryPath()).empty());
  app.m_bAutorun = false;
  app.WriteAutorun();
  EXPECT_EQ(access(EntryPath().c_str(), F_OK), -1) << "switching off deletes the entry";
  app.m_bAutorun = true;
  app.ReadAutorun();
  EXPECT_FALSE(app.m_bAutorun);
}

TEST(WallpaperAutorun, ReadingComparesTheCommandWithoutLetterCase) {
  CAutorunTestApp app("\"/usr/bin/frostmere\" /w");
  std::string upper = app.FormatAutorunEntryCommand();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const struct {
    std::string exec;
    bool on;
  } cases[] = {
      {upper, true},
      {app.FormatAutorunCommand(), true},  // an entry of an earlier version
      {"\"/opt/other/program\" /w", false},
      {app.FormatAutorunCommand().substr(0, app.FormatAutorunCommand().size() - 3), false},  // no "/w"
      {"", false},
  };
  for (const auto &c : cases) {
    WriteWholeFile(EntryPath(), "[Desktop Entry]\nType=Application\nExec=" + c.exec + "\n");
    app.m_bAutorun = !c.on;
    app.ReadAutorun();
    EXPECT_EQ(app.m_bAutorun, c.on) << c.exec;
  }
  unlink(EntryPath().c_str());
}

TEST(WallpaperAutorun, OnlyARunOfTheAutostartEntryCountsAsStartedWithTheSession) {
  const struct {
    const char *commandLine;
    bool fromSession;
  } cases[] = {
      {"\"/usr/bin/frostmere\" /w --autostart", true},
      {"\"/usr/bin/frostmere\" /w", false},
      {"\"/usr/bin/frostmere\" /w --autostart=1", false},
  };
  for (const auto &c : cases) {
    CAutorunTestApp app(c.commandLine);
    EXPECT_EQ(app.IsStartedByExplorer(), c.fromSession) << c.commandLine;
  }
}

// The entry's name held by a FIFO is not waited on, and by a link to a user's
// file is never written through; a link beside it where a writer might put
// its temporary file is not followed either.
TEST(WallpaperAutorun, AnEntryNameThatIsNoRegularFileIsNeitherWaitedOnNorWrittenThrough) {
  const std::string users = PlatformGetAutostartDir() + "notes.txt";
  WriteWholeFile(users, "the user's notes");
  CAutorunTestApp app("\"/usr/bin/frostmere\" /w");
  const std::string fifo = EntryPath();
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  app.m_bAutorun = true;
  EXPECT_TRUE(EndsWithinDespiteFifo(fifo, 30, [&] { app.ReadAutorun(); }));
  EXPECT_FALSE(app.m_bAutorun);

  for (const std::string &link : {EntryPath(), EntryPath() + ".tmp"}) {
    SCOPED_TRACE(link);
    unlink(EntryPath().c_str());
    ASSERT_EQ(symlink(users.c_str(), link.c_str()), 0);
    const size_t mark = GlobalLog.GetKeptSize();
    app.m_bAutorun = app.m_bAutorunChanged = true;
    EXPECT_TRUE(EndsWithinDespiteFifo(fifo, 30, [&] { app.WriteAutorun(); }));
    const bool onEntry = link == EntryPath();
    EXPECT_EQ(
        GlobalLog.GetTextSince(mark).find("cannot be written (not a regular file)") != std::string::npos,
        onEntry)
        << GlobalLog.GetTextSince(mark);
    struct stat st;
    EXPECT_TRUE(lstat(EntryPath().c_str(), &st) == 0 &&
                (onEntry ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode)));
    unlink(link.c_str());
  }
  EXPECT_EQ(ReadWholeFile(users), "the user's notes");
  unlink(EntryPath().c_str());
  unlink(users.c_str());
}
