#include "tools/vellora_play/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tools/common/result_names.h"

namespace {

// Removes the file that the check created at `path`: the name itself, or,
// where the name is a symbolic link whose target did not exist, that target
// (the link is the user's and stays).
void RemoveCreated(const std::string& path, bool nameExisted) {
  if (!nameExisted) {
    ::unlink(path.c_str());
    return;
  }
  char target[PATH_MAX];
  if (::realpath(path.c_str(), target) != nullptr) {
    ::unlink(target);
  }
}

}  // namespace

HRESULT CheckOutputCanBeCreated(const std::string& path) {
  struct stat before;
  const bool nameExisted = ::lstat(path.c_str(), &before) == 0;
  const bool fileExisted = ::stat(path.c_str(), &before) == 0;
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
  if (!fileExisted) {
    RemoveCreated(path, nameExisted);
  }
  return result;
}
