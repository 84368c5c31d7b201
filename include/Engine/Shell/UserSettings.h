#pragma once
// Where the shell's settings live and how its plain values are read.
#include <windows.h>

#include <string>

// The key of the machine-wide plain values ("EnableShowFPS", "LogsRootDir", ...).
extern const char kOrvaneKey[];

// "Software\Orvane\" followed by the application's key name.
std::string GetSettingsKeyPath(const std::string &appKeyName);

// The parse of "CustomFPSLimit": false when the text does not start with a
// decimal integer that fits 32 bits (the value then counts as absent).
bool ParseFPSLimit(const std::string &text, int &value);

// The translated loading format when its conversions match the English one,
// else the English format.
std::string ChooseLoadingFormat(const std::string &translated);
