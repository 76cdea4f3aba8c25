#include "bench/bench_fill.h"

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
    ProbeHit.store(true, std::memory_order_release);
  }
}

}  // namespace

void WINAPI RampFill(BYTE* buffer, LONG bytes) {
  TakeProbe();
  auto value = static_cast<unsigned short>(Calls.fetch_add(1, std::memory_order_relaxed));
  for (LONG at = 0; at + 1 < bytes; at += 2) {
    buffer[at] = static_cast<BYTE>(value);
    buffer[at + 1] = static_cast<BYTE>(value >> 8);
    value = static_cast<unsigned short>(value + 37);
  }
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
