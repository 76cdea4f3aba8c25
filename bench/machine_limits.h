// What the machine itself does per buffer, without the graph: the lower
// bounds that the Vellora rows are compared with. Each returns nanoseconds
// per buffer over `buffers` buffers of `bytes` bytes, filled by RampFill.
//
//  - BareLoop: one thread calls the fill callback through a function pointer
//    on one buffer, again and again.
//  - HandOff: two threads pass one buffer back and forth: the filler fills
//    it and hands it over, the reader reads every byte and hands it back;
//    once with a mutex and condition variables, once with C++20 atomic
//    wait/notify.
#pragma once

double BareLoopNs(long long buffers, long bytes);
double MutexHandOffNs(long long buffers, long bytes);
double AtomicHandOffNs(long long buffers, long bytes);
