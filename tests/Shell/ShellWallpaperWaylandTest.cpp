// The wallpaper on a Wayland desktop: a headless sway (wlroots, the pixman
// renderer) offers the layer shell; the scene goes above its background (a
// swaybg of one colour, as "output * bg" starts it) and grim's screenshots of
// the output show it, moving, until the end gives the background back.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSession.h"
#include "ProgramChild.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// One read screenshot. `read` stays false when libpng cannot open or decode it. `sum` is an
// order-dependent hash of the sampled pixels, used only to tell two frames apart.
struct TPicture {
  bool read = false;
  double lowerMean = 0;        // luminance of the lower third
  double backgroundShare = 0;  // pixels of the compositor's own background colour
  unsigned long sum = 0;
};

// Samples every second column of every second row, so an 800x600 shot gives 400 × 300 = 120000
// samples. `background` is compared as 0xRRGGBB.
TPicture ReadPng(const std::string &path, unsigned background) {
  TPicture picture;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  // Requesting RGB makes libpng convert whatever the file stores, so each pixel below is exactly
  // three bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return picture;
  long lower = 0, count = 0, same = 0;
  double luminance = 0;
  for (unsigned y = 0; y < image.height; y += 2)
    for (unsigned x = 0; x < image.width; x += 2, ++count) {
      const unsigned char *p = &pixels[(y * image.width + x) * 3];
      // Packs the pixel the same way as `background`, so #203040 matches 0x203040.
      unsigned rgb = (p[0] << 16) | (p[1] << 8) | p[2];
      // Unsigned arithmetic wraps, which is harmless here: any change in a sampled pixel, or in
      // where it sits, very likely changes the hash.
      picture.sum = picture.sum * 31 + rgb;
      same += rgb == background;
      // With a height of 600, the rows from y = 400 onward count as the lower third.
      if (y >= image.height * 2 / 3) {
        luminance += 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
        ++lower;
      }
    }
  picture.read = true;
  // Guards against an empty image, where both counts stay zero.
  picture.lowerMean = lower ? luminance / lower : 0;
  picture.backgroundShare = count ? static_cast<double>(same) / count : 0;
  return picture;
}

}  // namespace

TEST(ShellWallpaperWayland, TheSceneShowsAboveTheBackgroundOfAHeadlessSway) {
  std::string sway = FindProgram("sway"), grim = FindProgram("grim");
  if (sway.empty()) GTEST_SKIP() << "sway is not installed";
  if (grim.empty()) GTEST_SKIP() << "grim is not installed";
  // sway refuses to run as root: it runs as nobody in a directory of its own.
  char base[] = "/tmp/frostmere-sway-XXXXXX";
  // mkdtemp rewrites the XXXXXX in `base` in place, so `base` holds the real directory name from
  // here on.
  ASSERT_NE(mkdtemp(base), nullptr);
  // Its destructor removes the directory on every way out of the test, including an ASSERT that
  // returns early.
  struct TRemove {
    std::string path;
    ~TRemove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{base};
  chmod(base, 0755);
  std::string runtime = std::string(base) + "/run";
  mkdir(runtime.c_str(), 0700);
  // Must equal the colour in the config line below, or `backgroundShare` never counts the
  // compositor's own pixels.
  const unsigned background = 0x203040;
  WriteWholeFile(std::string(base) + "/config", "output * bg #203040 solid_color\n");
  if (getuid() == 0) {
    for (const std::string &path : {std::string(base), runtime, std::string(base) + "/config"})
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  pid_t compositor = StartDesktopProgram(
      "", {sway, "-c", std::string(base) + "/config"},
      {"HOME=" + std::string(base), "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless",
       "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=", "DISPLAY="},
      true);
  std::string socket;
  int code = 0;
  // Polls for at most 200 × 100 ms = 20 s, and stops early if sway exits. A name like "wayland-1"
  // is taken, while "wayland-1.lock" is rejected by the dot check.
  for (int i = 0; i < 200 && socket.empty() && !Exited(compositor, code); ++i) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(runtime, ec)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) socket = name;
    }
    if (socket.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(socket.empty()) << "headless sway did not start";

  pid_t wallpaper = StartWallpaperWith(
      {"DISPLAY=", "WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime, "SDL_VIDEODRIVER=wayland"});
  bool drawn = WaitForProgramLog("Total video memory used", wallpaper, 240);
  std::string shot = MakeTestDir("grim") + "/shot.png";
  auto grab = [&] {
    pid_t c = StartDesktopProgram("", {grim, shot},
                                  {"XDG_RUNTIME_DIR=" + runtime, "WAYLAND_DISPLAY=" + socket, "DISPLAY="});
    // A grim failure yields an unread picture, so an older shot.png is never mistaken for a new
    // one.
    return WaitForChild(c, 20) == 0 ? ReadPng(shot, background) : TPicture();
  };
  TPicture first, later;
  bool scene = false, moving = false;
  // Tries for up to 120 × 250 ms = 30 s. A grab counts as the scene when under 1% of it is the
  // background colour and its lower third is brighter than 45 out of 255.
  for (int i = 0; drawn && i < 120 && !scene; ++i) {
    first = grab();
    scene = first.read && first.backgroundShare < 0.01 && first.lowerMean > 45;
    if (!scene) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Waits up to a further 10 s for a frame whose hash differs from the first scene's.
  for (int i = 0; scene && i < 40 && !moving; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    later = grab();
    moving = later.read && later.backgroundShare < 0.01 && later.sum != first.sum;
  }
  // The wallpaper is stopped before the last grab, so `after` shows what remains once it ends.
  // Sway is stopped only after that grab.
  int stopped = StopChild(wallpaper, 60);
  TPicture after = grab();
  StopChild(compositor, 10);
  // All assertions come after both children are stopped, so a failing ASSERT cannot leave
  // processes running.
  std::string log = ProgramLog();
  ASSERT_TRUE(drawn) << log;
  EXPECT_NE(log.find("Wallpaper: frames go to a layer-shell surface below every window"), std::string::npos)
      << log;
  EXPECT_TRUE(scene) << "compositor's background " << first.backgroundShare << ", lower third "
                     << first.lowerMean;
  EXPECT_TRUE(moving) << "no new frames reached the output";
  EXPECT_EQ(stopped, 0) << log;
  EXPECT_GT(after.backgroundShare, 0.99) << "the compositor's background did not come back";
}

#endif
