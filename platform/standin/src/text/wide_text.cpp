// Code page conversion and wide-text parsing. The system code page here is
// UTF-8, so CP_ACP text converts as UTF-8.
#include <climits>
#include <cstring>

#include "platform.h"
#include "text/utf.h"

extern "C" {

// Ill-formed input becomes U+FFFD, or with MB_ERR_INVALID_CHARS fails the
// call with ERROR_NO_UNICODE_TRANSLATION. CP_UTF8 takes no other flag; for
// CP_ACP MB_PRECOMPOSED is the default anyway, and the composite forms are
// not offered.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                               int wideCount) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || multiByte == nullptr || multiByteCount == 0 ||
      multiByteCount < -1 || wideCount < 0 || (wide == nullptr && wideCount > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
  if ((flags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // -1: zero-terminated, and the terminator is converted too.
  const size_t bytes = multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount);
  size_t needed = 0;
  const size_t illFormed = standin::DecodeUtf8(multiByte, bytes, [&](char16_t) { ++needed; });
  if (illFormed > 0 && (flags & MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (needed > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (wideCount == 0) {
    return static_cast<int>(needed);
  }
  if (needed > static_cast<size_t>(wideCount)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t written = 0;
  standin::DecodeUtf8(multiByte, bytes, [&](char16_t unit) { wide[written++] = unit; });
  return static_cast<int>(written);
}

// Leading white space, an optional sign, decimal digits up to the first other
// unit; values beyond the int range saturate.
int _wtoi(const WCHAR* text) {
  if (text == nullptr) {
    return 0;
  }
  auto isSpace = [](WCHAR unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); };
  while (isSpace(*text)) {
    ++text;
  }
  const bool negative = *text == u'-';
  if (*text == u'-' || *text == u'+') {
    ++text;
  }
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    magnitude = magnitude * 10 + (*text - u'0');
    if (magnitude > limit) {
      magnitude = limit;
    }
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // extern "C"
