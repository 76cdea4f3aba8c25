// Row 7: the Windows build of the module, vellora.dll, streaming unpaced in
// Wine's own graph manager into Wine's null renderer. bench/run prepares a
// Wine prefix with the DLL registered and hands the bench a command that
// starts bench/wine_bench_host.exe; each repetition runs it once.
#pragma once

#include <string>

// Runs `command` with the warm-up and buffer counts appended and reads the
// host's result line; throws BenchFailure when it fails or says nothing.
double MeasureUnderWine(const std::string& command, long long warmup, long long buffers);
