/*
 * Stores filter mapper registrations under HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance}.
 * Each entry has the text values FriendlyName and CLSID, a DWORD Merit, and Pins\{name} subkeys. A
 * pin key holds Flags, Instances and the optional ConnectsToFilter, ConnectsToPin and Category
 * values, plus an empty key Types\{major}\{minor} for each media type. Every write entry point
 * runs inside AsOneChange, so each registration, pin or deletion reaches the registry file whole
 * or not at all; ReadFilters walks every category inside OnOneVersion. Reads pass over missing
 * optional values, entries without a parsable class id and keys removed meanwhile.
 */
#include "mappers/filter_mapper_store.h"

#include <cstring>
#include <optional>

#include "registry/registry_transaction.h"
#include "text/utf.h"

namespace standin {

namespace {

// The category under which CreateCategory records categories.
const CLSID kCategoryOfCategories = {0xDA4E3DA0, 0xD07D, 0x11D0, {0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// Only these four bits are stored; any other bits in a pin's flags are dropped on write.
constexpr DWORD kPinFlagMask = REG_PINFLAG_B_ZERO | REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY | REG_PINFLAG_B_OUTPUT;

// An open registry key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) {
      RegCloseKey(handle_);
    }
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HKEY get() const { return handle_; }
  // Used only on a Key that is not yet open: the open and create calls write the new handle
  // through it, and the destructor closes it on every return path.
  PHKEY out() { return &handle_; }

 private:
  HKEY handle_ = nullptr;
};

LONG OpenToWrite(HKEY parent, const std::string& path, Key* key) {
  return RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, key->out());
}

LONG OpenToRead(HKEY parent, const std::string& path, Key* key) {
  return RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, key->out());
}

// Opens the key if it exists; otherwise creates it together with any missing parents.
LONG CreateKey(HKEY parent, const std::string& path, Key* key) {
  return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key->out(),
                         nullptr);
}

// The size counts the terminator, which ReadText trims again.
LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// A value of the wrong type reads as missing: ERROR_FILE_NOT_FOUND.
LONG ReadValue(HKEY key, const char* name, DWORD wantedType, std::string* data) {
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first call asks only for type and size, so the buffer can then be made to fit.
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    if (type != wantedType) {
      return ERROR_FILE_NOT_FOUND;
    }
    data->assign(size, '\0');
    status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data->data()), &size);
    if (status == ERROR_MORE_DATA) {
      continue;  // it grew between the two calls
    }
    if (status == ERROR_SUCCESS) {
      // On success, size is what was actually written, which can be less than the buffer if the
      // value shrank between the two calls.
      data->resize(size);
    }
    return status;
  }
}

LONG ReadText(HKEY key, const char* name, std::string* text) {
  const LONG status = ReadValue(key, name, REG_SZ, text);
  if (status == ERROR_SUCCESS) {
    // REG_SZ data is cut at its first NUL: "abc" written with its terminator reads back as 4 bytes
    // and ends as "abc".
    text->resize(text->find('\0') == std::string::npos ? text->size() : text->find('\0'));
  }
  return status;
}

LONG ReadDword(HKEY key, const char* name, DWORD* value) {
  std::string data;
  const LONG status = ReadValue(key, name, REG_DWORD, &data);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  // A REG_DWORD value of any size other than four bytes reads as missing.
  if (data.size() != sizeof(DWORD)) {
    return ERROR_FILE_NOT_FOUND;
  }
  std::memcpy(value, data.data(), sizeof(DWORD));
  return ERROR_SUCCESS;
}

// Names are gathered before any of them is read, so that reading never
// interleaves with index-based enumeration.
LONG SubkeyNames(HKEY key, std::vector<std::string>* names) {
  // Starts with room for 256 bytes and doubles on ERROR_MORE_DATA, retrying the same index; on
  // success, size excludes the terminator.
  std::string name(256, '\0');
  for (DWORD index = 0;;) {
    DWORD size = static_cast<DWORD>(name.size());
    const LONG status = RegEnumKeyExA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      return ERROR_SUCCESS;
    }
    if (status == ERROR_MORE_DATA) {
      name.assign(name.size() * 2, '\0');
      continue;
    }
    if (status != ERROR_SUCCESS) {
      return status;
    }
    names->emplace_back(name.data(), size);
    ++index;
  }
}

// Removes `name` under `parent` with all below it; ERROR_FILE_NOT_FOUND when
// it is not there. Stops at the first subkey that cannot go.
LONG DeleteTree(HKEY parent, const std::string& name) {
  {
    // Scoped so that this handle is closed before RegDeleteKeyA removes the key.
    Key key;
    LONG status = OpenToWrite(parent, name, &key);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    std::vector<std::string> children;
    status = SubkeyNames(key.get(), &children);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    for (const std::string& child : children) {
      status = DeleteTree(key.get(), child);
      // A child that vanished after the names were gathered is not an error.
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return status;
      }
    }
  }
  // RegDeleteKeyA removes only a key without subkeys, which is why the children go first.
  return RegDeleteKeyA(parent, name.c_str());
}

std::string GuidText(REFGUID guid) {
  WCHAR wide[39];
  // StringFromGUID2 writes the 38-character braced form plus a terminator; the characters are
  // ASCII, so each wide unit narrows to one char.
  StringFromGUID2(guid, wide, 39);
  return std::string(wide, wide + 38);
}

int HexDigit(char unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
  if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
  return -1;
}

// The braced 38-character form; none for anything else.
std::optional<GUID> ParseGuid(const std::string& text) {
  // Digits are taken in text order: the first becomes the high half of bytes[0] and the 32nd the
  // low half of bytes[15].
  static constexpr char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != sizeof(kShape) - 1) {
    return std::nullopt;
  }
  BYTE bytes[16] = {};
  int nibble = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (kShape[at] != 'X') {
      if (text[at] != kShape[at]) return std::nullopt;
      continue;
    }
    const int digit = HexDigit(text[at]);
    if (digit < 0) return std::nullopt;
    bytes[nibble / 2] = static_cast<BYTE>(bytes[nibble / 2] << 4 | digit);
    ++nibble;
  }
  GUID guid;
  // The first three fields are read most significant digit first: "{01234567-89AB-CDEF-...}" gives
  // Data1 0x01234567, Data2 0x89AB and Data3 0xCDEF; the last 16 digits fill Data4 byte by byte.
  guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

std::string CategoryPath(REFCLSID category) { return "CLSID\\" + GuidText(category) + "\\Instance"; }

std::string InstancePath(const FilterPlace& place) { return CategoryPath(place.category) + "\\" + place.instance; }

std::string PinPath(const std::string& pinName) { return "Pins\\" + pinName; }

std::string TypePath(const MapperPinType& type) {
  return "Types\\" + GuidText(type.major) + "\\" + GuidText(type.minor);
}

HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Runs `body()`, registry calls through HKEY_CLASSES_ROOT, as one change of
// the registry file: other threads and processes see all of it or, when it
// answers a failure, none of it.
template <typename Body>
LONG AsOneChange(Body body) {
  RegistryTransaction change(RegistryFilePath());
  LONG status = change.Begin();
  // When Begin fails, body() does not run and Begin's status is the answer.
  if (status == ERROR_SUCCESS) status = body();
  if (status == ERROR_SUCCESS) status = change.Commit();
  return status;
}

// Runs `body()`, registry reads through HKEY_CLASSES_ROOT, on one version of
// the registry file, whatever other processes change meanwhile.
template <typename Body>
LONG OnOneVersion(Body body) {
  RegistrySnapshot snapshot(RegistryFilePath());
  const LONG status = snapshot.Begin();
  return status == ERROR_SUCCESS ? body() : status;
}

// Stops at the first value that fails; values already set stay only as part of the surrounding
// change.
LONG WriteValues(HKEY key, REFCLSID clsid, const std::string& name, DWORD merit) {
  LONG status = SetText(key, "FriendlyName", name);
  if (status == ERROR_SUCCESS) status = SetText(key, "CLSID", GuidText(clsid));
  if (status == ERROR_SUCCESS) status = SetDword(key, "Merit", merit);
  return status;
}

LONG WritePinUnder(HKEY instance, const MapperPin& pin) {
  Key key;
  LONG status = CreateKey(instance, PinPath(pin.name), &key);
  if (status == ERROR_SUCCESS) status = SetDword(key.get(), "Flags", pin.flags & kPinFlagMask);
  if (status == ERROR_SUCCESS) status = SetDword(key.get(), "Instances", pin.instances);
  // Optional values are written only when they differ from their defaults, which matches the
  // reader taking a missing value as its default.
  if (status == ERROR_SUCCESS && pin.connectsToFilter != GUID_NULL) {
    status = SetText(key.get(), "ConnectsToFilter", GuidText(pin.connectsToFilter));
  }
  if (status == ERROR_SUCCESS && !pin.connectsToPin.empty()) {
    status = SetText(key.get(), "ConnectsToPin", pin.connectsToPin);
  }
  if (status == ERROR_SUCCESS && pin.category != GUID_NULL) {
    status = SetText(key.get(), "Category", GuidText(pin.category));
  }
  // Each type is an empty key. Creating one that already exists only opens it, so duplicate types
  // collapse into one.
  for (const MapperPinType& type : pin.types) {
    if (status != ERROR_SUCCESS) break;
    Key typeKey;
    status = CreateKey(key.get(), TypePath(type), &typeKey);
  }
  return status;
}

// Creates the instance key and its parents; WriteFilter clears the old entry before calling this.
LONG WriteWholeFilter(const std::string& path, const MapperFilter& filter) {
  Key key;
  LONG status = CreateKey(HKEY_CLASSES_ROOT, path, &key);
  if (status == ERROR_SUCCESS) status = WriteValues(key.get(), filter.clsid, filter.name, filter.merit);
  for (const MapperPin& pin : filter.pins) {
    if (status != ERROR_SUCCESS) break;
    status = WritePinUnder(key.get(), pin);
  }
  return status;
}

// Missing optional values read as their defaults.
LONG Optional(LONG status) { return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status; }

LONG ReadClassText(HKEY key, const char* name, CLSID* clsid) {
  std::string text;
  const LONG status = ReadText(key, name, &text);
  if (status == ERROR_SUCCESS) {
    *clsid = ParseGuid(text).value_or(GUID_NULL);
  }
  return Optional(status);
}

// Types are keys named by class id text; other keys are passed over.
LONG ReadPinTypes(HKEY pin, std::vector<MapperPinType>* types) {
  Key majors;
  LONG status = OpenToRead(pin, "Types", &majors);
  if (status != ERROR_SUCCESS) {
    return Optional(status);
  }
  std::vector<std::string> majorNames;
  status = SubkeyNames(majors.get(), &majorNames);
  for (const std::string& majorName : majorNames) {
    Key minors;
    std::vector<std::string> minorNames;
    // A major key removed meanwhile is skipped: Optional turns the failure into success, and
    // minors stays closed, so no names are read from it.
    if (status == ERROR_SUCCESS) status = Optional(OpenToRead(majors.get(), majorName, &minors));
    if (status == ERROR_SUCCESS && minors.get() != nullptr) status = SubkeyNames(minors.get(), &minorNames);
    if (status != ERROR_SUCCESS) break;
    const std::optional<GUID> major = ParseGuid(majorName);
    for (const std::string& minorName : minorNames) {
      const std::optional<GUID> minor = ParseGuid(minorName);
      // Only pairs whose two names both parse become types.
      if (major && minor) {
        types->push_back({*major, *minor});
      }
    }
  }
  return status;
}

LONG ReadPin(HKEY pins, const std::string& name, MapperPin* pin) {
  Key key;
  LONG status = OpenToRead(pins, name, &key);
  if (status != ERROR_SUCCESS) {
    return status;
  }
  pin->name = name;
  // Each missing value keeps the pin's default; the first real failure stops the remaining reads.
  status = Optional(ReadDword(key.get(), "Flags", &pin->flags));
  if (status == ERROR_SUCCESS) status = Optional(ReadDword(key.get(), "Instances", &pin->instances));
  if (status == ERROR_SUCCESS) status = ReadClassText(key.get(), "ConnectsToFilter", &pin->connectsToFilter);
  if (status == ERROR_SUCCESS) status = Optional(ReadText(key.get(), "ConnectsToPin", &pin->connectsToPin));
  if (status == ERROR_SUCCESS) status = ReadClassText(key.get(), "Category", &pin->category);
  if (status == ERROR_SUCCESS) status = ReadPinTypes(key.get(), &pin->types);
  return status;
}

LONG ReadPins(HKEY instance, std::vector<MapperPin>* pins) {
  Key key;
  LONG status = OpenToRead(instance, "Pins", &key);
  if (status != ERROR_SUCCESS) {
    return Optional(status);
  }
  std::vector<std::string> names;
  status = SubkeyNames(key.get(), &names);
  for (const std::string& name : names) {
    if (status != ERROR_SUCCESS) break;
    MapperPin pin;
    // A pin key that vanished after enumeration gives ERROR_FILE_NOT_FOUND here, which is cleared
    // below.
    status = ReadPin(key.get(), name, &pin);
    if (status == ERROR_SUCCESS) {
      pins->push_back(std::move(pin));
    }
    status = Optional(status);  // removed meanwhile by another process
  }
  return status;
}

// `*usable` is false for an entry without a readable class id.
LONG ReadFilterAt(HKEY instances, const std::string& name, MapperFilter* filter, bool* usable) {
  *usable = false;
  Key key;
  LONG status = OpenToRead(instances, name, &key);
  std::string clsidText;
  // A missing key or CLSID value makes the entry unusable but is not an error.
  if (status == ERROR_SUCCESS) status = ReadText(key.get(), "CLSID", &clsidText);
  if (status != ERROR_SUCCESS) {
    return Optional(status);
  }
  const std::optional<GUID> clsid = ParseGuid(clsidText);
  if (!clsid) {
    // An unparsable class id makes the entry unusable, and the scan goes on.
    return ERROR_SUCCESS;
  }
  filter->clsid = *clsid;
  status = Optional(ReadText(key.get(), "FriendlyName", &filter->name));
  if (status == ERROR_SUCCESS) status = Optional(ReadDword(key.get(), "Merit", &filter->merit));
  if (status == ERROR_SUCCESS) status = ReadPins(key.get(), &filter->pins);
  *usable = status == ERROR_SUCCESS;
  return status;
}

LONG ReadCategory(HKEY classes, const std::string& categoryName, std::vector<MapperFilter>* filters) {
  Key instances;
  // A category key without an Instance subkey holds no filters and is skipped.
  LONG status = OpenToRead(classes, categoryName + "\\Instance", &instances);
  if (status != ERROR_SUCCESS) {
    return Optional(status);
  }
  std::vector<std::string> names;
  status = SubkeyNames(instances.get(), &names);
  for (const std::string& name : names) {
    if (status != ERROR_SUCCESS) break;
    MapperFilter filter;
    bool usable = false;
    status = ReadFilterAt(instances.get(), name, &filter, &usable);
    // Unusable entries are dropped without error; a real failure stops the loop at the next name.
    if (usable) {
      filters->push_back(std::move(filter));
    }
  }
  return status;
}

}  // namespace

// For example, a class is placed under CLSID_LegacyAmFilterCategory with its own braced class id
// text as the instance name.
FilterPlace LegacyPlace(REFCLSID clsid) { return {CLSID_LegacyAmFilterCategory, GuidText(clsid)}; }

std::string NarrowText(LPCWSTR text) {
  std::string narrow;
  if (text != nullptr) {
    size_t units = 0;
    while (text[units] != 0) ++units;
    // Encodes the UTF-16 units up to the terminator; null text gives an empty string.
    EncodeUtf8(text, units, [&](char unit) { narrow.push_back(unit); });
  }
  return narrow;
}

// A backslash would turn the name into a path of several keys, and an empty name would address the
// parent key.
bool IsKeyName(const std::string& name) { return !name.empty() && name.find('\\') == std::string::npos; }

namespace FilterMapperStore {

HRESULT WriteFilter(const FilterPlace& place, const MapperFilter& filter) {
  const std::string path = InstancePath(place);
  return FromStatus(AsOneChange([&] {
    // The whole old entry goes first, so pins of an earlier registration do not survive; an entry
    // that is not there is fine.
    const LONG status = Optional(DeleteTree(HKEY_CLASSES_ROOT, path));
    return status == ERROR_SUCCESS ? WriteWholeFilter(path, filter) : status;
  }));
}

HRESULT WriteFilterValues(const FilterPlace& place, REFCLSID clsid, const std::string& name, DWORD merit) {
  return FromStatus(AsOneChange([&] {
    Key key;
    // Opens or creates the entry and overwrites its three values, leaving any pins in place.
    LONG status = CreateKey(HKEY_CLASSES_ROOT, InstancePath(place), &key);
    if (status == ERROR_SUCCESS) status = WriteValues(key.get(), clsid, name, merit);
    return status;
  }));
}

HRESULT WritePin(const FilterPlace& place, const MapperPin& pin) {
  bool registered = true;
  const LONG status = AsOneChange([&] {
    Key instance;
    LONG status = OpenToWrite(HKEY_CLASSES_ROOT, InstancePath(place), &instance);
    // Only a missing entry counts as unregistered; a failing Begin leaves registered true and
    // reports its own status.
    registered = status != ERROR_FILE_NOT_FOUND;
    Key pins;
    if (status == ERROR_SUCCESS) status = CreateKey(instance.get(), "Pins", &pins);
    // Any old pin of the same name is removed first, types included, so the new pin replaces it
    // whole.
    if (status == ERROR_SUCCESS) status = Optional(DeleteTree(pins.get(), pin.name));
    if (status == ERROR_SUCCESS) status = WritePinUnder(instance.get(), pin);
    return status;
  });
  return registered ? FromStatus(status) : VFW_E_NOT_FOUND;
}

HRESULT AddPinType(const FilterPlace& place, const std::string& pinName, const MapperPinType& type) {
  bool registered = true;
  const LONG status = AsOneChange([&] {
    Key pin;
    LONG status = OpenToWrite(HKEY_CLASSES_ROOT, InstancePath(place) + "\\" + PinPath(pinName), &pin);
    // A missing entry and a missing pin both fail to open as not found and give VFW_E_NOT_FOUND.
    registered = status != ERROR_FILE_NOT_FOUND;
    Key typeKey;
    if (status == ERROR_SUCCESS) status = CreateKey(pin.get(), TypePath(type), &typeKey);
    return status;
  });
  return registered ? FromStatus(status) : VFW_E_NOT_FOUND;
}

HRESULT DeleteFilter(const FilterPlace& place) {
  // Unlike in WriteFilter, DeleteTree's not-found status is passed on unchanged.
  return FromStatus(AsOneChange([&] { return DeleteTree(HKEY_CLASSES_ROOT, InstancePath(place)); }));
}

HRESULT DeletePin(const FilterPlace& place, const std::string& pinName) {
  return FromStatus(AsOneChange([&] {
    Key pins;
    // A missing entry and a missing pin both end as ERROR_FILE_NOT_FOUND.
    LONG status = OpenToWrite(HKEY_CLASSES_ROOT, InstancePath(place) + "\\Pins", &pins);
    if (status == ERROR_SUCCESS) status = DeleteTree(pins.get(), pinName);
    return status;
  }));
}

HRESULT WriteCategory(REFCLSID category, DWORD merit, const std::string& description) {
  // A category is stored like a filter entry under kCategoryOfCategories, named by the category's
  // GUID text, with its description as FriendlyName and its own id as CLSID.
  return WriteFilterValues({kCategoryOfCategories, GuidText(category)}, category, description, merit);
}

HRESULT ReadFilters(std::vector<MapperFilter>* filters) {
  return FromStatus(OnOneVersion([&] {
    Key classes;
    LONG status = OpenToRead(HKEY_CLASSES_ROOT, "CLSID", &classes);
    if (status != ERROR_SUCCESS) {
      // No CLSID key at all simply means there are no filters.
      return Optional(status);
    }
    std::vector<std::string> categories;
    status = SubkeyNames(classes.get(), &categories);
    for (const std::string& category : categories) {
      if (status != ERROR_SUCCESS) break;
      const std::optional<GUID> id = ParseGuid(category);
      // The category of categories is skipped so that categories are never listed as filters; keys
      // whose names are not class ids are still read.
      if (!id || *id != kCategoryOfCategories) {
        // Filters are appended in enumeration order, which decides the registration of each class
        // that EnumMatchingFilters keeps.
        status = ReadCategory(classes.get(), category, filters);
      }
    }
    return status;
  }));
}

}  // namespace FilterMapperStore

}  // namespace standin
