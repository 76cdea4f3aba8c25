// Ctrl-C (SIGINT) and SIGTERM while vellora-play plays: the first one asks
// the program to stop its graphs as at the end of the run, so that every
// recording is closed with a header that matches the audio it holds; a
// second one ends the program at once, as it would without this.
//
// The main thread catches them before it builds anything and polls
// Interruption while it watches the streams; the handler only stores the
// signal's number.
#pragma once

// Installs the handler for SIGINT and SIGTERM.
void CatchInterruptions();
// The signal that asked the program to stop, or 0.
int Interruption();
// "SIGINT" or "SIGTERM".
const char* InterruptionName(int signal);
