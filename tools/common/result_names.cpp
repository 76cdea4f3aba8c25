/*
 * Turns result codes into text for the tools' messages by scanning two constant tables for an
 * exact code: one of HRESULT names, and one of Win32 names with optional reasons. An HRESULT with
 * no row of its own but in the 0x8007xxxx range is named through the Win32 table by its low 16
 * bits, and ResultReason reads its reason from there. ResultFromErrno goes the other way: it folds
 * errno values from file calls into those carried Win32 codes, so that the naming and reason
 * functions can describe them.
 */
#include "tools/common/result_names.h"

#include <cerrno>
#include <cstdio>

namespace {

struct CodeName {
  ULONG code;
  const char* name;
};

// Each code appears once, so the order of rows only changes how long a scan takes; a code missing
// here falls through to the carried-Win32 check or to "unknown".
constexpr CodeName kHresultNames[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004003, "E_POINTER"},
    {0x80004002, "E_NOINTERFACE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80004001, "E_NOTIMPL"},
    {0x80070057, "E_INVALIDARG"},
    {0x80070006, "E_HANDLE"},
    {0x80004004, "E_ABORT"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80010106, "RPC_E_CHANGED_MODE"},
    {0x80040200, "VFW_E_INVALIDMEDIATYPE"},
    {0x80040203, "VFW_E_ENUM_OUT_OF_SYNC"},
    {0x80040204, "VFW_E_ALREADY_CONNECTED"},
    {0x80040207, "VFW_E_NO_ACCEPTABLE_TYPES"},
    {0x80040208, "VFW_E_INVALID_DIRECTION"},
    {0x80040209, "VFW_E_NOT_CONNECTED"},
    {0x8004020A, "VFW_E_NO_ALLOCATOR"},
    {0x8004020B, "VFW_E_RUNTIME_ERROR"},
    {0x8004020D, "VFW_E_BUFFER_OVERFLOW"},
    {0x8004020E, "VFW_E_BADALIGN"},
    {0x8004020F, "VFW_E_ALREADY_COMMITTED"},
    {0x80040210, "VFW_E_BUFFERS_OUTSTANDING"},
    {0x80040211, "VFW_E_NOT_COMMITTED"},
    {0x80040212, "VFW_E_SIZENOTSET"},
    {0x80040213, "VFW_E_NO_CLOCK"},
    {0x80040216, "VFW_E_NOT_FOUND"},
    {0x80040217, "VFW_E_CANNOT_CONNECT"},
    {0x80040218, "VFW_E_CANNOT_RENDER"},
    {0x80040223, "VFW_E_STATE_CHANGED"},
    {0x80040224, "VFW_E_NOT_STOPPED"},
    {0x80040225, "VFW_E_NOT_PAUSED"},
    {0x80040226, "VFW_E_NOT_RUNNING"},
    {0x80040227, "VFW_E_WRONG_STATE"},
    {0x8004022A, "VFW_E_TYPE_NOT_ACCEPTED"},
    {0x8004022C, "VFW_E_SAMPLE_REJECTED_EOS"},
    {0x8004022D, "VFW_E_DUPLICATE_NAME"},
    {0x8004022E, "VFW_E_TIMEOUT"},
    {0x80040249, "VFW_E_SAMPLE_TIME_NOT_SET"},
    {0x80040251, "VFW_E_MEDIA_TIME_NOT_SET"},
    {0x00040103, "VFW_S_NO_MORE_ITEMS"},
    {0x0004022D, "VFW_S_DUPLICATE_NAME"},
    {0x00040237, "VFW_S_STATE_INTERMEDIATE"},
    {0x00040268, "VFW_S_CANT_CUE"},
    {0x00040270, "VFW_S_NO_STOP_TIME"},
};

// Every Win32 code that the stand-in, the module and the tools can give,
// and those of the same failures on the platform; the reason where it says
// more than the name.
struct Win32Name {
  ULONG code;
  const char* name;
  // Null where the name says all; ResultReason then gives an empty string.
  const char* reason;
};

// Keyed by the plain Win32 code; FindWin32 serves both Win32ErrorName and the low 16 bits of
// carried HRESULTs, so one row names both forms.
constexpr Win32Name kWin32Names[] = {
    {0, "ERROR_SUCCESS", nullptr},
    {1, "ERROR_INVALID_FUNCTION", "not supported"},
    {2, "ERROR_FILE_NOT_FOUND", "file not found"},
    {3, "ERROR_PATH_NOT_FOUND", "path not found"},
    {4, "ERROR_TOO_MANY_OPEN_FILES", "too many open files"},
    {5, "ERROR_ACCESS_DENIED", "access denied"},
    {6, "ERROR_INVALID_HANDLE", nullptr},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "out of memory"},
    {13, "ERROR_INVALID_DATA", "invalid data"},
    {14, "ERROR_OUTOFMEMORY", "out of memory"},
    {19, "ERROR_WRITE_PROTECT", "write-protected"},
    {21, "ERROR_NOT_READY", "device not ready"},
    {29, "ERROR_WRITE_FAULT", "write fault (input/output error)"},
    {30, "ERROR_READ_FAULT", "read fault (input/output error)"},
    {31, "ERROR_GEN_FAILURE", "device failure"},
    {32, "ERROR_SHARING_VIOLATION", "in use by another process"},
    {33, "ERROR_LOCK_VIOLATION", "locked by another process"},
    {38, "ERROR_HANDLE_EOF", "end of file"},
    {39, "ERROR_HANDLE_DISK_FULL", "disk full"},
    {50, "ERROR_NOT_SUPPORTED", "not supported"},
    {80, "ERROR_FILE_EXISTS", "file exists"},
    {82, "ERROR_CANNOT_MAKE", "cannot be created"},
    {87, "ERROR_INVALID_PARAMETER", nullptr},
    {109, "ERROR_BROKEN_PIPE", "broken pipe"},
    {110, "ERROR_OPEN_FAILED", "cannot be opened"},
    {112, "ERROR_DISK_FULL", "disk full"},
    {120, "ERROR_CALL_NOT_IMPLEMENTED", "not supported"},
    {122, "ERROR_INSUFFICIENT_BUFFER", nullptr},
    {123, "ERROR_INVALID_NAME", "invalid file name"},
    {126, "ERROR_MOD_NOT_FOUND", "module not found"},
    {127, "ERROR_PROC_NOT_FOUND", "procedure not found"},
    {145, "ERROR_DIR_NOT_EMPTY", "folder not empty"},
    {161, "ERROR_BAD_PATHNAME", "invalid path"},
    {167, "ERROR_LOCK_FAILED", "cannot be locked"},
    {170, "ERROR_BUSY", "busy"},
    {183, "ERROR_ALREADY_EXISTS", "already exists"},
    {193, "ERROR_BAD_EXE_FORMAT", "not a module for this machine"},
    {206, "ERROR_FILENAME_EXCED_RANGE", "file name too long"},
    {223, "ERROR_FILE_TOO_LARGE", "file too large"},
    {234, "ERROR_MORE_DATA", nullptr},
    {259, "ERROR_NO_MORE_ITEMS", nullptr},
    {267, "ERROR_DIRECTORY", "not a folder"},
    {298, "ERROR_TOO_MANY_POSTS", nullptr},
    {995, "ERROR_OPERATION_ABORTED", "aborted"},
    {998, "ERROR_NOACCESS", nullptr},
    {1004, "ERROR_INVALID_FLAGS", nullptr},
    {1009, "ERROR_BADDB", "the registry file is damaged"},
    {1010, "ERROR_BADKEY", "invalid registry key"},
    {1011, "ERROR_CANTOPEN", "the registry key cannot be opened"},
    {1012, "ERROR_CANTREAD", "the registry key cannot be read"},
    {1013, "ERROR_CANTWRITE", "the registry key cannot be written"},
    {1015, "ERROR_REGISTRY_CORRUPT", "the registry is damaged"},
    {1016, "ERROR_REGISTRY_IO_FAILED", "the registry file cannot be read or written"},
    {1017, "ERROR_NOT_REGISTRY_FILE", "not a registry file"},
    {1018, "ERROR_KEY_DELETED", "the registry key was deleted"},
    {1113, "ERROR_NO_UNICODE_TRANSLATION", "text that cannot be converted"},
    {1114, "ERROR_DLL_INIT_FAILED", "the module's initialisation failed"},
    {1392, "ERROR_FILE_CORRUPT", "file damaged"},
    {1393, "ERROR_DISK_CORRUPT", "disk damaged"},
    {1460, "ERROR_TIMEOUT", "timed out"},
};

// A linear scan; null means no row, which tells HresultName to try the carried Win32 form.
const char* Lookup(ULONG code) {
  for (const CodeName& entry : kHresultNames) {
    if (entry.code == code) {
      return entry.name;
    }
  }
  return nullptr;
}

// Returns the whole row, so that callers can reach both the name and the reason; null when absent.
const Win32Name* FindWin32(ULONG code) {
  for (const Win32Name& entry : kWin32Names) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

// The Win32 error that an HRESULT carries (0x8007xxxx), or none.
const Win32Name* CarriedWin32(HRESULT code) {
  const ULONG bits = static_cast<ULONG>(code);
  // The top 16 bits must be exactly 0x8007, so 0x80070002 yields the ERROR_FILE_NOT_FOUND row,
  // while a success code or another facility yields null.
  return (bits & 0xFFFF0000) == 0x80070000 ? FindWin32(bits & 0xFFFF) : nullptr;
}

}  // namespace

std::string HresultName(HRESULT code) {
  // The HRESULT table wins: 0x8007000E prints as E_OUTOFMEMORY, not as its carried Win32 form.
  if (const char* name = Lookup(static_cast<ULONG>(code))) {
    return name;
  }
  const Win32Name* win32 = CarriedWin32(code);
  // For 0x80070005, which has no row of its own, this gives
  // "HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)".
  return win32 != nullptr ? std::string("HRESULT_FROM_WIN32(") + win32->name + ")" : std::string("unknown");
}

const char* Win32ErrorName(LONG code) {
  // A negative code becomes a large unsigned value that matches no row, so it is named "unknown".
  const Win32Name* entry = FindWin32(static_cast<ULONG>(code));
  return entry != nullptr ? entry->name : "unknown";
}

std::string ResultText(HRESULT code) {
  char hex[16];
  // The 0x prefix and eight uppercase digits take 10 characters plus the terminator, well within
  // 16; the cast shows negative HRESULTs as their unsigned bits.
  std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
  return std::string(hex) + " " + HresultName(code);
}

std::string ResultReason(HRESULT code) {
  // E_OUTOFMEMORY and E_ACCESSDENIED are Win32 errors carried too.
  const Win32Name* win32 = CarriedWin32(code);
  // Codes outside 0x8007xxxx, such as the VFW errors, and carried codes whose row has no reason,
  // such as 0x80070057, give an empty string.
  return win32 != nullptr && win32->reason != nullptr ? win32->reason : "";
}

std::string Win32Text(LONG code) { return "error " + std::to_string(code) + " " + Win32ErrorName(code); }

// Several errno values share one code, as the case lists show. Every result has a name from
// HresultName, and all but E_FAIL also get a reason from ResultReason (E_OUTOFMEMORY carries code
// 14, "out of memory").
HRESULT ResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(3);  // ERROR_PATH_NOT_FOUND
    // A read-only file system (EROFS) and a folder where a file was wanted (EISDIR) both count as
    // access denied.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return HRESULT_FROM_WIN32(5);  // ERROR_ACCESS_DENIED
    case ENOSPC:
    // An exceeded quota or file size limit is reported as a full disk, so the message reads "disk
    // full".
    case EDQUOT:
    case EFBIG:
      return HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE
    case EMFILE:
    case ENFILE:
      return HRESULT_FROM_WIN32(4);  // ERROR_TOO_MANY_OPEN_FILES
    // An input/output error maps to ERROR_WRITE_FAULT, whatever the direction of the failed call.
    case EIO:
      return HRESULT_FROM_WIN32(29);  // ERROR_WRITE_FAULT
    case ENXIO:
    case ESPIPE:
      return HRESULT_FROM_WIN32(50);  // ERROR_NOT_SUPPORTED
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      // Any other errno, zero included, has no platform code here and becomes the generic E_FAIL.
      return E_FAIL;
  }
}
