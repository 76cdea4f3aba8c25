#include "renderers/wav_recorder.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace standin {

namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr off_t kRiffSizeOffset = 4;
constexpr off_t kDataSizeOffset = 40;
// Both sizes are 32-bit: the RIFF size counts the header after its first 8
// bytes, the data and a pad byte.
constexpr std::size_t kLargestData = 0xFFFFFFFFu - (kHeaderBytes - 8) - 1;

// Win32 error codes that this file alone needs.
constexpr unsigned long kErrorPathNotFound = 3;
constexpr unsigned long kErrorTooManyOpenFiles = 4;
constexpr unsigned long kErrorDiskFull = 112;
constexpr unsigned long kErrorFilenameExcedRange = 206;

void PutLittleEndian(BYTE* at, std::uint32_t value, int bytes) {
  for (int index = 0; index < bytes; ++index) {
    at[index] = static_cast<BYTE>(value >> (8 * index));
  }
}

void PutTag(BYTE* at, const char (&tag)[5]) { std::copy(tag, tag + 4, at); }

void BuildHeader(const WAVEFORMATEX& format, BYTE (&header)[kHeaderBytes]) {
  PutTag(header, "RIFF");
  PutLittleEndian(header + 4, kHeaderBytes - 8, 4);
  PutTag(header + 8, "WAVE");
  PutTag(header + 12, "fmt ");
  PutLittleEndian(header + 16, 16, 4);
  PutLittleEndian(header + 20, format.wFormatTag, 2);
  PutLittleEndian(header + 22, format.nChannels, 2);
  PutLittleEndian(header + 24, format.nSamplesPerSec, 4);
  PutLittleEndian(header + 28, format.nAvgBytesPerSec, 4);
  PutLittleEndian(header + 32, format.nBlockAlign, 2);
  PutLittleEndian(header + 34, format.wBitsPerSample, 2);
  PutTag(header + 36, "data");
  PutLittleEndian(header + 40, 0, 4);
}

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

bool WriteAt(int file, off_t offset, const BYTE* data, std::size_t bytes) {
  ssize_t wrote;
  do {
    wrote = ::pwrite(file, data, bytes, offset);
  } while (wrote < 0 && errno == EINTR);
  return wrote == static_cast<ssize_t>(bytes);
}

// The frames that `length` of audio holds at `rate`, in bytes.
std::size_t BoundBytes(REFERENCE_TIME length, const WAVEFORMATEX& format) {
  const unsigned __int128 frames = static_cast<unsigned __int128>(length) * format.nSamplesPerSec / 10'000'000;
  const unsigned __int128 bytes = frames * format.nBlockAlign;
  const std::size_t block = format.nBlockAlign;  // a copy: the record is packed
  const std::size_t largest = kLargestData - kLargestData % std::max<std::size_t>(block, 1);
  return bytes > largest ? largest : static_cast<std::size_t>(bytes);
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
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

HRESULT WavRecorder::Open(const char* path, const WAVEFORMATEX& format, REFERENCE_TIME length) {
  Close();
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) {
    return HResultFromErrno(errno);
  }
  BYTE header[kHeaderBytes];
  BuildHeader(format, header);
  if (WriteFully(file, header, kHeaderBytes) != kHeaderBytes) {
    const int error = errno;
    ::close(file);
    return HResultFromErrno(error);
  }
  file_ = file;
  writing_ = true;
  dataBytes_ = 0;
  limitBytes_ = length > 0 ? BoundBytes(length, format) : BoundBytes(INT64_MAX, format);
  writeFailures_ = 0;
  return S_OK;
}

std::size_t WavRecorder::Write(const BYTE* data, std::size_t bytes) {
  if (file_ < 0 || !writing_) {
    return 0;
  }
  const std::size_t wanted = std::min(bytes, limitBytes_ - dataBytes_);
  const std::size_t written = WriteFully(file_, data, wanted);
  dataBytes_ += written;
  if (written < wanted) {
    ++writeFailures_;
    writing_ = false;
  }
  if (dataBytes_ >= limitBytes_) {
    Close();
  }
  return written;
}

void WavRecorder::Close() {
  if (file_ < 0) {
    return;
  }
  std::size_t pad = 0;
  if (dataBytes_ % 2 != 0) {
    const BYTE zero = 0;
    pad = WriteAt(file_, static_cast<off_t>(kHeaderBytes + dataBytes_), &zero, 1) ? 1 : 0;
  }
  BYTE size[4];
  PutLittleEndian(size, static_cast<std::uint32_t>(kHeaderBytes - 8 + dataBytes_ + pad), 4);
  bool fixed = WriteAt(file_, kRiffSizeOffset, size, 4);
  PutLittleEndian(size, static_cast<std::uint32_t>(dataBytes_), 4);
  fixed = WriteAt(file_, kDataSizeOffset, size, 4) && fixed;
  writeFailures_ += fixed ? 0 : 1;
  ::close(file_);
  file_ = -1;
  writing_ = false;
}

}  // namespace standin
