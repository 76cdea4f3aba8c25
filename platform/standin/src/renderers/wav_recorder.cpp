#include "renderers/wav_recorder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace standin {

namespace {

// Win32 error codes that this file alone needs.
constexpr unsigned long kErrorPathNotFound = 3;
constexpr unsigned long kErrorTooManyOpenFiles = 4;
constexpr unsigned long kErrorWriteFault = 29;
constexpr unsigned long kErrorNotSupported = 50;
constexpr unsigned long kErrorDiskFull = 112;
constexpr unsigned long kErrorFilenameExcedRange = 206;

// Writes at the file's position until done or failed; answers the bytes
// written, with errno set when short.
std::size_t WriteFully(int file, const BYTE* data, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t wrote = ::write(file, data + done, bytes - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      if (wrote == 0) {
        errno = ENOSPC;
      }
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

// Writes all of `data` at `offset`, or answers false with errno set.
bool WriteAt(int file, off_t offset, const BYTE* data, std::size_t bytes) {
  ssize_t wrote;
  do {
    wrote = ::pwrite(file, data, bytes, offset);
  } while (wrote < 0 && errno == EINTR);
  if (wrote >= 0 && wrote != static_cast<ssize_t>(bytes)) {
    errno = ENOSPC;
  }
  return wrote == static_cast<ssize_t>(bytes);
}

// The frames that `length` of audio holds at `rate`, in bytes, at most what
// `header` can count.
std::size_t BoundBytes(REFERENCE_TIME length, const WAVEFORMATEX& format, const WavHeader& header) {
  const unsigned __int128 frames = static_cast<unsigned __int128>(length) * format.nSamplesPerSec / 10'000'000;
  const unsigned __int128 bytes = frames * format.nBlockAlign;
  const std::size_t largest = header.LargestData();
  return bytes > largest ? largest : static_cast<std::size_t>(bytes);
}

// Removes the regular file at `path` that `file` has open, for a recording
// that could not even be given its header: an empty file, or one holding
// part of a header, is no WAV file. A device (/dev/full) stays, and so does
// whatever has taken the name meanwhile.
void RemoveIfMadeHere(const char* path, int file) {
  struct stat opened;
  struct stat named;
  if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && ::stat(path, &named) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    ::unlink(path);
  }
}

// Opens `path` for the recording without waiting: opening a FIFO for
// writing waits for a reader, which would hang the renderer's Pause (and
// the graph with it) for ever. A FIFO or socket is refused (errno ENXIO or
// ESPIPE): the header's sizes are written last, at the file's start, which
// a pipe cannot take. Devices (/dev/null, /dev/full) stay usable.
int OpenWithoutWaiting(const char* path) {
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (file < 0) {
    return -1;
  }
  struct stat status;
  const int flags = ::fcntl(file, F_GETFL);
  if (::fstat(file, &status) != 0 || flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(file);
    errno = error;
    return -1;
  }
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    ::close(file);
    errno = ESPIPE;
    return -1;
  }
  return file;
}

}  // namespace

HRESULT HResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(kErrorPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return HRESULT_FROM_WIN32(kErrorDiskFull);
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(kErrorFilenameExcedRange);
    case EMFILE:
    case ENFILE:
      return HRESULT_FROM_WIN32(kErrorTooManyOpenFiles);
    case EIO:
      return HRESULT_FROM_WIN32(kErrorWriteFault);
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

HRESULT WavRecorder::Open(const char* path, const WAVEFORMATEX& format, REFERENCE_TIME length) {
  Close();
  dataBytes_ = 0;
  partialBytes_ = 0;
  failure_ = S_OK;
  const std::size_t block = std::max<std::size_t>(format.nBlockAlign, 1);  // a copy: the record is packed
  if (block != blockBytes_ || partial_ == nullptr) {
    partial_.reset(new (std::nothrow) BYTE[block]);
    if (partial_ == nullptr) {
      return E_OUTOFMEMORY;
    }
    blockBytes_ = block;
  }
  const int file = OpenWithoutWaiting(path);
  if (file < 0) {
    return errno == ENXIO || errno == ESPIPE ? HRESULT_FROM_WIN32(kErrorNotSupported) : HResultFromErrno(errno);
  }
  header_ = WavHeader(format);
  if (WriteFully(file, header_.Bytes(), header_.Size()) != header_.Size()) {
    const int error = errno;
    RemoveIfMadeHere(path, file);
    ::close(file);
    return HResultFromErrno(error);
  }
  file_ = file;
  limitBytes_ = BoundBytes(length > 0 ? length : INT64_MAX, format, header_);
  return S_OK;
}

void WavRecorder::Write(const BYTE* data, std::size_t bytes) {
  if (file_ < 0) {
    return;
  }
  if (dataBytes_ >= limitBytes_) {
    Close();  // a bound of less than a frame
    return;
  }
  const std::size_t available = partialBytes_ + bytes;
  const std::size_t whole = std::min(available - available % blockBytes_, limitBytes_ - dataBytes_);
  if (whole == 0) {
    // Still no whole frame: the bound is a whole number of frames.
    std::copy(data, data + bytes, partial_.get() + partialBytes_);
    partialBytes_ += bytes;
    return;
  }
  // A whole frame is at least a block, so it takes every waiting byte.
  const std::size_t fromData = whole - partialBytes_;
  std::size_t written = WriteFully(file_, partial_.get(), partialBytes_);
  if (written == partialBytes_) {
    written += WriteFully(file_, data, fromData);
  }
  dataBytes_ += written;
  if (written < whole) {
    Fail(errno);
    return;
  }
  partialBytes_ = bytes - fromData;  // below a block unless the bound cut it
  if (dataBytes_ >= limitBytes_) {
    Close();
    return;
  }
  std::copy(data + fromData, data + bytes, partial_.get());
}

void WavRecorder::Fail(int error) {
  NoteFailure(error);
  CutData(dataBytes_ - dataBytes_ % blockBytes_);
  Close();
}

void WavRecorder::NoteFailure(int error) {
  if (failure_ == S_OK) {
    failure_ = HResultFromErrno(error);
  }
}

bool WavRecorder::CutData(std::size_t bytes) {
  if (bytes == dataBytes_) {
    return true;
  }
  if (::ftruncate(file_, static_cast<off_t>(header_.Size() + bytes)) != 0) {
    NoteFailure(errno);
    return false;
  }
  dataBytes_ = bytes;
  return true;
}

void WavRecorder::EvenDataChunk() {
  if (dataBytes_ % 2 == 0) {
    return;
  }
  const BYTE zero = 0;
  if (WriteAt(file_, static_cast<off_t>(header_.Size() + dataBytes_), &zero, 1)) {
    return;
  }
  // An odd chunk is whole frames of an odd block: one frame fewer is even.
  NoteFailure(errno);
  CutData(dataBytes_ - std::min(dataBytes_, blockBytes_));
}

void WavRecorder::Close() {
  if (file_ < 0) {
    return;
  }
  partialBytes_ = 0;  // a frame never completed is not recorded
  EvenDataChunk();
  header_.SetDataBytes(dataBytes_);
  if (!WriteAt(file_, 0, header_.Bytes(), header_.Size())) {
    NoteFailure(errno);
  }
  if (::close(file_) != 0 && errno != EINTR) {
    NoteFailure(errno);  // some file systems report a failed write only here
  }
  file_ = -1;
}

}  // namespace standin
