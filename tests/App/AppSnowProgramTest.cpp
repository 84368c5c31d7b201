// The built program in testing mode: between two shots a few fixed steps
// apart, small bright flakes have moved down the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

#ifdef FROSTMERE_PROGRAM

namespace {

struct GrayImage {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

GrayImage DecodeJpeg(const std::string &path) {
  GrayImage image;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return image;
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = &image.pixels[static_cast<size_t>(info.output_scanline) * image.width];
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return image;
}

int RunProgram(const std::string &directory, const char *argument) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, argument, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(AppSnowProgram, FlakesFallBetweenTwoShots) {
  const std::string dir = MakeTestDir("snowshots");
  // Two shots with no pause between them: only the frames of one shot apart.
  ASSERT_EQ(RunProgram(dir, "/TESTINGMODE=2,1,0"), 0);
  const GrayImage a = DecodeJpeg(dir + "/Frostmere01.jpg"), b = DecodeJpeg(dir + "/Frostmere02.jpg");
  ASSERT_FALSE(a.pixels.empty());
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // Where a pixel brightened a flake has arrived, where it darkened one has
  // left: arrivals lie lower in the picture than departures.
  double arrivedY = 0, leftY = 0;
  unsigned arrived = 0, left = 0;
  for (unsigned y = 0; y < a.height; ++y)
    for (unsigned x = 0; x < a.width; ++x) {
      const int d = b.pixels[y * a.width + x] - a.pixels[y * a.width + x];
      if (d > 40) arrivedY += y, ++arrived;
      if (d < -40) leftY += y, ++left;
    }
  ASSERT_GT(arrived, 30u) << "no bright particle moved";
  ASSERT_GT(left, 30u) << "no bright particle moved";
  EXPECT_GT(arrivedY / arrived, leftY / left + 0.5) << "the particles did not move down";
}

}  // namespace

#endif
