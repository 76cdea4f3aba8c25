// The registry calls through the public C interface. Every change is read
// back from its text before it replaces the file, so each value read back
// has also been through the file's text.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "standin_hooks.h"
#include "tests/platform/registry/registry_writer/start_writer.h"
#include "tests/support/registry_fixture.h"

namespace {

typedef std::vector<BYTE> Bytes;

// Appends the terminator a REG_SZ carries, so "Both" becomes 5 bytes.
Bytes TextBytes(std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// A key handle made for the test and closed with it.
class Key {
 public:
  // EXPECT rather than ASSERT: a failed create leaves handle_ null and the test goes on, and the
  // destructor skips a null handle.
  explicit Key(LPCSTR path, HKEY parent = HKEY_CLASSES_ROOT) {
    EXPECT_EQ(RegCreateKeyA(parent, path, &handle_), ERROR_SUCCESS) << path;
  }
  ~Key() {
    if (handle_ != nullptr) {
      RegCloseKey(handle_);
    }
  }
  // Copies are deleted so each handle is closed once.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Lets a Key be passed wherever the registry calls take an HKEY.
  operator HKEY() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

// An empty vector passes its data pointer with size 0, which the "no bytes" and "empty blob" cases
// rely on.
LSTATUS SetBytes(HKEY key, LPCSTR name, DWORD type, const Bytes& data) {
  return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// One value to set and read back: its name, its type and its exact bytes, terminators included
// only where listed.
struct ValueCase {
  std::string name;
  DWORD type;
  Bytes data;
};

// Awkward names and data of every form the file writes.
const std::vector<ValueCase> kValueCases = {
    {"", REG_SZ, TextBytes("the default value")},
    {"ThreadingModel", REG_SZ, TextBytes("Both")},
    {"quote \" and \\ in a name", REG_SZ, TextBytes("tab\t, \"quotes\", \\, \x7f, \xc3\xa9, \x01")},
    {"line\nbreak", REG_SZ, TextBytes("")},
    {"no terminator", REG_SZ, {'a', 'b'}},
    {"inner terminator", REG_SZ, {'a', 0, 'b', 0}},
    {"no bytes", REG_SZ, {}},
    {"number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
    {"short number", REG_DWORD, {1, 2, 3}},
    {"blob", REG_BINARY, {0x00, 0xff, '\n', '"'}},
    {"empty blob", REG_BINARY, {}},
    {"list", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
    {"nothing", REG_NONE, {}},
    {"own type", 0x12345, {7}},
};

// Every case is set first, then each is read back by name and by index, so the index also checks
// that enumeration keeps the order of setting.
TEST_F(RegistryFixture, ValuesComeBackAsSetAndAreListedInTheOrderSet) {
  Key key("Values\\Deeper\\Deepest");
  for (const ValueCase& given : kValueCases) {
    ASSERT_EQ(SetBytes(key, given.name.c_str(), given.type, given.data), ERROR_SUCCESS) << given.name;
  }
  for (DWORD index = 0; index < kValueCases.size(); ++index) {
    const ValueCase& given = kValueCases[index];
    SCOPED_TRACE(given.name);
    EXPECT_EQ(Value(key, nullptr, given.name.c_str()), std::make_pair(given.type, given.data));
    // 64 bytes hold the longest name and data in kValueCases.
    char name[64];
    DWORD nameSize = sizeof(name);
    DWORD type = REG_NONE;
    BYTE data[64];
    DWORD dataSize = sizeof(data);
    ASSERT_EQ(RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
    // On success nameSize answers the length without the terminator, so a name holding a newline
    // is compared whole.
    EXPECT_EQ(std::string(name, nameSize), given.name);
    EXPECT_EQ(type, given.type);
    EXPECT_EQ(Bytes(data, data + dataSize), given.data);
  }
  char name[64];
  DWORD nameSize = sizeof(name);
  // One past the last index answers ERROR_NO_MORE_ITEMS.
  EXPECT_EQ(
      RegEnumValueA(key, static_cast<DWORD>(kValueCases.size()), name, &nameSize, nullptr, nullptr, nullptr, nullptr),
      ERROR_NO_MORE_ITEMS);

  // Setting again replaces the data in place; names match without regard to case.
  ASSERT_EQ(SetBytes(key, "THREADINGMODEL", REG_SZ, TextBytes("Apartment")), ERROR_SUCCESS);
  EXPECT_EQ(Text(key, nullptr, "threadingmodel"), "Apartment");
  nameSize = sizeof(name);
  // Index 1 is still ThreadingModel in its first-written case: replacing the data keeps the
  // value's place and name.
  ASSERT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "ThreadingModel");
  EXPECT_EQ(RegDeleteValueA(key, "threadingMODEL"), ERROR_SUCCESS);
  // The first delete, in another case, removed it.
  EXPECT_EQ(RegDeleteValueA(key, "ThreadingModel"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);  // the default value
  EXPECT_EQ(Value(key, nullptr, ""), std::nullopt);
}

// "twelve bytes" is 12 characters plus the terminator, so the size expected throughout is 13.
TEST_F(RegistryFixture, DataSizesAreReportedAndShortBuffersRefused) {
  Key key("Sizes");
  const Bytes text = TextBytes("twelve bytes");
  ASSERT_EQ(SetBytes(key, "Text", REG_SZ, text), ERROR_SUCCESS);

  DWORD type = REG_NONE;
  DWORD size = 0;
  // With no data buffer the call only reports type and size.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  BYTE small[4] = {};
  size = sizeof(small);
  // A short buffer is refused with ERROR_MORE_DATA and size answers the 13 bytes needed.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());

  char name[8];
  DWORD nameSize = 4;  // "Text" needs 5 with its terminator
  size = 0;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, &size), ERROR_MORE_DATA);
  EXPECT_EQ(nameSize, 5u);
  nameSize = sizeof(name);
  size = sizeof(small);
  // The name fits this time, but the data does not, so the data's size is what comes back.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());
}

TEST_F(RegistryFixture, KeyPathsHaveLevelsAndIgnoreCase) {
  HKEY created = nullptr;
  DWORD disposition = 0;
  // Creates all three levels in one call, so the disposition is REG_CREATED_NEW_KEY.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Alpha\\Beta\\Gamma", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(created);
  // Another case and a trailing backslash reach the same key.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "alpha\\BETA\\gamma\\", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(created);

  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), std::vector<std::string>{"Alpha"});  // case as first written
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "ALPHA", 0, KEY_READ, &alpha), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists("alpha\\beta\\GAMMA"));
  HKEY gamma = nullptr;
  // A path is resolved below the handle it is given.
  ASSERT_EQ(RegOpenKeyA(alpha, "beta\\gamma", &gamma), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Alpha\\Beta"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(gamma, ""), ERROR_SUCCESS);                               // the key itself
  // Deleting Beta is allowed while the gamma handle, now on a deleted key, is still open, and
  // closing that handle still succeeds.
  EXPECT_EQ(RegDeleteKeyA(alpha, "BETA"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(alpha, "Beta"), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Subkeys(alpha).empty());
  EXPECT_EQ(RegCloseKey(gamma), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(alpha), ERROR_SUCCESS);
  // Alpha has no subkey left, so it can go.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Alpha"), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(HKEY_CLASSES_ROOT).empty());
}

// '_' (0x5F) sorts before every letter, as it does when names are compared in lower case ('a' is
// 0x61); in upper case ('A' is 0x41) ALPHA would come first.
TEST_F(RegistryFixture, SubkeysAreListedInCaseInsensitiveOrderWithNameSizesInAndOut) {
  for (LPCSTR name : {"delta", "Charlie", "_under", "bravo", "ALPHA"}) {
    // Each handle closes at the end of its iteration; the key stays.
    Key key(name);
  }
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{"_under", "ALPHA", "bravo", "Charlie", "delta"}));

  char name[16] = "unchanged";
  DWORD size = 7;  // "Charlie" needs 8 with its terminator
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Charlie is at index 3 and needs 8 bytes.
  EXPECT_EQ(size, 8u);
  // Keys carry no class, so the class buffer is cleared to an empty text with size 0.
  char className[4] = "x";
  DWORD classSize = sizeof(className);
  FILETIME written = {1, 1};
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 3, name, &size, nullptr, className, &classSize, &written), ERROR_SUCCESS);
  // On success size answers 7, the length without the terminator.
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "Charlie");
  EXPECT_EQ(classSize, 0u);
  EXPECT_STREQ(className, "");
  size = sizeof(name);
  // Index 5 is one past the five keys.
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 5, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryFixture, SetValueAndQueryValueServeDefaultValuesOfSubkeys) {
  // Creates Server and InprocServer32 in one call and sets the latter's default value.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Server\\InprocServer32", REG_SZ, "/lib/x.so", 0), ERROR_SUCCESS);
  Key server("Server");
  ASSERT_EQ(RegSetValueA(server, nullptr, REG_SZ, "description", 1), ERROR_SUCCESS);  // the size is ignored

  LONG size = 0;
  EXPECT_EQ(RegQueryValueA(server, "InprocServer32", nullptr, &size), ERROR_SUCCESS);
  // "/lib/x.so" is 9 characters plus the terminator, 10.
  EXPECT_EQ(size, 10);
  char text[16];
  size = 4;
  EXPECT_EQ(RegQueryValueA(server, "InprocServer32", text, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10);
  size = sizeof(text);
  EXPECT_EQ(RegQueryValueA(server, "InprocServer32", text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "/lib/x.so");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "Server", ""), "description");

  // A key without a default value answers an empty text.
  Key bare("Server\\Bare");
  size = sizeof(text);
  EXPECT_EQ(RegQueryValueA(server, "Bare", text, &size), ERROR_SUCCESS);
  // An empty text still takes 1 byte for its terminator.
  EXPECT_EQ(size, 1);
  EXPECT_STREQ(text, "");
  // A missing subkey is an error, unlike a missing default value.
  EXPECT_EQ(RegQueryValueA(server, "Missing", text, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryFixture, BadHandlesAndArgumentsAreRefused) {
  Key key("Present");
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "Present", &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // A value no registry call handed out.
  const HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345));
  // The predefined key 0x80000001, sign-extended as Win32 does; only HKEY_CLASSES_ROOT is accepted
  // as a root.
  const HKEY currentUser = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001)));
  // Passed to RegCloseKey below, which must refuse it and leave it open.
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HKEY out = nullptr;
  char name[8];
  DWORD size = sizeof(name);
  BYTE data[4];
  // 256 characters, one more than a key name may have.
  const std::string overlong(256, 'k');

  struct Case {
    const char* label;
    std::function<LSTATUS()> call;
    LSTATUS expected;
  };
  const std::vector<Case> cases = {
      {"open under a bogus handle", [&] { return RegOpenKeyExA(bogus, "x", 0, KEY_READ, &out); }, ERROR_INVALID_HANDLE},
      {"create under another root", [&] { return RegCreateKeyA(currentUser, "x", &out); }, ERROR_INVALID_HANDLE},
      {"query a closed handle", [&] { return RegQueryValueExA(closed, nullptr, nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_HANDLE},
      {"close a closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
      {"close an event", [&] { return RegCloseKey(static_cast<HKEY>(event)); }, ERROR_INVALID_HANDLE},
      {"enumerate no handle",
       [&] { return RegEnumKeyExA(nullptr, 0, name, &size, nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_HANDLE},
      {"close the root", [&] { return RegCloseKey(HKEY_CLASSES_ROOT); }, ERROR_SUCCESS},
      {"leading backslash", [&] { return RegOpenKeyExA(HKEY_CLASSES_ROOT, "\\Present", 0, KEY_READ, &out); },
       ERROR_INVALID_PARAMETER},
      {"empty name in a path", [&] { return RegCreateKeyA(HKEY_CLASSES_ROOT, "a\\\\b", &out); },
       ERROR_INVALID_PARAMETER},
      {"overlong name", [&] { return RegCreateKeyA(HKEY_CLASSES_ROOT, overlong.c_str(), &out); },
       ERROR_INVALID_PARAMETER},
      {"no result pointer", [&] { return RegCreateKeyA(HKEY_CLASSES_ROOT, "x", nullptr); }, ERROR_INVALID_PARAMETER},
      {"volatile key",
       [&] { return RegCreateKeyExA(HKEY_CLASSES_ROOT, "x", 0, nullptr, 1, KEY_ALL_ACCESS, nullptr, &out, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"delete no name", [&] { return RegDeleteKeyA(HKEY_CLASSES_ROOT, nullptr); }, ERROR_INVALID_PARAMETER},
      {"delete the root", [&] { return RegDeleteKeyA(HKEY_CLASSES_ROOT, ""); }, ERROR_ACCESS_DENIED},
      {"set a number by RegSetValueA", [&] { return RegSetValueA(key, nullptr, REG_DWORD, "1", 2); },
       ERROR_INVALID_PARAMETER},
      {"data size without data", [&] { return RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"data without a size", [&] { return RegQueryValueExA(key, "v", nullptr, nullptr, data, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"enumerate without a name buffer",
       [&] { return RegEnumKeyExA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"open a missing key", [&] { return RegOpenKeyExA(HKEY_CLASSES_ROOT, "Present\\Not", 0, KEY_READ, &out); },
       ERROR_FILE_NOT_FOUND},
      {"query a missing value", [&] { return RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr); },
       ERROR_FILE_NOT_FOUND},
      {"delete a missing value", [&] { return RegDeleteValueA(key, "v"); }, ERROR_FILE_NOT_FOUND},
      {"enumerate past the end", [&] { return RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr); },
       ERROR_NO_MORE_ITEMS},
  };
  for (const Case& given : cases) {
    // A marker value: a failing call may leave out alone or set it to null, never to a handle.
    out = reinterpret_cast<HKEY>(static_cast<uintptr_t>(1));
    // Reset before each call because an earlier case may have changed it.
    size = sizeof(name);
    EXPECT_EQ(given.call(), given.expected) << given.label;
    if (given.expected != ERROR_SUCCESS && out != reinterpret_cast<HKEY>(static_cast<uintptr_t>(1))) {
      EXPECT_EQ(out, nullptr) << given.label;
    }
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // still open
  CloseHandle(event);
  // Only Present remains: no refused call created x, and closing the root left it usable.
  EXPECT_EQ(Subkeys(HKEY_CLASSES_ROOT), std::vector<std::string>{"Present"});
}

// Runs the writer program to completion; answers its exit status.
int RunWriter(std::vector<std::string> arguments) { return WaitWriter(StartWriter(std::move(arguments))); }

// A handle to a deleted key stays stale even after a key of the same name is made again.
TEST_F(RegistryFixture, AKeyDeletedWhileOpenAnswersKeyDeletedEvenWhenMadeAgain) {
  Key parent("Gone");
  Key here("Gone\\Here");
  Key elsewhere("Gone\\Elsewhere");
  ASSERT_EQ(RegSetValueA(here, nullptr, REG_SZ, "old", 0), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Gone\\Here"), ERROR_SUCCESS);
  // Elsewhere is deleted by another process, so this process learns of it only through the file.
  ASSERT_EQ(RunWriter({"delete", "Gone\\Elsewhere"}), 0);  // by another process
  // Another case of the old name, to show the stale handle does not reach the new key by name.
  Key again("Gone\\HERE");

  char name[16];
  DWORD size = sizeof(name);
  HKEY out = nullptr;
  const std::vector<std::pair<const char*, std::function<LSTATUS(HKEY)>>> calls = {
      {"query", [](HKEY key) { return RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"set", [](HKEY key) { return RegSetValueA(key, nullptr, REG_SZ, "new", 0); }},
      {"delete value", [](HKEY key) { return RegDeleteValueA(key, nullptr); }},
      {"enumerate keys",
       [&](HKEY key) { return RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr); }},
      {"enumerate values",
       [&](HKEY key) { return RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr); }},
      {"open itself", [&](HKEY key) { return RegOpenKeyExA(key, "", 0, KEY_READ, &out); }},
      {"create a subkey", [&](HKEY key) { return RegCreateKeyA(key, "Sub", &out); }},
      {"delete itself", [](HKEY key) { return RegDeleteKeyA(key, ""); }},
  };
  // Each call, on each of the two stale handles, answers ERROR_KEY_DELETED.
  for (HKEY stale : {static_cast<HKEY>(here), static_cast<HKEY>(elsewhere)}) {
    for (const auto& [label, call] : calls) {
      // Reset because the enumerations write size.
      size = sizeof(name);
      EXPECT_EQ(call(stale), ERROR_KEY_DELETED) << label;
    }
  }
  // The new key of the old name is untouched, and the parent lists it alone.
  EXPECT_EQ(Value(again, nullptr, ""), std::nullopt);
  EXPECT_TRUE(Subkeys(again).empty());
  // Elsewhere is gone from the listing, and the new key keeps the case it was made with.
  EXPECT_EQ(Subkeys(parent), std::vector<std::string>{"HERE"});
}

TEST_F(RegistryFixture, AProtectedKeyCannotBeDeletedUntilReleased) {
  Key inner("Guarded\\Inner");
  // Protection matches the path without regard to case; it is given here in one case and released
  // below in another.
  StandinProtectRegistryKey("guarded\\INNER", TRUE);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Guarded\\Inner"), ERROR_ACCESS_DENIED);
  // Refused through its own handle as well as by path.
  EXPECT_EQ(RegDeleteKeyA(inner, ""), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(KeyExists("Guarded\\Inner"));
  StandinProtectRegistryKey("Guarded\\Inner", FALSE);
  // Once released, the same delete succeeds.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Guarded\\Inner"), ERROR_SUCCESS);
}

}  // namespace
