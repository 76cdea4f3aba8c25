// The filter mappers, as self-registration and its removal use them: a filter
// registered through either mapper is found by merit and by its pin's major
// type, removed through the mapper that made it, and removing it again
// answers 0x80070002.
#include <string>

#include "registry_tree.h"
#include "report.h"

namespace conformance {

namespace {

constexpr CLSID kProbeFilter = {0x3C8A5F21, 0x9D47, 0x4B6E, {0xA1, 0x52, 0x7E, 0x0F, 0x94, 0xC3, 0x28, 0xD6}};
constexpr DWORD kMerit = MERIT_DO_NOT_USE;  // as the module registers
// The published major type of video, which the probe filter does not take.
constexpr GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr HRESULT kNothingToRemove = static_cast<HRESULT>(0x80070002);

HRESULT RegisterThroughMapper2(IUnknown* mapper, WCHAR* pinName, const REGPINTYPES* type) {
  REGFILTERPINS pin = {pinName, TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, type};
  REGFILTER2 filter = {};
  filter.dwVersion = 1;
  filter.dwMerit = kMerit;
  filter.cPins = 1;
  filter.rgPins = &pin;
  return static_cast<IFilterMapper2*>(mapper)->RegisterFilter(kProbeFilter, OLESTR("Vellora conformance probe"),
                                                              nullptr, nullptr, nullptr, &filter);
}

HRESULT UnregisterThroughMapper2(IUnknown* mapper) {
  return static_cast<IFilterMapper2*>(mapper)->UnregisterFilter(nullptr, nullptr, kProbeFilter);
}

HRESULT RegisterThroughMapper(IUnknown* unknown, WCHAR* pinName, const REGPINTYPES* type) {
  auto* mapper = static_cast<IFilterMapper*>(unknown);
  HRESULT result = mapper->RegisterFilter(kProbeFilter, OLESTR("Vellora conformance probe"), kMerit);
  if (SUCCEEDED(result)) {
    result = mapper->RegisterPin(kProbeFilter, pinName, TRUE, FALSE, FALSE, FALSE, CLSID_NULL, nullptr);
  }
  if (SUCCEEDED(result)) {
    result = mapper->RegisterPinType(kProbeFilter, pinName, *type->clsMajorType, *type->clsMinorType);
  }
  return result;
}

HRESULT UnregisterThroughMapper(IUnknown* mapper) {
  return static_cast<IFilterMapper*>(mapper)->UnregisterFilter(kProbeFilter);
}

struct Way {
  const char* name;
  const CLSID* mapperClass;
  const IID* mapperInterface;
  HRESULT (*registerFilter)(IUnknown* mapper, WCHAR* pinName, const REGPINTYPES* type);
  HRESULT (*unregisterFilter)(IUnknown* mapper);
  // Wine's IFilterMapper answers S_OK to any removal once the key
  // HKEY_CLASSES_ROOT\Filter exists, whether the filter is registered or not.
  bool removalDepartsUnderWine;
};

// What IFilterMapper::EnumMatchingFilters is asked, and whether the probe
// filter (one rendered input pin of audio PCM) is among the answers.
struct Query {
  const char* name;
  DWORD merit;
  BOOL inputNeeded;
  const CLSID* inputMajor;
  BOOL render;
  BOOL outputNeeded;
  bool listed;
};

// -1: the enumeration failed.
int Listed(IFilterMapper* mapper, const Query& query) {
  IEnumRegFilters* filters = nullptr;
  if (FAILED(mapper->EnumMatchingFilters(&filters, query.merit, query.inputNeeded, *query.inputMajor, GUID_NULL,
                                          query.render, query.outputNeeded, GUID_NULL, GUID_NULL)) ||
      filters == nullptr) {
    return -1;
  }
  int found = 0;
  REGFILTER* entry = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &entry, &fetched) == S_OK && fetched == 1) {
    if (entry->Clsid == kProbeFilter) {
      ++found;
    }
    CoTaskMemFree(entry);
  }
  filters->Release();
  return found;
}

}  // namespace

void CheckFilterMappers(Report& report) {
  Group group(report, "mapper");
  IFilterMapper* finder = nullptr;
  group.Equal("CoCreateInstance(CLSID_FilterMapper)",
              CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                               reinterpret_cast<void**>(&finder)),
              S_OK);
  if (finder == nullptr) {
    return;
  }

  static const Way kWays[] = {
      {"IFilterMapper2", &CLSID_FilterMapper2, &IID_IFilterMapper2, RegisterThroughMapper2, UnregisterThroughMapper2, false},
      {"IFilterMapper", &CLSID_FilterMapper, &IID_IFilterMapper, RegisterThroughMapper, UnregisterThroughMapper, true},
  };
  // The least merit asked for is included.
  static const Query kQueries[] = {
      {"merit equal to the least asked", kMerit, FALSE, &GUID_NULL, FALSE, FALSE, true},
      {"merit equal, input of its major type", kMerit, TRUE, &MEDIATYPE_Audio, FALSE, FALSE, true},
      {"merit below the least asked", kMerit + 1, FALSE, &GUID_NULL, FALSE, FALSE, false},
      {"merit above the least asked", kMerit - 1, FALSE, &GUID_NULL, FALSE, FALSE, true},
      {"input of its major type", 0, TRUE, &MEDIATYPE_Audio, FALSE, FALSE, true},
      {"rendered input of its major type", 0, TRUE, &MEDIATYPE_Audio, TRUE, FALSE, true},
      {"input of another major type", 0, TRUE, &kVideo, FALSE, FALSE, false},
      {"an output, which it lacks", 0, FALSE, &GUID_NULL, FALSE, TRUE, false},
  };

  // The mappers leave the filter's own class key behind; it goes before each
  // way (so that each starts from nothing) and at the end.
  WCHAR wideKey[64];
  char classKey[80] = "CLSID\\";
  const int units = StringFromGUID2(kProbeFilter, wideKey, 64);
  for (int at = 0; at < units; ++at) {
    classKey[6 + at] = static_cast<char>(wideKey[at]);
  }

  // The legacy mapper keeps its filters below this key, made on the first
  // registration; made by this run, it goes again at the end.
  HKEY filterKey = nullptr;
  const bool hadFilterKey = RegOpenKeyExA(HKEY_CLASSES_ROOT, "Filter", 0, KEY_READ, &filterKey) == ERROR_SUCCESS;
  if (hadFilterKey) {
    RegCloseKey(filterKey);
  }

  WCHAR pinName[] = OLESTR("Input");
  const REGPINTYPES type = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
  for (const Way& way : kWays) {
    const std::string through = std::string(" (") + way.name + ")";
    IUnknown* mapper = nullptr;
    CoCreateInstance(*way.mapperClass, nullptr, CLSCTX_INPROC_SERVER, *way.mapperInterface,
                     reinterpret_cast<void**>(&mapper));
    group.Check("CoCreateInstance" + through, mapper != nullptr);
    if (mapper == nullptr) {
      continue;
    }
    way.unregisterFilter(mapper);  // left over by an aborted run
    DeleteKeyTree(HKEY_CLASSES_ROOT, classKey);
    const HRESULT never = way.unregisterFilter(mapper);
    if (way.removalDepartsUnderWine) {
      group.EqualWineDeparts("UnregisterFilter of a filter never registered" + through, never, kNothingToRemove);
    } else {
      group.Equal("UnregisterFilter of a filter never registered" + through, never, kNothingToRemove);
    }
    group.Equal("RegisterFilter" + through, way.registerFilter(mapper, pinName, &type), S_OK);
    for (const Query& query : kQueries) {
      const int found = Listed(finder, query);
      const std::string name = std::string("EnumMatchingFilters, ") + query.name + through;
      const std::string seen = found < 0 ? "the enumeration failed" : found == 0 ? "not listed" : "listed";
      group.Check(name, found == (query.listed ? 1 : 0), seen);
    }
    group.Equal("UnregisterFilter" + through, way.unregisterFilter(mapper), S_OK);
    const HRESULT again = way.unregisterFilter(mapper);
    if (way.removalDepartsUnderWine) {
      group.EqualWineDeparts("UnregisterFilter again" + through, again, kNothingToRemove);
    } else {
      group.Equal("UnregisterFilter again" + through, again, kNothingToRemove);
    }
    group.Equal("an unregistered filter is not listed" + through, Listed(finder, kQueries[0]), 0);
    mapper->Release();
  }
  finder->Release();
  DeleteKeyTree(HKEY_CLASSES_ROOT, classKey);
  if (!hadFilterKey) {
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "Filter");  // only when empty
  }
}

}  // namespace conformance
