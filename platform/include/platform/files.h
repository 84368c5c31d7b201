#pragma once
// Opening files by a Windows-style name: "\" is read as "/", and a name that
// does not match on case is looked up case-insensitively, component by component.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>

// The Linux path for the name; components that exist nowhere are kept as given.
std::string PlatformResolvePath(const char *path);

// fopen over PlatformResolvePath.
FILE *PlatformFOpen(const char *path, const char *mode);

// errno of a name that is there but is no regular file (a FIFO, a device, a
// socket, a directory).
constexpr int kPlatformNotRegularFile = EINVAL;

// open(2) of `path` with `flags` (and `mode` when it creates), for regular
// files only: whatever else has the name is refused at once, never waited on
// (a FIFO without a writer blocks a plain open; one with O_RDWR takes writes
// nobody reads). Returns the descriptor (close-on-exec, blocking), or -1 with
// errno, kPlatformNotRegularFile for such a name. `status`, when given,
// receives the status of what has the name, also when it is refused.
int PlatformOpenRegularFile(const char *path, int flags, mode_t mode = 0666, struct stat *status = nullptr);

// A stream ("rb") over the open above of `path` as PlatformResolvePath reads
// it, for reading a regular file only; null with errno otherwise (what is
// no regular file is refused at once, never waited on).
FILE *PlatformFOpenRegularFile(const char *path);

// The text of an errno from the open above: "not a regular file" for
// kPlatformNotRegularFile, else strerror's.
std::string PlatformOpenErrorText(int error);

// The whole of the regular file `path` (a link to one is followed) when it
// holds at most `maxBytes`; false with errno otherwise: kPlatformNotRegularFile
// for anything else with the name (never waited on), EFBIG for a larger file
// (nothing more than the limit is read).
bool PlatformReadRegularFile(const std::string &path, size_t maxBytes, std::string &bytes);

// Writing a file in the user's folders, never through a link it did not make:
// a new file made beside `path` (same folder), written, then renamed over the
// name.

// Writes all of the bytes to `fd`; false with errno.
bool PlatformWriteAll(int fd, const void *data, size_t size);
// Makes that new file (exclusively, a name that was free) with the bytes:
// its name, or empty with errno (nothing is left behind).
std::string PlatformWriteFileBeside(const std::string &path, const void *data, size_t size, mode_t mode = 0666);
// Renames `temporary` over `path`, unless the name is held by something other
// than a regular file (a link, a FIFO, a folder): that is left alone, false
// with kPlatformNotRegularFile. The caller removes the temporary on failure.
bool PlatformRenameOver(const std::string &temporary, const std::string &path);
// The three steps: `path` gets the bytes, or stays as it was (false, errno).
bool PlatformReplaceFile(const std::string &path, const void *data, size_t size, mode_t mode = 0666);

// The open file `fd` still has the name `path`: not removed, nor replaced by
// another file, since it was opened (lock files that their last holder
// removes are opened again when this is false).
bool PlatformFileStillNamed(int fd, const char *path);
