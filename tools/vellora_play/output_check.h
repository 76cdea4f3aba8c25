// The recordings' files, checked before any graph is built: a file that
// cannot be created fails the program at once, with the reason, rather than
// after the module has been loaded and the graph built and started.
#pragma once

#include <string>

#include "platform.h"

// Creates `path` (UTF-8) for writing as the renderer will, without waiting
// on a FIFO, and lets it go again: a file that did not exist is removed (a
// symbolic link that named it stays), so a run that fails later leaves
// things as they were. S_OK, or the code of the failure (ResultFromErrno).
HRESULT CheckOutputCanBeCreated(const std::string& path);
