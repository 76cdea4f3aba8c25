// Text routines: wsprintfA, MultiByteToWideChar, _wtoi and StringFromGUID2.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include "platform.h"

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The buffer is larger than the 1024 bytes wsprintfA may write, so anything written past that
  // cap would show in the spare bytes.
  char buffer[1100];
  // Prefilling with '#' makes a missing terminator or an overrun visible, since those bytes would
  // otherwise be arbitrary.
  std::memset(buffer, '#', sizeof(buffer));
  const int written = wsprintfA(buffer, format, args...);
  // The count returned excludes the terminator, so it must equal strlen of what was written.
  EXPECT_EQ(written, static_cast<int>(std::strlen(buffer)));
  return std::string(buffer);
}

TEST(Wsprintf, Conversions) {
  // The emoji is stored as a surrogate pair, and %ls must join the pair into one four-byte UTF-8
  // sequence.
  const WCHAR wide[] = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
  // An unpaired high surrogate becomes U+FFFD, whose UTF-8 form is EF BF BD.
  const WCHAR loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  struct Case {
    std::string got;
    const char* expected;
  };
  // Each Format call runs its own length check while the table is built. Size prefixes truncate
  // the argument: %hu of 70000 gives 70000 - 65536 = 4464, %hd of 40000 gives 40000 - 65536 =
  // -25536, and %hx of 0x12345 keeps 0x2345.
  const Case cases[] = {
      {Format("CLSID\\%ls", u"{0DD7B044}"), "CLSID\\{0DD7B044}"},
      {Format("%ls", wide),
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {Format("%ls", loneSurrogate),
       "a\xEF\xBF\xBD"
       "b"},
      {Format("%S|%hS", u"wide", "narrow"), "wide|narrow"},
      {Format("%s|%hs|%.3s|%-6s|%6s|", "abc", "h", "abcdef", "ab", "ab"), "abc|h|abc|ab    |    ab|"},
      {Format("%.2ls|%5ls", u"abc", u"ab"), "ab|   ab"},
      {Format("%s|%ls", static_cast<const char*>(nullptr), static_cast<const WCHAR*>(nullptr)), "(null)|(null)"},
      {Format("%c%lc%C", 'x', static_cast<int>(u'\u00e9'), static_cast<int>(u'y')), "x\xC3\xA9y"},
      {Format("%d|%i|%ld|%d", 42, -7, static_cast<LONG>(INT_MIN), 0), "42|-7|-2147483648|0"},
      {Format("%u|%lu|%hu|%hd", 4000000000u, static_cast<ULONG>(7), 70000, 40000), "4000000000|7|4464|-25536"},
      {Format("%x|%X|%08lX|%#x|%hx", 0xbeefu, 0xbeefu, 0x1234u, 255u, 0x12345u), "beef|BEEF|00001234|0xff|2345"},
      // Unlike C's printf: a precision of 0 still prints 0, and '#' marks 0 as hex too.
      {Format("%5d|%-5d|%05d|%.4d|%8.4d|%.0d|", 42, 42, -42, 7, -7, 0), "   42|42   |-0042|0007|   -0007|0|"},
      {Format("%#x|%#X|%#x", 0u, 0u, 1u), "0x0|0X0|0x1"},
      // Each of these consumes its argument at its own width, so the %d after
      // it reads the right one.
      {Format("%p|%d", reinterpret_cast<void*>(static_cast<uintptr_t>(0x12AB)), 7), "00000000000012AB|7"},
      {Format("%Ix|%IX|%Iu|%d", static_cast<SIZE_T>(0x123456789AB), static_cast<SIZE_T>(0xABC), SIZE_T{42}, 7),
       "123456789ab|ABC|42|7"},
      {Format("%I64d|%I64u|%I64x|%08I64X|%I32d|%d", static_cast<LONGLONG>(-5000000000LL),
              static_cast<ULONGLONG>(5000000000ULL), static_cast<ULONGLONG>(0x123456789ABULL),
              static_cast<ULONGLONG>(0xCDEFULL), -3, 7),
       "-5000000000|5000000000|123456789ab|0000CDEF|-3|7"},
      {Format("100%%|%q|%"), "100%|q|"},
  };
  for (const Case& given : cases) {
    EXPECT_EQ(given.got, given.expected);
  }
}

TEST(Wsprintf, WritesAtMost1024BytesWithTheTerminator) {
  const std::string longText(2000, 'a');
  char buffer[1100];
  std::memset(buffer, '#', sizeof(buffer));
  // The 2000-character argument is cut to 1023 characters, with the terminator at index 1023.
  EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#');

  std::memset(buffer, '#', sizeof(buffer));
  // Padding comes before the digit, so 2000 columns of spaces fill the whole 1023 characters and
  // the "1|" never appears.
  EXPECT_EQ(wsprintfA(buffer, "%2000d|", 1), 1023);
  EXPECT_EQ(buffer[1022], ' ');
  EXPECT_EQ(buffer[1024], '#');
}

TEST(MultiByteToWideChar, SizingAndConversion) {
  // Bytes: G, r, two for ü, two for ß, e, space and four for the emoji, which needs two UTF-16
  // units, giving 8 units.
  const char* text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80";  // 7 characters, one outside the BMP
  const std::u16string expected = u"Gr\u00fc\u00dfe \U0001F600";
  // A null destination with size 0 asks only for the required size, terminator included.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 9);  // 8 units and the terminator
  // Three bytes end inside ü; the cut lead byte still yields one unit, and no terminator is
  // counted because none lies within the three bytes.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, nullptr, 0), 3);

  WCHAR wide[16];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 16), 9);
  EXPECT_EQ(std::u16string(wide), expected);
  // A buffer of exactly 9 units is enough, so the size reported by the sizing call can be used as
  // is.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 9), 9);

  SetLastError(0);
  // One unit short, the call writes nothing useful and reports failure through the last error.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // Malformed input: a stray continuation byte, a cut sequence, an overlong form.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                "a\x80"
                                "b\xE2\x82"
                                "c\xC0\xAF",
                                -1, wide, 16),
            8);
  // A cut three-byte sequence yields a single U+FFFD, while each byte of the overlong form yields
  // its own: 7 units plus the terminator gives 8.
  EXPECT_EQ(std::u16string(wide), u"a\uFFFDb\uFFFDc\uFFFD\uFFFD");

  // Asked to, the conversion refuses ill-formed input instead, sizing too;
  // a well-formed U+FFFD is no reason to refuse.
  for (const char* illFormed : {"a\x80", "b\xE2\x82", "c\xC0\xAF", "\xFF"}) {
    for (int room : {0, 16}) {
      SetLastError(0);
      // Room 0 checks the sizing path and room 16 the converting path; both must refuse.
      EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, illFormed, -1, room > 0 ? wide : nullptr, room), 0)
          << illFormed;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
  // The encoded U+FFFD is one unit plus the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xEF\xBF\xBD", -1, wide, 16), 2);
  // CP_ACP decodes these bytes as UTF-8 here and accepts MB_PRECOMPOSED, unlike CP_UTF8 below.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS | MB_PRECOMPOSED, text, -1, wide, 16), 9);

  // UTF-8 takes no flag but MB_ERR_INVALID_CHARS.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, text, -1, wide, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  // -1 is the only negative count accepted, meaning the input is terminated; 0 is refused
  // outright.
  for (int count : {0, -2}) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, count, wide, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(Wtoi, ParsesLikeTheCRuntime) {
  struct Case {
    const WCHAR* text;
    int value;
  };
  // Leading whitespace is skipped and the sign must touch the digits. Out-of-range values clamp to
  // INT_MAX or INT_MIN, and a null pointer gives 0.
  const Case cases[] = {
      {u"42", 42},
      {u"  \t-17xyz", -17},
      {u"+8", 8},
      {u"", 0},
      {u"abc", 0},
      {u"- 5", 0},
      {u"0007", 7},
      {u"2147483647", INT_MAX},
      {u"2147483648", INT_MAX},
      {u"-2147483648", INT_MIN},
      {u"-99999999999999999999", INT_MIN},
      {nullptr, 0},
  };
  for (size_t at = 0; at < std::size(cases); ++at) {
    // The index is streamed so that a failure names its case.
    EXPECT_EQ(_wtoi(cases[at].text), cases[at].value) << "case " << at;
  }
}

TEST(StringFromGUID2, BracedUpperCaseText) {
  // Data1 to Data3 print as hex numbers, while Data4's eight bytes print in order, split two and
  // six.
  const GUID id = {0x0DD7B044, 0x4226, 0x4740, {0x87, 0xE0, 0xBB, 0x92, 0xC1, 0x35, 0x64, 0xAB}};
  WCHAR text[40];
  // 38 characters plus the terminator make 39, and unlike wsprintfA the returned count includes
  // the terminator.
  EXPECT_EQ(StringFromGUID2(id, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{0DD7B044-4226-4740-87E0-BB92C13564AB}");
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 40), 39);
  EXPECT_EQ(std::u16string(text), u"{00000000-0000-0000-C000-000000000046}");
  // A buffer with no room for the terminator is refused with 0.
  EXPECT_EQ(StringFromGUID2(id, text, 38), 0);
}

}  // namespace
