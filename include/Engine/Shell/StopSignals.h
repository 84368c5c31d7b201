#pragma once
// SIGTERM and SIGINT as a stop request: the program ends through its normal
// path (which gives the desktop back) instead of dying where it stands.

// Installs the handlers (once).
void ShellWatchStopSignals();
// True once a stop signal arrived.
bool ShellStopSignalled();
