// JPEG files through libjpeg-turbo, read and written.
#include "image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

namespace d3dx9 {

namespace {

// libjpeg reports fatal errors by a jump back to the caller.
struct JpegErrors {
  // Must stay the first member: OnJpegError and OnJpegMessage cast `info->err`, which points at
  // this manager, back to the whole JpegErrors, and that cast lands correctly only while the
  // manager sits at offset zero.
  jpeg_error_mgr manager;
  // Armed by setjmp in ReadJpeg or WriteJpeg before any libjpeg call is made; OnJpegError jumps
  // back here, so that setjmp returns 1 and the function returns false.
  jmp_buf jump;
  // Count of warnings kept. Any non-zero count makes a read fail, even after every scanline has
  // been decoded.
  int warnings;
  // Holds the text of the fatal error, the first warning or the size refusal, and stays empty when
  // none occurred; the callers print it in their own failure messages.
  char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit, which libjpeg expects never to return. The message is therefore
// formatted before the longjmp, while `info` still describes the failing state.
void OnJpegError(j_common_ptr info) {
  JpegErrors *errors = reinterpret_cast<JpegErrors *>(info->err);
  (*info->err->format_message)(info, errors->message);
  longjmp(errors->jump, 1);
}

// Warnings about damaged data count as failures; nothing is printed here.
void OnJpegMessage(j_common_ptr info, int level) {
  // Non-negative levels are trace and informational messages. Only negative levels, which are
  // warnings, go on.
  if (level >= 0) return;
  JpegErrors *errors = reinterpret_cast<JpegErrors *>(info->err);
  // Extraneous bytes before a marker are let through and do not count as a warning.
  if (info->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
  // Only the first warning's text is kept. Later warnings raise the count but leave the message as
  // it was.
  if (errors->warnings++ == 0) (*info->err->format_message)(info, errors->message);
}

void InitErrors(JpegErrors &errors) {
  // jpeg_std_error fills in the defaults. The two hooks then replace the default exit and the
  // default printing.
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.emit_message = OnJpegMessage;
  errors.warnings = 0;
  errors.message[0] = '\0';
}

// No C++ objects live in these frames, so the jump skips no destructor.
// Without `pixels` only the header is read: the size, no surface.
bool ReadJpeg(jpeg_decompress_struct *info, JpegErrors *errors, const uint8_t *data, size_t size,
              bool pixels, Image *out) {
  // Every libjpeg call below may jump back to this point. `info` stays owned by the caller, which
  // destroys it whether the return is normal or comes by the jump.
  if (setjmp(errors->jump)) return false;
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  // Passing TRUE makes a stream that holds only tables raise an error, and so a jump, instead of
  // returning without an image.
  jpeg_read_header(info, TRUE);
  // Checked straight after the header, so an oversized picture is refused before libjpeg or
  // MakeSurface allocates anything for it.
  if (!IsAcceptableSize(info->image_width, info->image_height)) {
    snprintf(errors->message, sizeof(errors->message), "size %ux%u is not supported", info->image_width,
             info->image_height);
    return false;
  }
  if (!pixels) {
    out->width = info->image_width;
    out->height = info->image_height;
    // A header-only read still fails if a warning was raised while the header was parsed.
    return errors->warnings == 0;
  }
  // JCS_EXT_BGRA is a libjpeg-turbo extension that writes 4 bytes per texel straight into the
  // surface layout.
  info->out_color_space = JCS_EXT_BGRA;  // the byte order of X8R8G8B8 in memory, alpha 255
  jpeg_start_decompress(info);
  if (info->output_components != 4) return false;
  out->width = info->output_width;
  out->height = info->output_height;
  out->surfaces.push_back(MakeSurface(kFmtX8R8G8B8, out->width, out->height));
  ImageSurface *surface = &out->surfaces.back();
  // One scanline per call. Each row starts at `output_scanline * pitch`, so any padding in the
  // surface's pitch is kept.
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = surface->bytes.data() + static_cast<size_t>(info->output_scanline) * surface->pitch;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  // A warning raised in the middle of the picture, such as corrupt entropy data, fails the whole
  // read after the surface is full.
  return errors->warnings == 0;
}

bool WriteJpeg(jpeg_compress_struct *info, JpegErrors *errors, const uint32_t *argb, uint32_t width,
               uint32_t height, int quality, unsigned char **buffer, unsigned long *bytes) {
  // If libjpeg jumps back here, `*buffer` may already be allocated. EncodeJpeg frees it on both
  // paths.
  if (setjmp(errors->jump)) return false;
  // jpeg_mem_dest allocates and grows the output buffer. The final pointer and byte count are
  // written back through `buffer` and `bytes`.
  jpeg_mem_dest(info, buffer, bytes);
  info->image_width = width;
  info->image_height = height;
  info->input_components = 4;
  info->in_color_space = JCS_EXT_BGRX;  // ARGB words in memory
  // Must come after `in_color_space` is set, because jpeg_set_defaults picks its defaults from the
  // input colour space.
  jpeg_set_defaults(info);
  // TRUE limits the quantization tables to baseline values.
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  // Source rows are exactly `width` words apart, with no padding between them.
  while (info->next_scanline < height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(
        const_cast<uint32_t *>(argb + static_cast<size_t>(info->next_scanline) * width));
    jpeg_write_scanlines(info, &row, 1);
  }
  jpeg_finish_compress(info);
  return true;
}

// The file's image, or only its size without `pixels`.
int32_t ReadJpegFile(const uint8_t *data, size_t size, bool pixels, Image &out) {
  // Declared in this frame so that it outlives ReadJpeg. `info.err` points into it for the whole
  // life of `info`.
  JpegErrors errors;
  InitErrors(errors);
  jpeg_decompress_struct info;
  info.err = &errors.manager;
  jpeg_create_decompress(&info);
  // The file is decoded into a local Image, so `out` is left untouched when the read fails.
  Image image;
  image.fileType = kFileJpg;
  image.format = image.fileFormat = kFmtX8R8G8B8;
  bool ok = ReadJpeg(&info, &errors, data, size, pixels, &image);
  // Runs after a normal return and after a jump alike, and frees everything libjpeg allocated for
  // `info`.
  jpeg_destroy_decompress(&info);
  if (!ok) {
    SetDecodeError("JPEG data is not readable: %s", errors.message);
    return kResultInvalidData;
  }
  out = std::move(image);
  return kResultOk;
}

}  // namespace

// Reads only the header: `out` gets the size and formats but no surface.
int32_t DescribeJpeg(const uint8_t *data, size_t size, Image &out) {
  return ReadJpegFile(data, size, false, out);
}

int32_t DecodeJpeg(const uint8_t *data, size_t size, Image &out) { return ReadJpegFile(data, size, true, out); }

bool EncodeJpeg(const ArgbPixels &argb, uint32_t width, uint32_t height, int quality,
                std::vector<uint8_t> &out) {
  // Zero dimensions, or fewer pixels than `width * height`, are refused before libjpeg is
  // involved; for example, 4x3 needs at least 12 ARGB words.
  if (width == 0 || height == 0 || argb.size() < static_cast<size_t>(width) * height) return false;
  JpegErrors errors;
  InitErrors(errors);
  jpeg_compress_struct info;
  info.err = &errors.manager;
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long bytes = 0;
  bool ok = WriteJpeg(&info, &errors, argb.data(), width, height, quality, &buffer, &bytes);
  jpeg_destroy_compress(&info);
  // The bytes are copied out only on success. The libjpeg buffer is released with free on both
  // paths, and when no buffer was ever allocated it is still null, so the free does nothing.
  if (ok) out.assign(buffer, buffer + bytes);
  free(buffer);
  if (!ok) ImageLog("JPEG encoding failed: %s", errors.message);
  return ok;
}

}  // namespace d3dx9
