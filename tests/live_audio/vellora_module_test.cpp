// The built libvellora.so as an application meets it: regsvr, run as a
// separate program on the test's own registry file, registers its server keys
// and its filter data; this process then creates the filter by class id,
// streams from it, lets the module go once nothing of it is held, and regsvr
// -u takes the registration away again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/vellora.h"
#include "media/type_record.h"
#include "platform.h"
#include "tests/support/class_key_name.h"
#include "tests/support/fake_sample_sink.h"
#include "tests/support/loaded_module.h"
#include "tests/support/program_run.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/wait_until.h"

namespace {

// The merit the mapper data must carry after registration; the mapper enumeration below still
// lists the filter because it asks for merit 0 and up.
constexpr DWORD kMeritDoNotUse = 0x00200000;

ProgramRun Regsvr(const std::string& arguments) { return RunProgram(REGSVR_PATH, arguments); }

// A null name becomes an empty string, so a failed query compares unequal instead of dereferencing
// null.
std::u16string Wide(const WCHAR* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

class VelloraModuleTest : public ComRegistryFixture {
 protected:
  static HRESULT CreateVellora(IBaseFilter** filter) {
    // With an in-process context, COM loads the module named under InprocServer32 into this
    // process.
    return CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter));
  }

  // The filters the older mapper lists as having an audio output pin.
  static std::vector<std::pair<CLSID, std::u16string>> AudioSources() {
    std::vector<std::pair<CLSID, std::u16string>> listed;
    IFilterMapper* mapper = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    // Without a mapper, the empty list makes the size assertion fail rather than crash.
    if (mapper == nullptr) {
      return listed;
    }
    IEnumRegFilters* filters = nullptr;
    // Merit 0 admits any merit; the output must be needed and of audio major type, with any
    // subtype and no input requirement.
    EXPECT_EQ(mapper->EnumMatchingFilters(&filters, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, TRUE, MEDIATYPE_Audio,
                                          GUID_NULL),
              S_OK);
    if (filters != nullptr) {
      REGFILTER* record = nullptr;
      ULONG fetched = 0;
      while (filters->Next(1, &record, &fetched) == S_OK) {
        listed.emplace_back(record->Clsid, Wide(record->Name));
        // Each record comes as one task-memory block that includes its name, so a single free
        // covers it.
        CoTaskMemFree(record);
      }
      filters->Release();
    }
    mapper->Release();
    return listed;
  }

  // Where the mapper keeps the filter's data.
  static std::string MapperKey() {
    // The six characters dropped are the "CLSID\" prefix, so "CLSID\{...}" becomes "{...}" under
    // the category's Instance key.
    return ClassKeyName(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + ClassKeyName(CLSID_Vellora).substr(6);
  }
};

TEST_F(VelloraModuleTest, RegisteredByRegsvrCreatedHereAndUnregistered) {
  const std::string module = RealPath(VELLORA_MODULE_PATH);
  const std::string classKey = ClassKeyName(CLSID_Vellora);
  ASSERT_EQ(classKey, "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}");
  IBaseFilter* filter = nullptr;
  // The fixture's registry starts without the class, so creation fails before regsvr runs.
  EXPECT_EQ(CreateVellora(&filter), REGDB_E_CLASSNOTREG);

  ProgramRun run = Regsvr(module);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, classKey.c_str(), ""), "Vellora");
  const std::string serverKey = classKey + "\\InprocServer32";
  // The registered server path is the resolved module path, which is why the path went through
  // RealPath.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, serverKey.c_str(), ""), module);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, serverKey.c_str(), "ThreadingModel"), "Both");

  const auto sources = AudioSources();
  // Exactly one audio source, so nothing else in the test registry matches.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(sources[0].first, CLSID_Vellora));
  EXPECT_EQ(sources[0].second, u"Vellora");
  const auto merit = Value(HKEY_CLASSES_ROOT, MapperKey().c_str(), "Merit");
  ASSERT_TRUE(merit.has_value()) << MapperKey();
  EXPECT_EQ(merit->first, static_cast<DWORD>(REG_DWORD));
  ASSERT_EQ(merit->second.size(), sizeof(DWORD));
  DWORD meritValue = 0;
  // The value arrives as bytes; copying avoids an unaligned DWORD read.
  std::memcpy(&meritValue, merit->second.data(), sizeof(meritValue));
  EXPECT_EQ(meritValue, kMeritDoNotUse);
  EXPECT_TRUE(KeyExists(MapperKey() + "\\Pins\\Output"));

  // Created by class id: the module is loaded from the registered path.
  ASSERT_EQ(CreateVellora(&filter), S_OK);
  // A handle found by this full path shows COM loaded the registered file.
  HMODULE loaded = GetModuleHandleA(module.c_str());
  ASSERT_NE(loaded, nullptr);
  auto canUnloadNow = ModuleExport<HRESULT (*)()>(loaded, "DllCanUnloadNow");
  ASSERT_NE(canUnloadNow, nullptr);

  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPin(u"1", &pin), S_OK);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* listed[2] = {nullptr, nullptr};
  ULONG fetched = 0;
  // Asking for two pins and getting S_FALSE with one fetched shows the filter has a single pin,
  // the same one FindPin returned.
  EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], pin);
  // The enumerator's reference is given back; the FindPin reference stays held for the rest of the
  // test.
  listed[0]->Release();
  pins->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(Wide(id), u"1");
  CoTaskMemFree(id);
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(Wide(info.achName), u"Vellora");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  // QueryPinInfo adds a reference to the filter, which must go back so the final Release can reach
  // zero.
  info.pFilter->Release();

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* record = nullptr;
  ASSERT_EQ(types->Next(1, &record, &fetched), S_OK);
  EXPECT_TRUE(IsEqualGUID(record->majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(record->subtype, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(record->formattype, FORMAT_WaveFormatEx));
  // 18 bytes is a WAVEFORMATEX with no extra format bytes.
  EXPECT_EQ(record->cbFormat, 18u);
  DeleteTypeRecord(record);
  record = nullptr;
  EXPECT_EQ(types->Next(1, &record, &fetched), S_FALSE);
  types->Release();

  // It streams silence into a sink with the module's own default settings.
  FakeSampleSink sink;
  sink.holdSamples = true;
  ASSERT_EQ(pin->Connect(&sink, nullptr), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_TRUE(sink.WaitForCount(1));
  ASSERT_EQ(filter->Stop(), S_OK);
  sink.ReleaseHeld();
  const std::vector<ReceivedSample> samples = sink.Samples();
  // Exactly one sample arrived before Stop.
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].length, 720);
  EXPECT_EQ(samples[0].start, 0);
  // 450000 units of 100 ns is 45 ms, so 720 bytes over 45 ms is 16000 bytes per second.
  EXPECT_EQ(samples[0].end, 450000);
  EXPECT_EQ(pin->Disconnect(), S_OK);
  sink.Disconnect();
  // Zero references left on the sink means the pin gave back every reference it took while
  // connected.
  EXPECT_EQ(sink.References(), 0u);

  // The pin and filter are still held here, so the module must refuse to unload and
  // CoFreeUnusedLibraries leaves it loaded.
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the filter is still held";
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA(module.c_str()), loaded);
  pin->Release();
  // Zero shows no enumerator, pin or pin-info reference was left behind.
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
  CoFreeUnusedLibraries();
  // Once DllCanUnloadNow answers S_OK, CoFreeUnusedLibraries unloads the module and its handle is
  // gone.
  EXPECT_EQ(GetModuleHandleA(module.c_str()), nullptr);

  run = Regsvr("-u " + module);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // Unregistering removes both the server keys and the mapper data, so the class becomes
  // uncreatable again.
  EXPECT_FALSE(KeyExists(classKey));
  EXPECT_FALSE(KeyExists(MapperKey()));
  EXPECT_TRUE(AudioSources().empty());
  EXPECT_EQ(CreateVellora(&filter), REGDB_E_CLASSNOTREG);
}

}  // namespace
