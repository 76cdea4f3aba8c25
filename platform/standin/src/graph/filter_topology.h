// How the filters of a graph hang together, read through their pins: a
// filter's pins, a pin's owner and peer, which filters are renderers, and the
// order in which state changes reach them (each filter before the filters
// that feed it).
//
// Callers: the graph manager, holding none of its data locks, since these
// call into filters and pins. Every answer holds its own references. They
// may throw std::bad_alloc; the graph's methods catch it.
#pragma once

#include <vector>

#include "com/com_pointer.h"
#include "platform.h"

namespace standin {

using FilterList = std::vector<ComPointer<IBaseFilter>>;
using PinList = std::vector<ComPointer<IPin>>;

// The pins that the filter's enumerator lists (none when it has none to give).
PinList PinsOf(IBaseFilter* filter);
// The filter that a pin says it belongs to, or none.
ComPointer<IBaseFilter> OwnerOf(IPin* pin);
// The pin connected to `pin`, or none.
ComPointer<IPin> PeerOf(IPin* pin);
bool HasDirection(IPin* pin, PIN_DIRECTION direction);

// A renderer takes a stream and gives none on: it has an input pin and no
// output pin. A filter with no pins at all takes no part in streaming.
bool IsRenderer(IBaseFilter* filter);
// The filter's first input pin that is not connected, or none.
ComPointer<IPin> FirstFreeInputPin(IBaseFilter* filter);
// Breaks every connection of the filter's pins, at both ends.
void DisconnectPins(IBaseFilter* filter);

// `filters` reordered so that each comes before every filter feeding it:
// renderers first, sources last. Filters otherwise keep their order; filters
// in a loop of connections (which no sound graph has) come last, in their
// order.
FilterList DownstreamFirst(const FilterList& filters);

}  // namespace standin
