// The loader: loading a module by its full path, finding an export, the
// module's file name, and ole32's CoInitializeEx (which the worker thread
// finds at run time).
#include <cctype>
#include <cstring>
#include <string>

#include "report.h"

namespace conformance {

namespace {

// The folder of this program, with its trailing separator; the probe module
// is built next to it.
std::string ProgramFolder() {
  char path[1024];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  // A length equal to the buffer size means the path was cut, so it is treated like a failure and
  // gives an empty folder.
  if (length == 0 || length >= sizeof(path)) {
    return {};
  }
  std::string folder(path, length);
  // Either separator counts; for "C:\run\app.exe" this keeps "C:\run\".
  const size_t separator = folder.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : folder.substr(0, separator + 1);
}

// Compares byte by byte with tolower, so paths that differ only in ASCII case are the same text.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t at = 0; at < a.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(a[at])) != std::tolower(static_cast<unsigned char>(b[at]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void CheckLoader(Report& report) {
  Group group(report, "loader");

  // Cleared first so the error read next can only have been set by this LoadLibraryA.
  SetLastError(0);
  group.Check("LoadLibraryA of a missing module fails",
              LoadLibraryA("vellora-conformance-no-such-module.dll") == nullptr);
  group.Equal("... with ERROR_MOD_NOT_FOUND", GetLastError(), ERROR_MOD_NOT_FOUND);

  const std::string folder = ProgramFolder();
  group.Check("GetModuleFileNameA of the program names a folder", !folder.empty());
  // With an empty folder this is the bare module name, and the load below is no longer by full
  // path.
  const std::string probePath = folder + CONFORMANCE_PROBE_NAME;
  HMODULE probe = LoadLibraryA(probePath.c_str());
  group.Check("LoadLibraryA of the probe module by its full path", probe != nullptr, probePath);
  // Every later check needs the loaded module, so the group ends here.
  if (probe == nullptr) {
    return;
  }
  group.Check("GetModuleHandleA finds the loaded module by its path", GetModuleHandleA(probePath.c_str()) == probe);

  using Answer = int (*)();
  FARPROC found = GetProcAddress(probe, "ConformanceProbeAnswer");
  group.Check("GetProcAddress finds an export", found != nullptr);
  if (found != nullptr) {
    // Calls the export through its own signature and checks it returns the value the probe module
    // is built to give.
    group.Equal("... which is the module's own", reinterpret_cast<Answer>(reinterpret_cast<void (*)()>(found))(),
                4711);
  }
  SetLastError(0);
  group.Check("GetProcAddress of a missing export fails", GetProcAddress(probe, "NoSuchExport") == nullptr);
  group.Equal("... with ERROR_PROC_NOT_FOUND", GetLastError(), ERROR_PROC_NOT_FOUND);

  char name[1024];
  // Filled with '#' so the checks can see where a terminator was written and that nothing went
  // past the size.
  std::memset(name, '#', sizeof(name));
  const DWORD length = GetModuleFileNameA(probe, name, sizeof(name));
  group.Check("GetModuleFileNameA gives the module's path", length > 0 && length < sizeof(name) &&
                                                                  SameText(std::string(name, length), probePath),
              "got " + Shown(std::string(name, length < sizeof(name) ? length : 0)) + ", loaded " + Shown(probePath));
  // Reads name[length] only when it lies inside the buffer, otherwise name[0].
  group.Equal("... terminated, the length without the terminator", name[length < sizeof(name) ? length : 0], '\0');

  // Too short: cut to the size with the terminator in the last place, the
  // size returned, ERROR_INSUFFICIENT_BUFFER.
  const DWORD shortSize = 5;
  std::memset(name, '#', sizeof(name));
  SetLastError(0);
  const DWORD cut = GetModuleFileNameA(probe, name, shortSize);
  group.Equal("GetModuleFileNameA, short buffer, returns the size", cut, shortSize);
  group.Equal("... ERROR_INSUFFICIENT_BUFFER", GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  group.Check("... the start of the path",
              SameText(std::string(name, shortSize - 1), probePath.substr(0, shortSize - 1)));
  // Wine fills the whole buffer with path characters and leaves no terminator.
  group.EqualWineDeparts("... terminated in the last place", name[shortSize - 1], '\0');
  group.Equal("... and nothing written past the size", name[shortSize], '#');

  // This program's LoadLibraryA is expected to hold the only reference, so one FreeLibrary should
  // unload it.
  group.Check("FreeLibrary", FreeLibrary(probe) != FALSE);
  group.Check("after the last FreeLibrary the module is gone", GetModuleHandleA(probePath.c_str()) == nullptr);

  HMODULE ole32 = LoadLibraryA("ole32.dll");
  group.Check("LoadLibraryA(\"ole32.dll\")", ole32 != nullptr);
  if (ole32 != nullptr) {
    // GetModuleHandleA adds no reference, so the single FreeLibrary below balances the
    // LoadLibraryA.
    group.Check("GetModuleHandleA(\"ole32.dll\") once loaded", GetModuleHandleA("ole32.dll") == ole32);
    group.Check("ole32 exports CoInitializeEx", GetProcAddress(ole32, "CoInitializeEx") != nullptr);
    FreeLibrary(ole32);
  }
}

}  // namespace conformance
