/*
 * Pin and connection helpers over filters, each handing back counted references through
 * ComPointer, and an ordering that puts every filter before the filters that feed it. PinsOf
 * underlies the others: renderer detection, free-pin search and disconnection all walk its list.
 * DownstreamFirst compares filters by COM identity, which it gets from IUnknown.
 */
#include "graph/filter_topology.h"

#include <algorithm>
#include <cstddef>

namespace standin {

namespace {

// No sound graph's filter has anywhere near this many pins; the bound keeps a
// misbehaving enumerator from running on for ever.
constexpr std::size_t kMostPins = 256;

// Querying IUnknown gives the object's identity, so two interface pointers to one filter compare
// equal.
ComPointer<IUnknown> IdentityOf(IUnknown* object) { return QueryAs<IUnknown>(object, IID_IUnknown); }

// Indices of the filters (by identity) that `filter`'s output pins feed.
std::vector<std::size_t> FedBy(IBaseFilter* filter, const std::vector<ComPointer<IUnknown>>& identities) {
  std::vector<std::size_t> fed;
  for (const ComPointer<IPin>& pin : PinsOf(filter)) {
    if (!HasDirection(pin.Get(), PINDIR_OUTPUT)) {
      continue;
    }
    ComPointer<IPin> peer = PeerOf(pin.Get());
    ComPointer<IUnknown> downstream = IdentityOf(OwnerOf(peer.Get()).Get());
    // A peer whose filter is outside the list matches no index and adds no dependency.
    for (std::size_t at = 0; at < identities.size(); ++at) {
      if (downstream && identities[at].Get() == downstream.Get()) {
        fed.push_back(at);
      }
    }
  }
  return fed;
}

}  // namespace

PinList PinsOf(IBaseFilter* filter) {
  PinList pins;
  ComPointer<IEnumPins> list;
  // A failed enumeration makes the filter count as having no pins.
  if (FAILED(filter->EnumPins(list.Receive())) || !list) {
    list.Detach();
    return pins;
  }
  while (pins.size() < kMostPins) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    // Next hands out an AddRef'd pin, which Adopt takes over; any answer but exactly one non-null
    // pin ends the walk.
    if (list->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr) {
      break;
    }
    pins.push_back(ComPointer<IPin>::Adopt(pin));
  }
  return pins;
}

ComPointer<IBaseFilter> OwnerOf(IPin* pin) {
  if (pin == nullptr) {
    return {};
  }
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) {
    return {};
  }
  // QueryPinInfo AddRefs pFilter, which Adopt takes over; a pin without a filter yields an empty
  // pointer.
  return ComPointer<IBaseFilter>::Adopt(info.pFilter);
}

ComPointer<IPin> PeerOf(IPin* pin) {
  ComPointer<IPin> peer;
  if (pin == nullptr || FAILED(pin->ConnectedTo(peer.Receive()))) {
    peer.Detach();
  }
  return peer;
}

bool HasDirection(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION answer = PINDIR_INPUT;
  return pin != nullptr && SUCCEEDED(pin->QueryDirection(&answer)) && answer == direction;
}

// A renderer has at least one input pin and no output pin; a filter with no pins is not one.
bool IsRenderer(IBaseFilter* filter) {
  bool hasInput = false;
  for (const ComPointer<IPin>& pin : PinsOf(filter)) {
    if (HasDirection(pin.Get(), PINDIR_OUTPUT)) {
      return false;
    }
    hasInput = hasInput || HasDirection(pin.Get(), PINDIR_INPUT);
  }
  return hasInput;
}

ComPointer<IPin> FirstFreeInputPin(IBaseFilter* filter) {
  for (const ComPointer<IPin>& pin : PinsOf(filter)) {
    if (HasDirection(pin.Get(), PINDIR_INPUT) && !PeerOf(pin.Get())) {
      return pin;
    }
  }
  return {};
}

void DisconnectPins(IBaseFilter* filter) {
  for (const ComPointer<IPin>& pin : PinsOf(filter)) {
    ComPointer<IPin> peer = PeerOf(pin.Get());
    if (peer) {
      // Both sides are disconnected, since IPin::Disconnect breaks only the pin's own end.
      pin->Disconnect();
      peer->Disconnect();
    }
  }
}

FilterList DownstreamFirst(const FilterList& filters) {
  std::vector<ComPointer<IUnknown>> identities;
  for (const ComPointer<IBaseFilter>& filter : filters) {
    identities.push_back(IdentityOf(filter.Get()));
  }
  std::vector<std::vector<std::size_t>> feeds;
  for (const ComPointer<IBaseFilter>& filter : filters) {
    feeds.push_back(FedBy(filter.Get(), identities));
  }
  FilterList ordered;
  std::vector<bool> placed(filters.size(), false);
  // Each pass places every filter whose downstream filters are all placed.
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t at = 0; at < filters.size(); ++at) {
      const bool ready = std::all_of(feeds[at].begin(), feeds[at].end(), [&](std::size_t fed) { return placed[fed]; });
      if (!placed[at] && ready) {
        placed[at] = true;
        ordered.push_back(filters[at]);
        progress = true;
      }
    }
  }
  // Filters in a feed cycle never become ready and follow in their input order.
  for (std::size_t at = 0; at < filters.size(); ++at) {
    if (!placed[at]) {
      ordered.push_back(filters[at]);
    }
  }
  return ordered;
}

}  // namespace standin
