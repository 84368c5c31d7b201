#pragma once
// Helpers shared by the tuning-value sources.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace TuningDetail {

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Truncates toward zero; NaN gives 0 and values beyond the int range give its ends.
int Truncate(double value);

// The nearest float: values beyond the float range give its ends, NaN gives 0,
// so that no value becomes infinite and is written as a number no reader takes.
float ToFloat(double value);

// 10 to the power, in single precision.
float PowerOfTen(int exponent);

std::string UpperCase(const std::string &text);

// Writes one line of the values text: the text and a CR LF line end.
void WriteLine(FILE *file, const std::string &text);

// Joins name parts with ".".
template <class It>
std::string JoinParts(It first, It last) {
  std::string out;
  for (It it = first; it != last; ++it) {
    if (it != first) out += '.';
    out += *it;
  }
  return out;
}

inline std::string ChildPath(const std::string &path, const std::string &name) {
  return path.empty() ? name : path + "." + name;
}

}  // namespace TuningDetail
