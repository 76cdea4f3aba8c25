// Text as the platform takes it: the tools get UTF-8 (command lines, file
// names) and hand the platform's wide-string calls UTF-16.
#pragma once

#include <string>

// `text` (UTF-8) in UTF-16; false, with `wide` empty, when `text` is not
// well-formed UTF-8 (no UTF-16 name would then reach the same file).
bool WideFromUtf8(const std::string& text, std::u16string& wide);
