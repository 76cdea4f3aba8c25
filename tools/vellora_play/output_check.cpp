#include "tools/vellora_play/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/common/result_names.h"

HRESULT CheckOutputCanBeCreated(const std::string& path) {
  struct stat before;
  const bool existed = ::stat(path.c_str(), &before) == 0;
  // O_NONBLOCK: opening a FIFO for writing would wait for a reader.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (file < 0) {
    return ResultFromErrno(errno);
  }
  struct stat opened;
  HRESULT result = S_OK;
  if (::fstat(file, &opened) != 0) {
    result = ResultFromErrno(errno);
  } else if (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode)) {
    result = ResultFromErrno(ESPIPE);  // the header's sizes are written last, at the start
  }
  ::close(file);
  if (!existed) {
    ::unlink(path.c_str());
  }
  return result;
}
