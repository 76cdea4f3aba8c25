// The one file in which the registry persists: where it is, how it is read,
// locked and replaced. Its place, read whenever the registry is opened:
//   $VELLORA_REGISTRY (the file's path) when set and not empty, else
//   $XDG_DATA_HOME/vellora/registry when XDG_DATA_HOME is an absolute path, else
//   $HOME/.local/share/vellora/registry (HOME from the password database when unset).
//
// A missing file is an empty registry, created with its folder by the first
// change. Only a regular file is read: a FIFO, a device or a folder in its
// place is refused (ERROR_NOT_REGISTRY_FILE) without being opened for long
// enough to block, and a file larger than kMaxRegistryFileBytes is damage
// (ERROR_BADDB), so that no file makes a reader wait or grow without bound.
// The file is replaced atomically: a temporary file in the same folder,
// fsync, rename. A crash may lose the latest change (the folder is not
// synced, which would double the cost of a change) but never leaves a
// half-written file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform.h"

namespace standin {

// Win32 codes that the platform's headers have and ours need not publish.
constexpr LSTATUS kErrorWriteFault = 29;
constexpr LSTATUS kErrorDiskFull = 112;
constexpr LSTATUS kErrorRegistryIoFailed = 1016;
constexpr LSTATUS kErrorNotRegistryFile = 1017;

// A registry file is small (100,000 values take 3.5 MB); anything far
// larger is not one.
constexpr size_t kMaxRegistryFileBytes = 16 * 1024 * 1024;

// Absolute; empty when no place can be named (no environment and no home).
std::string RegistryFilePath();

// What tells one version of the file from another without reading it.
struct RegistryFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the epoch, as the file system keeps it
  std::int64_t changedNs = 0;   // the inode's change time (a rename sets it)

  bool operator==(const RegistryFileIdentity&) const = default;
};

// The identity of the file at `path`; `*exists` false (and ERROR_SUCCESS)
// when there is none. ERROR_NOT_REGISTRY_FILE for anything but a regular file.
LSTATUS IdentifyRegistryFile(const std::string& path, RegistryFileIdentity* identity, bool* exists);

// The whole file and the identity of what was read; `*exists` as above.
LSTATUS ReadRegistryFile(const std::string& path, std::string* text, RegistryFileIdentity* identity, bool* exists);

// Replaces the file by `text`, keeping its mode.
LSTATUS ReplaceRegistryFile(const std::string& path, const std::string& text);

// Holds the file at `path` for one change, from Acquire to Release (or the
// object's end): against the other threads (the process's registry lock,
// which a thread may take again to change another file meanwhile) and against
// other processes (an exclusive flock on the sidecar "<path>.lock": the file
// itself is replaced by rename, so it cannot carry the lock). A thread must
// not hold two of them for the same path: the second flock would wait for the
// first for ever.
class RegistryFileLock {
 public:
  explicit RegistryFileLock(const std::string& path) : path_(path) {}
  ~RegistryFileLock();
  RegistryFileLock(const RegistryFileLock&) = delete;
  RegistryFileLock& operator=(const RegistryFileLock&) = delete;

  LSTATUS Acquire();
  void Release();

 private:
  const std::string path_;
  std::unique_lock<std::recursive_mutex> processLock_;
  int lockFile_ = -1;
};

}  // namespace standin
