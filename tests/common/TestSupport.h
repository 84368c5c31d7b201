#pragma once
// Helpers shared by the test suites.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The temporary FROSTMERE_HOME of the running test (with a trailing '/').
const std::string &TestHomeDir();
// Makes `dir` the FROSTMERE_HOME, with the XDG directories under it.
void UseTestHome(const std::string &dir);

// A new empty directory under the test home, named after the running test.
std::string MakeTestDir(const std::string &name);

// A 16-bit mono PCM WAVE file of `samples` at `rate` samples a second.
std::string MonoWaveBytes(const std::vector<int16_t> &samples, uint32_t rate);

// Whole file as bytes; empty when missing.
std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &bytes);

// Runs `work` on a thread; true when it ended within `seconds`. An open that
// waits on the FIFO at `fifo` is then released from the other end again and
// again until the work has ended, so a test of a hang fails instead of hanging.
bool EndsWithinDespiteFifo(const std::string &fifo, int seconds, const std::function<void()> &work);
