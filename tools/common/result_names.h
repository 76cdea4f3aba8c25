// Published names of the result codes that the system meets, for messages,
// and a few words on what the usual file and memory failures mean.
#pragma once

#include <string>

#include "platform.h"

// "S_OK", "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", ...; "unknown" for
// codes without a published name here.
std::string HresultName(HRESULT code);

// "0x80040154 REGDB_E_CLASSNOTREG": the code in hex and its name.
std::string ResultText(HRESULT code);

// "ERROR_SUCCESS", "ERROR_BADDB", ...; "unknown" likewise.
const char* Win32ErrorName(LONG code);

// "error 126 ERROR_MOD_NOT_FOUND": a Win32 code (GetLastError, a registry
// call's answer) in decimal, as the platform's tools print it, and its name.
std::string Win32Text(LONG code);

// The platform's code for a failed file call's errno value, as the
// stand-in's file calls answer it: HRESULT_FROM_WIN32 of
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ...;
// ERROR_NOT_SUPPORTED for a pipe or socket that a file was wanted in;
// E_FAIL for what the platform has no code for.
HRESULT ResultFromErrno(int error);

// What a failure means, for a message that names the file or the step it
// concerns: "disk full", "path not found", "access denied", ...; empty for
// codes that say nothing more than their name.
std::string ResultReason(HRESULT code);
