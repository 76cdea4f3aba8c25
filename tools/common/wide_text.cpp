#include "tools/common/wide_text.h"

#include <climits>

#include "platform.h"

bool WideFromUtf8(const std::string& text, std::u16string& wide) {
  wide.clear();
  if (text.empty()) {
    return true;
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  const int bytes = static_cast<int>(text.size());
  // The platform's converter refuses ill-formed input with this flag
  // instead of putting U+FFFD in its place.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
  if (units <= 0) {
    return false;
  }
  std::u16string converted(static_cast<std::size_t>(units), u'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, converted.data(), units) != units) {
    return false;
  }
  wide.swap(converted);
  return true;
}
