// ConfigAudioPlay (declared for applications in include/vellora.h) and the
// helper it builds the graph with. It makes its Vellora filter with the
// class factory of the copy of the module that was called, so the filter
// follows that copy's callback, registered or not; the graph manager and the
// renderers come through COM.
#pragma once

#include "framework/first_pin.h"
#include "include/vellora.h"
#include "platform.h"
