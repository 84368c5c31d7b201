#pragma once
// SIGTERM, SIGINT and SIGHUP (a session's end, Ctrl+C, a closed terminal) as
// a stop request: the program ends through its normal path (which gives the
// desktop back and writes the log's last lines) instead of dying where it
// stands.

// Installs the handlers (once) and unblocks the signals; also ignores
// SIGPIPE, so that a write to a pipe nobody reads fails with EPIPE instead of
// ending the process. Safe to call before any static object is made.
void ShellWatchStopSignals();
// Gives these signals their default meaning back (a process that goes on
// without watching for a stop, or another program about to replace this one);
// a stop signal that already arrived then ends the process.
void ShellReleaseStopSignals();
// True once a stop signal arrived.
bool ShellStopSignalled();
// The first stop signal that arrived; 0 before one did.
int ShellStopSignalNumber();
// Its name ("SIGTERM"), or "" before one arrived.
const char *ShellStopSignalName();
// A descriptor that becomes readable when a stop signal arrives (for a thread
// that waits in poll); -1 before the handlers are installed.
int ShellStopSignalDescriptor();
