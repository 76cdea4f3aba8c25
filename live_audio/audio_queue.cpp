#include "live_audio/audio_queue.h"

#include <algorithm>
#include <cstring>

#include "module/module_heap.h"

AudioQueue::~AudioQueue() { Remove(); }

LONG AudioQueue::Held() const noexcept {
  return static_cast<LONG>(WriteCount.load(std::memory_order_acquire) - ReadCount.load(std::memory_order_acquire));
}

LONG AudioQueue::Adopt(BYTE* storage, LONG capacity) noexcept {
  const LONG held = Held();
  const LONG kept = std::min(held, capacity);
  if (kept > 0) {
    CopyOut(ReadCount.load(std::memory_order_relaxed), storage, kept);
  }
  ModuleHeapFree(Storage);
  Storage = storage;
  Size = capacity;
  ReadCount.store(0, std::memory_order_relaxed);
  WriteCount.store(static_cast<ULONGLONG>(kept), std::memory_order_relaxed);
  return held - kept;
}

void AudioQueue::Remove() noexcept {
  ModuleHeapFree(Storage);
  Storage = nullptr;
  Size = 0;
  ReadCount.store(0, std::memory_order_relaxed);
  WriteCount.store(0, std::memory_order_relaxed);
}

void AudioQueue::DropBehind(LONG keptFront, LONG bytes) noexcept {
  if (bytes <= 0) {
    return;
  }
  const ULONGLONG read = ReadCount.load(std::memory_order_relaxed);
  MoveForward(read, keptFront, bytes);
  // Release: the writer sees the moved front before it reuses the space.
  ReadCount.store(read + static_cast<ULONGLONG>(bytes), std::memory_order_release);
}

void AudioQueue::MoveForward(ULONGLONG from, LONG bytes, LONG distance) noexcept {
  // Last bytes first, as memmove does for an overlap, in pieces that wrap in
  // neither range. Both ranges lie within one ring's length, so no piece
  // lands on a byte still to be moved.
  const auto size = static_cast<ULONGLONG>(Size);
  LONG left = bytes;
  while (left > 0) {
    const ULONGLONG sourceEnd = from + static_cast<ULONGLONG>(left);
    const ULONGLONG targetEnd = sourceEnd + static_cast<ULONGLONG>(distance);
    // Offsets just past the piece's last byte, in 1..Size.
    const auto sourceTop = static_cast<LONG>((sourceEnd - 1) % size) + 1;
    const auto targetTop = static_cast<LONG>((targetEnd - 1) % size) + 1;
    const LONG piece = std::min({left, sourceTop, targetTop});
    std::memmove(Storage + targetTop - piece, Storage + sourceTop - piece, static_cast<size_t>(piece));
    left -= piece;
  }
}

LONG AudioQueue::Write(const BYTE* data, LONG bytes) noexcept {
  const ULONGLONG written = WriteCount.load(std::memory_order_relaxed);
  // Acquire: the reader has finished with the space it gave back.
  const auto held = static_cast<LONG>(written - ReadCount.load(std::memory_order_acquire));
  const LONG taken = std::min(bytes, Size - held);
  if (taken <= 0) {
    return 0;
  }
  const auto tail = static_cast<LONG>(written % static_cast<ULONGLONG>(Size));
  const LONG first = std::min(taken, Size - tail);
  std::memcpy(Storage + tail, data, static_cast<size_t>(first));
  std::memcpy(Storage, data + first, static_cast<size_t>(taken - first));
  // Release: the bytes are in place before the reader may see them.
  WriteCount.store(written + static_cast<ULONGLONG>(taken), std::memory_order_release);
  return taken;
}

LONG AudioQueue::Peek(BYTE* out, LONG bytes) const noexcept {
  const LONG copied = std::min(bytes, Held());
  if (copied <= 0) {
    return 0;
  }
  CopyOut(ReadCount.load(std::memory_order_relaxed), out, copied);
  return copied;
}

void AudioQueue::Discard(LONG bytes) noexcept {
  const LONG dropped = std::min(bytes, Held());
  if (dropped <= 0) {
    return;
  }
  // Release: the reader is done with the bytes before the writer reuses them.
  ReadCount.store(ReadCount.load(std::memory_order_relaxed) + static_cast<ULONGLONG>(dropped),
                  std::memory_order_release);
}

void AudioQueue::CopyOut(ULONGLONG from, BYTE* out, LONG bytes) const noexcept {
  const auto head = static_cast<LONG>(from % static_cast<ULONGLONG>(Size));
  const LONG first = std::min(bytes, Size - head);
  std::memcpy(out, Storage + head, static_cast<size_t>(first));
  std::memcpy(out + first, Storage, static_cast<size_t>(bytes - first));
}
