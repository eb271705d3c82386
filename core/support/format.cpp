// buffPrintf: a small bounded formatter exported to applications. Its output is its own: every
// integer argument is 64 bits wide, 'x' prints upper-case digits, a precision cuts integers as it
// cuts texts, and the padding of a cut text is counted from its whole length.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace
{

constexpr int kCap = 1024; // a character is emitted only while the count after it stays below this
constexpr int kLeftJustify = 1;
constexpr int kZeroPad = 2;

struct Spec {
    int width = 0;
    int flags = 0;
    int precision = 0;
    bool precisionGiven = false;
};

void buffPutChar(char **cursor, int c)
{
    if (cursor == nullptr) {
        std::putchar(c);
        return;
    }
    **cursor = static_cast<char>(c);
    ++*cursor;
}

int buffPutString(char **cursor, const char *text, int width, int flags, int precision, int count)
{
    int emitted = 0;
    auto emit = [&](int c) {
        if (count + emitted + 1 >= kCap) {
            return false;
        }
        buffPutChar(cursor, c);
        ++emitted;
        return true;
    };
    int length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    int pad = width > 0 && width > length ? width - length : 0;
    const char padChar = (flags & kZeroPad) != 0 ? '0' : ' ';
    if ((flags & kLeftJustify) == 0) {
        for (; pad > 0; --pad) {
            if (!emit(padChar)) {
                return emitted;
            }
        }
    }
    for (int i = 0; text[i] != '\0' && (precision <= 0 || i < precision); ++i) {
        if (!emit(text[i])) {
            return emitted;
        }
    }
    for (; pad > 0; --pad) {
        if (!emit(padChar)) {
            return emitted;
        }
    }
    return emitted;
}

int buffPutInteger(char **cursor, std::uint64_t value, int base, int isSigned, int width, int flags, int precision,
                   int letterBase, int count)
{
    if (value == 0) {
        return buffPutString(cursor, "0", width, flags, precision, count);
    }
    const bool negative = isSigned != 0 && base == 10 && static_cast<std::int64_t>(value) < 0;
    std::uint64_t magnitude = negative ? ~value + 1 : value;
    char digits[24];
    char *start = digits + sizeof digits - 1;
    *start = '\0';
    while (magnitude != 0) {
        const auto remainder = static_cast<int>(magnitude % static_cast<std::uint64_t>(base));
        *--start = static_cast<char>(remainder > 9 ? letterBase + remainder - 10 : '0' + remainder);
        magnitude /= static_cast<std::uint64_t>(base);
    }
    int signEmitted = 0;
    if (negative) {
        if (width > 0 && (flags & kZeroPad) != 0) {
            if (count + 1 >= kCap) {
                return 0;
            }
            buffPutChar(cursor, '-');
            signEmitted = 1;
            --width;
        } else {
            *--start = '-';
        }
    }
    return buffPutString(cursor, start, width, flags, precision, count + signEmitted) + signEmitted;
}

// Reads a run of decimal digits, saturating at INT_MAX.
int readNumber(const char *&format)
{
    int number = 0;
    while (*format >= '0' && *format <= '9') {
        const int digit = *format - '0';
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
        ++format;
    }
    return number;
}

int emitConversion(char **cursor, char conversion, const Spec &spec, va_list &arguments, int count)
{
    switch (conversion) {
    case 's': {
        const auto address = static_cast<std::uintptr_t>(va_arg(arguments, std::uint64_t));
        const char *text = address == 0 ? "(null)" : reinterpret_cast<const char *>(address);
        return buffPutString(cursor, text, spec.width, spec.flags, spec.precision, count);
    }
    case 'd':
        return buffPutInteger(cursor, va_arg(arguments, std::uint64_t), 10, 1, spec.width, spec.flags, spec.precision,
                              'a', count);
    case 'u':
        return buffPutInteger(cursor, va_arg(arguments, std::uint64_t), 10, 0, spec.width, spec.flags, spec.precision,
                              'a', count);
    case 'x':
    case 'X':
        return buffPutInteger(cursor, va_arg(arguments, std::uint64_t), 16, 0, spec.width, spec.flags, spec.precision,
                              'A', count);
    case 'c': {
        const char text[2] = {static_cast<char>(va_arg(arguments, int)), '\0'};
        return buffPutString(cursor, text, spec.width, spec.flags, spec.precision, count);
    }
    default:
        return 0;
    }
}

int buffFormat(char **cursor, const char *format, va_list &arguments)
{
    int count = 0;
    while (*format != '\0') {
        if (*format != '%') {
            if (count + 1 >= kCap) {
                break;
            }
            buffPutChar(cursor, *format++);
            ++count;
            continue;
        }
        ++format;
        if (*format == '\0') {
            break;
        }
        if (*format == '%') {
            if (count + 1 >= kCap) {
                break;
            }
            buffPutChar(cursor, *format++);
            ++count;
            continue;
        }
        Spec spec;
        if (*format == '-') {
            spec.flags |= kLeftJustify;
            ++format;
        }
        while (*format == '0') {
            spec.flags |= kZeroPad;
            ++format;
        }
        spec.width = readNumber(format);
        if (*format == '.') {
            spec.precisionGiven = true;
            ++format;
            spec.precision = readNumber(format);
        }
        while (*format == 'l') {
            ++format;
        }
        if (*format == '\0') {
            break;
        }
        count += emitConversion(cursor, *format++, spec, arguments, count);
        if (count + 1 >= kCap) {
            break;
        }
    }
    if (cursor != nullptr) {
        **cursor = '\0';
    }
    return count;
}

} // namespace

extern "C" int buffPrintf(char *buffer, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char *cursor = buffer;
    const int count = buffFormat(buffer != nullptr ? &cursor : nullptr, format, arguments);
    va_end(arguments);
    return count;
}
