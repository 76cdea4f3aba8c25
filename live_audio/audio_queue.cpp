#include "live_audio/audio_queue.h"

#include <algorithm>
#include <cstring>

#include "module/module_heap.h"

AudioQueue::~AudioQueue() { Remove(); }

LONG AudioQueue::Adopt(BYTE* storage, LONG capacity) noexcept {
  const LONG kept = std::min(Count, capacity);
  const LONG dropped = Count - kept;
  Peek(storage, kept);
  ModuleHeapFree(Storage);
  Storage = storage;
  Size = capacity;
  Head = 0;
  Count = kept;
  return dropped;
}

void AudioQueue::Remove() noexcept {
  ModuleHeapFree(Storage);
  Storage = nullptr;
  Size = 0;
  Head = 0;
  Count = 0;
}

LONG AudioQueue::Advance(LONG offset, LONG bytes) const noexcept {
  // Never formed as offset + bytes: for a ring near 2 GiB the sum would pass
  // the largest LONG.
  return bytes < Size - offset ? offset + bytes : bytes - (Size - offset);
}

LONG AudioQueue::Write(const BYTE* data, LONG bytes) noexcept {
  const LONG taken = std::min(bytes, Size - Count);
  if (taken <= 0) {
    return 0;
  }
  // The free space starts where the held audio ends and may wrap once.
  const LONG tail = Advance(Head, Count);
  const LONG first = std::min(taken, Size - tail);
  std::memcpy(Storage + tail, data, static_cast<size_t>(first));
  std::memcpy(Storage, data + first, static_cast<size_t>(taken - first));
  Count += taken;
  return taken;
}

LONG AudioQueue::Peek(BYTE* out, LONG bytes) const noexcept {
  const LONG copied = std::min(bytes, Count);
  if (copied <= 0) {
    return 0;
  }
  const LONG first = std::min(copied, Size - Head);
  std::memcpy(out, Storage + Head, static_cast<size_t>(first));
  std::memcpy(out + first, Storage, static_cast<size_t>(copied - first));
  return copied;
}

void AudioQueue::Discard(LONG bytes) noexcept {
  const LONG dropped = std::min(bytes, Count);
  if (dropped <= 0) {
    return;
  }
  Head = Advance(Head, dropped);
  Count -= dropped;
}
