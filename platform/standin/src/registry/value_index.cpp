/*
 * Maps value names to their positions with a linear-probing hash table of 64-bit slots. Each slot
 * holds the 32-bit case-folded name hash above the position plus 1, so 0 means free. Up to eight
 * values there is no table and Find scans the list. Appended adds one entry, or rebuilds once the
 * table would be more than half full; Rebuild recreates it after removals shift positions.
 */
#include "registry/value_index.h"

#include "registry/registry_tree.h"

namespace standin {

namespace {

// Up to this many values a key is searched in order.
constexpr size_t kSearchedInOrder = 8;

constexpr std::uint64_t kPlaceBits = 0xFFFFFFFF;

// FNV-1a over the name in lower case.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    hash ^= byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::optional<size_t> ValueIndex::Find(const std::vector<RegistryValue>& values, std::string_view name) const {
  if (slots_.empty()) {
    for (size_t place = 0; place < values.size(); ++place) {
      if (SameName(values[place].name, name)) {
        return place;
      }
    }
    return std::nullopt;
  }
  const std::uint32_t hash = NameHash(name);
  // The size is a power of two, so masking wraps the probe; the table is never more than half
  // full, so the loop always meets a free slot.
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0) {
      return std::nullopt;
    }
    const size_t place = static_cast<size_t>(slot & kPlaceBits) - 1;
    // The hash test spares most SameName calls, while names whose hashes collide are still
    // compared.
    if (slot >> 32 == hash && SameName(values[place].name, name)) {
      return place;
    }
  }
}

void ValueIndex::Appended(const std::vector<RegistryValue>& values) {
  // Example: 9 values give a 64-slot table; appending the 33rd makes 66 > 64, so the table is
  // rebuilt with 256 slots.
  if (slots_.empty() || 2 * values.size() > slots_.size()) {
    Rebuild(values);
  } else {
    Insert(NameHash(values.back().name), values.size() - 1);
  }
}

void ValueIndex::Rebuild(const std::vector<RegistryValue>& values) {
  slots_.clear();  // first: should the new table fail to come, an empty one is still right
  if (values.size() <= kSearchedInOrder) {
    slots_.shrink_to_fit();
    return;
  }
  size_t size = 32;
  // This gives at least four slots per value, which keeps probe runs short.
  while (size < 4 * values.size()) {
    size *= 2;
  }
  slots_.assign(size, 0);
  for (size_t place = 0; place < values.size(); ++place) {
    Insert(NameHash(values[place].name), place);
  }
}

void ValueIndex::Insert(std::uint32_t hash, size_t place) {
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at] != 0) {
    at = (at + 1) & mask;
  }
  slots_[at] = static_cast<std::uint64_t>(hash) << 32 | (static_cast<std::uint64_t>(place) + 1);
}

}  // namespace standin
