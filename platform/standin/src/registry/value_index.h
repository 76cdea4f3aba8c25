// Where each value of a registry key sits in the key's list, found by name
// without regard to ASCII case: an open-addressed table of places, so that a
// lookup costs the same however many values a key has, and copying a key
// copies one array. A key of a few values has no table: its values are
// searched in order, as they are whenever the table is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace standin {

struct RegistryValue;

class ValueIndex {
 public:
  // The place in `values` of the value named `name`; none when there is none.
  std::optional<size_t> Find(const std::vector<RegistryValue>& values, std::string_view name) const;
  // Takes in the last of `values`, just appended.
  void Appended(const std::vector<RegistryValue>& values);
  // Builds the table anew for `values`, after some were removed.
  void Rebuild(const std::vector<RegistryValue>& values);

 private:
  void Insert(std::uint32_t hash, size_t place);

  // 0 for a free slot, else the name's hash above the place plus 1. Its size
  // is a power of two, at least twice the number of places in it.
  std::vector<std::uint64_t> slots_;
};

}  // namespace standin
