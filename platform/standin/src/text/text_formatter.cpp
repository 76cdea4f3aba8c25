/*
 * A printf-style formatter that writes into a fixed buffer. FormatText walks the format and parses
 * each specification's flags, width, precision and size prefix into a Field. It then reads an
 * argument of the matching width from the va_list and passes it to PutNumber, PutNarrowText or
 * PutWideString. Each of these goes through PutField for padding and through Output, which drops
 * every byte past capacity minus one and terminates the text in Finish. wsprintfA calls FormatText
 * with a fixed 1024-byte limit.
 */
#include "text/text_formatter.h"

#include <cstdint>
#include <cstring>

#include "platform.h"
#include "text/utf.h"

namespace standin {

namespace {

class Output {
 public:
  // One byte is held back for the terminator. Finish returns the bytes actually stored, not the
  // length the whole output would have needed.
  Output(char* buffer, std::size_t capacity) : buffer_(buffer), room_(capacity - 1) {}

  void Put(char c) {
    // Bytes past the room are dropped silently, while the format and its arguments are still
    // consumed to the end.
    if (count_ < room_) {
      buffer_[count_++] = c;
    }
  }
  void Put(const char* text, std::size_t length) {
    for (std::size_t at = 0; at < length; ++at) {
      Put(text[at]);
    }
  }
  void Repeat(char c, std::size_t times) {
    for (; times > 0; --times) {
      Put(c);
    }
  }
  int Finish() {
    buffer_[count_] = '\0';
    return static_cast<int>(count_);
  }

 private:
  char* buffer_;
  std::size_t room_;
  std::size_t count_ = 0;
};

struct Field {
  bool leftAlign = false;
  bool zeroPad = false;
  bool alternate = false;
  std::size_t width = 0;
  int precision = -1;  // none
  // 'h' (16 bits), 'l' (32 bits, as long is on the platform), 'I' (the
  // width of a pointer), '6' ("I64": 64 bits), or none (32 bits).
  char size = '\0';
};

// The size prefix at `at`, if any, moved past.
char ReadSize(const char*& at) {
  if (*at == 'l' || *at == 'h') {
    return *at++;
  }
  if (*at != 'I') {
    return '\0';
  }
  ++at;
  // For example, "I64d" leaves `at` on 'd' and answers '6'. "I32" answers 'l', since both mean 32
  // bits. A bare 'I' leaves `at` just past the 'I'.
  if (at[0] == '6' && at[1] == '4') {
    at += 2;
    return '6';
  }
  if (at[0] == '3' && at[1] == '2') {
    at += 2;
    return 'l';
  }
  return 'I';
}

// 'h', 'l' and no prefix all read a 32-bit argument. 'I' reads 64 bits only where pointers are 8
// bytes.
bool IsWide(char size) { return size == '6' || (size == 'I' && sizeof(void*) == 8); }

// Padding to the field width around a body of `length` bytes that `writeBody`
// puts out; `prefix` (sign, "0x") stays in front of zero padding.
template <typename WriteBody>
void PutField(Output& out, const Field& field, const char* prefix, std::size_t length, bool numeric,
              WriteBody writeBody) {
  const std::size_t prefixLength = std::strlen(prefix);
  const std::size_t total = prefixLength + length;
  // For example, width 8 around the prefix "-" and 3 digits leaves 4 bytes of padding. A body
  // wider than the field gets no padding and is not cut.
  const std::size_t padding = field.width > total ? field.width - total : 0;
  if (field.leftAlign) {
    out.Put(prefix, prefixLength);
    writeBody();
    out.Repeat(' ', padding);
  } else if (numeric && field.zeroPad && field.precision < 0) {
    out.Put(prefix, prefixLength);
    out.Repeat('0', padding);
    writeBody();
  } else {
    out.Repeat(' ', padding);
    out.Put(prefix, prefixLength);
    writeBody();
  }
}

// A precision of 0 still gives one digit for 0, and '#' puts "0x" before
// every hex number, 0 included: both as the platform does, unlike C's printf.
void PutNumber(Output& out, const Field& field, std::uint64_t magnitude, bool negative, unsigned base, bool upper) {
  char digits[40];
  std::size_t count = 0;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The `count == 0` test makes a magnitude of 0 give one "0". Digits are stored least significant
  // first, and the body writes them back to front.
  for (std::uint64_t rest = magnitude; rest != 0 || count == 0; rest /= base) {
    digits[count++] = alphabet[rest % base];
  }
  // Precision is capped at 32 so that `digits` can hold it. A 64-bit value needs at most 20
  // decimal digits.
  const std::size_t precision =
      field.precision > 32 ? 32 : static_cast<std::size_t>(field.precision < 0 ? 0 : field.precision);
  while (count < precision) {
    digits[count++] = '0';
  }
  const char* prefix = negative ? "-" : "";
  // With '#', %#06x of 0x1F gives the prefix "0x", 2 digits and 2 zeros of padding: "0x001f".
  if (field.alternate && base == 16) {
    prefix = upper ? "0X" : "0x";
  }
  PutField(out, field, prefix, count, true, [&] {
    for (std::size_t at = count; at > 0; --at) {
      out.Put(digits[at - 1]);
    }
  });
}

void PutNarrowText(Output& out, const Field& field, const char* text) {
  if (text == nullptr) {
    text = "(null)";
  }
  // With a precision, strnlen reads at most that many bytes, so the text only needs a terminator
  // within that reach.
  const std::size_t length =
      field.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(field.precision));
  PutField(out, field, "", length, false, [&] { out.Put(text, length); });
}

void PutWideText(Output& out, const Field& field, const char16_t* text, std::size_t units) {
  std::size_t bytes = 0;
  // A first, counting pass gives PutField the length in UTF-8 bytes, which is what width is
  // measured in, before the second pass writes the bytes.
  EncodeUtf8(text, units, [&](char) { ++bytes; });
  PutField(out, field, "", bytes, false, [&] { EncodeUtf8(text, units, [&](char c) { out.Put(c); }); });
}

void PutWideString(Output& out, const Field& field, const char16_t* text) {
  if (text == nullptr) {
    PutNarrowText(out, field, nullptr);
    return;
  }
  std::size_t units = 0;
  // Precision counts UTF-16 units, not output bytes. A cut between the two halves of a surrogate
  // pair leaves a lone lead unit, which EncodeUtf8 writes as U+FFFD.
  while (text[units] != u'\0' && (field.precision < 0 || units < static_cast<std::size_t>(field.precision))) {
    ++units;
  }
  PutWideText(out, field, text, units);
}

std::size_t ReadCount(const char*& at) {
  std::size_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + static_cast<std::size_t>(*at - '0');
    // Clamping on every digit keeps a long run of digits from overflowing, and keeps a precision
    // within int when FormatText casts it.
    if (value > 4096) {
      value = 4096;  // beyond any output this can make
    }
  }
  return value;
}

}  // namespace

int FormatText(char* buffer, std::size_t capacity, const char* format, va_list args) noexcept {
  Output out(buffer, capacity);
  // A null format produces an empty, terminated string.
  for (const char* at = format; at != nullptr && *at != '\0';) {
    if (*at != '%') {
      out.Put(*at++);
      continue;
    }
    ++at;
    Field field;
    // Flags may repeat and come in any order. A '0' counts as a flag only before the width's
    // digits, so in "%-05d" the flags are '-' and '0' and the width is 5.
    for (;; ++at) {
      if (*at == '-') {
        field.leftAlign = true;
      } else if (*at == '0') {
        field.zeroPad = true;
      } else if (*at == '#') {
        field.alternate = true;
      } else {
        break;
      }
    }
    field.width = ReadCount(at);
    if (*at == '.') {
      ++at;
      // "%.d" gives precision 0, since ReadCount answers 0 when no digits follow.
      field.precision = static_cast<int>(ReadCount(at));
    }
    field.size = ReadSize(at);
    const char conversion = *at;
    // A format that ends inside a specification stops the output there, without reading an
    // argument.
    if (conversion == '\0') {
      break;
    }
    ++at;
    switch (conversion) {
      case 'd':
      case 'i': {
        // An 'h' argument still arrives as a 32-bit int and is then narrowed with its sign: 65535
        // with %hd prints -1.
        std::int64_t value = IsWide(field.size) ? va_arg(args, std::int64_t) : va_arg(args, std::int32_t);
        if (field.size == 'h') {
          value = static_cast<std::int16_t>(value);
        }
        // Negating in unsigned arithmetic gives INT64_MIN its magnitude, 2^63, without signed
        // overflow.
        const std::uint64_t magnitude =
            value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        PutNumber(out, field, magnitude, value < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uint64_t value = IsWide(field.size) ? va_arg(args, std::uint64_t) : va_arg(args, std::uint32_t);
        if (field.size == 'h') {
          // Keeps only the low 16 bits, so -1 with %hx prints "ffff".
          value &= 0xFFFF;
        }
        PutNumber(out, field, value, false, conversion == 'u' ? 10 : 16, conversion == 'X');
        break;
      }
      case 'p': {
        // Upper-case hex, zero-padded to the pointer's full width.
        const auto value = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
        Field pointer = field;
        pointer.alternate = false;
        // 16 digits with 8-byte pointers. Because a precision is set, the '0' flag falls back to
        // space padding, but width and '-' still apply.
        pointer.precision = static_cast<int>(2 * sizeof(void*));
        PutNumber(out, pointer, value, false, 16, true);
        break;
      }
      case 's':
      case 'S':
        // %S is the other width than %s; the prefixes name the width outright.
        if (field.size == 'l' || (conversion == 'S' && field.size != 'h')) {
          // %s is narrow unless 'l' is given, and %S is wide unless 'h' is given, so %ls and %S
          // are wide while %hs and %hS are narrow.
          PutWideString(out, field, va_arg(args, const char16_t*));
        } else {
          PutNarrowText(out, field, va_arg(args, const char*));
        }
        break;
      case 'c':
      case 'C': {
        // A char or char16_t argument is promoted to int. A wide one is cut to a single UTF-16
        // unit, so a lone surrogate prints as U+FFFD.
        const int value = va_arg(args, int);
        if (field.size == 'l' || (conversion == 'C' && field.size != 'h')) {
          const char16_t unit = static_cast<char16_t>(value);
          PutWideText(out, field, &unit, 1);
        } else {
          const char c = static_cast<char>(value);
          PutField(out, field, "", 1, false, [&] { out.Put(c); });
        }
        break;
      }
      default:  // "%%", and any unknown conversion, stands for itself
        out.Put(conversion);
        break;
    }
  }
  return out.Finish();
}

}  // namespace standin

namespace {
constexpr std::size_t kWsprintfLimit = 1024;  // bytes, terminator included
}  // namespace

extern "C" {

// The buffer must have room for kWsprintfLimit bytes. Longer output is cut, and the result is the
// number of bytes stored, without the terminator.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  if (buffer == nullptr) {
    return 0;
  }
  va_list args;
  va_start(args, format);
  const int written = standin::FormatText(buffer, kWsprintfLimit, format, args);
  va_end(args);
  return written;
}

}  // extern "C"
