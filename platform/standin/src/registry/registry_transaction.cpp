/*
 * Keeps a per-thread stack of open registry transactions and snapshots, so that nested registry
 * calls on one file find the innermost one by its path. A transaction's Begin either joins an
 * outer transaction of the same thread and path, or takes the file lock and clones the current
 * tree. Commit writes the clone only when a change was applied and none spoiled it, and only if
 * the formatted text parses back to the same tree; it then replaces the file and hands both text
 * and tree to the cache. A snapshot pins a shared tree without taking any lock.
 */
#include "registry/registry_transaction.h"

#include "registry/registry_text.h"

namespace standin {

namespace {

// The innermost transaction and snapshot of each thread; each links to the
// one it was opened within.
thread_local RegistryTransaction* openTransaction = nullptr;
thread_local RegistrySnapshot* openSnapshot = nullptr;

// Whether `text` is a file that reads back as exactly `tree`.
bool ReadsBackAs(const std::string& text, const RegistryTree& tree) {
  RegistryTree back;
  // The size check runs before parsing, and all of this runs before the file is replaced, so a
  // text that would not load back never reaches disk.
  return text.size() <= kMaxRegistryFileBytes && ParseRegistry(text, &back) && back.SameAs(tree);
}

}  // namespace

RegistryTransaction::~RegistryTransaction() { End(); }

void RegistryTransaction::End() {
  if (open_) {
    openTransaction = outer_;
    open_ = false;
  }
  lock_.Release();
}

LSTATUS RegistryTransaction::Begin() {
  // A joining transaction takes no lock and keeps no tree of its own: tree() forwards to the outer
  // one, and Commit leaves the write to it.
  if (RegistryTransaction* outer = OfThisThread(path_)) {
    joined_ = outer;
    return ERROR_SUCCESS;
  }
  LSTATUS status = lock_.Acquire();
  std::shared_ptr<const RegistryTree> current;
  if (status == ERROR_SUCCESS) {
    status = CurrentRegistry(path_, &current);
  }
  if (status != ERROR_SUCCESS) {
    return status;
  }
  // The tree is cloned so that changes stay private until Commit, and readers holding the shared
  // current tree never see them.
  tree_ = current->Clone();
  outer_ = openTransaction;
  openTransaction = this;
  open_ = true;
  return ERROR_SUCCESS;
}

LSTATUS RegistryTransaction::Commit() {
  if (joined_ != nullptr) {
    return ERROR_SUCCESS;
  }
  const LSTATUS status = Write();
  End();
  return status;
}

LSTATUS RegistryTransaction::Write() {
  if (!open_) {
    return ERROR_INVALID_PARAMETER;  // never begun, or committed already
  }
  if (spoiled_) {
    return ERROR_NOT_ENOUGH_MEMORY;  // what the change that threw has answered already
  }
  if (!changed_) {
    return ERROR_SUCCESS;
  }
  auto text = std::make_shared<const std::string>(FormatRegistry(*tree_));
  if (!ReadsBackAs(*text, *tree_)) {
    return kErrorRegistryIoFailed;
  }
  const LSTATUS status = ReplaceRegistryFile(path_, *text);
  if (status == ERROR_SUCCESS) {
    // This runs only after a successful replace; moving tree_ out is harmless because Commit calls
    // End straight after Write.
    RememberWrittenRegistry(path_, std::move(text), std::move(tree_));
  }
  return status;
}

RegistryTransaction* RegistryTransaction::OfThisThread(const std::string& path) {
  for (RegistryTransaction* open = openTransaction; open != nullptr; open = open->outer_) {
    if (open->path_ == path) {
      return open;
    }
  }
  return nullptr;
}

RegistrySnapshot::~RegistrySnapshot() {
  if (open_) {
    openSnapshot = outer_;
  }
}

LSTATUS RegistrySnapshot::Begin() {
  const LSTATUS status = CurrentRegistry(path_, &tree_);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  outer_ = openSnapshot;
  openSnapshot = this;
  open_ = true;
  return ERROR_SUCCESS;
}

const RegistryTree* RegistrySnapshot::OfThisThread(const std::string& path) {
  for (RegistrySnapshot* open = openSnapshot; open != nullptr; open = open->outer_) {
    if (open->path_ == path) {
      return open->tree_.get();
    }
  }
  return nullptr;
}

}  // namespace standin
