// The stand-in's filter mappers: what either mapper registers, the older
// mapper lists and either removes, all kept in the registry. Each test works
// on a registry file of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/support/test_thread.h"

namespace {

// Result the unregister calls below expect when the registry holds no such filter, pin or instance
// to remove, as on a second removal of the same filter.
constexpr HRESULT kNotThere = static_cast<HRESULT>(0x80070002);

// The three filter identifiers differ only in their final byte, so one test can register several
// distinct filters; the text form of kFilterA appears again in the server key path of the
// unregister test.
const CLSID kFilterA = {0x5A3C0F10, 0x1D2E, 0x4B6A, {0x9C, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};
const CLSID kFilterB = {0x5A3C0F10, 0x1D2E, 0x4B6A, {0x9C, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}};
const CLSID kFilterC = {0x5A3C0F10, 0x1D2E, 0x4B6A, {0x9C, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03}};
// A category other than the one IFilterMapper works in: Mapper2KeepsCategoryAndInstanceApart
// registers into it and expects the legacy UnregisterFilter not to find the filter there.
const CLSID kOtherCategory = {0x5A3C0F10, 0x1D2E, 0x4B6A, {0x9C, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0C}};
// A major type that no pin registered here offers, so queries for it must leave the filter out.
const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// An audio subtype other than PCM, used to show that the rendered input pin matches only the
// subtype it lists.
const GUID kOtherSubtype = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// IsListedByWhatItsPinsOffer compares this name after its trip through the registry, so any loss
// in conversion shows as a mismatch.
const std::u16string kNameA = u"Filter \u00C5 one";  // not ASCII: the registry keeps UTF-8

// Releases an interface pointer when it goes.
template <typename Interface>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }
  // Copying is deleted because two copies would each Release the same pointer.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  // Hands out the slot itself for out-parameters; nothing already held is released first, so each
  // Held should be filled once.
  Interface** out() { return &pointer_; }
  void** outVoid() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

// One enumerated record, copied out of its task-memory block so the block can be freed at once.
struct Listed {
  CLSID clsid;
  std::u16string name;
};

// What IFilterMapper::EnumMatchingFilters is asked.
struct Query {
  // The defaults ask for nothing: merit 0 and neither input nor output required, so an empty Query
  // lists every registered filter, as List({}) relies on.
  DWORD merit = 0;
  BOOL inputNeeded = FALSE;
  GUID inputMajor = GUID_NULL;
  GUID inputMinor = GUID_NULL;
  BOOL mustRender = FALSE;
  BOOL outputNeeded = FALSE;
  GUID outputMajor = GUID_NULL;
  GUID outputMinor = GUID_NULL;
};

// Asks only for an output pin of the given type; the minor type defaults to GUID_NULL, so
// OutputOf(MEDIATYPE_Audio) names no subtype.
Query OutputOf(GUID major, GUID minor = GUID_NULL) {
  Query query;
  query.outputNeeded = TRUE;
  query.outputMajor = major;
  query.outputMinor = minor;
  return query;
}

// Sets mustRender along with the input, so only filters whose input pin is flagged as rendered and
// takes that type match; the In pin registered below is such a pin.
Query RenderedInputOf(GUID major, GUID minor) {
  Query query;
  query.inputNeeded = TRUE;
  query.mustRender = TRUE;
  query.inputMajor = major;
  query.inputMinor = minor;
  return query;
}

// Leaves every pin requirement at its default, so only the merit bound filters; the tests show a
// filter at exactly that merit is still listed.
Query MeritAtLeast(DWORD merit) {
  Query query;
  query.merit = merit;
  return query;
}

// Each test gets a registry file of its own, named in VELLORA_REGISTRY before COM starts and the
// two mappers are created, and the variable is put back as it was afterwards.
class FilterMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterized names carry slashes, e.g. suite "Registrations/RegisteredFilterTest" and test
    // "IsListedByWhatItsPinsOffer/LegacyCalls"; turning them into underscores keeps the file
    // directly in TempDir instead of naming subdirectories that do not exist.
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps two runs of the binary at the same time from sharing a file.
    registryPath_ = ::testing::TempDir() + "mapper-" + std::to_string(getpid()) + "-" + name + ".registry";
    // Removes any file left by an earlier run so the test starts from an empty registry.
    std::remove(registryPath_.c_str());
    // Both the previous value and whether it existed are kept, so TearDown can tell an unset
    // variable from an empty one and restore exactly that.
    const char* previous = std::getenv("VELLORA_REGISTRY");
    previousRegistry_ = previous != nullptr ? previous : "";
    hadRegistry_ = previous != nullptr;
    setenv("VELLORA_REGISTRY", registryPath_.c_str(), 1);
    // A fatal failure here ends SetUp and gtest then skips the test body, so the bodies may assume
    // both mappers exist.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2_.outVoid()),
        S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper_.outVoid()),
              S_OK);
  }

  void TearDown() override {
    CoUninitialize();
    // Deletes this test's registry file so no registrations outlive it, then puts the variable
    // back.
    std::remove(registryPath_.c_str());
    if (hadRegistry_) {
      setenv("VELLORA_REGISTRY", previousRegistry_.c_str(), 1);
    } else {
      unsetenv("VELLORA_REGISTRY");
    }
  }

  // Walks the whole enumerator one record at a time, freeing each block.
  std::vector<Listed> List(const Query& query) {
    std::vector<Listed> listed;
    Held<IEnumRegFilters> filters;
    // The enumerator always comes from the legacy mapper whichever mapper registered the filters,
    // which is how the tests check that both mappers read the same registry.
    const HRESULT result =
        mapper_->EnumMatchingFilters(filters.out(), query.merit, query.inputNeeded, query.inputMajor, query.inputMinor,
                                     query.mustRender, query.outputNeeded, query.outputMajor, query.outputMinor);
    // A failure is recorded without stopping the test, and the caller then sees an empty list.
    EXPECT_EQ(result, S_OK);
    if (FAILED(result)) {
      return listed;
    }
    REGFILTER* record = nullptr;
    ULONG fetched = 0;
    // Next returns S_OK only while it handed out the one record asked for; any other result ends
    // the walk.
    while (filters->Next(1, &record, &fetched) == S_OK) {
      EXPECT_EQ(fetched, 1u);
      // Clsid and Name are copied before the block is freed, since both are read from the record
      // itself.
      listed.push_back({record->Clsid, record->Name});
      CoTaskMemFree(record);
    }
    // At the end Next must report zero fetched rather than keep the count from the last record.
    EXPECT_EQ(fetched, 0u);
    return listed;
  }

  // With the default query this asks whether the filter is registered at all; each call enumerates
  // the registry afresh.
  bool IsListed(REFCLSID clsid, const Query& query = {}) {
    for (const Listed& entry : List(query)) {
      if (entry.clsid == clsid) {
        return true;
      }
    }
    return false;
  }

  // Protected so DamagedRegistryFileGivesAnError can overwrite the file directly.
  std::string registryPath_;
  Held<IFilterMapper2> mapper2_;
  Held<IFilterMapper> mapper_;

 private:
  std::string previousRegistry_;
  bool hadRegistry_ = false;
};

// One filter shape, registered three ways: an input pin that renders
// audio/PCM, and an output pin of audio with any subtype.
const REGPINTYPES kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGPINTYPES kAnyAudio = {&MEDIATYPE_Audio, &GUID_NULL};

// The unnamed IFilterMapper parameter gives all three registration functions one signature.
// Version 1 uses cPins and rgPins: In is a rendered input pin taking kPcm, Out an output pin
// offering kAnyAudio with an empty connects-to pin name; moniker, category and instance are all
// null.
HRESULT RegisterVersion1(IFilterMapper2* mapper2, IFilterMapper*, REFCLSID clsid, LPCWSTR name, DWORD merit) {
  const REGFILTERPINS pins[] = {
      {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm},
      {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"", 1, &kAnyAudio},
  };
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = merit;
  record.cPins = 2;
  record.rgPins = pins;
  return mapper2->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &record);
}

// Version 2 carries the same shape in cPins2 and rgPins2, with flags instead of booleans:
// REG_PINFLAG_B_RENDERER marks In and REG_PINFLAG_B_OUTPUT marks Out, each with one instance, one
// media type and no mediums.
HRESULT RegisterVersion2(IFilterMapper2* mapper2, IFilterMapper*, REFCLSID clsid, LPCWSTR name, DWORD merit) {
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_RENDERER, 1, 1, &kPcm, 0, nullptr, nullptr},
      {REG_PINFLAG_B_OUTPUT, 1, 1, &kAnyAudio, 0, nullptr, nullptr},
  };
  REGFILTER2 record{};
  record.dwVersion = 2;
  record.dwMerit = merit;
  record.cPins2 = 2;
  record.rgPins2 = pins;
  return mapper2->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &record);
}

// Each call runs only if the one before succeeded, and the first failure is returned; the order is
// required, since a pin needs its filter and a type needs its pin, as
// LegacyPinCallsNeedWhatTheyExtend shows.
HRESULT RegisterLegacy(IFilterMapper2*, IFilterMapper* mapper, REFCLSID clsid, LPCWSTR name, DWORD merit) {
  HRESULT result = mapper->RegisterFilter(clsid, name, merit);
  if (SUCCEEDED(result)) result = mapper->RegisterPin(clsid, u"In", TRUE, FALSE, FALSE, FALSE, CLSID_NULL, nullptr);
  if (SUCCEEDED(result)) result = mapper->RegisterPinType(clsid, u"In", MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  if (SUCCEEDED(result)) result = mapper->RegisterPin(clsid, u"Out", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, u"");
  if (SUCCEEDED(result)) result = mapper->RegisterPinType(clsid, u"Out", MEDIATYPE_Audio, GUID_NULL);
  return result;
}

using Registration = HRESULT (*)(IFilterMapper2*, IFilterMapper*, REFCLSID, LPCWSTR, DWORD);

struct RegistrationCase {
  const char* name;
  Registration registration;
};

// Each case's name becomes the suffix of the parameterized test names through CaseName.
const RegistrationCase kRegistrations[] = {
    {"Mapper2Version1", RegisterVersion1},
    {"Mapper2Version2", RegisterVersion2},
    {"LegacyCalls", RegisterLegacy},
};

std::string CaseName(const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; }

// Runs each test below once per registration route, each run on a fresh FilterMapperTest fixture.
class RegisteredFilterTest : public FilterMapperTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegisteredFilterTest, IsListedByWhatItsPinsOffer) {
  ASSERT_EQ(GetParam().registration(mapper2_.get(), mapper_.get(), kFilterA, kNameA.c_str(), MERIT_NORMAL), S_OK);

  const std::vector<Listed> all = List({});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].clsid, kFilterA);
  EXPECT_EQ(all[0].name, kNameA);

  // Each query is tried against kFilterA alone. The PCM output query still matches because Out
  // registered any audio subtype, while the rendered-input query with kOtherSubtype fails because
  // In lists only PCM; the merit rows show the bound is inclusive.
  const struct {
    const char* what;
    Query query;
    bool listed;
  } cases[] = {
      {"output audio", OutputOf(MEDIATYPE_Audio), true},
      {"output audio PCM (registered subtype is any)", OutputOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), true},
      {"output of another major type", OutputOf(kVideo), false},
      {"rendered input of audio PCM", RenderedInputOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), true},
      {"rendered input of another subtype", RenderedInputOf(MEDIATYPE_Audio, kOtherSubtype), false},
      {"rendered input of another major type", RenderedInputOf(kVideo, GUID_NULL), false},
      {"merit at its own", MeritAtLeast(MERIT_NORMAL), true},
      {"merit above its own", MeritAtLeast(MERIT_NORMAL + 1), false},
  };
  for (const auto& given : cases) {
    EXPECT_EQ(IsListed(kFilterA, given.query), given.listed) << given.what;
  }
}

// Either mapper removes what either registered; the filter's own server keys
// stay, and a second removal finds nothing.
TEST_P(RegisteredFilterTest, EitherMapperUnregistersItAndLeavesTheServerKeys) {
  // kFilterA's own class key, written directly so the test can check that removing the filter
  // leaves keys the mappers did not write.
  const std::string serverKey = "CLSID\\{5A3C0F10-1D2E-4B6A-9C01-112233445501}\\InprocServer32";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, serverKey.c_str(), &key), ERROR_SUCCESS);
  // The length 10 is the nine characters of the path plus its terminator.
  ASSERT_EQ(RegSetValueA(key, nullptr, REG_SZ, "/lib/a.so", 10), ERROR_SUCCESS);
  RegCloseKey(key);

  // Both removal routes run for every registration route, so each mapper must remove what either
  // mapper wrote.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> unregistrations = {
      {"IFilterMapper", [&] { return mapper_->UnregisterFilter(kFilterA); }},
      {"IFilterMapper2", [&] { return mapper2_->UnregisterFilter(nullptr, nullptr, kFilterA); }},
  };
  for (const auto& [through, unregister] : unregistrations) {
    // Registers again on each pass, because the previous pass removed the filter.
    ASSERT_EQ(GetParam().registration(mapper2_.get(), mapper_.get(), kFilterA, u"A", MERIT_NORMAL), S_OK);
    ASSERT_TRUE(IsListed(kFilterA)) << through;
    EXPECT_EQ(unregister(), S_OK) << through;
    EXPECT_FALSE(IsListed(kFilterA)) << through;
    // A second removal of the same filter reports kNotThere rather than success.
    EXPECT_EQ(unregister(), kNotThere) << through;

    char path[32] = {};
    LONG size = sizeof(path);
    EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, serverKey.c_str(), path, &size), ERROR_SUCCESS) << through;
    EXPECT_STREQ(path, "/lib/a.so") << through;
  }
}

INSTANTIATE_TEST_SUITE_P(Registrations, RegisteredFilterTest, ::testing::ValuesIn(kRegistrations), CaseName);

// Three filters at three merits through three routes; with MERIT_DO_NOT_USE below MERIT_UNLIKELY
// below MERIT_NORMAL, a bound of MERIT_UNLIKELY keeps B and C, and MERIT_NORMAL keeps B alone.
TEST_F(FilterMapperTest, MeritSelectsAmongFiltersOfBothMappers) {
  ASSERT_EQ(RegisterVersion1(mapper2_.get(), mapper_.get(), kFilterA, u"A", MERIT_DO_NOT_USE), S_OK);
  ASSERT_EQ(RegisterLegacy(mapper2_.get(), mapper_.get(), kFilterB, u"B", MERIT_NORMAL), S_OK);
  ASSERT_EQ(RegisterVersion2(mapper2_.get(), mapper_.get(), kFilterC, u"C", MERIT_UNLIKELY), S_OK);

  auto listedAbove = [&](DWORD merit) {
    std::vector<CLSID> found;
    for (const Listed& entry : List(MeritAtLeast(merit))) {
      found.push_back(entry.clsid);
    }
    return found;
  };
  // A bound of 0 excludes nothing, so even the filter at MERIT_DO_NOT_USE is listed.
  EXPECT_EQ(listedAbove(0).size(), 3u);
  EXPECT_EQ(listedAbove(MERIT_UNLIKELY).size(), 2u);
  EXPECT_EQ(listedAbove(MERIT_NORMAL), std::vector<CLSID>{kFilterB});
  EXPECT_TRUE(listedAbove(MERIT_NORMAL + 1).empty());
}

TEST_F(FilterMapperTest, Mapper2KeepsCategoryAndInstanceApart) {
  // The moniker slot starts non-null so the check below shows RegisterFilter wrote nullptr into
  // it.
  IMoniker* moniker = reinterpret_cast<IMoniker*>(0x1);
  REGFILTER2 record{};
  record.dwVersion = 1;
  record.dwMerit = MERIT_NORMAL;
  // The record has no pins, and the filter goes into kOtherCategory under the instance name
  // "first".
  ASSERT_EQ(mapper2_->RegisterFilter(kFilterA, u"A", &moniker, &kOtherCategory, u"first", &record), S_OK);
  EXPECT_EQ(moniker, nullptr);
  // The category is created after a filter was put in it and must not appear in the enumeration as
  // a filter of its own.
  ASSERT_EQ(mapper2_->CreateCategory(kOtherCategory, MERIT_NORMAL, u"Other filters"), S_OK);

  const std::vector<Listed> all = List({});
  ASSERT_EQ(all.size(), 1u) << "a category is not a filter";
  EXPECT_EQ(all[0].clsid, kFilterA);

  EXPECT_EQ(mapper_->UnregisterFilter(kFilterA), kNotThere) << "not in the legacy category";
  // Removal needs the same category and instance name: "second" finds nothing, "first" removes the
  // filter.
  EXPECT_EQ(mapper2_->UnregisterFilter(&kOtherCategory, u"second", kFilterA), kNotThere);
  EXPECT_EQ(mapper2_->UnregisterFilter(&kOtherCategory, u"first", kFilterA), S_OK);
  EXPECT_TRUE(List({}).empty());
}

TEST_F(FilterMapperTest, LegacyPinCallsNeedWhatTheyExtend) {
  // Each legacy call fails while what it extends is absent: a pin without its filter and a type
  // without its pin give VFW_E_NOT_FOUND, and removing an absent pin gives kNotThere.
  EXPECT_EQ(mapper_->RegisterPin(kFilterA, u"Out", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, nullptr), VFW_E_NOT_FOUND);
  ASSERT_EQ(mapper_->RegisterFilter(kFilterA, u"A", MERIT_NORMAL), S_OK);
  EXPECT_EQ(mapper_->RegisterPinType(kFilterA, u"Out", MEDIATYPE_Audio, GUID_NULL), VFW_E_NOT_FOUND);
  EXPECT_EQ(mapper_->UnregisterPin(kFilterA, u"Out"), kNotThere);

  ASSERT_EQ(mapper_->RegisterPin(kFilterA, u"Out", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, nullptr), S_OK);
  ASSERT_EQ(mapper_->RegisterPinType(kFilterA, u"Out", MEDIATYPE_Audio, GUID_NULL), S_OK);
  // Only once both the pin and its type exist does an output query for audio find the filter.
  EXPECT_TRUE(IsListed(kFilterA, OutputOf(MEDIATYPE_Audio)));

  // Registering the filter again keeps its pins; removing the pin drops them.
  ASSERT_EQ(mapper_->RegisterFilter(kFilterA, u"A again", MERIT_NORMAL), S_OK);
  EXPECT_TRUE(IsListed(kFilterA, OutputOf(MEDIATYPE_Audio)));
  EXPECT_EQ(mapper_->UnregisterPin(kFilterA, u"Out"), S_OK);
  EXPECT_FALSE(IsListed(kFilterA, OutputOf(MEDIATYPE_Audio)));
  // Removing the pin leaves the filter itself registered.
  EXPECT_TRUE(IsListed(kFilterA));
}

TEST_F(FilterMapperTest, BadArgumentsAreRefused) {
  // Pins each broken in one way; withPins builds a record holding only the version and the pins,
  // so its merit is 0.
  const REGFILTERPINS namelessPin = {nullptr, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 0, nullptr};
  const REGFILTERPINS pathPin = {const_cast<LPWSTR>(u"a\\b"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 0, nullptr};
  const REGPINTYPES halfType = {&MEDIATYPE_Audio, nullptr};
  const REGFILTERPINS halfTypedPin = {
      const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &halfType};
  const REGFILTERPINS untypedPin = {
      const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, nullptr};
  auto withPins = [](DWORD version, ULONG count, const REGFILTERPINS* pins) {
    REGFILTER2 record{};
    record.dwVersion = version;
    record.cPins = count;
    record.rgPins = pins;
    return record;
  };
  auto register2 = [&](const REGFILTER2& record) {
    return mapper2_->RegisterFilter(kFilterA, u"A", nullptr, nullptr, nullptr, &record);
  };
  // B is registered first, so the legacy pin calls on it fail on their arguments rather than on a
  // missing filter, and the final listing shows B as the only survivor.
  ASSERT_EQ(mapper_->RegisterFilter(kFilterB, u"B", MERIT_NORMAL), S_OK);

  // Each row names the call, runs it and gives the result it must return; none may leave a filter
  // behind, as the listing after the loop checks.
  const std::vector<std::tuple<const char*, std::function<HRESULT()>, HRESULT>> cases = {
      {"no name", [&] { return mapper2_->RegisterFilter(kFilterA, nullptr, nullptr, nullptr, nullptr, nullptr); },
       E_POINTER},
      {"no record", [&] { return mapper2_->RegisterFilter(kFilterA, u"A", nullptr, nullptr, nullptr, nullptr); },
       E_POINTER},
      {"version 3", [&] { return register2(withPins(3, 0, nullptr)); }, E_INVALIDARG},
      {"pins missing", [&] { return register2(withPins(1, 1, nullptr)); }, E_POINTER},
      {"pin without name", [&] { return register2(withPins(1, 1, &namelessPin)); }, E_POINTER},
      {"pin name with a backslash", [&] { return register2(withPins(1, 1, &pathPin)); }, E_INVALIDARG},
      {"type without subtype", [&] { return register2(withPins(1, 1, &halfTypedPin)); }, E_POINTER},
      {"types missing", [&] { return register2(withPins(1, 1, &untypedPin)); }, E_POINTER},
      {"empty instance",
       [&] {
         const REGFILTER2 record = withPins(1, 0, nullptr);
         return mapper2_->RegisterFilter(kFilterA, u"A", nullptr, nullptr, u"", &record);
       },
       E_INVALIDARG},
      {"category without description", [&] { return mapper2_->CreateCategory(kOtherCategory, 0, nullptr); }, E_POINTER},
      {"mapper2 enumeration",
       [&] {
         return mapper2_->EnumMatchingFilters(nullptr, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE,
                                              0, nullptr, nullptr, nullptr);
       },
       E_POINTER},
      {"legacy filter without name", [&] { return mapper_->RegisterFilter(kFilterA, nullptr, 0); }, E_POINTER},
      {"legacy pin without name",
       [&] { return mapper_->RegisterPin(kFilterB, nullptr, FALSE, TRUE, FALSE, FALSE, CLSID_NULL, nullptr); },
       E_POINTER},
      {"legacy empty pin name",
       [&] { return mapper_->RegisterPin(kFilterB, u"", FALSE, TRUE, FALSE, FALSE, CLSID_NULL, nullptr); },
       E_INVALIDARG},
      {"legacy type without pin name",
       [&] { return mapper_->RegisterPinType(kFilterB, nullptr, MEDIATYPE_Audio, GUID_NULL); }, E_POINTER},
      {"legacy unregister pin without name", [&] { return mapper_->UnregisterPin(kFilterB, nullptr); }, E_POINTER},
      {"legacy enumeration",
       [&] {
         return mapper_->EnumMatchingFilters(nullptr, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL,
                                             GUID_NULL);
       },
       E_POINTER},
  };
  for (const auto& [what, call, expected] : cases) {
    EXPECT_EQ(call(), expected) << what;
  }
  const std::vector<Listed> all = List({});
  ASSERT_EQ(all.size(), 1u) << "no refused registration left anything behind";
  EXPECT_EQ(all[0].clsid, kFilterB);
}

TEST_F(FilterMapperTest, EnumeratorCountsSkipsResetsAndClones) {
  // Three filters with the same name, so each fetched record can be checked by its name alone.
  for (const CLSID& clsid : {kFilterA, kFilterB, kFilterC}) {
    ASSERT_EQ(mapper_->RegisterFilter(clsid, u"F", MERIT_NORMAL), S_OK);
  }
  Held<IEnumRegFilters> filters;
  ASSERT_EQ(
      mapper_->EnumMatchingFilters(filters.out(), 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL),
      S_OK);
  // Room for four records, one more than are registered, so a Next of four can reach the end.
  REGFILTER* records[4] = {};
  // Starts at 99 so the test can see Next overwrite the count.
  ULONG fetched = 99;
  // Frees the first fetched records, checking each name, so fetched must hold the count from the
  // Next just made.
  auto freeFetched = [&] {
    for (ULONG at = 0; at < fetched; ++at) {
      EXPECT_EQ(std::u16string(records[at]->Name), u"F");
      CoTaskMemFree(records[at]);
    }
  };

  // A count above one with nowhere to put the fetched count is refused; with a count of one the
  // null is accepted further down.
  EXPECT_EQ(filters->Next(2, records, nullptr), E_POINTER) << "a count needs somewhere to go";
  // The hook fails an allocation partway through the two-record Next; the call must hand out
  // nothing and keep its position, so the retry gets the first two records.
  StandinFailNthAllocation(2);
  EXPECT_EQ(filters->Next(2, records, &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u) << "nothing handed out, position kept";
  EXPECT_EQ(filters->Next(2, records, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  freeFetched();

  // The clone is taken with two of the three records already read.
  Held<IEnumRegFilters> clone;
  ASSERT_EQ(filters->Clone(clone.out()), S_OK);
  // Asking for four with one left returns S_FALSE and that one record.
  EXPECT_EQ(filters->Next(4, records, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  freeFetched();
  // The clone still stands at the third record and hands it out, although the original has read
  // past it.
  EXPECT_EQ(clone->Next(1, records, nullptr), S_OK) << "the clone starts where its original stood";
  // This Next reported no count, so fetched is set by hand to free the one record.
  fetched = 1;
  freeFetched();

  EXPECT_EQ(filters->Reset(), S_OK);
  // Skip(2) from the start leaves one record; a second Skip(2) passes the end and returns S_FALSE,
  // after which Next finds nothing.
  EXPECT_EQ(filters->Skip(2), S_OK);
  EXPECT_EQ(filters->Skip(2), S_FALSE);
  EXPECT_EQ(filters->Next(1, records, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(FilterMapperTest, DamagedRegistryFileGivesAnError) {
  // Registering first makes sure the file exists before it is overwritten with bytes that are not
  // a registry.
  ASSERT_EQ(mapper_->RegisterFilter(kFilterA, u"A", MERIT_NORMAL), S_OK);
  FILE* file = std::fopen(registryPath_.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("\x01\x02 not a registry \xff", file);
  std::fclose(file);

  // Every call below that reads the registry must report this result instead of treating the file
  // as empty.
  const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_BADDB);
  IEnumRegFilters* filters = nullptr;
  EXPECT_EQ(mapper_->EnumMatchingFilters(&filters, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL),
            damaged);
  EXPECT_EQ(filters, nullptr);
  EXPECT_EQ(RegisterVersion1(mapper2_.get(), mapper_.get(), kFilterB, u"B", MERIT_NORMAL), damaged);
  // RegisterLegacy stops at its first step, so this is the result of its RegisterFilter.
  EXPECT_EQ(RegisterLegacy(mapper2_.get(), mapper_.get(), kFilterB, u"B", MERIT_NORMAL), damaged);
  EXPECT_EQ(mapper_->UnregisterFilter(kFilterA), damaged);
  EXPECT_EQ(mapper2_->UnregisterFilter(nullptr, nullptr, kFilterA), damaged);
}

// Both mappers are free-threaded: registrations from two threads at once all
// arrive whole.
TEST_F(FilterMapperTest, RegistrationsFromTwoThreadsAllArrive) {
  constexpr int kEach = 8;
  auto registerMany = [&](Registration registration, uint8_t mark) {
    for (int at = 0; at < kEach; ++at) {
      CLSID clsid = kFilterA;
      // The last two bytes become the thread's mark and the index, e.g. mark 0xA1 and index 3 give
      // 0xA1, 0x03, so no two threads share an identifier.
      clsid.Data4[6] = mark;
      clsid.Data4[7] = static_cast<uint8_t>(at);
      EXPECT_EQ(registration(mapper2_.get(), mapper_.get(), clsid, u"T", MERIT_NORMAL), S_OK);
    }
  };
  {
    // Both threads run inside this block, which ends by destroying them before the list is read.
    TestThread first([&] { registerMany(RegisterVersion1, 0xA1); });
    TestThread second([&] { registerMany(RegisterLegacy, 0xB2); });
  }
  // Both routes register an In pin rendering audio PCM, so all 2 × 8 filters must match.
  EXPECT_EQ(List(RenderedInputOf(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)).size(), 2u * kEach);
}

struct MapperClass {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
};

// Identity, no aggregation, and the hook that makes the class unavailable.
void ExpectClassRules(const MapperClass& given) {
  Held<IUnknown> mapper;
  ASSERT_EQ(CoCreateInstance(*given.clsid, nullptr, CLSCTX_INPROC_SERVER, *given.iid, mapper.outVoid()), S_OK);
  Held<IUnknown> identity;
  // Asking for IUnknown must give back the same pointer that creation gave.
  ASSERT_EQ(mapper->QueryInterface(IID_IUnknown, identity.outVoid()), S_OK);
  EXPECT_EQ(identity.get(), mapper.get());
  // Preset to non-null so the check shows a refused QueryInterface clears its out-pointer.
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(mapper->QueryInterface(IID_IEnumRegFilters, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // An aggregation attempt with the instance's own IUnknown as the outer object; it must fail and
  // clear out.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(*given.clsid, identity.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  // While hidden the class reports it is not registered and clears out; it is shown again before
  // the last creation.
  StandinHideClass(*given.clsid, TRUE);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(*given.clsid, nullptr, CLSCTX_INPROC_SERVER, *given.iid, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  StandinHideClass(*given.clsid, FALSE);
  Held<IUnknown> again;
  EXPECT_EQ(CoCreateInstance(*given.clsid, nullptr, CLSCTX_INPROC_SERVER, *given.iid, again.outVoid()), S_OK);
}

class MapperClassTest : public ::testing::TestWithParam<MapperClass> {};

TEST_P(MapperClassTest, IsARuntimeClassThatCanBeHidden) {
  // Runs on a thread of its own in a multithreaded apartment, since this suite has no fixture that
  // starts COM.
  TestThread::RunToEnd([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ExpectClassRules(GetParam());
    CoUninitialize();
  });
}

INSTANTIATE_TEST_SUITE_P(Mappers, MapperClassTest,
                         ::testing::Values(MapperClass{"FilterMapper2", &CLSID_FilterMapper2, &IID_IFilterMapper2},
                                           MapperClass{"FilterMapper", &CLSID_FilterMapper, &IID_IFilterMapper}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
