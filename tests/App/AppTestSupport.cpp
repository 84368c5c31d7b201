/*
 * Test helpers for the scene application: a headless run of a body in a forked child with optional
 * time and memory limits, reading that child's log, decoding JPEG shots to gray, finding the pond
 * and the footbridge in a loaded scene, reading render targets back into memory, and building quad
 * geometry into a scene. A child reports through its exit code and the log file, which the parent
 * reads only after the child has ended. The pond and camera helpers need an app whose main scene,
 * and for PondMiddle its water, is already set up.
 */
#include "AppTestSupport.h"

#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Units/Surface.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "TestSupport.h"

// Zero seconds and zero bytes mean no limits, so the parent simply blocks until the child ends.
int RunInChild(const std::string &directory, const std::function<int()> &body) {
  return RunInChild(directory, body, 0, 0);
}

int RunInChild(const std::string &directory, const std::function<int()> &body, int seconds,
               size_t maxResidentBytes) {
  // The old log is removed before forking, so ReadAppLog afterwards shows only this child's run.
  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  unlink(log.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Exit code 120 means the directory could not be entered and the body never ran.
    if (chdir(directory.c_str()) != 0) _exit(120);
    const int rc = body();
    // What the child printed (a failed check's message) reaches the output.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips stdio flushing and the forked copy's atexit handlers and static destructors,
    // which is why both streams are flushed first.
    _exit(rc);
  }
  // -1000 for a failed fork and -1001 for a failed waitpid keep these apart from minus a signal
  // number.
  if (pid < 0) return -1000;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // WNOHANG is used only when a limit must be polled; without limits this call blocks and the
    // loop runs once.
    const pid_t ended = waitpid(pid, &status, seconds > 0 || maxResidentBytes > 0 ? WNOHANG : 0);
    if (ended == pid) break;
    if (ended != 0) return -1001;
    unsigned long long pages = 0, resident = 0;
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    // The second field of statm is resident pages; if the file cannot be read, resident stays 0
    // and the memory limit cannot trip. For example, 50000 pages of 4096 bytes is 204800000 bytes.
    statm >> pages >> resident;
    const bool tooLong = seconds > 0 && std::chrono::steady_clock::now() > deadline;
    const bool tooLarge = maxResidentBytes > 0 && resident * sysconf(_SC_PAGESIZE) > maxResidentBytes;
    if (tooLong || tooLarge) {
      kill(pid, SIGKILL);
      // Reaping after the kill leaves no zombie behind.
      waitpid(pid, &status, 0);
      return -SIGKILL;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string ReadAppLog() { return ReadWholeFile(PlatformGetUserDir(PlatformDir::State) + "Frostmere.log"); }

::testing::AssertionResult LinesInOrder(const std::string &log, const std::vector<std::string> &lines) {
  size_t from = 0;
  for (const std::string &line : lines) {
    // The leading " - " and trailing newline make the text match only a whole log line's tail, not
    // part of a longer line.
    size_t at = log.find(" - " + line + "\n", from);
    if (at == std::string::npos) {
      bool anywhere = log.find(" - " + line + "\n") != std::string::npos;
      return ::testing::AssertionFailure()
             << "\"" << line << "\" " << (anywhere ? "out of order" : "missing");
    }
    // The next search starts inside this match, so a later line must appear after this one, and a
    // line listed twice must be logged twice.
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

void UseUnitsScriptWithoutUnits() {
  // The static pointer registers the scripts once per process; later calls do nothing.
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

bool PondMiddle(CAppUnderTest &app, D3DXVECTOR3 *middle) {
  PondShape pond;
  // Without the app's water this fails, even where FindPond could fall back to "Water01".
  if (!app.GetWater() || !FindPond(app, &pond)) return false;
  *middle = pond.middle;
  return true;
}

D3DXVECTOR3 PondShape::At(float fraction, float angle) const {
  // With rx 4, ry 2, fraction 0.5 and angle pi/2, the point is the middle plus (0, 1, 0).
  return middle + D3DXVECTOR3(fraction * rx * std::cos(angle), fraction * ry * std::sin(angle), 0.0f);
}

bool FindPond(CAppUnderTest &app, PondShape *pond) {
  GeomObject *water = app.GetWater() ? app.GetWater()->GetWaterObject() : nullptr;
  // Fallback for while the scene itself still holds the water object.
  if (!water && app.m_pMainScene) water = app.m_pMainScene->GetGeomObject("Water01");
  D3DXVECTOR3 low, high;
  if (!water || !GetObjectWorldBox(water, &low, &high)) return false;
  pond->middle = (low + high) * 0.5f;
  // A box with x from -3 to 5 gives middle.x 1 and rx 4; a flat box yields a zero half-size and
  // false.
  pond->rx = (high.x - low.x) * 0.5f, pond->ry = (high.y - low.y) * 0.5f;
  return pond->rx > 0 && pond->ry > 0;
}

bool LowOverWaterToTheBridge(CAppUnderTest &app, D3DXVECTOR3 *eye, D3DXVECTOR3 *at) {
  PondShape pond;
  D3DXVECTOR3 low, high;
  GeomObject *bridge = app.m_pMainScene ? app.m_pMainScene->GetGeomObject("Bridge01") : nullptr;
  if (!FindPond(app, &pond) || !bridge || !GetObjectWorldBox(bridge, &low, &high)) return false;
  const D3DXVECTOR3 above(0.0f, 0.0f, 0.8f);
  D3DXVECTOR3 toBridge((low.x + high.x) * 0.5f - pond.middle.x, (low.y + high.y) * 0.5f - pond.middle.y, 0.0f);
  const float length = D3DXVec3Length(&toBridge);
  // A bridge within one unit of the pond's middle gives no usable direction and is refused.
  if (length < 1.0f) return false;
  *eye = pond.middle - toBridge * (6.0f / length) + above;
  *at = pond.middle + toBridge + above;
  return true;
}

JpegGray DecodeJpegGray(const std::string &path) {
  JpegGray image;
  FILE *file = std::fopen(path.c_str(), "rb");
  // An unopenable file or a bad header yields an empty image with zero sizes.
  if (!file) return image;
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    // libjpeg converts colour input to one luminance byte per pixel.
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

namespace {

float Half(uint16_t h) {
  // For example, 0x3C00 has exponent 15 and mantissa 0, giving 1024 times 2 to the -10, which is
  // 1.0; exponent 0 decodes as mantissa times 2 to the -24.
  const int exponent = (h >> 10) & 31, mantissa = h & 1023;
  const float v =
      exponent == 0 ? std::ldexp((float)mantissa, -24) : std::ldexp((float)(mantissa | 1024), exponent - 25);
  return (h & 0x8000) ? -v : v;
}

}  // namespace

Picture ReadSurface(IDirect3DDevice9 *device, IDirect3DSurface9 *surface) {
  Picture picture;
  D3DSURFACE_DESC desc;
  surface->GetDesc(&desc);
  IDirect3DSurface9 *copy = nullptr;
  D3DLOCKED_RECT locked;
  // Render targets cannot be locked directly, so the data is copied into a lockable system-memory
  // surface first.
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(surface, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    picture.width = desc.Width, picture.height = desc.Height;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        // Rows are stepped by Pitch, which can exceed width times pixel size.
        const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch;
        if (desc.Format == D3DFMT_R16F) {
          picture.values.push_back(Half(reinterpret_cast<const uint16_t *>(row)[x]));
        } else {
          const uint32_t c = reinterpret_cast<const uint32_t *>(row)[x];
          picture.colours.push_back(c);
          // Luminance weights red, green and blue as 0.3, 0.6 and 0.1, so pure red 255 gives 76.5;
          // colours stays empty for R16F.
          picture.values.push_back((((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10.0f);
        }
      }
    copy->UnlockRect();
  }
  // The copy is released even when reading failed partway.
  if (copy) copy->Release();
  return picture;
}

Picture ReadTexture(IDirect3DDevice9 *device, IDirect3DTexture9 *texture) {
  IDirect3DSurface9 *surface = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return Picture();
  Picture picture = ReadSurface(device, surface);
  surface->Release();
  return picture;
}

Picture ReadBackBuffer(IDirect3DDevice9 *device) {
  IDirect3DSurface9 *target = nullptr;
  if (FAILED(device->GetRenderTarget(0, &target))) return Picture();
  Picture picture = ReadSurface(device, target);
  target->Release();
  return picture;
}

GeomObject *AddQuadObject(Scene &scene, const std::string &name, const std::vector<D3DXVECTOR3> &corners) {
  return AddQuadsObject(scene, name, {corners});
}

GeomObject *AddQuadsObject(Scene &scene, const std::string &name,
                           const std::vector<std::vector<D3DXVECTOR3>> &quads) {
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Two triangles, 0-1-2 and 0-2-3, so the four corners must go round the quad in order.
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  for (const std::vector<D3DXVECTOR3> &corners : quads) {
    std::vector<float> v;
    for (int i = 0; i < 4; ++i)
      v.insert(v.end(), {corners[i].x, corners[i].y, corners[i].z, 0, 0, 1, uv[i][0], uv[i][1]});
    ScenePack::Mesh *mesh = frame->add_mesh();
    mesh->set_vertexformat(0x112);
    mesh->set_numvertices(4);
    mesh->set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float)));
    mesh->set_numindices(6);
    mesh->set_indices(std::string(reinterpret_cast<const char *>(indices), sizeof(indices)));
  }
  auto *object = new GeomObject(message, &scene);
  scene.AddObject(object);
  return object;
}
