#pragma once
// SIGTERM, SIGINT and SIGHUP (a session's end, Ctrl+C, a closed terminal) as
// a stop request: the program ends through its normal path (which gives the
// desktop back and writes the log's last lines) instead of dying where it
// stands.

// Installs the handlers (once).
void ShellWatchStopSignals();
// True once a stop signal arrived.
bool ShellStopSignalled();
// The first stop signal that arrived; 0 before one did.
int ShellStopSignalNumber();
// Its name ("SIGTERM"), or "" before one arrived.
const char *ShellStopSignalName();
// A descriptor that becomes readable when a stop signal arrives (for a thread
// that waits in poll); -1 before the handlers are installed.
int ShellStopSignalDescriptor();
