/*
 * Finds, reads, locks and atomically replaces the single registry file. IdentifyRegistryFile stats
 * the path and refuses anything but a regular file of bounded size before ReadRegistryFile opens
 * it without blocking. ReadRegistryFile then takes the identity again from the open descriptor and
 * reads the whole file. A writer first takes a RegistryFileLock (the process-wide recursive mutex,
 * then an exclusive flock on the sidecar lock file), and only then calls ReplaceRegistryFile,
 * which writes a per-process temporary file, fsyncs it and renames it over the path. Failing errno
 * values become registry codes through ErrorOfErrno, each caller choosing the fallback code.
 */
#include "registry/registry_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace standin {

namespace {

// Shared by every RegistryFileLock in the process; it is recursive so that a thread already inside
// one change can lock a second file.
std::recursive_mutex& ProcessLock() {
  // Never destroyed: a detached thread may still use the registry during exit.
  static std::recursive_mutex* const lock = new std::recursive_mutex;
  return *lock;
}

// Only permission, full disk or quota, and memory errors get their own code; every other errno
// becomes `otherwise`, e.g. ERROR_BADDB on a read or kErrorWriteFault on a write.
LSTATUS ErrorOfErrno(int error, LSTATUS otherwise) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return otherwise;
  }
}

// An unset variable and one set to the empty string both come back empty, so callers treat them
// alike.
std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty()) {
    return home;
  }
  // When the lookup fails, finds no entry or finds no home folder, the result stays empty, and
  // RegistryFilePath then names no path.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return home;
}

// Resolved against the working directory at the time of the call; when getcwd fails the path comes
// back unchanged.
std::string Absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') {
    return path;
  }
  char folder[PATH_MAX];
  return getcwd(folder, sizeof(folder)) != nullptr ? std::string(folder) + "/" + path : path;
}

// The parent folder: "a/b" gives "a", "/reg" gives "/" and a bare "reg" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool RetryOnInterrupt(int result) { return result == -1 && errno == EINTR; }

// Creates `folder` and its missing parents.
int MakeFolders(const std::string& folder) {
  // The search starts at index 1 so that the leading slash of an absolute path yields no empty
  // prefix: "/x/y" tries mkdir "/x", then "/x/y". Levels that already exist (EEXIST) are passed
  // over.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return errno;
    }
    if (slash == std::string::npos) {
      return 0;
    }
  }
}

// Every byte of `text`, then fsync; answers errno or 0.
int WriteWhole(int fd, const std::string& text) {
  // write may take fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR. The fsync puts the bytes on disk before the rename makes them visible.
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    written += static_cast<size_t>(count);
  }
  return fsync(fd) == 0 ? 0 : errno;
}

int ReplaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  unlink(temporary.c_str());  // left by a writer that died, or by an earlier process of this id
  // O_EXCL refuses to write through anything that appears at the temporary name after the unlink.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno;
  }
  // The new file keeps the mode that a person may have given the old one.
  struct stat old;
  if (stat(path.c_str(), &old) == 0) {
    fchmod(fd, old.st_mode & 07777);
  }
  int error = WriteWhole(fd, text);
  // A close error counts only when the writing succeeded, so the first failure is the one
  // reported.
  if (close(fd) != 0 && error == 0) {
    error = errno;
  }
  // The rename replaces the path in one step; on any failure the temporary file is removed and the
  // old file stays as it was.
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlink(temporary.c_str());
    return error;
  }
  return 0;
}

// The identity of a regular file; ERROR_NOT_REGISTRY_FILE for anything else,
// and ERROR_BADDB for a file too large to be a registry.
LSTATUS IdentityOf(const struct stat& info, RegistryFileIdentity* identity) {
  if (!S_ISREG(info.st_mode)) {
    return kErrorNotRegistryFile;
  }
  // Checked from the stat alone, before any byte is read.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxRegistryFileBytes) {
    return ERROR_BADDB;
  }
  constexpr std::int64_t kNsPerSecond = 1000000000;
  identity->device = static_cast<std::uint64_t>(info.st_dev);
  identity->inode = static_cast<std::uint64_t>(info.st_ino);
  identity->size = static_cast<std::int64_t>(info.st_size);
  identity->modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNsPerSecond + info.st_mtim.tv_nsec;
  identity->changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * kNsPerSecond + info.st_ctim.tv_nsec;
  return ERROR_SUCCESS;
}

// Everything left in `fd`, up to the largest registry file: a file that
// grows while it is read (or never ends) is damage, not a registry.
LSTATUS ReadWhole(int fd, std::string* text) {
  // A chunk that would carry the total past kMaxRegistryFileBytes, as when the file grew after its
  // stat, fails the whole read with ERROR_BADDB instead of returning cut text.
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count == 0) {
      return ERROR_SUCCESS;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 || text->size() + static_cast<size_t>(count) > kMaxRegistryFileBytes) {
      return ERROR_BADDB;
    }
    text->append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace

std::string RegistryFilePath() {
  // The environment is read on every call, so a change to it applies from the next open.
  const std::string configured = EnvironmentValue("VELLORA_REGISTRY");
  if (!configured.empty()) {
    return Absolute(configured);
  }
  const std::string dataHome = EnvironmentValue("XDG_DATA_HOME");
  // A relative data folder is ignored, and the path falls through to the home folder.
  if (!dataHome.empty() && dataHome.front() == '/') {
    return dataHome + "/vellora/registry";
  }
  const std::string home = Absolute(HomeFolder());
  return home.empty() ? std::string() : home + "/.local/share/vellora/registry";
}

LSTATUS IdentifyRegistryFile(const std::string& path, RegistryFileIdentity* identity, bool* exists) {
  *exists = false;
  // No place named reads as a missing file, that is, an empty registry.
  if (path.empty()) {
    return ERROR_SUCCESS;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? ERROR_SUCCESS : ErrorOfErrno(errno, ERROR_BADDB);
  }
  *exists = true;
  return IdentityOf(info, identity);
}

LSTATUS ReadRegistryFile(const std::string& path, std::string* text, RegistryFileIdentity* identity, bool* exists) {
  text->clear();
  // Refused before it is opened when it can be told; opened without waiting
  // for a writer when it turns into a FIFO meanwhile.
  LSTATUS status = IdentifyRegistryFile(path, identity, exists);
  if (status != ERROR_SUCCESS || !*exists) {
    return status;
  }
  // O_NONBLOCK keeps open from waiting for a writer if the path became a FIFO after the stat; the
  // fstat below then refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *exists = errno != ENOENT;
    return errno == ENOENT ? ERROR_SUCCESS : ErrorOfErrno(errno, ERROR_BADDB);
  }
  struct stat info;
  // Taken from the open descriptor, so the identity describes the bytes actually read and not the
  // earlier stat.
  status = fstat(fd, &info) == 0 ? IdentityOf(info, identity) : ErrorOfErrno(errno, ERROR_BADDB);
  if (status == ERROR_SUCCESS) {
    status = ReadWhole(fd, text);
  }
  close(fd);
  return status;
}

LSTATUS ReplaceRegistryFile(const std::string& path, const std::string& text) {
  const int error = ReplaceFile(path, text);
  return error == 0 ? ERROR_SUCCESS : ErrorOfErrno(error, kErrorWriteFault);
}

RegistryFileLock::~RegistryFileLock() { Release(); }

// Each part is released only while it is held, so a second call, or the destructor after an
// explicit Release, does nothing; the flock is dropped before the mutex.
void RegistryFileLock::Release() {
  if (lockFile_ >= 0) {
    close(lockFile_);  // drops the flock
    lockFile_ = -1;
  }
  if (processLock_.owns_lock()) {
    processLock_.unlock();
  }
}

// The process mutex comes first, then the folders, the lock file and the flock. Whatever was taken
// before a failing step stays held until Release or the destructor.
LSTATUS RegistryFileLock::Acquire() {
  if (path_.empty()) {
    return ERROR_ACCESS_DENIED;  // nowhere to write
  }
  processLock_ = std::unique_lock<std::recursive_mutex>(ProcessLock());
  if (const int error = MakeFolders(FolderOf(path_)); error != 0) {
    return ErrorOfErrno(error, kErrorWriteFault);
  }
  lockFile_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lockFile_ < 0) {
    return ErrorOfErrno(errno, kErrorWriteFault);
  }
  int locked = 0;
  // flock is retried when a signal interrupts the wait.
  do {
    locked = flock(lockFile_, LOCK_EX);
  } while (RetryOnInterrupt(locked));
  return locked == 0 ? ERROR_SUCCESS : ErrorOfErrno(errno, kErrorWriteFault);
}

}  // namespace standin
