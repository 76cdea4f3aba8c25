/*
 * Implements the older mapper's calls over FilterMapperStore, addressing each filter at its legacy
 * place: the legacy category, with the class id's text as the instance name. The registration
 * methods narrow wide text to UTF-8, check pin names and hand one change at a time to the store.
 * EnumMatchingFilters reads the filters of every category, keeps those that pass the merit and pin
 * tests, and gives the result to a RegFilterEnumerator.
 */
#include "mappers/filter_mapper.h"

#include <algorithm>
#include <memory>

#include "common/export_guard.h"
#include "mappers/filter_mapper_store.h"
#include "mappers/reg_filter_enumerator.h"
#include "text/utf.h"

namespace standin {

namespace {

// What EnumMatchingFilters asks of one direction's pins.
struct PinNeed {
  // Whether the pin sought is an output pin; the pin's flag must agree, so an input need never
  // matches an output pin.
  bool output;
  bool mustRender;
  CLSID major;
  CLSID minor;
};

// For example, asking {major A, minor GUID_NULL} matches a registered {A, B}, and asking {A, B}
// matches a registered {A, GUID_NULL}.
bool TypeMatches(REFCLSID asked, REFCLSID registered) {
  return asked == GUID_NULL || registered == GUID_NULL || asked == registered;
}

bool PinMeets(const MapperPin& pin, const PinNeed& need) {
  if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != need.output) {
    return false;
  }
  if (need.mustRender && (pin.flags & REG_PINFLAG_B_RENDERER) == 0) {
    return false;
  }
  // With no type asked, any pin of the right direction and renderer flag qualifies, even one with
  // no types; otherwise one registered type must match on both halves.
  if (need.major == GUID_NULL && need.minor == GUID_NULL) {
    return true;
  }
  return std::any_of(pin.types.begin(), pin.types.end(), [&](const MapperPinType& type) {
    return TypeMatches(need.major, type.major) && TypeMatches(need.minor, type.minor);
  });
}

bool FilterMeets(const MapperFilter& filter, const PinNeed& need) {
  return std::any_of(filter.pins.begin(), filter.pins.end(), [&](const MapperPin& pin) { return PinMeets(pin, need); });
}

// Turns the store's UTF-8 names back into UTF-16 for the enumerator.
std::u16string WideText(const std::string& text) {
  std::u16string wide;
  DecodeUtf8(text.data(), text.size(), [&](char16_t unit) { wide.push_back(unit); });
  return wide;
}

// Pin and pin type names must each be one registry key name.
HRESULT CheckPinName(LPCWSTR name, std::string* narrow) {
  if (name == nullptr) {
    return E_POINTER;
  }
  *narrow = NarrowText(name);
  // An empty name, or one with a backslash, is refused because it would not address a single key
  // under Pins.
  return IsKeyName(*narrow) ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT FilterMapper::RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) {
  // Checked outside Guarded, so a null name gives E_POINTER instead of reaching NarrowText, which
  // would turn it into an empty name.
  if (name == nullptr) {
    return E_POINTER;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    return FilterMapperStore::WriteFilterValues(LegacyPlace(clsid), clsid, NarrowText(name), merit);
  });
}

HRESULT FilterMapper::RegisterPin(CLSID clsid, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                                  CLSID connectsToFilter, LPCWSTR connectsToPin) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    MapperPin pin;
    const HRESULT result = CheckPinName(name, &pin.name);
    if (FAILED(result)) {
      return result;
    }
    // The four BOOLs become the same REG_PINFLAG bits that FilterMapper2's version 1 pins store.
    pin.flags = (zero ? REG_PINFLAG_B_ZERO : 0) | (rendered ? REG_PINFLAG_B_RENDERER : 0) |
                (many ? REG_PINFLAG_B_MANY : 0) | (output ? REG_PINFLAG_B_OUTPUT : 0);
    pin.connectsToFilter = connectsToFilter;
    // A null connectsToPin becomes empty text, which the store does not write.
    pin.connectsToPin = NarrowText(connectsToPin);
    return FilterMapperStore::WritePin(LegacyPlace(clsid), pin);
  });
}

HRESULT FilterMapper::RegisterPinType(CLSID clsid, LPCWSTR pinName, CLSID major, CLSID minor) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    std::string narrow;
    const HRESULT result = CheckPinName(pinName, &narrow);
    return FAILED(result) ? result : FilterMapperStore::AddPinType(LegacyPlace(clsid), narrow, {major, minor});
  });
}

HRESULT FilterMapper::UnregisterFilter(CLSID clsid) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return FilterMapperStore::DeleteFilter(LegacyPlace(clsid)); });
}

HRESULT FilterMapper::UnregisterPin(CLSID clsid, LPCWSTR name) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    std::string narrow;
    const HRESULT result = CheckPinName(name, &narrow);
    return FAILED(result) ? result : FilterMapperStore::DeletePin(LegacyPlace(clsid), narrow);
  });
}

HRESULT FilterMapper::EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL inputNeeded, CLSID inputMajor,
                                          CLSID inputMinor, BOOL mustRender, BOOL outputNeeded, CLSID outputMajor,
                                          CLSID outputMinor) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    std::vector<MapperFilter> filters;
    const HRESULT result = FilterMapperStore::ReadFilters(&filters);
    if (FAILED(result)) {
      return result;
    }
    const PinNeed input{false, mustRender != FALSE, inputMajor, inputMinor};
    const PinNeed output{true, false, outputMajor, outputMinor};
    auto entries = std::make_shared<std::vector<RegFilterEntry>>();
    for (const MapperFilter& filter : filters) {
      // A class already listed is skipped, so a class registered in several categories appears
      // once, under the name of the first of its registrations that passed.
      const bool listed = std::any_of(entries->begin(), entries->end(),
                                      [&](const RegFilterEntry& entry) { return entry.clsid == filter.clsid; });
      // Merit is compared unsigned: a filter of merit 0x600000 passes a request for 0x400000 but
      // not one for 0x800000.
      if (listed || filter.merit < merit || (inputNeeded && !FilterMeets(filter, input)) ||
          (outputNeeded && !FilterMeets(filter, output))) {
        continue;
      }
      entries->push_back({filter.clsid, WideText(filter.name)});
    }
    // The list is handed over whole and is shared with the enumerator from here on.
    return RegFilterEnumerator::Create(std::move(entries), 0, out);
  });
}

}  // namespace standin
