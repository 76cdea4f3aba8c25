// One WAV recording of what a renderer renders: RIFF/WAVE with the
// connection's format (see WavHeader) and one 'data' chunk.
//
// The file holds whole frames only: the bytes of a sample past its last
// whole frame wait for the next sample, and what still waits at the end is
// dropped. The header is written first, for an empty recording, and its
// sizes (and frame count) are fixed up when the recording is closed, so a closed file is
// always a valid WAV file whose header matches the data it holds.
//
// A failed write ends the recording at once: the file is cut back to the
// whole frames that reached it, its sizes are fixed up and it is closed, so
// a recording never has a hole or a torn frame in it, and even a program
// that never stops its graph leaves a valid file. The first failure's code
// stays readable (Failure) until the next Open.
//
// Not thread-safe: its owner (RenderingSession) calls it under the session's
// lock, Open and Close from the application thread and Write from the
// streaming thread. Owns its file descriptor and its frame buffer.
#pragma once

#include <cstddef>
#include <memory>

#include "platform.h"
#include "renderers/wav_header.h"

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
  // answered by HResultFromErrno (E_OUTOFMEMORY when the frame buffer cannot
  // be had) and leaves nothing open; a regular file that could not take the
  // whole header is removed, as no WAV file. A FIFO or socket is refused at
  // once with HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), never waited on.
  HRESULT Open(const char* path, const WAVEFORMATEX& format, REFERENCE_TIME length);

  // Appends the whole frames that `data` completes below the bound, keeps a
  // partial frame for the next call, and closes the recording once the
  // bound is reached. Nothing once closed.
  void Write(const BYTE* data, std::size_t bytes);

  // Fixes up the sizes (with a pad byte after an odd data chunk, or, when
  // that byte cannot be written, one frame fewer) and closes the file.
  // Nothing when it is closed already.
  void Close();

  bool IsOpen() const { return file_ >= 0; }
  // The data bytes in the file (whole frames), kept after Close.
  std::size_t DataBytes() const { return dataBytes_; }
  // S_OK, or the code (HResultFromErrno) of the first write, size fix-up or
  // close that failed since Open.
  HRESULT Failure() const { return failure_; }

 private:
  // Records the failure of errno value `error`, cuts the data back to whole
  // frames and closes the recording.
  void Fail(int error);
  void NoteFailure(int error);
  // Makes the data chunk even: a pad byte, or one frame fewer.
  void EvenDataChunk();
  bool CutData(std::size_t bytes);

  int file_ = -1;
  WavHeader header_;
  std::size_t blockBytes_ = 1;
  std::unique_ptr<BYTE[]> partial_;  // the start of a frame that a sample left incomplete
  std::size_t partialBytes_ = 0;
  std::size_t dataBytes_ = 0;
  std::size_t limitBytes_ = 0;
  HRESULT failure_ = S_OK;
};

// An errno value as the platform's code for the same failure:
// HRESULT_FROM_WIN32 of ERROR_PATH_NOT_FOUND (a missing folder),
// ERROR_ACCESS_DENIED (no permission, a read-only file system, a folder in
// the way), ERROR_DISK_FULL (no space, over the size limit),
// ERROR_FILENAME_EXCED_RANGE, ERROR_TOO_MANY_OPEN_FILES or ERROR_WRITE_FAULT
// (an input/output error); E_OUTOFMEMORY for
// ENOMEM; E_FAIL for anything else.
HRESULT HResultFromErrno(int error);

}  // namespace standin
