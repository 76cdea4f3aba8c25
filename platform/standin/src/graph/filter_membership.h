// The filters of one graph with their names: the graph's counted reference
// on each, the object identity that tells one filter from another, and the
// rules for unique names.
//
// Callers: the graph manager. Changes (Reserve, Add, Remove, TakeAll) come
// under the graph's operation lock, so that a name checked by UniqueName is
// still free when it is added; queries (Snapshot, FindByName, Contains) come
// from any thread, filters' streaming threads included. One mutex guards the
// list; it is held only to copy or change the list, and the only call into a
// filter under it is AddRef (the references it hands out are released by
// their receivers after it).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "graph/filter_topology.h"
#include "platform.h"

namespace standin {

class FilterMembership {
 public:
  struct Member {
    ComPointer<IBaseFilter> filter;
    IUnknown* identity;  // the filter's IUnknown, kept alive by `filter`
    std::u16string name;
  };

  // The name to add a filter under: the requested one (S_OK); one made from
  // it with a number, when it is taken (VFW_S_DUPLICATE_NAME); a number alone
  // for none (S_OK). VFW_E_DUPLICATE_NAME when no such name fits in a
  // filter's name field or every number is taken. May throw.
  HRESULT UniqueName(LPCWSTR requested, std::u16string* name);
  // Makes room for one more member, so that the next Add cannot fail. May
  // throw.
  void Reserve();
  void Add(Member member);
  // The member's reference, taken out of the list; none when absent.
  ComPointer<IBaseFilter> Remove(IUnknown* identity);
  // Every member, taken out of the list.
  std::vector<Member> TakeAll();

  bool Contains(IUnknown* identity);
  ComPointer<IBaseFilter> FindByName(const std::u16string& name);
  // References to every member, in the order added. May throw.
  FilterList Snapshot();

 private:
  bool NameTaken(const std::u16string& name);  // with lock_ held

  std::mutex lock_;
  std::vector<Member> members_;
};

}  // namespace standin
