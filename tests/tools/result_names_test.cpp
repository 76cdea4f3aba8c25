// The names and reasons the tools print for result codes: every Win32 code
// that the stand-in's files, registry, loader and text calls can give is
// named, and the file failures say why in words.
#include "tools/common/result_names.h"

#include <gtest/gtest.h>

namespace {

// Each code is checked in two forms: HRESULTs through ResultText and ResultReason, then bare Win32
// codes through Win32ErrorName and Win32Text; codes not in the tables, whether in the Win32
// facility (0x8007FFFF) or not, come out as "unknown".
TEST(ResultNames, NameEveryCodeTheToolsCanPrint) {
  struct Row {
    // Held unsigned so that hex literals above 0x7FFFFFFF fit without a narrowing conversion in
    // the braced rows.
    ULONG code;
    const char* text;
    // Empty where the code has no words, only its name.
    const char* reason;
  };
  // The text is the eight upper-case hex digits, a space, then the name; two codes may share a
  // reason, as E_OUTOFMEMORY and ERROR_NOT_ENOUGH_MEMORY both give "out of memory".
  const Row rows[] = {
      {0x00000000, "0x00000000 S_OK", ""},
      {0x80004005, "0x80004005 E_FAIL", ""},
      {0x8007000E, "0x8007000E E_OUTOFMEMORY", "out of memory"},
      {0x80070057, "0x80070057 E_INVALIDARG", ""},
      {0x80040227, "0x80040227 VFW_E_WRONG_STATE", ""},
      {0x8004022E, "0x8004022E VFW_E_TIMEOUT", ""},
      {0x8004020F, "0x8004020F VFW_E_ALREADY_COMMITTED", ""},
      {0x00040270, "0x00040270 VFW_S_NO_STOP_TIME", ""},
      {0x80070002, "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "file not found"},
      {0x80070003, "0x80070003 HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)", "path not found"},
      {0x80070004, "0x80070004 HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES)", "too many open files"},
      {0x80070005, "0x80070005 HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)", "access denied"},
      {0x80070008, "0x80070008 HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)", "out of memory"},
      {0x8007001D, "0x8007001D HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)", "write fault (input/output error)"},
      {0x80070070, "0x80070070 HRESULT_FROM_WIN32(ERROR_DISK_FULL)", "disk full"},
      {0x8007007B, "0x8007007B HRESULT_FROM_WIN32(ERROR_INVALID_NAME)", "invalid file name"},
      {0x800700CE, "0x800700CE HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)", "file name too long"},
      {0x8007007E, "0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)", "module not found"},
      {0x800703F1, "0x800703F1 HRESULT_FROM_WIN32(ERROR_BADDB)", "the registry file is damaged"},
      {0x800703FA, "0x800703FA HRESULT_FROM_WIN32(ERROR_KEY_DELETED)", "the registry key was deleted"},
      {0x80070459, "0x80070459 HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)", "text that cannot be converted"},
      {0x8007045A, "0x8007045A HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED)", "the module's initialisation failed"},
      {0x8007FFFF, "0x8007FFFF unknown", ""},
      {0x12345678, "0x12345678 unknown", ""},
  };
  for (const Row& row : rows) {
    // The same bits as a signed HRESULT, so failure codes such as 0x80004005 become negative.
    const HRESULT code = static_cast<HRESULT>(row.code);
    EXPECT_EQ(ResultText(code), row.text);
    // The row's text names the failing case, since the reason alone is often empty.
    EXPECT_EQ(ResultReason(code), row.reason) << row.text;
  }

  // Registry calls answer the Win32 code itself.
  const std::pair<LONG, const char*> win32[] = {
      {0, "ERROR_SUCCESS"},
      {2, "ERROR_FILE_NOT_FOUND"},
      {3, "ERROR_PATH_NOT_FOUND"},
      {5, "ERROR_ACCESS_DENIED"},
      {6, "ERROR_INVALID_HANDLE"},
      {29, "ERROR_WRITE_FAULT"},
      {87, "ERROR_INVALID_PARAMETER"},
      {112, "ERROR_DISK_FULL"},
      {122, "ERROR_INSUFFICIENT_BUFFER"},
      {234, "ERROR_MORE_DATA"},
      {259, "ERROR_NO_MORE_ITEMS"},
      {298, "ERROR_TOO_MANY_POSTS"},
      {1004, "ERROR_INVALID_FLAGS"},
      {1009, "ERROR_BADDB"},
      {1010, "ERROR_BADKEY"},
      {1018, "ERROR_KEY_DELETED"},
      {1113, "ERROR_NO_UNICODE_TRANSLATION"},
      {99999, "unknown"},
  };
  // Registry calls return the Win32 code itself, so these are plain decimal values, not HRESULTs.
  for (const auto& [code, name] : win32) {
    EXPECT_STREQ(Win32ErrorName(code), name) << code;
    // The decimal code sits between "error" and the name: 5 gives "error 5 ERROR_ACCESS_DENIED",
    // and 99999 gives "error 99999 unknown".
    EXPECT_EQ(Win32Text(code), "error " + std::to_string(code) + " " + name);
  }
}

}  // namespace
