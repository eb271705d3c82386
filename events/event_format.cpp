// Event descriptions. A print string comes from the controller, so it is never used as the format of
// a C formatter: it is walked here and each conversion reads exactly one argument of a known type.
#include "events/event_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/support/buffer.h"
#include "core/support/debug.h"
#include "vornhold8/status.h"

namespace vh8::events
{
namespace
{

constexpr std::size_t kMaxText = kDescriptionSize - 1;
constexpr int kMaxFieldWidth = static_cast<int>(kMaxText);

// Appends to a text of at most kMaxText characters, always NUL-terminated.
class TextSink
{
public:
    explicit TextSink(char *text) noexcept : text_{text} { text_[0] = '\0'; }
    void put(char c) noexcept
    {
        // A NUL from a %c would end the description early; it is left out.
        if (c != '\0' && used_ < kMaxText) {
            text_[used_++] = c;
            text_[used_] = '\0';
        }
    }
    void put(const char *s, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i) {
            put(s[i]);
        }
    }
    void pad(char c, int count) noexcept
    {
        for (int i = 0; i < count; ++i) {
            put(c);
        }
    }

private:
    char *text_;
    std::size_t used_ = 0;
};

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    bool star = false;
    int width = 0;
    int precision = -1;
    int lengthBits = 0; // 0: the default width
    char conversion = '\0';
    const char *end = nullptr; // just past the conversion character
};

int readNumber(const char *&p) noexcept
{
    int value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) != 0) {
        value = std::min(value * 10 + (*p - '0'), kMaxFieldWidth);
        ++p;
    }
    return value;
}

void readFlags(const char *&p, Directive &d) noexcept
{
    for (;; ++p) {
        switch (*p) {
        case '-':
            d.left = true;
            break;
        case '+':
            d.plus = true;
            break;
        case ' ':
            d.space = true;
            break;
        case '#':
            d.alternate = true;
            break;
        case '0':
            d.zero = true;
            break;
        default:
            return;
        }
    }
}

void readLength(const char *&p, Directive &d) noexcept
{
    if (p[0] == 'h' && p[1] == 'h') {
        d.lengthBits = 8;
        p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
        d.lengthBits = 64;
        p += 2;
    } else if (*p == 'h') {
        d.lengthBits = 16;
        ++p;
    } else if (*p == 'j' || *p == 'L') {
        d.lengthBits = 64;
        ++p;
    } else if (*p == 'l' || *p == 'z' || *p == 't' || *p == 'q') {
        ++p;
    }
}

// Parses the directive after a '%'; false when the string ends inside it.
bool parseDirective(const char *p, Directive &d) noexcept
{
    readFlags(p, d);
    if (*p == '*') {
        d.star = true;
        ++p;
    } else {
        d.width = readNumber(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            d.star = true;
            ++p;
        } else {
            d.precision = readNumber(p);
        }
    }
    readLength(p, d);
    if (*p == '\0') {
        return false;
    }
    d.conversion = *p;
    d.end = p + 1;
    return true;
}

void putField(TextSink &sink, const Directive &d, const char *body, std::size_t n, bool zeroAllowed,
              std::size_t prefixLength) noexcept
{
    const int padding = std::max(0, d.width - static_cast<int>(n));
    if (d.left) {
        sink.put(body, n);
        sink.pad(' ', padding);
    } else if (d.zero && zeroAllowed) {
        sink.put(body, prefixLength);
        sink.pad('0', padding);
        sink.put(body + prefixLength, n - prefixLength);
    } else {
        sink.pad(' ', padding);
        sink.put(body, n);
    }
}

std::uint64_t truncateTo(std::uint64_t value, int bits) noexcept
{
    return bits >= 64 ? value : value & ((std::uint64_t{1} << bits) - 1);
}

void putInteger(TextSink &sink, const Directive &d, const EventArg *arg) noexcept
{
    const std::uint64_t raw = arg != nullptr && !arg->isText ? arg->value : 0;
    const int bits = d.lengthBits != 0 ? d.lengthBits : (arg != nullptr && arg->length == 8 ? 64 : 32);
    std::uint64_t magnitude = truncateTo(raw, bits);
    bool negative = false;
    const bool isSigned = d.conversion == 'd' || d.conversion == 'i';
    if (isSigned && bits < 64 && (magnitude >> (bits - 1)) != 0) {
        magnitude = (~magnitude + 1) & ((std::uint64_t{1} << bits) - 1);
        negative = true;
    } else if (isSigned && bits == 64 && static_cast<std::int64_t>(magnitude) < 0) {
        magnitude = ~magnitude + 1;
        negative = true;
    }
    const unsigned base = d.conversion == 'o' ? 8 : (d.conversion == 'x' || d.conversion == 'X') ? 16 : 10;
    const char *digitSet = d.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    char digits[kDescriptionSize + 32];
    std::size_t count = 0;
    for (std::uint64_t v = magnitude; v != 0; v /= base) {
        digits[count++] = digitSet[v % base];
    }
    const std::size_t minimum = d.precision < 0 ? 1 : static_cast<std::size_t>(d.precision);
    while (count < minimum) {
        digits[count++] = '0';
    }
    if (d.conversion == 'o' && d.alternate && (count == 0 || digits[count - 1] != '0')) {
        digits[count++] = '0';
    }

    char body[sizeof digits + 4];
    std::size_t n = 0;
    if (negative) {
        body[n++] = '-';
    } else if (isSigned && d.plus) {
        body[n++] = '+';
    } else if (isSigned && d.space) {
        body[n++] = ' ';
    }
    if (base == 16 && d.alternate && magnitude != 0) {
        body[n++] = '0';
        body[n++] = d.conversion;
    }
    const std::size_t prefixLength = n;
    while (count != 0) {
        body[n++] = digits[--count];
    }
    putField(sink, d, body, n, d.precision < 0, prefixLength);
}

void putCharacter(TextSink &sink, const Directive &d, const EventArg *arg) noexcept
{
    const char c = static_cast<char>(arg != nullptr && !arg->isText ? arg->value & 0xFFu : 0);
    putField(sink, d, &c, 1, false, 0);
}

void putText(TextSink &sink, const Directive &d, const EventArg *arg) noexcept
{
    const char *text = arg != nullptr && arg->isText && arg->text != nullptr ? arg->text : "(null)";
    std::size_t n = std::strlen(text);
    if (d.precision >= 0) {
        n = std::min(n, static_cast<std::size_t>(d.precision));
    }
    putField(sink, d, text, n, false, 0);
}

bool isIntegerConversion(char c) noexcept
{
    return std::strchr("diuoxX", c) != nullptr;
}

void formatWalk(TextSink &sink, const char *format, std::uint8_t argCount, const EventArg *args) noexcept
{
    std::size_t next = 0;
    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            sink.put(*p++);
            continue;
        }
        if (p[1] == '%') {
            sink.put('%');
            p += 2;
            continue;
        }
        Directive d;
        if (!parseDirective(p + 1, d)) {
            sink.put(p, std::strlen(p));
            return;
        }
        const EventArg *arg = next < argCount ? &args[next] : nullptr;
        ++next;
        if (d.star) {
            sink.put(p, static_cast<std::size_t>(d.end - p));
        } else if (isIntegerConversion(d.conversion)) {
            putInteger(sink, d, arg);
        } else if (d.conversion == 'c') {
            putCharacter(sink, d, arg);
        } else if (d.conversion == 's') {
            putText(sink, d, arg);
        } else {
            sink.put(p, static_cast<std::size_t>(d.end - p));
        }
        p = d.end;
    }
}

void copyText(char *text, const char *from) noexcept
{
    TextSink sink{text};
    sink.put(from, std::strlen(from));
}

} // namespace

int isEventFormatSafe(const char *format) noexcept
{
    static constexpr const char *kLengthModifiers = "lhLzjt";
    const char *p = format;
    while (*p != '\0') {
        if (*p++ != '%') {
            continue;
        }
        if (*p == '%') {
            ++p;
            continue;
        }
        while (*p != '\0' && std::isalpha(static_cast<unsigned char>(*p)) == 0) {
            ++p;
        }
        while (*p != '\0' && std::strchr(kLengthModifiers, *p) != nullptr) {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        if (*p == 'n' || *p == 'p') {
            return -1;
        }
        ++p;
    }
    return 0;
}

void fillDescriptionBuffer(char *text, const char *format, std::uint8_t argCount, const EventArg *args) noexcept
{
    if (isEventFormatSafe(format) != 0) {
        DEBUG_LOG(kLogError, "%s: Unsafe or invalid format string", __func__);
        TextSink sink{text};
        static constexpr char kPrefix[] = "Invalid event format: ";
        sink.put(kPrefix, sizeof kPrefix - 1);
        sink.put(format, std::strlen(format));
        return;
    }
    if (argCount == 0) {
        copyText(text, format);
        return;
    }
    if (argCount > kMaxFormatArgs) {
        DEBUG_LOG(kLogError, "%s: Cannot format event, upgrade application", __func__);
        copyText(text, "Cannot format event, Upgrade Application.");
        return;
    }
    TextSink sink{text};
    formatWalk(sink, format, argCount, args);
}

namespace
{

// Starts of the NUL-terminated fixed format strings in `area`, which ends with an added NUL so that
// the last string ends inside it. At most `wanted` of them.
std::size_t splitFixedFormat(const char *area, std::size_t size, const char **starts, std::size_t wanted) noexcept
{
    std::size_t found = 0;
    std::size_t offset = 0;
    while (offset < size && found < wanted) {
        starts[found++] = area + offset;
        offset = vh8::roundUp4(offset + std::strlen(area + offset) + 1);
    }
    return found;
}

EventArg integerArg(const QX8_ARG_MAP &map, Bytes argData) noexcept
{
    EventArg arg;
    arg.length = map.Length;
    const bool validLength = map.Length == 1 || map.Length == 2 || map.Length == 4 || map.Length == 8;
    if (validLength && fits(argData.size(), map.startLocation, map.Length)) {
        arg.value = loadZeroExtended<std::uint64_t>(argData.subspan(map.startLocation, map.Length));
    }
    return arg;
}

EventArg stringArg(const QX8_ARG_MAP &map, Bytes argData, char *slotText) noexcept
{
    EventArg arg;
    if (!fits(argData.size(), map.startLocation, map.Length)) {
        return arg;
    }
    const std::size_t limit = std::min<std::size_t>(map.Length, kArgTextSize - 1);
    std::size_t n = 0;
    while (n < limit && argData[map.startLocation + n] != 0) {
        slotText[n] = static_cast<char>(argData[map.startLocation + n]);
        ++n;
    }
    slotText[n] = '\0';
    arg.isText = true;
    arg.text = slotText;
    return arg;
}

} // namespace

std::uint32_t extractArgs(std::span<const QX8_ARG_MAP> maps, Bytes argData, Bytes fixedFormat, char *text,
                          const char *printString) noexcept
{
    const std::size_t count = maps.size();
    Buffer args = Buffer::allocate(count * sizeof(EventArg));
    if (!args) {
        DEBUG_LOG(kLogError, "%s: [args] memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    Buffer texts = Buffer::allocate(count * kArgTextSize);
    if (!texts) {
        DEBUG_LOG(kLogError, "%s: [tmpStr] memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    Buffer formatArea = Buffer::allocate(fixedFormat.size() + 1);
    Buffer formatStarts = Buffer::allocate(count * sizeof(const char *));
    if (!formatArea || !formatStarts) {
        DEBUG_LOG(kLogError, "%s: [formatString] memory allocation failed", __func__);
        return QX8_ERR_MEM_ALLOC_FAILED;
    }
    copyBounded(formatArea.span(), fixedFormat);
    auto *starts = static_cast<const char **>(static_cast<void *>(formatStarts.data()));
    const std::size_t fixedWanted = static_cast<std::size_t>(
        std::count_if(maps.begin(), maps.end(), [](const QX8_ARG_MAP &m) { return m.ArgType == kArgFixedFormat; }));
    const std::size_t fixedCount = splitFixedFormat(static_cast<const char *>(static_cast<void *>(formatArea.data())),
                                                    fixedFormat.size(), starts, fixedWanted);

    auto *slots = static_cast<EventArg *>(static_cast<void *>(args.data()));
    for (std::size_t i = 0; i < count; ++i) {
        const QX8_ARG_MAP &map = maps[i];
        slots[i] = EventArg{};
        switch (map.ArgType) {
        case kArgFixedFormat:
            if (map.startLocation < fixedCount) {
                slots[i].isText = true;
                slots[i].text = starts[map.startLocation];
            }
            break;
        case kArgInteger:
            slots[i] = integerArg(map, argData);
            break;
        case kArgString:
            slots[i] =
                stringArg(map, argData, static_cast<char *>(static_cast<void *>(texts.data())) + i * kArgTextSize);
            break;
        case kArgBitField:
            DEBUG_LOG(kLogDetail, "BitField argType, yet to implement");
            break;
        default:
            break;
        }
    }
    const auto argCount = static_cast<std::uint8_t>(std::min<std::size_t>(count, 0xFF));
    fillDescriptionBuffer(text, printString, argCount, slots);
    return 0;
}

} // namespace vh8::events
