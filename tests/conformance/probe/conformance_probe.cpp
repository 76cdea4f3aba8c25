// A module for the loader checks: one export with a known answer. Plain C
// calling convention, so that its exported name carries no decoration on
// 32-bit Windows either.
#ifdef _WIN32
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PROBE_EXPORT int ConformanceProbeAnswer() { return 4711; }
