// Reads and changes of the registry file.
//
// A read works on the file's current contents (registry_cache.h). A change is
// one transaction across threads and processes: it holds the file's lock
// (registry_file.h) from the read of the contents to the rename of the new
// file, so no change is lost and none is seen half done. Before the new text
// goes into place it is read back, and unless it gives exactly the tree that
// was meant, the change fails (ERROR_REGISTRY_IO_FAILED) and the file keeps
// what it had: the registry never writes a file that it would call damaged.
// A file that cannot be parsed is ERROR_BADDB (ERROR_ACCESS_DENIED when it may
// not be read) and is never written over.
//
// Every registry call is one such read or change; RegistryTransaction makes a
// run of calls one. While it is open, every call of its thread on its file
// reads and changes its copy of the tree, and other threads and processes
// see either none of it or, once it commits, all of it. RegistrySnapshot does
// the same for a run of reads, without a lock.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "registry/registry_cache.h"
#include "registry/registry_file.h"
#include "registry/registry_tree.h"

namespace standin {

// One change of the file at `path`, open from Begin to the object's end; what
// is not committed by then is dropped. One begun on a thread that has one open
// for the same file joins it: its changes are the outer one's to commit or drop.
class RegistryTransaction {
 public:
  explicit RegistryTransaction(std::string path) : path_(std::move(path)), lock_(path_) {}
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // Takes the lock and a copy of the current contents.
  LSTATUS Begin();
  // Runs `change(RegistryTree&, bool& changed)` on the copy.
  template <typename Change>
  LSTATUS Apply(Change& change);
  // Writes the copy when anything changed, and ends the transaction: the
  // thread's later calls are changes of their own.
  LSTATUS Commit();

  // The transaction that the calling thread has open for `path`; none when it has none.
  static RegistryTransaction* OfThisThread(const std::string& path);
  RegistryTree& tree() { return joined_ != nullptr ? joined_->tree() : *tree_; }

 private:
  LSTATUS Write();
  void End();

  const std::string path_;
  RegistryFileLock lock_;
  std::unique_ptr<RegistryTree> tree_;
  RegistryTransaction* joined_ = nullptr;
  RegistryTransaction* outer_ = nullptr;  // the thread's transaction before this one
  bool open_ = false;
  bool changed_ = false;
  bool spoiled_ = false;  // a change failed part way through: nothing may be written
};

// Makes every read that the calling thread makes of the file at `path` see
// one version of it while the object lives. For reads only: the thread's own
// changes meanwhile go to the file, and its reads do not see them.
class RegistrySnapshot {
 public:
  explicit RegistrySnapshot(std::string path) : path_(std::move(path)) {}
  ~RegistrySnapshot();
  RegistrySnapshot(const RegistrySnapshot&) = delete;
  RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;

  LSTATUS Begin();

  static const RegistryTree* OfThisThread(const std::string& path);

 private:
  const std::string path_;
  std::shared_ptr<const RegistryTree> tree_;
  RegistrySnapshot* outer_ = nullptr;
  bool open_ = false;
};

template <typename Change>
LSTATUS RegistryTransaction::Apply(Change& change) {
  bool changed = false;
  LSTATUS status = ERROR_SUCCESS;
  try {
    status = change(tree(), changed);
  } catch (...) {
    spoiled_ = true;  // the copy may hold part of the change
    throw;
  }
  if (changed) {
    changed_ = true;
    spoiled_ = spoiled_ || status != ERROR_SUCCESS;  // a failed change must leave nothing behind
  }
  return status;
}

// Runs `look(const RegistryTree&)` on the current contents.
template <typename Look>
LSTATUS ReadRegistry(const std::string& path, Look look) {
  if (RegistryTransaction* open = RegistryTransaction::OfThisThread(path)) {
    return look(static_cast<const RegistryTree&>(open->tree()));
  }
  if (const RegistryTree* pinned = RegistrySnapshot::OfThisThread(path)) {
    return look(*pinned);
  }
  std::shared_ptr<const RegistryTree> tree;
  const LSTATUS status = CurrentRegistry(path, &tree);
  return status != ERROR_SUCCESS ? status : look(*tree);
}

// Runs `change(RegistryTree&, bool& changed)` as one change of the file (or
// within the thread's transaction), and writes the tree back when it
// succeeds having changed it; a change that fails is dropped whole.
template <typename Change>
LSTATUS ChangeRegistry(const std::string& path, Change change) {
  if (RegistryTransaction* open = RegistryTransaction::OfThisThread(path)) {
    return open->Apply(change);
  }
  RegistryTransaction own(path);
  LSTATUS status = own.Begin();
  if (status == ERROR_SUCCESS) {
    status = own.Apply(change);
  }
  return status != ERROR_SUCCESS ? status : own.Commit();
}

}  // namespace standin
