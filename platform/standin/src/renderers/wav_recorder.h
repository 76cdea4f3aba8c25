// One WAV recording of what a renderer renders: RIFF/WAVE with a 16-byte
// 'fmt ' chunk (the connection's PCM format) and one 'data' chunk.
//
// The header is written first, for an empty recording, and its two sizes are
// fixed up when the recording is closed, so a closed file is always a valid
// WAV file. A failed write stops the recording there: the file keeps what
// reached it, the failure is counted, and nothing is written after it, so a
// recording never has a hole in it.
//
// Not thread-safe: its owner (RenderingSession) calls it under the session's
// lock, Open and Close from the application thread and Write from the
// streaming thread. Owns its file descriptor.
#pragma once

#include <cstddef>

#include "platform.h"

namespace standin {

class WavRecorder {
 public:
  WavRecorder() = default;
  ~WavRecorder() { Close(); }
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // Creates or truncates the file at `path` (UTF-8) and writes the header.
  // `length` (100 ns units, 0 for none) bounds the recording: at most the
  // frames that `length` of audio holds at the format's rate. A failure is
  // answered by HResultFromErrno and leaves nothing open.
  HRESULT Open(const char* path, const WAVEFORMATEX& format, REFERENCE_TIME length);

  // Appends what is left below the bound, and closes the recording once the
  // bound is reached. Answers the bytes that reached the file (0 when closed).
  std::size_t Write(const BYTE* data, std::size_t bytes);

  // Fixes up the sizes (with a pad byte after an odd data chunk) and closes
  // the file. Nothing when it is closed already.
  void Close();

  bool IsOpen() const { return file_ >= 0; }
  // Writes that failed (or stopped short) since Open.
  LONGLONG WriteFailures() const { return writeFailures_; }

 private:
  int file_ = -1;
  bool writing_ = false;  // false after a failed write
  std::size_t dataBytes_ = 0;
  std::size_t limitBytes_ = 0;
  LONGLONG writeFailures_ = 0;
};

// An errno value as the platform's code for the same failure:
// HRESULT_FROM_WIN32 of ERROR_PATH_NOT_FOUND (a missing folder),
// ERROR_ACCESS_DENIED (no permission, a read-only file system, a folder in
// the way), ERROR_DISK_FULL (no space, over the size limit),
// ERROR_FILENAME_EXCED_RANGE or ERROR_TOO_MANY_OPEN_FILES; E_OUTOFMEMORY for
// ENOMEM; E_FAIL for anything else.
HRESULT HResultFromErrno(int error);

}  // namespace standin
