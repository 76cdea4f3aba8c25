#include "registry/registry_cache.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "registry/registry_file.h"
#include "registry/registry_text.h"

namespace standin {

namespace {

// Files whose contents are kept: a process uses one at a time, tests a few.
constexpr size_t kFilesKept = 4;

constexpr std::int64_t kNsPerSecond = 1000000000;
// Well beyond a tick of the kernel's file time clock (at most 10 ms).
constexpr std::int64_t kFineMarginNs = 100 * 1000000;
// For file systems that keep whole seconds only (some keep even ones).
constexpr std::int64_t kCoarseMarginNs = 3 * kNsPerSecond;

struct KnownFile {
  std::string path;
  RegistryFileIdentity identity;
  std::shared_ptr<const std::string> text;  // kept until the version is settled
  std::shared_ptr<const RegistryTree> tree;
  bool settled = false;
};

// The latest versions known, the most recently used first; safe to use from
// any thread. Its lock is a leaf: nothing is called while it is held.
class KnownFiles {
 public:
  std::optional<KnownFile> Find(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = Locate(path);
    return found != files_.end() ? std::optional<KnownFile>(*found) : std::nullopt;
  }

  void Keep(KnownFile file) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = Locate(file.path);
    if (found != files_.end()) {
      files_.erase(found);
    }
    files_.insert(files_.begin(), std::move(file));
    if (files_.size() > kFilesKept) {
      files_.pop_back();
    }
  }

  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = Locate(path);
    if (found != files_.end()) {
      files_.erase(found);
    }
  }

 private:
  std::vector<KnownFile>::iterator Locate(const std::string& path) {
    return std::find_if(files_.begin(), files_.end(), [&](const KnownFile& file) { return file.path == path; });
  }

  std::mutex lock_;
  std::vector<KnownFile> files_;
};

KnownFiles& Known() {
  // Never destroyed: a detached thread may still use the registry during exit.
  static KnownFiles* const files = new KnownFiles;
  return *files;
}

std::int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Whether every later write of the file must carry other times than
// `identity`, for a version whose contents were checked at `checkedNs`.
bool Settled(const RegistryFileIdentity& identity, std::int64_t checkedNs) {
  const bool wholeSeconds = identity.modifiedNs % kNsPerSecond == 0 && identity.changedNs % kNsPerSecond == 0;
  const std::int64_t newest = std::max(identity.modifiedNs, identity.changedNs);
  return newest < checkedNs - (wholeSeconds ? kCoarseMarginNs : kFineMarginNs);
}

std::shared_ptr<const RegistryTree> EmptyRegistry() { return std::make_shared<const RegistryTree>(); }

}  // namespace

LSTATUS CurrentRegistry(const std::string& path, std::shared_ptr<const RegistryTree>* tree) {
  const std::int64_t checkedNs = NowNs();  // before the file is looked at
  const std::optional<KnownFile> known = Known().Find(path);
  RegistryFileIdentity identity;
  bool exists = false;
  if (known && known->settled) {
    const LSTATUS status = IdentifyRegistryFile(path, &identity, &exists);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    if (exists && identity == known->identity) {
      *tree = known->tree;
      return ERROR_SUCCESS;
    }
  }

  std::string text;
  const LSTATUS status = ReadRegistryFile(path, &text, &identity, &exists);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  if (!exists) {
    Known().Forget(path);
    *tree = EmptyRegistry();
    return ERROR_SUCCESS;
  }
  KnownFile file{path, identity, nullptr, nullptr, Settled(identity, checkedNs)};
  if (known && known->text && *known->text == text) {
    file.tree = known->tree;
  } else {
    auto parsed = std::make_shared<RegistryTree>();
    if (!ParseRegistry(text, parsed.get())) {
      return ERROR_BADDB;
    }
    file.tree = std::move(parsed);
  }
  if (!file.settled) {
    file.text = std::make_shared<const std::string>(std::move(text));
  }
  *tree = file.tree;
  Known().Keep(std::move(file));
  return ERROR_SUCCESS;
}

void RememberWrittenRegistry(const std::string& path, std::shared_ptr<const std::string> text,
                             std::unique_ptr<RegistryTree> tree) noexcept {
  try {
    RegistryFileIdentity identity;
    bool exists = false;
    if (IdentifyRegistryFile(path, &identity, &exists) == ERROR_SUCCESS && exists) {
      // Not settled: it was written just now. Its first use compares the bytes.
      Known().Keep(KnownFile{path, identity, std::move(text), std::move(tree), false});
      return;
    }
  } catch (...) {
    // Out of memory: an older version may still be kept, so forget it below.
  }
  Known().Forget(path);
}

}  // namespace standin
