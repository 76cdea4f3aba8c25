// How vellora-play reports a failure: one line on stderr naming the step
// that failed (with its result code), and the exit status 1.
#pragma once

#include <string>

#include "platform.h"

int Fail(const std::string& step, HRESULT code);
int FailWith(const std::string& message);
