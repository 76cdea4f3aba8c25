/*
 * Implements the case-insensitive name rules, key-path parsing and the key tree. Subkeys sit in a
 * vector kept sorted by NameBefore, so every lookup, insert and removal binary-searches with
 * LowerBound and then confirms the match with SameName. Values are a list located through a
 * ValueIndex, which must be told of every append and every removal. Copies are deep and are made
 * only through Clone, and SameAs compares whole trees byte for byte, including key ids and the
 * next-id counter.
 */
#include "registry/registry_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

namespace standin {

namespace {

// Only ASCII A to Z is folded; every other byte, including those of 0x80 and above, compares as it
// is.
unsigned char Folded(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Folded(x) == Folded(y); });
}

// Compares folded bytes as unsigned, so neither of "B" and "b" comes before the other, and "ab"
// comes before "abc"; this is the order subkeys_ is kept in.
bool NameBefore(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Folded(x) < Folded(y); });
}

LSTATUS ParseKeyPath(LPCSTR text, KeyPath* path) {
  path->clear();
  if (text == nullptr || *text == '\0') {
    return ERROR_SUCCESS;
  }
  std::string_view rest(text);
  // A leading backslash is refused rather than read as the root.
  if (rest.front() == '\\') {
    return ERROR_INVALID_PARAMETER;
  }
  // Only one trailing backslash is dropped: "A\" becomes "A", while "A\\" leaves an empty last
  // name and fails.
  if (rest.back() == '\\') {
    rest.remove_suffix(1);
  }
  for (;;) {
    const size_t slash = rest.find('\\');
    const std::string_view name = rest.substr(0, slash);
    // Any bad name clears the partial path, so callers never see half a result; the depth check
    // runs before each push, so at most kMaxKeyDepth names are accepted.
    if (name.empty() || name.size() > kMaxKeyNameBytes || path->size() == kMaxKeyDepth) {
      path->clear();
      return ERROR_INVALID_PARAMETER;
    }
    path->emplace_back(name);
    if (slash == std::string_view::npos) {
      return ERROR_SUCCESS;
    }
    rest.remove_prefix(slash + 1);
  }
}

// Uses the same folding as SameName, so two folded paths are equal strings exactly when each pair
// of names matches ignoring ASCII case.
std::string FoldedPath(const KeyPath& path) {
  std::string folded;
  for (const std::string& name : path) {
    if (!folded.empty()) {
      folded += '\\';
    }
    for (char c : name) {
      folded += static_cast<char>(Folded(c));
    }
  }
  return folded;
}

// Values and the index are copied as they are, since the index stores positions rather than
// pointers; subkeys are cloned one by one because each is uniquely owned.
RegistryKey::RegistryKey(const RegistryKey& other)
    : name_(other.name_), id_(other.id_), values_(other.values_), valueIndex_(other.valueIndex_) {
  subkeys_.reserve(other.subkeys_.size());
  for (const auto& subkey : other.subkeys_) {
    subkeys_.push_back(subkey->Clone());
  }
}

// Returns the first subkey not ordered before `name`; callers still check SameName, because it may
// be a later name or end().
std::vector<std::unique_ptr<RegistryKey>>::const_iterator RegistryKey::LowerBound(std::string_view name) const {
  return std::lower_bound(
      subkeys_.begin(), subkeys_.end(), name,
      [](const std::unique_ptr<RegistryKey>& key, std::string_view n) { return NameBefore(key->name(), n); });
}

RegistryKey* RegistryKey::FindSubkey(std::string_view name) const {
  auto found = LowerBound(name);
  return found != subkeys_.end() && SameName((*found)->name(), name) ? found->get() : nullptr;
}

// Inserting at the lower bound keeps subkeys_ sorted, and a name equal ignoring case is refused,
// so "Foo" and "FOO" never both exist.
RegistryKey* RegistryKey::AddSubkey(std::string name, std::uint64_t id) {
  auto at = LowerBound(name);
  if (at != subkeys_.end() && SameName((*at)->name(), name)) {
    return nullptr;
  }
  return subkeys_.insert(at, std::make_unique<RegistryKey>(std::move(name), id))->get();
}

bool RegistryKey::RemoveSubkey(std::string_view name) {
  auto found = LowerBound(name);
  if (found == subkeys_.end() || !SameName((*found)->name(), name)) {
    return false;
  }
  subkeys_.erase(found);
  return true;
}

const RegistryValue* RegistryKey::FindValue(std::string_view name) const {
  const std::optional<size_t> place = valueIndex_.Find(values_, name);
  return place ? &values_[*place] : nullptr;
}

// An identical type and identical bytes report no change; a size of 0 skips memcmp, so a null
// `data` is never passed to it.
bool RegistryKey::SetValue(std::string_view name, DWORD type, const BYTE* data, size_t size) {
  const std::optional<size_t> place = valueIndex_.Find(values_, name);
  if (!place) {
    return AddValue({std::string(name), type, std::vector<BYTE>(data, data + size)});
  }
  RegistryValue& value = values_[*place];
  if (value.type == type && value.data.size() == size &&
      (size == 0 || std::memcmp(value.data.data(), data, size) == 0)) {
    return false;
  }
  value.data.assign(data, data + size);
  value.type = type;
  return true;
}

bool RegistryKey::AddValue(RegistryValue value) {
  if (valueIndex_.Find(values_, value.name)) {
    return false;
  }
  values_.push_back(std::move(value));
  valueIndex_.Appended(values_);
  return true;
}

bool RegistryKey::RemoveValue(std::string_view name) {
  const std::optional<size_t> place = valueIndex_.Find(values_, name);
  if (!place) {
    return false;
  }
  // Erasing shifts every later place down by one, so the places stored in the index go stale and
  // the whole table is rebuilt.
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*place));
  valueIndex_.Rebuild(values_);
  return true;
}

std::unique_ptr<RegistryKey> RegistryKey::Clone() const { return std::unique_ptr<RegistryKey>(new RegistryKey(*this)); }

// Names are compared exactly, not folded, so a key renamed only in case counts as different;
// subkeys are compared in order, which relies on both lists being sorted.
bool RegistryKey::SameAs(const RegistryKey& other) const {
  if (name_ != other.name_ || id_ != other.id_ || values_ != other.values_ ||
      subkeys_.size() != other.subkeys_.size()) {
    return false;
  }
  for (size_t at = 0; at < subkeys_.size(); ++at) {
    if (!subkeys_[at]->SameAs(*other.subkeys_[at])) {
      return false;
    }
  }
  return true;
}

// If a handle's key was deleted and a new one of the same name made, the new key has a different
// id, so this returns nullptr.
RegistryKey* RegistryTree::FindById(const KeyPath& path, std::uint64_t id) {
  RegistryKey* key = Find(root_, path);
  return key != nullptr && key->id() == id ? key : nullptr;
}

const RegistryKey* RegistryTree::FindById(const KeyPath& path, std::uint64_t id) const {
  const RegistryKey* key = Find(root_, path);
  return key != nullptr && key->id() == id ? key : nullptr;
}

std::unique_ptr<RegistryTree> RegistryTree::Clone() const {
  return std::unique_ptr<RegistryTree>(new RegistryTree(*this));
}

bool RegistryTree::SameAs(const RegistryTree& other) const {
  // nextId_ is part of equality, so a file that reads back with a different counter fails the
  // write check.
  return nextId_ == other.nextId_ && root_.SameAs(other.root_);
}

}  // namespace standin
