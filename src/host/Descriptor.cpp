/*
 * Turns descriptor trees into a flat big-endian byte form and back, and converts the text and type
 * codes held in their leaves. unflatten checks the opening mark, then read descends through nested
 * lists and records, each confined to its own bytes, and gives up on the whole tree at the first
 * field that doesn't fit. flatten walks the tree the same way through write and writeItem, so the
 * two directions must agree on padding, the reserved block and the order of counts and keys. Text
 * passes through nextUtf8 on its way in, which replaces malformed input instead of failing.
 */
#include "host/Descriptor.h"
#include "bridge/Utf8.h"

#include <algorithm>
#include <array>

namespace fw::host {

namespace {

constexpr std::string_view wholeMagic = "dle2";
// Sits between the length and the count of an outermost list or record, and is counted in that
// length. Reading skips it unchecked; writing fills it with four 32-bit words.
constexpr std::size_t reservedBlock = 16;

// Mac OS Roman, bytes 0x80-0xFF, as Unicode scalar values.
constexpr std::array<char16_t, 128> macRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

constexpr char32_t replacement = 0xFFFD;

// Decodes the character at `i` and moves `i` past it; `i` must be below s.size(). Malformed input
// yields U+FFFD and moves on by one byte only, so a valid character right after a broken lead byte
// is still found, and a caller's loop always ends.
char32_t nextUtf8(std::string_view s, std::size_t& i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = at(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n;
    // The smallest value that needs this many bytes, used below to refuse overlong forms. C0 80
    // decodes to 0, which is below 0x80, so it becomes two replacements, one for each byte.
    char32_t min;
    if ((c & 0xE0) == 0xC0) { n = 1; c &= 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 2; c &= 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 3; c &= 0x07; min = 0x10000; }
    else { ++i; return replacement; }
    // A sequence cut off by the end of the text is caught before its missing bytes are read.
    if (s.size() - i < static_cast<std::size_t>(n) + 1) { ++i; return replacement; }
    char32_t v = c;
    for (int k = 1; k <= n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) { ++i; return replacement; }
        v = (v << 6) | (at(i + k) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { ++i; return replacement; }
    i += n + 1;
    return v;
}

// Valid text comes out unchanged. Each malformed step puts in U+FFFD, three bytes long in UTF-8,
// so the result can outgrow the reserved size.
std::string cleanUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) appendUtf8(out, nextUtf8(s, i));
    return out;
}

// UTF-16 in the byte order its mark names; without a mark, little-endian
// (the byte order of the machines that write it).
std::string utf16ToUtf8(std::string_view s) {
    bool big = false;
    std::size_t i = 0;
    if (s.size() >= 2) {
        auto b0 = static_cast<unsigned char>(s[0]), b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xFE && b1 == 0xFF) { big = true; i = 2; }
        else if (b0 == 0xFF && b1 == 0xFE) { i = 2; }
    }
    // `k + 1` must be within the text, which the callers ensure by testing for two remaining bytes
    // first.
    auto unit = [&](std::size_t k) -> char32_t {
        auto lo = static_cast<unsigned char>(s[big ? k + 1 : k]);
        auto hi = static_cast<unsigned char>(s[big ? k : k + 1]);
        return (char32_t(hi) << 8) | lo;
    };
    std::string out;
    out.reserve(s.size());
    while (s.size() - i >= 2) {
        char32_t u = unit(i);
        i += 2;
        // A high surrogate uses up the next unit only when that unit is a low one. Otherwise it is
        // replaced alone, and the next unit is read again on its own.
        if (u >= 0xD800 && u <= 0xDBFF && s.size() - i >= 2) {
            char32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? replacement : u);
    }
    if (i < s.size()) appendUtf8(out, replacement);  // a lone trailing byte
    return out;
}

// Writes no byte order mark and puts the low byte first, which is how utf16ToUtf8 reads unmarked
// text.
std::string utf8ToUtf16(std::string_view s) {
    std::string out;
    auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = nextUtf8(s, i);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the upper ten bits give 0xD83D, the lower ten 0xDE00.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::string macRomanToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        appendUtf8(out, b < 0x80 ? char32_t(b) : char32_t(macRoman[b - 0x80]));
    }
    return out;
}

std::string utf8ToMacRoman(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = nextUtf8(s, i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        // The index in the table plus 0x80 is the byte: U+00E9 is at index 14, so it becomes 0x8E.
        // A character the table lacks, U+FFFD included, stays '?'.
        for (std::size_t k = 0; k < macRoman.size(); ++k)
            if (macRoman[k] == c) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        out += mapped;
    }
    return out;
}

// Reads big-endian fields from a byte range; every read is checked against
// what remains, so nothing is ever read past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // Can't wrap below zero, as pos_ moves only after a check that the bytes are there.
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool u32(std::uint32_t& v) {
        if (remaining() < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes_[pos_ + k]);
        pos_ += 4;
        return true;
    }
    // `out` is a view into the reader's own bytes, not a copy, so it lasts only as long as they
    // do. On failure neither `out` nor the position changes.
    bool take(std::size_t n, std::string_view& out) {
        if (remaining() < n) return false;
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(std::size_t n) {
        std::string_view ignored;
        return take(n, ignored);
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

bool isContainer(FourCC t) { return t == type::list || isRecordType(t); }

// One descriptor. Inside a list or record (`top` false), odd-length data is
// followed by a pad byte, absent only at the very end of the container.
std::optional<Descriptor> read(Reader& in, int depth, int maxDepth, bool top) {
    std::uint32_t typeCode = 0, length = 0;
    std::string_view body;
    if (!in.u32(typeCode) || !in.u32(length) || !in.take(length, body)) return std::nullopt;
    // The pad byte isn't counted in `length`, so it has to be stepped over here or the next item
    // would start one byte early.
    if (!top && (length & 1u) && in.remaining() > 0) in.skip(1);
    if (!isContainer(typeCode)) return Descriptor::scalar(typeCode, std::string(body));

    // Bounds the recursion. With maxDepth 1 the outermost container is opened, but a list inside
    // it keeps its raw body as `undecoded`, which write puts back byte for byte.
    if (depth >= maxDepth && !top) {
        Descriptor d = Descriptor::scalar(typeCode, std::string(body));
        d.kind = Descriptor::Kind::undecoded;
        return d;
    }
    // Items are read from the body alone, so a nested length can't reach into the bytes that
    // follow this container. Bytes left over after the last counted item are ignored.
    Reader inner(body);
    if (top && (typeCode == type::list || typeCode == type::record) && !inner.skip(reservedBlock))
        return std::nullopt;
    std::uint32_t count = 0;
    if (!inner.u32(count) || !inner.skip(4)) return std::nullopt;

    Descriptor d;
    d.type = typeCode;
    // The count is not trusted for reserving: every item takes at least eight
    // bytes, so a false count runs out of bytes and fails.
    if (typeCode == type::list) {
        d.kind = Descriptor::Kind::list;
        for (std::uint32_t k = 0; k < count; ++k) {
            auto item = read(inner, depth + 1, maxDepth, /*top=*/false);
            if (!item) return std::nullopt;
            d.items.push_back(std::move(*item));
        }
    } else {
        d.kind = Descriptor::Kind::record;
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint32_t key = 0;
            if (!inner.u32(key)) return std::nullopt;
            auto value = read(inner, depth + 1, maxDepth, /*top=*/false);
            if (!value) return std::nullopt;
            d.fields.push_back({key, std::move(*value)});
        }
    }
    return d;
}

void putU32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// Declared ahead because write and writeItem call each other.
void write(std::string& out, const Descriptor& d, bool top);

void writeItem(std::string& out, const Descriptor& d) {
    std::size_t start = out.size();
    write(out, d, /*top=*/false);
    // The 8 takes off the type and length words, leaving the data size. Three bytes of text thus
    // take 8 + 3 + 1 bytes, while their length field still says 3. The pad does count towards the
    // enclosing container's length.
    if ((out.size() - start - 8) & 1u) out += '\0';
}

void write(std::string& out, const Descriptor& d, bool top) {
    putU32(out, d.type);
    if (d.kind == Descriptor::Kind::scalar || d.kind == Descriptor::Kind::undecoded) {
        putU32(out, static_cast<std::uint32_t>(d.data.size()));
        out += d.data;
        return;
    }
    // Kept as an index, since appending may move the string's memory.
    std::size_t lengthAt = out.size();
    putU32(out, 0);  // filled in below
    if (top && (d.type == type::list || d.type == type::record)) {
        putU32(out, 0);
        putU32(out, 0);
        putU32(out, 0x18);
        putU32(out, d.type);
    }
    if (d.kind == Descriptor::Kind::list) {
        putU32(out, static_cast<std::uint32_t>(d.items.size()));
        putU32(out, 0);
        for (const auto& item : d.items) writeItem(out, item);
    } else {
        putU32(out, static_cast<std::uint32_t>(d.fields.size()));
        putU32(out, 0);
        for (const auto& f : d.fields) {
            putU32(out, f.key);
            writeItem(out, f.value);
        }
    }
    // The length leaves out the type and the length word itself. An empty list comes to 8 when
    // nested (count and four zero bytes) and to 24 when outermost, with the reserved block.
    auto length = static_cast<std::uint32_t>(out.size() - lengthAt - 4);
    for (int k = 0; k < 4; ++k) out[lengthAt + k] = static_cast<char>((length >> (24 - 8 * k)) & 0xFF);
}

}  // namespace

std::string fourCCText(FourCC code) {
    std::string s(4, ' ');
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((code >> (24 - 8 * k)) & 0xFF);
    return s;
}

// Decides which types are read as keyed fields; a type not named here, other than a list, is kept
// as plain bytes.
bool isRecordType(FourCC t) {
    return t == type::record || t == type::objectSpecifier || t == fourCC("rang") || t == fourCC("cmpd") ||
           t == fourCC("logi") || t == fourCC("insl");
}

Descriptor Descriptor::scalar(FourCC type, std::string bytes) {
    Descriptor d;
    d.kind = Kind::scalar;
    d.type = type;
    d.data = std::move(bytes);
    return d;
}

Descriptor Descriptor::list(std::vector<Descriptor> items) {
    Descriptor d;
    d.kind = Kind::list;
    d.type = type::list;
    d.items = std::move(items);
    return d;
}

Descriptor Descriptor::record(FourCC type, std::vector<Field> fields) {
    Descriptor d;
    d.kind = Kind::record;
    d.type = type;
    d.fields = std::move(fields);
    return d;
}

Descriptor Descriptor::typeCode(FourCC code) {
    std::string bytes;
    putU32(bytes, code);
    return scalar(type::typeCode, std::move(bytes));
}

// Any `as` other than the two types tested gives UTF-16, and the result's type then says so,
// whatever was asked for.
Descriptor Descriptor::text(std::string_view utf8, FourCC as) {
    if (as == type::macText) return scalar(as, utf8ToMacRoman(utf8));
    if (as == type::utf8Text) return scalar(as, cleanUtf8(utf8));
    return scalar(type::utf16Text, utf8ToUtf16(utf8));
}

// With a repeated key the first field wins. The pointer leads into `fields`, so changing or
// destroying this descriptor can leave it dangling.
const Descriptor* Descriptor::param(FourCC key) const {
    if (kind != Kind::record) return nullptr;
    for (const auto& f : fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

std::optional<FourCC> Descriptor::asTypeCode() const {
    if (kind != Kind::scalar || data.size() != 4) return std::nullopt;
    if (type != type::typeCode && type != type::enumerated && type != fourCC("keyw") && type != fourCC("prop"))
        return std::nullopt;
    FourCC code = 0;
    for (char ch : data) code = (code << 8) | static_cast<unsigned char>(ch);
    return code;
}

// Nothing means the descriptor isn't text of a known type; empty text comes back as an empty
// string.
std::optional<std::string> Descriptor::asText() const {
    if (kind != Kind::scalar) return std::nullopt;
    if (type == type::utf16Text) return utf16ToUtf8(data);
    if (type == type::utf8Text) return cleanUtf8(data);
    if (type == type::macText) return macRomanToUtf8(data);
    return std::nullopt;
}

// Compares stored bytes, not meaning: the same words in UTF-8 and UTF-16 differ, and so do records
// with the same fields in another order.
bool Descriptor::operator==(const Descriptor& other) const {
    return kind == other.kind && type == other.type && data == other.data && items == other.items &&
           fields == other.fields;
}

// The four bytes after the mark are skipped whatever they hold, and bytes after the outermost
// descriptor are left unread without failing.
std::optional<Descriptor> unflatten(std::string_view bytes, int depth) {
    Reader in(bytes);
    std::string_view magic;
    if (!in.take(wholeMagic.size(), magic) || magic != wholeMagic || !in.skip(4)) return std::nullopt;
    return read(in, 0, std::max(depth, 1), /*top=*/true);
}

std::string flatten(const Descriptor& d) {
    std::string out(wholeMagic);
    putU32(out, 0);
    write(out, d, /*top=*/true);
    return out;
}

}  // namespace fw::host
