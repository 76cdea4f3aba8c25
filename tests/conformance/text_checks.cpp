// wsprintfA and MultiByteToWideChar, as self-registration and the pin names
// use them. Text here is ASCII wherever a code page would make the answer
// depend on the system's settings.
#include <cstring>
#include <string>

#include "report.h"

namespace conformance {

namespace {

// The output text together with wsprintfA's return value, so both can be compared.
struct Formatted {
  std::string text;
  int returned;
};

// The buffer is pre-filled with '#' and larger than the 1024 bytes wsprintfA writes. The last byte
// is forced to zero so the std::string copy stops inside the buffer whatever was written.
template <typename... Args>
Formatted Format(const char* format, Args... args) {
  char buffer[1100];
  std::memset(buffer, '#', sizeof(buffer));
  const int returned = wsprintfA(buffer, format, args...);
  buffer[sizeof(buffer) - 1] = '\0';
  return {buffer, returned};
}

// Renders each UTF-16 unit as four upper-case hex digits separated by spaces; { 0x61, 0xFFFD }
// becomes "0061 FFFD". count 0 gives an empty string.
std::string Units(const WCHAR* text, int count) {
  std::string shown;
  for (int at = 0; at < count; ++at) {
    char unit[8];
    wsprintfA(unit, at == 0 ? "%04X" : " %04X", static_cast<unsigned>(text[at]));
    shown += unit;
  }
  return shown;
}

}  // namespace

void CheckWsprintf(Report& report) {
  Group group(report, "wsprintfA");
  // A pointer is printed as upper-case hex, zero-padded to its full width.
  void* pointer = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x12AB));
  // 0x12AB is padded to the pointer's full width: 16 digits on a 64-bit build, 8 on a 32-bit one.
  const std::string pointerText = sizeof(void*) == 8 ? "00000000000012AB" : "000012AB";
  // The value is chosen to fill more than 32 bits on a 64-bit build, so %Ix must read the whole
  // SIZE_T; lower-case x gives lower-case digits.
  const SIZE_T wideSize = static_cast<SIZE_T>(sizeof(SIZE_T) == 8 ? 0x123456789ABull : 0x89ABCDEFu);
  const std::string wideSizeText = sizeof(SIZE_T) == 8 ? "123456789ab" : "89abcdef";
  struct Case {
    const char* format;
    Formatted got;
    std::string expected;
    bool wineDeparts = false;
  };
  // Each case runs Format when the array is built. Several end with a trailing %d of 7, which
  // prints right only if the conversions before it consumed exactly their argument's width.
  const Case cases[] = {
      {"%d|%i|%u|%ld|%lu", Format("%d|%i|%u|%ld|%lu", 42, -7, 4000000000u, static_cast<LONG>(-2147483647 - 1),
                                  static_cast<ULONG>(7)),
       "42|-7|4000000000|-2147483648|7"},
      {"%x|%X|%08lX", Format("%x|%X|%08lX", 0xbeefu, 0xbeefu, 0x1234u), "beef|BEEF|00001234"},
      {"%5d|%-5d|%05d|%.4d|", Format("%5d|%-5d|%05d|%.4d|", 42, 42, -42, 7), "   42|42   |-0042|0007|"},
      // The precision is the least number of digits; Wine counts the sign among them.
      {"%.4d|%8.4d of a negative", Format("%.4d|%8.4d", -7, -7), "-0007|   -0007", true},
      {"%.0d of 0", Format("%.0d|%.0d", 0, 5), "0|5"},
      {"%#x|%#X of 255", Format("%#x|%#X", 255u, 255u), "0xff|0XFF"},
      {"%#x|%#X of 0", Format("%#x|%#X", 0u, 0u), "0x0|0X0"},
      {"%p", Format("%p|%d", pointer, 7), pointerText + "|7"},
      {"%Ix|%IX|%Iu", Format("%Ix|%IX|%d", wideSize, static_cast<SIZE_T>(0xABC), 7), wideSizeText + "|ABC|7"},
      {"%I64d|%I64u|%I64x|%I64X",
       Format("%I64d|%I64u|%I64x|%I64X|%d", static_cast<LONGLONG>(-5000000000LL), static_cast<ULONGLONG>(5000000000ULL),
              static_cast<ULONGLONG>(0x123456789ABULL), static_cast<ULONGLONG>(0xCDEF00000001ULL), 7),
       "-5000000000|5000000000|123456789ab|CDEF00000001|7"},
      {"%s|%hs|%.3s|%-6s|%6s|", Format("%s|%hs|%.3s|%-6s|%6s|", "abc", "h", "abcdef", "ab", "ab"),
       "abc|h|abc|ab    |    ab|"},
      {"%ls|%S|%.2ls|%5ls", Format("%ls|%S|%.2ls|%5ls", OLESTR("wide"), OLESTR("Wide"), OLESTR("abc"), OLESTR("ab")),
       "wide|Wide|ab|   ab"},
      {"%c|%lc|%C|%%", Format("%c|%lc|%C|%%", 'x', static_cast<int>(L'y'), static_cast<int>(L'z')), "x|y|z|%"},
      {"%s of none", Format("%s", static_cast<const char*>(nullptr)), "(null)"},
      {"CLSID\\%ls", Format("CLSID\\%ls", OLESTR("{0DD7B044-4226-4740-87E0-BB92C13564AB}")),
       "CLSID\\{0DD7B044-4226-4740-87E0-BB92C13564AB}"},
  };
  // Flagged cases are compared through EqualWineDeparts. Every case also checks that the return
  // value equals the length of the text produced.
  for (const Case& given : cases) {
    if (given.wineDeparts) {
      group.EqualWineDeparts(given.format, given.got.text, given.expected);
    } else {
      group.Equal(given.format, given.got.text, given.expected);
    }
    group.Equal(std::string(given.format) + " returns the length", given.got.returned,
                static_cast<int>(given.got.text.size()));
  }

  // At most 1024 bytes are written, the terminator among them.
  const std::string longText(2000, 'a');
  // 2000 characters go into an 1100-byte buffer pre-filled with '#', so the position of the
  // terminator and any byte past it can be checked.
  char buffer[1100];
  std::memset(buffer, '#', sizeof(buffer));
  const int returned = wsprintfA(buffer, "%s", longText.c_str());
  // Wine counts the byte of the terminator too.
  group.EqualWineDeparts("past 1023 characters, returns 1023", returned, 1023);
  group.Equal("past 1023 characters, the terminator is the 1024th byte", buffer[1023], '\0');
  group.Equal("past 1023 characters, nothing written after it", buffer[1024], '#');
}

void CheckMultiByteToWideChar(Report& report) {
  Group group(report, "MultiByteToWideChar");
  WCHAR wide[32];

  // With count -1 the terminator is converted too, so the 7 ASCII characters need 8 units.
  group.Equal("CP_ACP, ASCII, sizing", MultiByteToWideChar(CP_ACP, 0, "Vellora", -1, nullptr, 0), 8);
  group.Equal("CP_ACP, ASCII", MultiByteToWideChar(CP_ACP, 0, "Vellora", -1, wide, 32), 8);
  group.Equal("... the text", Units(wide, 8), Units(OLESTR("Vellora"), 8));
  // An explicit count of 3 converts just those bytes, with no terminator, and answers 3.
  group.Equal("a count without the terminator", MultiByteToWideChar(CP_ACP, 0, "Vellora", 3, wide, 32), 3);

  // The expected table lists 8 UTF-16 units plus a terminator, so a count of -1 gives 9. The
  // buffer of 8 used further on is one unit short.
  const char* utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80";
  const WCHAR expected[] = {u'G', u'r', 0x00FC, 0x00DF, u'e', u' ', 0xD83D, 0xDE00, 0};
  group.Equal("CP_UTF8, sizing", MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0), 9);
  group.Equal("CP_UTF8", MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 32), 9);
  group.Equal("... the text", Units(wide, 9), Units(expected, 9));
  group.Equal("CP_UTF8 with MB_ERR_INVALID_CHARS, valid input", MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                                                                    utf8, -1, wide, 32),
              9);
  SetLastError(0);
  group.Equal("a buffer too short", MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 8), 0);
  group.Equal("... ERROR_INSUFFICIENT_BUFFER", GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Invalid input: replaced by U+FFFD, or refused when the caller asks. How
  // many replacements an encoded surrogate gives is not published (the
  // stand-in gives one per byte, Wine two), so that case is not compared.
  struct Invalid {
    const char* name;
    const char* bytes;
    const char* units;  // none: not compared
  };
  // Each entry pairs the invalid input with the units expected after replacement, written as Units
  // renders them.
  const Invalid invalid[] = {
      {"a stray continuation byte", "a\x80z", "0061 FFFD 007A"},
      {"a cut sequence", "a\xE2\x82z", "0061 FFFD 007A"},
      {"an encoded surrogate", "a\xED\xA0\x80z", nullptr},
      {"a byte that never occurs", "a\xFFz", "0061 FFFD 007A"},
  };
  for (const Invalid& given : invalid) {
    // The count is strlen, which excludes the terminator, so none is written and Units shows just
    // the units made.
    const int count = static_cast<int>(std::strlen(given.bytes));
    const int made = MultiByteToWideChar(CP_UTF8, 0, given.bytes, count, wide, 32);
    if (given.units != nullptr) {
      group.Equal(std::string("CP_UTF8, ") + given.name + ", replaced", Units(wide, made), std::string(given.units));
    }
    SetLastError(0);
    group.Equal(std::string("CP_UTF8, ") + given.name + ", MB_ERR_INVALID_CHARS",
                MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, given.bytes, count, wide, 32), 0);
    group.Equal("... ERROR_NO_UNICODE_TRANSLATION", GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }

  SetLastError(0);
  // A source count of 0 is refused as an invalid parameter, not converted as empty text.
  group.Equal("a count of 0", MultiByteToWideChar(CP_ACP, 0, "Vellora", 0, wide, 32), 0);
  group.Equal("... ERROR_INVALID_PARAMETER", GetLastError(), ERROR_INVALID_PARAMETER);
  // UTF-8 takes no flag but MB_ERR_INVALID_CHARS; Wine ignores the others.
  SetLastError(0);
  // Any flag other than MB_ERR_INVALID_CHARS with CP_UTF8 is expected to be refused with
  // ERROR_INVALID_FLAGS.
  group.EqualWineDeparts("CP_UTF8 with MB_PRECOMPOSED",
                         MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "Vellora", -1, wide, 32), 0);
  group.EqualWineDeparts("... ERROR_INVALID_FLAGS", GetLastError(), ERROR_INVALID_FLAGS);
}

}  // namespace conformance
