// How vellora-play reports a failure: one line on stderr naming the step
// that failed (with its result code), or what could not be done with which
// file and why, and the exit status 1.
#pragma once

#include <string>

#include "platform.h"

int Fail(const std::string& step, HRESULT code);
int FailWith(const std::string& message);
// "`action`: disk full (0x80070070 HRESULT_FROM_WIN32(ERROR_DISK_FULL))", for
// an action that names its file ("cannot write out.wav").
int FailOnFile(const std::string& action, HRESULT code);
