#include "tools/vellora_play/push_producer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

namespace {

constexpr int kShortestWaitMilliseconds = 20;
constexpr int kLongestWaitMilliseconds = 80;
// The lead over the clock that a burst aims at, in queues.
constexpr double kLeastLead = 0.25;
constexpr double kMostLead = 1.1;
constexpr double kMostLeakyLead = 1.5;
// A stall comes after a random number of bursts, and lasts until the queue
// has run dry for about kShortMilliseconds.
constexpr int kFewestBurstsBetweenStalls = 4;
constexpr int kMostBurstsBetweenStalls = 16;
constexpr double kShortMilliseconds = 100;

long long FramesBelow(double bytes, long frameBytes) {
  const auto whole = static_cast<long long>(bytes);
  return whole - whole % frameBytes;
}

double Uniform(std::mt19937& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}

int UniformWhole(std::mt19937& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

}  // namespace

PushProducer::PushProducer(IVelloraSource* source, AudioFeed& feed, const PushPlan& plan) : Feed(feed), Plan(plan) {
  Source.Share(source);
}

PushProducer::~PushProducer() { Stop(); }

bool PushProducer::Start() {
  try {
    Pending.resize(static_cast<std::size_t>(Plan.QueueBytes));
    Thread = std::thread(&PushProducer::Produce, this);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void PushProducer::Stop() {
  {
    std::lock_guard<std::mutex> hold(StopLock);
    StopAsked = true;
  }
  StopSignal.notify_all();
  if (Thread.joinable()) {
    Thread.join();
  }
}

HRESULT PushProducer::Failure(std::string& call) const {
  const HRESULT hr = FailureCode.load(std::memory_order_acquire);
  call = FailedCall.load(std::memory_order_relaxed);
  return hr;
}

void PushProducer::Fail(const char* call, HRESULT hr) {
  FailedCall.store(call, std::memory_order_relaxed);
  FailureCode.store(hr, std::memory_order_release);
}

void PushProducer::Produce() {
  // The filter lives in the program's multithreaded apartment; this thread
  // joins it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Random.seed(Plan.Seed);
  BurstsToStall = UniformWhole(Random, kFewestBurstsBetweenStalls, kMostBurstsBetweenStalls);
  while (PushBurst()) {
    if (Taken == Plan.TotalBytes && PendingBytes == 0) {
      const HRESULT hr = Source->EndStream();
      if (FAILED(hr)) {
        Fail("IVelloraSource::EndStream", hr);
      } else {
        EndMarked.store(true, std::memory_order_release);
      }
      break;
    }
    if (!WaitForNextBurst()) {
      break;
    }
  }
  if (SUCCEEDED(com)) {
    CoUninitialize();
  }
}

// Takes from the feed what it takes for the queue to hold a random lead,
// from a quarter of its capacity to a little more than all of it (half as
// much again for a leaky queue), so that it is now nearly empty, now full;
// pushes it after what the queue refused last time. False on a failure.
bool PushProducer::PushBurst() {
  const double most = Plan.Leaky ? kMostLeakyLead : kMostLead;
  const double lead = Uniform(Random, kLeastLead, most) * static_cast<double>(Plan.QueueBytes);
  const double due = lead - static_cast<double>(QueuedBytes());
  const long long wanted =
      std::clamp(FramesBelow(due, Plan.FrameBytes), 0LL, static_cast<long long>(Plan.QueueBytes));
  const long long more = std::min(wanted - PendingBytes, Plan.TotalBytes - Taken);
  if (more > 0) {
    Feed.Fill(Pending.data() + PendingBytes, static_cast<LONG>(more));
    PendingBytes += static_cast<long>(more);
    Taken += more;
  }
  if (PendingBytes == 0) {
    return true;
  }
  LONG accepted = 0;
  const HRESULT hr = Source->Push(Pending.data(), PendingBytes, &accepted);
  if (FAILED(hr)) {
    Fail("IVelloraSource::Push", hr);
    return false;
  }
  // What the queue had no room for stays pending, in order.
  accepted = std::clamp<LONG>(accepted, 0, PendingBytes);
  std::memmove(Pending.data(), Pending.data() + accepted, static_cast<std::size_t>(PendingBytes - accepted));
  PendingBytes -= accepted;
  return true;
}

// Waits 20 to 80 ms, or, when a stall is due, until the queue has run dry
// for a while; false when asked to stop.
bool PushProducer::WaitForNextBurst() {
  double milliseconds = UniformWhole(Random, kShortestWaitMilliseconds, kLongestWaitMilliseconds);
  if (--BurstsToStall == 0) {
    BurstsToStall = UniformWhole(Random, kFewestBurstsBetweenStalls, kMostBurstsBetweenStalls);
    milliseconds = static_cast<double>(QueuedBytes()) / Plan.BytesPerSecond * 1000 + kShortMilliseconds;
  }
  std::unique_lock<std::mutex> hold(StopLock);
  return !StopSignal.wait_for(hold, std::chrono::duration<double, std::milli>(milliseconds),
                              [this] { return StopAsked; });
}

// What the queue holds now, as the filter counts it.
long long PushProducer::QueuedBytes() {
  VelloraQueueStatistics statistics{};
  Source->GetQueueStatistics(&statistics);
  return statistics.QueuedBytes;
}
