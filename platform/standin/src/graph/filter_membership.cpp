/*
 * Keeps one graph's filter list behind a single mutex. UniqueName picks a free name, Reserve then
 * Add insert a member with no allocation left to fail, Remove and TakeAll hand the graph's
 * references back to the caller, and the queries copy references out. Names stay distinct only
 * because the graph runs UniqueName and Add under its own lock.
 */
#include "graph/filter_membership.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace standin {

namespace {

// Names are numbered "0001" to "9999", after the requested name and a space
// when there is one.
constexpr int kLastNumber = 9999;
constexpr std::size_t kNumberLength = 4;

// The number is at most 9999, so "%04d" always writes exactly four digits; widening each char is
// enough, since they are ASCII.
std::u16string Numbered(const std::u16string& base, int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", number);
  std::u16string name = base.empty() ? u"" : base + u" ";
  name.append(digits, digits + kNumberLength);
  return name;
}

}  // namespace

HRESULT FilterMembership::UniqueName(LPCWSTR requested, std::u16string* name) {
  // A null request becomes an empty base, so the name is the number alone ("0001").
  const std::u16string base = requested != nullptr ? requested : u"";
  std::lock_guard<std::mutex> hold(lock_);
  if (requested != nullptr && !NameTaken(base)) {
    *name = base;
    return S_OK;
  }
  // A numbered name must fit, with its terminator, in FILTER_INFO's field.
  if (base.size() + 1 + kNumberLength + 1 > MAX_FILTER_NAME) {
    return VFW_E_DUPLICATE_NAME;
  }
  for (int number = 1; number <= kLastNumber; ++number) {
    std::u16string candidate = Numbered(base, number);
    if (!NameTaken(candidate)) {
      *name = std::move(candidate);
      // Numbering a null request is the expected case, not a duplicate, hence S_OK.
      return requested != nullptr ? VFW_S_DUPLICATE_NAME : S_OK;
    }
  }
  return VFW_E_DUPLICATE_NAME;
}

void FilterMembership::Reserve() {
  std::lock_guard<std::mutex> hold(lock_);
  // Growing the capacity here lets push_back in Add reuse it without reallocating, so a filter
  // never fails to join after the graph has committed to it.
  members_.reserve(members_.size() + 1);
}

void FilterMembership::Add(Member member) {
  std::lock_guard<std::mutex> hold(lock_);
  members_.push_back(std::move(member));
}

ComPointer<IBaseFilter> FilterMembership::Remove(IUnknown* identity) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.identity == identity; });
  if (found == members_.end()) {
    return {};
  }
  // The reference leaves the list before erase, so its Release happens in the caller after lock_
  // is dropped.
  ComPointer<IBaseFilter> filter = std::move(found->filter);
  members_.erase(found);
  return filter;
}

std::vector<FilterMembership::Member> FilterMembership::TakeAll() {
  std::vector<Member> taken;
  std::lock_guard<std::mutex> hold(lock_);
  // The caller gets the members and releases them outside the lock.
  taken.swap(members_);
  return taken;
}

bool FilterMembership::Contains(IUnknown* identity) {
  std::lock_guard<std::mutex> hold(lock_);
  return std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.identity == identity; });
}

ComPointer<IBaseFilter> FilterMembership::FindByName(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Member& member : members_) {
    if (member.name == name) {
      // Copying the pointer AddRefs under the lock; the first match is the only one, because names
      // are unique.
      return member.filter;
    }
  }
  return {};
}

FilterList FilterMembership::Snapshot() {
  std::lock_guard<std::mutex> hold(lock_);
  FilterList filters;
  filters.reserve(members_.size());
  for (const Member& member : members_) {
    filters.push_back(member.filter);
  }
  return filters;
}

bool FilterMembership::NameTaken(const std::u16string& name) {
  return std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.name == name; });
}

}  // namespace standin
