// The fill callback of every row: the work an application's callback does
// for one buffer, the same in the graphs and in the machine's own loops.
//
// RampFill writes every byte of the buffer (a rising 16-bit ramp that starts
// afresh from the call count; bench/ramp_fill.h, whose work the GStreamer
// program shares) and counts its calls. It runs on whichever
// thread calls it, on several at once with many graphs; the counter and the
// start probe are atomic.
#pragma once

#include <atomic>
#include <chrono>

#include "include/vellora.h"

void WINAPI RampFill(BYTE* buffer, LONG bytes);
// The same work as a filter's own callback (IVelloraSource::SetCallback).
HRESULT WINAPI RampSourceFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start);

// Calls of RampFill since the process started.
long long FillCalls();

// The start probe: once armed, the next call of RampFill records when it
// began. Arm it before Run; read it once the first buffer has been rendered.
void ArmFirstFillProbe();
// When that call began; none while no call has come since ArmFirstFillProbe.
bool FirstFillTime(std::chrono::steady_clock::time_point* when);
