/*
 * Decodes a JPEG file into an RgbPicture with libjpeg. libjpeg's fatal errors are sent through a
 * longjmp back into ReadJpeg, so a broken file gives an empty picture and the test process keeps
 * running.
 */
#include "RgbJpeg.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace {

// libjpeg ends the process on a fatal error unless its handler jumps back.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError *>(info->err)->back, 1); }

}  // namespace

RgbPicture ReadJpeg(const std::string &path) {
  RgbPicture picture;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return picture;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  // setjmp returns nonzero when OnJpegError jumps back. The decoder and the file are then
  // released, and a fresh empty picture is returned instead of a half-filled one.
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return RgbPicture();
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  while (info.output_scanline < info.output_height) {
    // Each scanline is decoded straight into its place in the buffer: row y starts at byte
    // y*width*3.
    JSAMPROW row = &picture.rgb[static_cast<size_t>(info.output_scanline) * picture.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return picture;
}
