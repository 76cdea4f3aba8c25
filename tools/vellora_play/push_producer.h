// A live source in miniature: a thread that pushes a feed's audio into one
// filter's queue (IVelloraSource::Push) in bursts, the way a capture device
// or a network stream hands audio over, and ends the stream
// (IVelloraSource::EndStream) once all of it is in.
//
// It wakes every 20 to 80 ms and pushes enough for the queue to hold a
// random lead, from a quarter of its capacity to more than it takes;
// every 4 to 16 bursts it stalls until the queue has run dry for about
// 100 ms, and the filter completes its buffers with silence. Audio the queue
// refuses is kept and pushed again first: nothing is dropped or reordered,
// so the stream is the feed's audio with silence only where the queue ran
// short. A leaky queue refuses nothing: its bursts aim at up to one and a
// half queues, and the queue drops its oldest audio to take what overflows
// it (the stream then lacks that audio).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "tools/vellora_play/audio_feed.h"

// What one producer is to push, and how.
struct PushPlan {
  long long TotalBytes = 0;  // the audio to push before the end of the stream, whole frames
  long QueueBytes = 0;       // the capacity of the filter's queue, whole frames
  long FrameBytes = VELLORA_BYTES_PER_SAMPLE;
  double BytesPerSecond = VELLORA_BYTES_PER_SECOND;
  bool Leaky = false;        // the queue drops its oldest audio when a burst overflows it
  unsigned Seed = 1;         // of the bursts' sizes and the waits between them
};

class PushProducer {
 public:
  // Keeps a reference of its own on `source`; `feed` must outlive it.
  PushProducer(IVelloraSource* source, AudioFeed& feed, const PushPlan& plan);
  ~PushProducer();
  PushProducer(const PushProducer&) = delete;
  PushProducer& operator=(const PushProducer&) = delete;

  // Starts the thread: false when it cannot be started.
  bool Start();
  // Asks the thread to end where it is, and waits for it.
  void Stop();

  // S_OK, or the first failure of Push or EndStream (named in `call`), after
  // which the producer has ended.
  HRESULT Failure(std::string& call) const;
  // Whether all the audio is in and the end of the stream marked.
  bool Done() const { return EndMarked.load(std::memory_order_acquire); }

 private:
  void Produce();
  bool PushBurst();
  bool WaitForNextBurst();
  long long QueuedBytes();
  void Fail(const char* call, HRESULT hr);

  ComReference<IVelloraSource> Source;
  AudioFeed& Feed;
  const PushPlan Plan;

  // The thread's own: its random sequence (sizes and waits), the bursts
  // until its next stall, the bytes taken from the feed, and those taken
  // that the queue has not accepted yet.
  std::mt19937 Random;
  int BurstsToStall = 0;
  long long Taken = 0;
  std::vector<BYTE> Pending;
  long PendingBytes = 0;

  std::mutex StopLock;
  std::condition_variable StopSignal;
  bool StopAsked = false;
  std::thread Thread;

  // Written by the thread, read by any: whether it has marked the end of
  // the stream, or its failure and the call that failed.
  std::atomic<bool> EndMarked{false};
  std::atomic<HRESULT> FailureCode{S_OK};
  std::atomic<const char*> FailedCall{""};
};
