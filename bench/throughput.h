// Row 1 and row 6 (and the 48 kHz stereo row): the Vellora filter streaming
// unpaced into the null
// renderer (a graph without a clock), timed between two readings of the
// renderer's counters taken after a warm-up, with the module's and the
// runtime's allocations (StandinAllocationCount) counted between the same
// two readings. The filter is fed by the process-wide callback, by a
// callback of its own (in its own format, or in 48 kHz stereo 16-bit with
// buffers of 45 ms), or from its queue by a producer thread.
#pragma once

#include "bench/bench_graphs.h"

enum class UnpacedFeed {
  ProcessWide,  // the fill callback in force (ConfigAudioPlay's), or silence
  OwnCallback,  // RampSourceFill through IVelloraSource::SetCallback
  Stereo48k,    // the same, the filter streaming 48 kHz stereo 16-bit in 45 ms buffers
  PushQueue,    // a producer thread pushing RampFill's audio into the queue
};

struct ThroughputResult {
  long long Buffers = 0;  // rendered between the two readings
  double NsPerBuffer = 0;
  long long Allocations = 0;  // counted between the two readings
  double UnderrunShare = 0;   // of the bytes delivered, the silence filled on underrun
  // Time per buffer's worth of the producer's audio delivered (push queue
  // only): what the push path carries end to end, producer included.
  double NsPerAudioBuffer = 0;
  // Time per second of audio delivered, in the filter's format.
  double NsPerAudioSecond = 0;
};

// Builds a fresh unpaced graph fed by `feed`, runs it until `warmup` buffers
// have been rendered, measures over at least `buffers` more, and stops it.
ThroughputResult MeasureUnpaced(long long warmup, long long buffers, UnpacedFeed feed);
