// The registry under HKEY_CLASSES_ROOT, as self-registration uses it: keys
// made, opened, listed and removed, text values set and read, and the result
// codes of each. Everything happens below one scratch key, removed at the end.
#include <cstring>
#include <set>
#include <string>

#include "registry_tree.h"
#include "report.h"

namespace conformance {

namespace {

// The checks below also open this key under an all-lowercase spelling, so they rely on lookups
// ignoring case.
constexpr const char* kScratch = "VelloraConformanceScratch";

// Drops a single trailing terminator when there is one: "Both" stored with size 5 gives four
// characters. A size of 0 gives empty text and reads no byte.
std::string TextOf(const BYTE* data, DWORD size) {
  const char* text = reinterpret_cast<const char*>(data);
  return std::string(text, size > 0 && text[size - 1] == '\0' ? size - 1 : size);
}

}  // namespace

void CheckRegistry(Report& report) {
  Group group(report, "registry");
  // Clearing leftovers first is what lets the first create below report REG_CREATED_NEW_KEY.
  DeleteKeyTree(HKEY_CLASSES_ROOT, kScratch);  // left over by an aborted run

  HKEY scratch = nullptr;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, kScratch, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_WRITE, nullptr, &scratch, &disposition);
  group.Equal("RegCreateKeyExA of a new key", status, ERROR_SUCCESS);
  // Without the key there is nowhere to work, and no handle needs closing.
  if (status != ERROR_SUCCESS) {
    return;
  }
  group.Equal("... says it made it", disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  HKEY again = nullptr;
  // Only the disposition is checked here, not the status.
  RegCreateKeyExA(HKEY_CLASSES_ROOT, kScratch, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &again,
                  &disposition);
  group.Equal("RegCreateKeyExA of an existing key says it opened it", disposition,
              static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(again);

  HKEY opened = nullptr;
  group.Equal("RegOpenKeyExA of a missing key", RegOpenKeyExA(scratch, "Missing", 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
  group.Equal("RegOpenKeyExA by a path in another case",
              RegOpenKeyExA(HKEY_CLASSES_ROOT, "velloraconformancescratch", 0, KEY_READ, &opened), ERROR_SUCCESS);
  RegCloseKey(opened);

  // Text values, as self-registration writes them: size with the terminator.
  const char text[] = "Both";
  // sizeof(text) is 5, so the stored size includes the terminator.
  group.Equal("RegSetValueExA of a text value",
              RegSetValueExA(scratch, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)),
              ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  // A null data pointer asks only for the size and type.
  group.Equal("RegQueryValueExA for the size", RegQueryValueExA(scratch, "ThreadingModel", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
  group.Equal("... the size with the terminator", size, static_cast<DWORD>(sizeof(text)));
  group.Equal("... the type", type, static_cast<DWORD>(REG_SZ));
  BYTE data[64];
  // Two bytes is less than the 5 needed, so the call answers ERROR_MORE_DATA and writes 5 back
  // into size.
  size = 2;
  group.Equal("RegQueryValueExA into a short buffer",
              RegQueryValueExA(scratch, "ThreadingModel", nullptr, &type, data, &size), ERROR_MORE_DATA);
  group.Equal("... reports the size needed", size, static_cast<DWORD>(sizeof(text)));
  size = sizeof(data);
  // The '#' fill makes a reply without its terminator show up: TextOf would keep the '#' and the
  // text would no longer equal "Both".
  std::memset(data, '#', sizeof(data));
  group.Equal("RegQueryValueExA", RegQueryValueExA(scratch, "ThreadingModel", nullptr, &type, data, &size),
              ERROR_SUCCESS);
  group.Equal("... the text", TextOf(data, size), std::string(text));
  size = sizeof(data);
  group.Equal("RegQueryValueExA of a missing value", RegQueryValueExA(scratch, "Missing", nullptr, &type, data, &size),
              ERROR_FILE_NOT_FOUND);
  group.Equal("RegDeleteValueA of a missing value", RegDeleteValueA(scratch, "Missing"), ERROR_FILE_NOT_FOUND);

  // Default values through the older calls, which make the subkey on the way.
  group.Equal("RegSetValueA makes the subkey and sets its default value",
              RegSetValueA(scratch, "Server", REG_SZ, "C:\\path\\module.dll", 0), ERROR_SUCCESS);
  char value[64];
  LONG valueSize = sizeof(value);
  group.Equal("RegQueryValueA of a subkey's default value", RegQueryValueA(scratch, "Server", value, &valueSize),
              ERROR_SUCCESS);
  group.Equal("... the text", std::string(value), std::string("C:\\path\\module.dll"));
  group.Equal("... the size with the terminator", valueSize, static_cast<LONG>(sizeof("C:\\path\\module.dll")));
  valueSize = sizeof(value);
  // The fill shows whether the call wrote anything. A null subkey asks for the scratch key's own
  // default value, which is first set further down.
  std::memset(value, '#', sizeof(value));
  group.Equal("RegQueryValueA of a key without a default value", RegQueryValueA(scratch, nullptr, value, &valueSize),
              ERROR_SUCCESS);
  group.Check("... is empty text", valueSize == 1 && value[0] == '\0', "size " + std::to_string(valueSize));
  valueSize = sizeof(value);
  group.Equal("RegQueryValueA of a missing subkey", RegQueryValueA(scratch, "Missing", value, &valueSize),
              ERROR_FILE_NOT_FOUND);

  // Listing: subkeys and values, in whatever order the registry keeps.
  HKEY child = nullptr;
  // A second subkey beside "Server" for the listing. The results here are not checked.
  RegCreateKeyA(scratch, "Instance", &child);
  RegCloseKey(child);
  // An empty value name sets the default value, which RegEnumValueA then lists as "=Default".
  RegSetValueExA(scratch, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("Default"), sizeof("Default"));
  std::set<std::string> keys;
  LSTATUS last = ERROR_SUCCESS;
  // At most ten rounds. The expected two keys end with ERROR_NO_MORE_ITEMS, which `last` keeps
  // after the break. Ten successes would leave ERROR_SUCCESS and fail the check after the loop.
  for (DWORD index = 0; index < 10; ++index) {
    char name[64];
    DWORD nameSize = sizeof(name);
    last = RegEnumKeyExA(scratch, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (last != ERROR_SUCCESS) {
      break;
    }
    // On return nameSize counts the characters without the terminator.
    group.Equal("RegEnumKeyExA gives the name's length", nameSize, static_cast<DWORD>(std::strlen(name)));
    keys.insert(name);
  }
  group.Check("RegEnumKeyExA lists every subkey", keys == std::set<std::string>{"Instance", "Server"},
              std::to_string(keys.size()) + " keys");
  group.Equal("... then ERROR_NO_MORE_ITEMS", last, ERROR_NO_MORE_ITEMS);
  // Four bytes cannot hold "Instance" or "Server", so whichever comes first must answer
  // ERROR_MORE_DATA.
  char shortName[4];
  DWORD shortSize = sizeof(shortName);
  group.Equal("RegEnumKeyExA with a short name buffer",
              RegEnumKeyExA(scratch, 0, shortName, &shortSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  std::set<std::string> values;
  for (DWORD index = 0; index < 10; ++index) {
    char name[64];
    DWORD nameSize = sizeof(name);
    // Each round sets the data size again, because the call overwrites it.
    size = sizeof(data);
    last = RegEnumValueA(scratch, index, name, &nameSize, nullptr, &type, data, &size);
    if (last != ERROR_SUCCESS) {
      break;
    }
    values.insert(std::string(name) + "=" + TextOf(data, size));
  }
  group.Check("RegEnumValueA lists every value, the default one by an empty name",
              values == std::set<std::string>{"=Default", "ThreadingModel=Both"},
              std::to_string(values.size()) + " values");
  group.Equal("... then ERROR_NO_MORE_ITEMS", last, ERROR_NO_MORE_ITEMS);

  // Removal: a key with subkeys stays; a removed key's open handle answers
  // ERROR_KEY_DELETED.
  group.Equal("RegDeleteKeyA of a key with subkeys is refused", RegDeleteKeyA(HKEY_CLASSES_ROOT, kScratch),
              ERROR_ACCESS_DENIED);
  HKEY server = nullptr;
  // Opened before the delete so that this handle outlives its key.
  RegOpenKeyExA(scratch, "Server", 0, KEY_READ, &server);
  group.Equal("RegDeleteKeyA of a key without subkeys", RegDeleteKeyA(scratch, "Server"), ERROR_SUCCESS);
  // The same name deleted a second time is already gone.
  group.Equal("RegDeleteKeyA of a missing key", RegDeleteKeyA(scratch, "Server"), ERROR_FILE_NOT_FOUND);
  size = sizeof(data);
  group.Equal("a handle to a removed key answers ERROR_KEY_DELETED",
              RegQueryValueExA(server, nullptr, nullptr, &type, data, &size), ERROR_KEY_DELETED);
  RegCloseKey(server);
  group.Equal("RegDeleteValueA", RegDeleteValueA(scratch, "ThreadingModel"), ERROR_SUCCESS);
  RegCloseKey(scratch);

  // DeleteKeyTree removes "Instance" and then the scratch key. It answers with the status of that
  // last delete.
  group.Equal("the scratch key is removed", DeleteKeyTree(HKEY_CLASSES_ROOT, kScratch), ERROR_SUCCESS);
  group.Equal("... and gone", RegOpenKeyExA(HKEY_CLASSES_ROOT, kScratch, 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
}

}  // namespace conformance
