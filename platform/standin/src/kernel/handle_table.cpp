/*
 * HandleTable is a process-wide map from ids to kernel objects, handed out by Insert and looked up
 * by Find. Remove drops the map's reference.
 */
#include "kernel/handle_table.h"

#include <utility>

namespace standin {

HandleTable& HandleTable::Instance() {
  // Never destroyed: detached threads may still close handles during exit.
  static HandleTable* const table = new HandleTable;
  return *table;
}

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::uintptr_t id = nextId_;
  objects_.emplace(id, std::move(object));
  // Ids start at 0x100 and step by 4 (0x100, 0x104, and so on), so no handle is null.
  nextId_ += 4;
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> HandleTable::Find(HANDLE handle) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == objects_.end() ? nullptr : found->second;
}

bool HandleTable::Remove(HANDLE handle) {
  // Declared before the guard, so it is destroyed after the lock is let go, and an object's
  // destructor runs without the table's lock held.
  std::shared_ptr<KernelObject> dropped;  // released after the lock
  std::lock_guard<std::mutex> hold(lock_);
  auto found = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == objects_.end()) {
    return false;
  }
  dropped = std::move(found->second);
  objects_.erase(found);
  return true;
}

}  // namespace standin
