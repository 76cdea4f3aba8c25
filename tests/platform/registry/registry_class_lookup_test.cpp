// Object creation through the registry: CoCreateInstance finds a class's
// in-process server by the default value of CLSID\{id}\InprocServer32.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/registry_fixture.h"
#include "tests/support/loaded_module.h"
#include "tests/support/test_module/test_module_ids.h"

namespace {

// Each test writes the exact server entries it needs and creates the object through IPersist, so
// GetClassID can show which class answered.
class ClassLookupTest : public ComRegistryFixture {
 protected:
  static std::string ServerKeyName(REFCLSID classId) {
    // StringFromGUID2 writes the 38-character braced form plus a terminator, so 39 slots are
    // needed; the range copy keeps the 38 characters and narrows each one to char.
    WCHAR wide[39];
    StringFromGUID2(classId, wide, 39);
    return "CLSID\\" + std::string(wide, wide + 38) + "\\InprocServer32";
  }

  // The keys a module's registration writes, by hand.
  static void Register(const std::string& serverKey, const char* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, serverKey.c_str(), &key), ERROR_SUCCESS);
    // The null subkey makes this the key's default value, which is what CoCreateInstance reads as
    // the server's path.
    ASSERT_EQ(RegSetValueA(key, nullptr, REG_SZ, path, 0), ERROR_SUCCESS);
    const char model[] = "Both";
    // sizeof(model) counts the terminating null, so the stored string is 5 bytes long.
    ASSERT_EQ(RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof(model)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  static HRESULT Create(REFCLSID classId, IPersist** object) {
    return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(object));
  }
};

TEST_F(ClassLookupTest, AClassIsNotRegisteredUntilItsKeyNamesAServer) {
  const std::string serverKey = ServerKeyName(CLSID_TestObject);
  const DWORD number = 1;
  // Each step builds on what the steps before it left, so the entry comes closer to complete
  // without ever naming a usable server.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"no keys", [] {}},
      {"class key only",
       [&] { ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID", REG_SZ, "classes", 0), ERROR_SUCCESS); }},
      {"server key without a path",
       [&] {
         HKEY key = nullptr;
         ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, serverKey.c_str(), &key), ERROR_SUCCESS);
         RegCloseKey(key);
       }},
      {"empty path",
       [&] { ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, serverKey.c_str(), REG_SZ, "", 0), ERROR_SUCCESS); }},
      {"path of another type",
       [&] {
         HKEY key = nullptr;
         ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, serverKey.c_str(), &key), ERROR_SUCCESS);
         // A REG_DWORD default value replaces the string, and a path of that type does not count
         // as a server.
         ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number)),
                   ERROR_SUCCESS);
         RegCloseKey(key);
       }},
      {"damaged registry", [&] { WriteFile(RegistryPath(), "vellora-registry 1\nnext-id 1\n"); }},
  };
  for (const auto& [label, step] : steps) {
    step();
    // A non-null marker in the out pointer shows that a failed creation writes null into it rather
    // than leaving it unchanged.
    IPersist* object = reinterpret_cast<IPersist*>(0x1);
    EXPECT_EQ(Create(CLSID_TestObject, &object), REGDB_E_CLASSNOTREG) << label;
    EXPECT_EQ(object, nullptr) << label;
  }
}

TEST_F(ClassLookupTest, ARegisteredServerIsLoadedOnceServesItsObjectsAndIsFreedWhenUnused) {
  std::string serverKey = ServerKeyName(CLSID_TestObject);
  for (char& c : serverKey) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // names match without regard to case
  }
  Register(serverKey, TEST_MODULE_PATH);

  IPersist* first = nullptr;
  IPersist* second = nullptr;
  ASSERT_EQ(Create(CLSID_TestObject, &first), S_OK);
  ASSERT_EQ(Create(CLSID_TestObject, &second), S_OK);
  CLSID reported = GUID_NULL;
  EXPECT_EQ(first->GetClassID(&reported), S_OK);
  EXPECT_EQ(reported, CLSID_TestObject);
  // Each call to Create gives a distinct object.
  EXPECT_NE(first, second);

  HMODULE module = GetModuleHandleA(TEST_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  // An attach count of 1 shows that the two creations loaded the module only once.
  EXPECT_EQ(ModuleExport<TestModuleCounterFunction>(module, "TestModuleAttachCalls")(), 1);
  // A held class factory also keeps the server in use.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);

  CoFreeUnusedLibraries();  // objects and a factory are alive: the server stays
  EXPECT_EQ(GetModuleHandleA(TEST_MODULE_PATH), module);
  factory->Release();
  first->Release();
  second->Release();
  CoFreeUnusedLibraries();
  // Once every object and the factory are released, the module is unloaded and no handle is found
  // for it.
  EXPECT_EQ(GetModuleHandleA(TEST_MODULE_PATH), nullptr);
}

TEST_F(ClassLookupTest, ARegisteredServerThatFailsPassesItsFailureOn) {
  Register(ServerKeyName(CLSID_TestObject), "/nonexistent/libnothing.so");
  Register(ServerKeyName(CLSID_Unserved), TEST_MODULE_PATH);
  IPersist* object = nullptr;
  // The loader's failure is passed on as HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) rather than as a
  // class that is not registered.
  EXPECT_EQ(Create(CLSID_TestObject, &object), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // The module loads, but it does not serve this class, so its own CLASS_E_CLASSNOTAVAILABLE is
  // passed on.
  EXPECT_EQ(Create(CLSID_Unserved, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
