/*
 * Supplies the fill callback that the bench's graphs run and a probe that times its first call
 * after each Run. RampFill gives the probe its chance, then writes the ramp seeded by the running
 * call count. ArmFirstFillProbe clears the hit flag and arms the probe, and FirstFillTime reads
 * back the time once it has been published.
 */
#include "bench/bench_fill.h"

#include "bench/ramp_fill.h"

namespace {

std::atomic<long long> Calls{0};
std::atomic<bool> ProbeArmed{false};
std::atomic<bool> ProbeHit{false};
std::chrono::steady_clock::time_point ProbeTime;

// Only the first call after arming takes the time: the others pay for one
// relaxed load.
void TakeProbe() {
  if (ProbeArmed.load(std::memory_order_relaxed) && ProbeArmed.exchange(false, std::memory_order_relaxed)) {
    ProbeTime = std::chrono::steady_clock::now();
    // The release store publishes the plain write of ProbeTime above to a reader whose acquire
    // load sees the flag set.
    ProbeHit.store(true, std::memory_order_release);
  }
}

}  // namespace

void WINAPI RampFill(BYTE* buffer, LONG bytes) {
  TakeProbe();
  // The count is cut to 16 bits, so the ramp's starting value wraps after 65536 calls.
  RampWrite(buffer, bytes, static_cast<unsigned short>(Calls.fetch_add(1, std::memory_order_relaxed)));
}

HRESULT WINAPI RampSourceFill(void*, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  RampFill(buffer, bytes);
  return S_OK;
}

long long FillCalls() { return Calls.load(std::memory_order_relaxed); }

void ArmFirstFillProbe() {
  ProbeHit.store(false, std::memory_order_relaxed);
  ProbeArmed.store(true, std::memory_order_release);
}

bool FirstFillTime(std::chrono::steady_clock::time_point* when) {
  if (!ProbeHit.load(std::memory_order_acquire)) {
    return false;
  }
  *when = ProbeTime;
  return true;
}
