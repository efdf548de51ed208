#include "grids/input/TextInput.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "grids/input/CharClass.h"
#include "grids/input/FileStatus.h"
#include "grids/input/NumberBlocks.h"
#include "grids/input/NumberText.h"
#include "grids/input/PlainDecimal.h"

static_assert(sizeof(long) == 8, "long is read as a 64-bit integer");

namespace {

constexpr std::size_t kHeadroom = 16;          // room for pushed-back characters
constexpr std::size_t kFirstRead = 64 * 1024;  // probes read little; decoders soon read more
constexpr std::size_t kFastWindow = 32;        // bytes a plain number is looked for in
constexpr std::uint64_t kShortRun = 2;

using ascii::isDigit;
using ascii::isSpace;
constexpr int lower(int c) { return ascii::toLower(c); }
constexpr bool isHexDigit(int c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Takes characters for a number that is passed over.
struct Ignored {
    void add(char) {}
};

}  // namespace

struct TextInput::Integer {
    bool negative = false;
    bool overflow = false;  // beyond 64 bits
    std::uint64_t magnitude = 0;

    void add(unsigned digit, unsigned base) {
        if (magnitude > (UINT64_MAX - digit) / base) {
            overflow = true;
        } else if (!overflow) {
            magnitude = magnitude * base + digit;
        }
    }
    // What strtol gives for the text: held to the type's range.
    long toLong() const {
        if (negative) {
            if (overflow || magnitude > std::uint64_t{1} << 63) return LONG_MIN;
            return static_cast<long>(0 - magnitude);
        }
        if (overflow || magnitude > static_cast<std::uint64_t>(LONG_MAX)) return LONG_MAX;
        return static_cast<long>(magnitude);
    }
    // What strtoul gives: a negative number wraps around, one beyond the type gives the largest.
    unsigned long toUnsignedLong() const {
        if (overflow) return ULONG_MAX;
        return negative ? 0 - magnitude : magnitude;
    }
};

TextInput::TextInput(int descriptor, std::size_t capacity)
    : descriptor_(descriptor), capacity_(std::max(capacity, kMinimumCapacity)) {
    if (descriptor < 0) return;
    struct stat status;
    const off_t start = lseek(descriptor, 0, SEEK_CUR);
    const bool regular = statusOf(descriptor, status) == 0 && S_ISREG(status.st_mode);
    allocate(start, regular ? status.st_size : -1);
}

TextInput::TextInput(int descriptor, OpenedFile file, std::size_t capacity)
    : descriptor_(descriptor), capacity_(std::max(capacity, kMinimumCapacity)) {
    if (descriptor >= 0) allocate(0, file.size);
}

void TextInput::allocate(std::int64_t start, std::int64_t size) {
    // A small file needs no more buffer than its size (reads still loop should it grow).
    if (start >= 0 && size >= start) {
        const auto left = static_cast<std::uint64_t>(size - start) + 1;
        if (left < capacity_) capacity_ = std::max<std::size_t>(static_cast<std::size_t>(left), kMinimumCapacity);
    }
    storage_ = allocateArray<unsigned char>(kHeadroom + capacity_ + kFastWindow);
    if (storage_ == nullptr) return;
    // Numbers at the buffer's start may be read eight bytes at a time from before them.
    std::memset(storage_.get(), '0', kHeadroom);
    data_ = storage_.get() + kHeadroom;
    begin_ = pos_ = end_ = mainEnd_ = data_;
    seekable_ = start >= 0;
    endOffset_ = seekable_ ? start : 0;
    nextRead_ = std::min(kFirstRead, capacity_);
}

TextInput::TextInput(std::string_view text) { assign(text); }

bool TextInput::assign(std::string_view text) {
    descriptor_ = -1;
    if (storage_ == nullptr || capacity_ < text.size()) {
        capacity_ = std::max(text.size(), kMinimumCapacity);
        storage_ = allocateArray<unsigned char>(kHeadroom + capacity_ + kFastWindow);
        if (storage_ == nullptr) {
            capacity_ = 0;
            pos_ = end_ = nullptr;
            return false;
        }
        std::memset(storage_.get(), '0', kHeadroom);
    }
    data_ = storage_.get() + kHeadroom;
    if (!text.empty()) std::memcpy(data_, text.data(), text.size());
    // Blanks after the text, so that its last token is found in a window of 32 bytes too.
    std::memset(data_ + text.size(), ' ', kFastWindow);
    begin_ = pos_ = data_;
    end_ = mainEnd_ = data_ + text.size();
    mainPos_ = nullptr;
    backup_ = false;
    atEnd_ = false;
    seekable_ = true;
    endOffset_ = static_cast<std::int64_t>(text.size());
    nextRead_ = 0;
    return true;
}

TextInput::~TextInput() = default;

TextInput::TextInput(TextInput &&other) noexcept { *this = std::move(other); }

TextInput &TextInput::operator=(TextInput &&other) noexcept {
    if (this != &other) {
        descriptor_ = other.descriptor_;
        storage_ = std::move(other.storage_);
        data_ = other.data_;
        begin_ = other.begin_;
        pos_ = std::exchange(other.pos_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        mainPos_ = other.mainPos_;
        mainEnd_ = other.mainEnd_;
        backup_ = other.backup_;
        atEnd_ = other.atEnd_;
        seekable_ = other.seekable_;
        capacity_ = other.capacity_;
        endOffset_ = other.endOffset_;
        nextRead_ = other.nextRead_;
    }
    return *this;
}

// --- The buffer -----------------------------------------------------------------------

bool TextInput::readMore() {
    if (descriptor_ < 0) {
        atEnd_ = true;
        return false;
    }
    const auto room = static_cast<std::size_t>(data_ + capacity_ - mainEnd_);
    ssize_t got;
    do {
        got = ::read(descriptor_, mainEnd_, std::min(nextRead_, room));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        atEnd_ = true;
        return false;
    }
    mainEnd_ += got;
    end_ = mainEnd_;
    endOffset_ += got;
    nextRead_ = std::min(2 * nextRead_, capacity_);
    return true;
}

void TextInput::leaveBackup() {
    pos_ = mainPos_;
    end_ = mainEnd_;
    backup_ = false;
}

int TextInput::underflow() {
    if (storage_ == nullptr) return EOF;
    if (backup_) {
        leaveBackup();
        if (pos_ < end_) return *pos_++;
    }
    if (atEnd_ || descriptor_ < 0) {
        atEnd_ = true;
        return EOF;
    }
    // Everything buffered has been read: the next block starts the buffer afresh.
    begin_ = pos_ = end_ = mainEnd_ = data_;
    if (!readMore()) return EOF;
    return *pos_++;
}

bool TextInput::fillMore(std::size_t wanted) {
    // A text in memory is all in the buffer already.
    if (backup_ || atEnd_ || storage_ == nullptr || descriptor_ < 0) return false;
    auto available = static_cast<std::size_t>(end_ - pos_);
    std::memmove(data_, pos_, available);
    begin_ = pos_ = data_;
    end_ = mainEnd_ = data_ + available;
    while (available < wanted) {
        if (!readMore()) return false;
        available = static_cast<std::size_t>(end_ - pos_);
    }
    return true;
}

int TextInput::ungetChar(int c) {
    if (c == EOF || storage_ == nullptr) return EOF;
    const auto byte = static_cast<unsigned char>(c);
    atEnd_ = false;
    if (!backup_ && pos_ > begin_ && pos_[-1] == byte) {
        --pos_;
        return byte;
    }
    if (backup_) {
        if (pos_ == storage_.get()) return EOF;
        *--pos_ = byte;
        return byte;
    }
    // Another character than the one read: it is read from the headroom, and the buffer
    // keeps the file's bytes for a later seek back.
    mainPos_ = pos_;
    backup_ = true;
    pos_ = data_ - 1;
    end_ = data_;
    *pos_ = byte;
    return byte;
}

std::size_t TextInput::read(void *buffer, std::size_t size) {
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (pos_ < end_) {
            const std::size_t n = std::min(size - done, static_cast<std::size_t>(end_ - pos_));
            std::memcpy(out + done, pos_, n);
            pos_ += n;
            done += n;
            continue;
        }
        if (backup_) {
            leaveBackup();
            continue;
        }
        if (atEnd_ || storage_ == nullptr || descriptor_ < 0) break;
        begin_ = pos_ = end_ = mainEnd_ = data_;
        const std::size_t left = size - done;
        if (left < capacity_) {
            if (!readMore()) break;
            continue;
        }
        // A large block goes straight to the caller.
        ssize_t got;
        do {
            got = ::read(descriptor_, out + done, left);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            atEnd_ = true;
            break;
        }
        endOffset_ += got;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t TextInput::readLine(char *buffer, std::size_t size) {
    if (size == 0) return 0;
    std::size_t length = 0;
    while (length + 1 < size) {
        if (pos_ == end_) {
            const int c = underflow();
            if (c == EOF) break;
            buffer[length++] = static_cast<char>(c);
            if (c == '\n') break;
            continue;
        }
        const std::size_t n = std::min(size - 1 - length, static_cast<std::size_t>(end_ - pos_));
        const auto *newline = static_cast<const unsigned char *>(std::memchr(pos_, '\n', n));
        const std::size_t taken = newline != nullptr ? static_cast<std::size_t>(newline - pos_) + 1 : n;
        std::memcpy(buffer + length, pos_, taken);
        pos_ += taken;
        length += taken;
        if (newline != nullptr) break;
    }
    buffer[length] = '\0';
    return length;
}

std::int64_t TextInput::tell() const {
    if (!seekable_ || storage_ == nullptr) return -1;
    std::int64_t offset = endOffset_ - (mainEnd_ - (backup_ ? mainPos_ : pos_));
    if (backup_) offset -= end_ - pos_;
    return offset >= 0 ? offset : -1;
}

bool TextInput::seek(std::int64_t offset, int whence) {
    if (storage_ == nullptr) return false;
    // Relative to the position a pushed-back character gives; the character itself goes
    // whether the seek succeeds or not.
    const std::int64_t target = whence == SEEK_CUR ? tell() + offset : offset;
    if (backup_) leaveBackup();
    if (!seekable_) return false;
    if (whence == SEEK_END) {
        const off_t end = lseek(descriptor_, static_cast<off_t>(offset), SEEK_END);
        if (end < 0) return false;
        endOffset_ = end;
        begin_ = pos_ = end_ = mainEnd_ = data_;
        atEnd_ = false;
        return true;
    }
    if ((whence != SEEK_SET && whence != SEEK_CUR) || target < 0) {
        errno = EINVAL;
        return false;
    }
    atEnd_ = false;
    // Within what is buffered the position moves in the buffer.
    if (target <= endOffset_ && target >= endOffset_ - (mainEnd_ - begin_)) {
        pos_ = mainEnd_ - (endOffset_ - target);
        return true;
    }
    if (lseek(descriptor_, static_cast<off_t>(target), SEEK_SET) < 0) return false;
    endOffset_ = target;
    begin_ = pos_ = end_ = mainEnd_ = data_;
    return true;
}

void TextInput::rewind() { seek(0, SEEK_SET); }

// --- Formatted input --------------------------------------------------------------------

int TextInput::skipWhite() {
    int c;
    do {
        c = getChar();
    } while (isSpace(c));
    return c;
}

// One "%f": takes what the C library takes and hands the taken characters to `sink`.
// Returns 1 when they hold a number that strtod converts, else 0 (or EOF at the end of
// input before the number started).
template <typename Sink>
int TextInput::scanReal(Sink &sink) {
    int c = skipWhite();
    if (c == EOF) return EOF;
    const bool sign = c == '-' || c == '+';
    if (sign) {
        sink.add(static_cast<char>(c));
        c = getChar();
        if (c == EOF) return 0;
    }

    // "nan", "inf" and "infinity" in any case; a character that breaks the word is taken.
    if (lower(c) == 'n' || lower(c) == 'i') {
        const bool infinity = lower(c) == 'i';
        const char *word = infinity ? "inf" : "nan";
        sink.add(static_cast<char>(c));
        for (int i = 1; i < 3; ++i) {
            c = getChar();
            if (c == EOF || lower(c) != word[i]) return 0;
            sink.add(static_cast<char>(c));
        }
        if (!infinity) return 1;
        c = getChar();
        if (lower(c) != 'i') {
            ungetChar(c);
            return 1;
        }
        sink.add(static_cast<char>(c));
        for (const char *rest = "nity"; *rest != '\0'; ++rest) {
            c = getChar();
            if (c == EOF || lower(c) != *rest) return 0;
            sink.add(static_cast<char>(c));
        }
        return 1;
    }

    std::uint64_t taken = sign ? 1 : 0;
    bool hex = false, gotDigit = false, gotDot = false, gotExponent = false, lastWasExponent = false;
    char exponentLetter = 'e';
    if (c == '0') {
        sink.add('0');
        ++taken;
        c = getChar();
        if (lower(c) == 'x') {
            sink.add(static_cast<char>(c));
            ++taken;
            hex = true;
            exponentLetter = 'p';
            c = getChar();
        } else {
            gotDigit = true;
        }
    }
    for (; c != EOF; c = getChar()) {
        if (isDigit(c) || (hex && !gotExponent && isHexDigit(c))) {
            gotDigit = true;
            lastWasExponent = false;
        } else if (lastWasExponent && (c == '-' || c == '+')) {
            lastWasExponent = false;
        } else if (gotDigit && !gotExponent && lower(c) == exponentLetter) {
            c = exponentLetter;
            gotExponent = gotDot = lastWasExponent = true;
        } else if (c == '.' && !gotDot) {
            gotDot = true;
            lastWasExponent = false;
        } else {
            ungetChar(c);
            break;
        }
        sink.add(static_cast<char>(c));
        ++taken;
    }
    if (taken == (sign ? 1u : 0u) || (hex && taken == (sign ? 3u : 2u))) return 0;
    // strtod takes something of every such text but one without a digit (a point, a sign
    // and a point); after "0x" it takes at least the 0.
    return hex || gotDigit ? 1 : 0;
}

// One "%d", "%Nd", "%ld" or "%lu" (base 10) or "%i" (base 0: the prefix decides).
int TextInput::scanInteger(int base, int width, Integer &number) {
    if (base == 10 && fastInteger(width, number)) return 1;
    int c = skipWhite();
    if (c == EOF) return EOF;
    int left = width > 0 ? width : -1;  // characters the field may still take; -1 for any
    bool digits = false;
    if (c == '-' || c == '+') {
        number.negative = c == '-';
        if (left > 0) --left;
        c = getChar();
    }
    if (left != 0 && c == '0') {
        if (left > 0) --left;
        digits = true;
        c = getChar();
        if (left != 0 && lower(c) == 'x') {
            if (base == 0) base = 16;
            if (base == 16) {
                if (left > 0) --left;
                c = getChar();
            }
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    while (c != EOF && left != 0) {
        int digit;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (base == 16 && isHexDigit(c)) {
            digit = lower(c) - 'a' + 10;
        } else {
            break;
        }
        if (digit >= base) break;
        number.add(static_cast<unsigned>(digit), static_cast<unsigned>(base));
        digits = true;
        if (left > 0) --left;
        c = getChar();
    }
    ungetChar(c);
    return digits ? 1 : 0;
}

int TextInput::scanLong(long &value) {
    Integer number;
    const int result = scanInteger(10, 0, number);
    if (result == 1) value = number.toLong();
    return result;
}

int TextInput::scanUnsignedLong(unsigned long &value) {
    Integer number;
    const int result = scanInteger(10, 0, number);
    if (result == 1) value = number.toUnsignedLong();
    return result;
}

int TextInput::scanShort(short &value) {
    Integer number;
    const int result = scanInteger(0, 0, number);
    if (result == 1) value = static_cast<short>(number.toLong());
    return result;
}

int TextInput::scanInt(int &value, int width) {
    Integer number;
    const int result = scanInteger(10, width, number);
    if (result == 1) value = static_cast<int>(number.toLong());
    return result;
}

int TextInput::skipInt(int width) {
    Integer number;
    return scanInteger(10, width, number);
}

// A token found in 32 bytes: its place, and the classes of those bytes for its form.
struct TextInput::Token {
    unsigned char *start;
    unsigned char *end;
    std::uint32_t bits;  // the token's bytes among the 32
    number_blocks::Classes32 classes;
};

bool TextInput::plainToken(Token &token) {
    // A text in memory has blanks after its end, so its last token is found like any other.
    const bool inText = descriptor_ < 0 && !backup_ && storage_ != nullptr;
    if (!inText && !fill(kFastWindow)) return false;
    token.classes = number_blocks::classify32(pos_);
    const std::uint32_t spaces = token.classes.space;
    if (spaces == 0xffffffffu) return false;
    const int first = std::countr_zero(~spaces);
    const std::uint32_t after = spaces >> first;
    if (after == 0) return false;
    const int length = std::countr_zero(after);
    token.start = pos_ + first;
    token.end = token.start + length;
    token.bits = (length == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << length) - 1) << first;
    return true;
}

namespace {

using plain_decimal::Decimal;
using plain_decimal::plainValue;

// Reads the token `p` .. `end` in one pass; false unless it is one whole plain decimal,
// maybe with an exponent ('e' or 'E', an optional sign and at least one digit): one number
// that strtod takes whole.
bool parseDecimal(const unsigned char *p, const unsigned char *end, Decimal &decimal) {
    decimal.negative = *p == '-';
    if (decimal.negative || *p == '+') ++p;
    bool point = false;
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (digit < 10) {
            decimal.mantissa = decimal.mantissa * 10 + digit;
            ++decimal.digits;
            decimal.fraction += point;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (decimal.digits == 0) return false;
    if (p == end) return true;
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (p == end) return false;
    for (; p < end; ++p) {
        if (!isDigit(*p)) return false;
    }
    decimal.exponent = true;
    return true;
}

// The form of a token from the classes of its bytes: a plain decimal (optional sign,
// digits with at most one point, at least one digit), maybe with an exponent ('e' or 'E',
// an optional sign, at least one digit); such a token is one number that strtod takes
// whole. Nothing for anything else.
enum class Form { none, decimal, scientific };

Form formOf(const number_blocks::Classes32 &c, std::uint32_t token) {
    const std::uint32_t first = token & (~token + 1);
    const std::uint32_t exponent = c.exponent & token;
    if ((token & ~(c.digit | c.dot | c.sign | c.exponent)) != 0 || (exponent & (exponent - 1)) != 0) return Form::none;
    const std::uint32_t mantissa = exponent != 0 ? token & (exponent - 1) : token;
    const std::uint32_t dots = c.dot & token;
    if ((c.sign & token & ~(first | exponent << 1)) != 0 || (dots & ~mantissa) != 0 || (dots & (dots - 1)) != 0 ||
        (c.digit & mantissa) == 0) {
        return Form::none;
    }
    if (exponent == 0) return Form::decimal;
    const std::uint32_t digits = token & ~(mantissa | exponent | (c.sign & exponent << 1));
    return digits != 0 && (digits & ~c.digit) == 0 ? Form::scientific : Form::none;
}

// from_chars of a whole token (which rounds as strtof and strtod do); false where it gives
// no value (a result out of range, which the full rules then decide).
template <typename Real>
bool convertWhole(const unsigned char *text, const unsigned char *end, Real &value) {
    const char *first = reinterpret_cast<const char *>(text) + (*text == '+' ? 1 : 0);
    const auto [stop, error] = std::from_chars(first, reinterpret_cast<const char *>(end), value);
    return error == std::errc{} && stop == reinterpret_cast<const char *>(end);
}

}  // namespace

float plain_decimal::exactFloat(const unsigned char *text, const unsigned char *end) {
    float value;
    if (convertWhole(text, end, value)) return value;
    // Past the range of floats the full conversion says what strtof gives (an infinity, a
    // zero).
    NumberText number;
    for (const unsigned char *p = text; p < end; ++p) number.add(static_cast<char>(*p));
    return number.toFloat();
}

// A plain decimal ("-12.375", "1.25E+02") followed by white space, converted straight
// from the buffer. False, with nothing taken, for anything else: the full rules then
// decide.
bool TextInput::fastFloat(float &value) {
    Token token;
    if (!plainToken(token)) return false;
    const Form form = formOf(token.classes, token.bits);
    if (form == Form::none) return false;
    if (form == Form::decimal) {
        Decimal decimal;
        parseDecimal(token.start, token.end, decimal);
        value = plainValue(token.start, token.end, decimal);
    } else if (!convertWhole(token.start, token.end, value)) {
        return false;
    }
    pos_ = token.end;
    return true;
}

inline TextInput::Integer TextInput::plainInteger(const unsigned char *p, const unsigned char *end) {
    Integer number;
    number.negative = *p == '-';
    if (number.negative || *p == '+') ++p;
    if (end - p <= 8) {
        // Tokens lie in the buffer, which has room before it.
        number.magnitude = number_blocks::eightDigits(end, end - p);
    } else if (end - p <= 19) {
        // 19 digits never overflow 64 bits.
        for (; p < end; ++p) number.magnitude = number.magnitude * 10 + static_cast<unsigned>(*p - '0');
    } else {
        for (; p < end; ++p) number.add(static_cast<unsigned>(*p - '0'), 10);
    }
    return number;
}

// A plain decimal integer (of at most `width` characters when that is not 0) followed by
// white space.
bool TextInput::fastInteger(int width, Integer &number) {
    Token token;
    if (!plainToken(token) || (width > 0 && token.end - token.start > width)) return false;
    // Digits, after an optional sign.
    const std::uint32_t first = token.bits & (~token.bits + 1);
    const std::uint32_t digits = token.bits & ~(token.classes.sign & first);
    if (digits == 0 || (digits & ~token.classes.digit) != 0) return false;
    number = plainInteger(token.start, token.end);
    pos_ = token.end;
    return true;
}

int TextInput::scanFloat(float &value) {
    if (fastFloat(value)) return 1;
    NumberText text;
    const int result = scanReal(text);
    if (result == 1) value = text.toFloat();
    return result;
}

int TextInput::scanDouble(double &value) {
    Token token;
    if (plainToken(token) && formOf(token.classes, token.bits) != Form::none &&
        convertWhole(token.start, token.end, value)) {
        pos_ = token.end;
        return 1;
    }
    NumberText text;
    const int result = scanReal(text);
    if (result == 1) value = text.toDouble();
    return result;
}

int TextInput::skipFloat() {
    Token token;
    if (plainToken(token) && formOf(token.classes, token.bits) != Form::none) {
        pos_ = token.end;
        return 1;
    }
    Ignored ignored;
    return scanReal(ignored);
}

int TextInput::scanToken(char *buffer, int width) {
    int c = skipWhite();
    if (c == EOF) return EOF;
    int length = 0;
    do {
        if (isSpace(c)) {
            ungetChar(c);
            break;
        }
        buffer[length++] = static_cast<char>(c);
    } while (length < width && (c = getChar()) != EOF);
    buffer[length] = '\0';
    return 1;
}

int TextInput::scanChars(char *buffer, int count) {
    int c = getChar();
    if (c == EOF) return EOF;
    int length = 0;
    do {
        buffer[length++] = static_cast<char>(c);
    } while (length < count && (c = getChar()) != EOF);
    return 1;
}

int TextInput::skipChars(int count) {
    if (getChar() == EOF) return EOF;
    for (int taken = 1; taken < count && getChar() != EOF; ++taken) {
    }
    return 0;
}

// --- Many numbers passed over ---------------------------------------------------------

template <typename Runs, typename Single>
int TextInput::skipMany(std::uint64_t count, std::uint64_t &skipped, Runs runs, Single single) {
    skipped = 0;
    while (skipped < count) {
        // A few numbers are quicker passed one by one than counted in blocks.
        if (count - skipped >= kShortRun && fill(number_blocks::kBlock)) {
            // As many whole blocks as the buffer holds; then it is refilled, or the
            // number that ended the clean run is passed over on its own.
            const number_blocks::Run run = runs(pos_, end_, count - skipped);
            pos_ += run.length;
            skipped += run.count;
            if (run.done) break;
            if (run.length > 0) continue;
        }
        const int result = single();
        if (result != 1) return result;
        ++skipped;
    }
    return 1;
}

// --- Every n-th number kept ---------------------------------------------------------

template <typename Runs, typename Single>
int TextInput::scanEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, std::uint64_t &place, Runs runs,
                         Single single) {
    place = from;
    // How many numbers come before the next kept one, and that one's slot: kept up to date
    // without dividing.
    number_blocks::Every every;
    every.stride = stride;
    every.before = (stride - from % stride) % stride;
    every.slot = from / stride + (every.before == 0 ? 0 : 1);
    while (place < to) {
        if (fill(number_blocks::kBlock)) {
            // As many whole blocks as the buffer holds; then it is refilled, or the number
            // that ended the clean run is read on its own.
            const number_blocks::Run run = runs(pos_, end_, to - place, every);
            pos_ += run.length;
            place += run.count;
            if (run.done) break;
            if (run.length > 0) continue;
        }
        const int result = every.before == 0 ? single(true, every.slot++) : single(false, 0);
        if (result != 1) return result;
        ++place;
        every.before = every.before == 0 ? stride - 1 : every.before - 1;
    }
    return 1;
}

int TextInput::scanFloatsEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, float *kept,
                               std::uint64_t &place) {
    const auto reals = number_blocks::kernels().placeReals;
    return scanEvery(
        from, to, stride, place,
        [reals, kept](const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted,
                      number_blocks::Every &every) { return reals(bytes, limit, wanted, every, kept); },
        [this, kept](bool keep, std::uint64_t index) { return keep ? scanFloat(kept[index]) : skipFloat(); });
}

int TextInput::scanIntsEvery(int width, std::uint64_t from, std::uint64_t to, std::uint64_t stride, int *kept,
                             std::uint64_t &place) {
    const number_blocks::Kernels &kernels = number_blocks::kernels();
    return scanEvery(
        from, to, stride, place,
        [&kernels, width, kept](const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted,
                                number_blocks::Every &every) {
            // Fields of up to eight characters (a DEM's) are read by the kernel whole.
            if (width > 0 && width <= 8) return kernels.placeIntegers(bytes, limit, wanted, width, every, kept);
            return number_blocks::placeRun(
                bytes, limit, wanted, every,
                [&kernels, width](const unsigned char *block) { return kernels.integers(block, width); },
                [kept](const unsigned char *text, const unsigned char *end, std::uint64_t slot) {
                    kept[slot] = static_cast<int>(plainInteger(text, end).toLong());
                });
        },
        [this, kept, width](bool keep, std::uint64_t index) {
            return keep ? scanInt(kept[index], width) : skipInt(width);
        });
}

int TextInput::skipFloats(std::uint64_t count, std::uint64_t &skipped) {
    return skipMany(count, skipped, number_blocks::kernels().realRun, [this] { return skipFloat(); });
}

int TextInput::skipInts(int width, std::uint64_t count, std::uint64_t &skipped) {
    const auto integers = number_blocks::kernels().integerRun;
    return skipMany(
        count, skipped,
        [integers, width](const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted) {
            return integers(bytes, limit, wanted, width);
        },
        [this, width] { return skipInt(width); });
}
