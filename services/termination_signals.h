#pragma once
// SIGINT, SIGTERM and SIGHUP, taken so that the program can end through its own loop. The handler
// only writes the signal's number into a pipe, which is all a handler may safely do, and may run
// on any of the process's threads; the event loop reads the pipe like any other event source
// (the runtime watches it). Once the program has cleaned up, the process ends by the first signal
// that came, with its default action, so whoever started it sees why it ended. No Qt here.

namespace FE {

// From the first call on: the three signals write into the pipe, and SIGXFSZ is ignored, so a
// write past the file-size limit fails as a write. Later calls change nothing. A system call that
// cannot fail with these arguments but does throws std::system_error naming it.
void routeTerminationSignalsToPipe();

// The pipe's read end, or -1: before routeTerminationSignalsToPipe, or when no pipe could be made.
// Without a pipe the signals keep their default action and end the program at once, without
// cleaning up, which is still what was asked for.
int terminationSignalPipe();

// Reads what the handler wrote. Gives whether any signal came since the last read.
bool takeTerminationSignalsFromPipe();

// Whether a termination signal has been read from the pipe.
bool terminationSignalTaken();

// `endCode`, when no termination signal came; otherwise the process ends by the first one, with
// its default action (restored for all three first, so one that comes from here on ends it the
// same way).
int endByTheSignalThatCame(int endCode);

}  // namespace FE
