#include "AppTestSupport.h"

#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>

#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

int RunInChild(const std::string &directory, const std::function<int()> &body) {
  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  unlink(log.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (chdir(directory.c_str()) != 0) _exit(120);
    _exit(body());
  }
  if (pid < 0) return -1000;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1001;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string ReadAppLog() { return ReadWholeFile(PlatformGetUserDir(PlatformDir::State) + "Frostmere.log"); }

::testing::AssertionResult LinesInOrder(const std::string &log, const std::vector<std::string> &lines) {
  size_t from = 0;
  for (const std::string &line : lines) {
    size_t at = log.find(" - " + line + "\n", from);
    if (at == std::string::npos) {
      bool anywhere = log.find(" - " + line + "\n") != std::string::npos;
      return ::testing::AssertionFailure()
             << "\"" << line << "\" " << (anywhere ? "out of order" : "missing");
    }
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

void UseUnitsScriptWithoutUnits() {
  static ListedMemoryStorage *scripts = nullptr;
  if (scripts) return;
  scripts = new ListedMemoryStorage;
  scripts->Put("Units.lua",
               "function lua_Proxy:Init() end\n"
               "function lua_Proxy:Render() end\n"
               "function lua_Proxy:CameraChanged() end\n"
               "function UnitManager:Init() end\n"
               "function UnitManager:Destroy() end\n");
  GetMainStorage()->AddStorage(scripts, true);
}

JpegGray DecodeJpegGray(const std::string &path) {
  JpegGray image;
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
