/*
 * Implements FilterMapper2's registration calls over FilterMapperStore. RegisterFilter turns a
 * version 1 or version 2 REGFILTER2 record into one MapperFilter with its pins and types. It then
 * works out the place from the optional category and instance and writes the filter in one
 * replacing step. A bad pointer or name fails the call before the registry is touched.
 * UnregisterFilter works out the place the same way, and CreateCategory records a category entry.
 */
#include "mappers/filter_mapper2.h"

#include <string>

#include "common/export_guard.h"
#include "mappers/filter_mapper_store.h"

namespace standin {

namespace {

// Each type needs both class id pointers. One null pointer fails the whole pin; types read before
// it stay in `out`, but the caller then drops the pin.
HRESULT ReadTypes(UINT count, const REGPINTYPES* types, std::vector<MapperPinType>* out) {
  if (count > 0 && types == nullptr) {
    return E_POINTER;
  }
  for (UINT at = 0; at < count; ++at) {
    if (types[at].clsMajorType == nullptr || types[at].clsMinorType == nullptr) {
      return E_POINTER;
    }
    out->push_back({*types[at].clsMajorType, *types[at].clsMinorType});
  }
  return S_OK;
}

HRESULT ReadPin(const REGFILTERPINS& given, MapperPin* pin) {
  if (given.strName == nullptr) {
    return E_POINTER;
  }
  pin->name = NarrowText(given.strName);
  if (!IsKeyName(pin->name)) {
    return E_INVALIDARG;
  }
  // Version 1 pins carry four BOOLs, folded into the same flag bits that version 2 pins pass
  // directly.
  pin->flags = (given.bZero ? REG_PINFLAG_B_ZERO : 0) | (given.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
               (given.bMany ? REG_PINFLAG_B_MANY : 0) | (given.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
  // A null filter pointer is stored as GUID_NULL, which the store then leaves unwritten.
  pin->connectsToFilter = given.clsConnectsToFilter != nullptr ? *given.clsConnectsToFilter : GUID_NULL;
  pin->connectsToPin = NarrowText(given.strConnectsToPin);
  return ReadTypes(given.nMediaTypes, given.lpMediaType, &pin->types);
}

HRESULT ReadPin2(const REGFILTERPINS2& given, ULONG index, MapperPin* pin) {
  // Mediums are checked for a null array but are not kept.
  if (given.nMediums > 0 && given.lpMedium == nullptr) {
    return E_POINTER;
  }
  // Version 2 pins have no names, so each is named by its index: the third pin becomes "2".
  pin->name = std::to_string(index);
  // Flags are taken as given; the store keeps only the four REG_PINFLAG bits.
  pin->flags = given.dwFlags;
  pin->instances = given.cInstances;
  pin->category = given.clsPinCategory != nullptr ? *given.clsPinCategory : GUID_NULL;
  return ReadTypes(given.nMediaTypes, given.lpMediaType, &pin->types);
}

HRESULT ReadPins(const REGFILTER2& record, std::vector<MapperPin>* pins) {
  // Any other version is refused before a pin is read.
  if (record.dwVersion != 1 && record.dwVersion != 2) {
    return E_INVALIDARG;
  }
  const bool first = record.dwVersion == 1;
  // The version chooses which count and array of the record are used.
  const ULONG count = first ? record.cPins : record.cPins2;
  if (count > 0 && (first ? record.rgPins == nullptr : record.rgPins2 == nullptr)) {
    return E_POINTER;
  }
  for (ULONG at = 0; at < count; ++at) {
    MapperPin pin;
    // The first failing pin stops the loop and fails the whole registration.
    const HRESULT result = first ? ReadPin(record.rgPins[at], &pin) : ReadPin2(record.rgPins2[at], at, &pin);
    if (FAILED(result)) {
      return result;
    }
    pins->push_back(std::move(pin));
  }
  return S_OK;
}

HRESULT PlaceOf(const CLSID* category, LPCOLESTR instance, REFCLSID clsid, FilterPlace* place) {
  *place = LegacyPlace(clsid);
  if (category != nullptr) {
    place->category = *category;
  }
  if (instance != nullptr) {
    place->instance = NarrowText(instance);
    // A given instance name must be a single key name, as pin names must.
    if (!IsKeyName(place->instance)) {
      return E_INVALIDARG;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT FilterMapper2::CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) {
  if (description == nullptr) {
    return E_POINTER;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY,
                          [&] { return FilterMapperStore::WriteCategory(category, merit, NarrowText(description)); });
}

HRESULT FilterMapper2::UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID clsid) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    FilterPlace place;
    const HRESULT result = PlaceOf(category, instance, clsid, &place);
    return FAILED(result) ? result : FilterMapperStore::DeleteFilter(place);
  });
}

HRESULT FilterMapper2::RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                      LPCOLESTR instance, const REGFILTER2* record) {
  // Cleared before any check, since no moniker is ever made.
  if (moniker != nullptr) {
    *moniker = nullptr;
  }
  if (name == nullptr || record == nullptr) {
    return E_POINTER;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    MapperFilter filter{clsid, NarrowText(name), record->dwMerit, {}};
    FilterPlace place;
    HRESULT result = ReadPins(*record, &filter.pins);
    // Pins are read before the place, so when both are bad the record's error is the one reported.
    if (SUCCEEDED(result)) result = PlaceOf(category, instance, clsid, &place);
    return FAILED(result) ? result : FilterMapperStore::WriteFilter(place, filter);
  });
}

HRESULT FilterMapper2::EnumMatchingFilters(IEnumMoniker** out, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                           const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                           const REGPINMEDIUM*, const CLSID*) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace standin
