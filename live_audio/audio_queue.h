// AudioQueue: the audio an application pushed into one filter, oldest first,
// in a ring of fixed capacity on the module heap.
//
// Not thread-safe: SourceFeed guards it with its FeedLock. Every count is a
// whole number of 16-bit samples: the owner only ever hands in even sizes.
#pragma once

#include "platform.h"

class AudioQueue {
 public:
  AudioQueue() noexcept = default;
  ~AudioQueue();

  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  // TRUE once storage has been adopted, until Remove.
  BOOL Exists() const noexcept { return Storage != nullptr; }
  LONG Capacity() const noexcept { return Size; }
  LONG Held() const noexcept { return Count; }

  // Takes `storage` (`capacity` bytes, module heap) as the ring and moves the
  // held audio into it, oldest first; frees the old ring. Returns the bytes
  // of the newest audio that did not fit and were dropped.
  LONG Adopt(BYTE* storage, LONG capacity) noexcept;
  // Frees the ring and the audio in it.
  void Remove() noexcept;

  // Appends as much of `data` as fits; returns the bytes taken.
  LONG Write(const BYTE* data, LONG bytes) noexcept;
  // Copies up to `bytes` of the oldest audio to `out`, leaving it queued;
  // returns the bytes copied.
  LONG Peek(BYTE* out, LONG bytes) const noexcept;
  // Drops up to `bytes` of the oldest audio.
  void Discard(LONG bytes) noexcept;

 private:
  // The offset `bytes` (at most Size) past `offset`, round the ring.
  LONG Advance(LONG offset, LONG bytes) const noexcept;

  BYTE* Storage = nullptr;
  LONG Size = 0;
  LONG Head = 0;   // offset of the oldest byte
  LONG Count = 0;  // bytes held
};
