// AudioQueue: the audio an application pushed into one filter, oldest first,
// in a ring of fixed capacity on the module heap.
//
// One writer and one reader at a time, each serialised by its owner
// (SourceFeed: the pushing threads under ProducerLock, the worker under
// FeedLock), and they never wait for each other: the writer only fills
// space the reader has given back, and publishes it by advancing
// WriteCount; the reader only reads what was published, and gives space back
// by advancing ReadCount. Adopt, Remove and DropBehind change the ring
// itself or the reader's place in it, and need both sides held off (both
// locks). Every count is a whole number of frames: the owner only ever hands
// in whole frames.
#pragma once

#include <atomic>

#include "platform.h"

// The two sides wait for each other nowhere, not even inside the counts: on
// 32-bit x86 too, an aligned 64-bit load or store is a single instruction.
static_assert(std::atomic<ULONGLONG>::is_always_lock_free, "the ring's counts take no lock");

class AudioQueue {
 public:
  AudioQueue() noexcept = default;
  ~AudioQueue();

  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  // --- Either side ---

  // TRUE once storage has been adopted, until Remove.
  BOOL Exists() const noexcept { return Storage != nullptr; }
  // Bytes held: exact for the reader; for the writer, at least what it sees.
  LONG Held() const noexcept;
  // The ring's size in bytes; 0 without one. Changes only with both sides
  // held off.
  LONG Capacity() const noexcept { return Size; }

  // --- Both sides held off ---

  // Takes `storage` (`capacity` bytes, module heap) as the ring and moves the
  // held audio into it, oldest first; frees the old ring. Returns the bytes
  // of the newest audio that did not fit and were dropped.
  LONG Adopt(BYTE* storage, LONG capacity) noexcept;
  // Frees the ring and the audio in it.
  void Remove() noexcept;
  // Drops `bytes` of the oldest audio that follows the first `keptFront`
  // bytes (the reader's buffer in flight), which stay at the front, in
  // order. The caller keeps both within what is held.
  void DropBehind(LONG keptFront, LONG bytes) noexcept;

  // --- The writer ---

  // Appends as much of `data` as fits; returns the bytes taken.
  LONG Write(const BYTE* data, LONG bytes) noexcept;

  // --- The reader ---

  // Copies up to `bytes` of the oldest audio to `out`, leaving it queued;
  // returns the bytes copied.
  LONG Peek(BYTE* out, LONG bytes) const noexcept;
  // Drops up to `bytes` of the oldest audio.
  void Discard(LONG bytes) noexcept;

 private:
  // Copies `bytes` from the ring at stream position `from` (wrapping).
  void CopyOut(ULONGLONG from, BYTE* out, LONG bytes) const noexcept;
  // Moves the `bytes` at stream position `from` forward by `distance`
  // (wrapping; the two ranges may overlap).
  void MoveForward(ULONGLONG from, LONG bytes, LONG distance) noexcept;

  BYTE* Storage = nullptr;
  LONG Size = 0;
  // Bytes ever written and ever read, since the ring was adopted; a byte's
  // offset in the ring is its count modulo Size. 64 bits never wrap.
  std::atomic<ULONGLONG> WriteCount{0};
  std::atomic<ULONGLONG> ReadCount{0};
};
