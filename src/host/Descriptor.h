#pragma once
// Apple-event descriptors in their flattened byte form: the archived object
// specifiers that Final Cut sends with its sequence-change notifications.
//
// Byte layout (all length, count and header fields big-endian 32-bit):
//   whole       "dle2", 4 reserved bytes, one descriptor
//   scalar      type, data length, data
//   list/record type, remaining byte count, item count, 4 pad bytes, items
//               (a 'list' or 'reco' at the top adds 16 reserved bytes before the count)
//   items       a list item is a descriptor; a record item is a keyword and a descriptor;
//               odd-length data inside a list or record is followed by one pad byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::host {

// A four-character code as a 32-bit number, first character in the most significant byte.
using FourCC = std::uint32_t;

constexpr FourCC fourCC(const char (&s)[5]) {
    return (FourCC(static_cast<unsigned char>(s[0])) << 24) | (FourCC(static_cast<unsigned char>(s[1])) << 16) |
           (FourCC(static_cast<unsigned char>(s[2])) << 8) | FourCC(static_cast<unsigned char>(s[3]));
}

// The four characters of `code` as text (bytes as they stand).
std::string fourCCText(FourCC code);

namespace type {
constexpr FourCC list = fourCC("list");
constexpr FourCC record = fourCC("reco");
constexpr FourCC objectSpecifier = fourCC("obj ");
constexpr FourCC null = fourCC("null");
constexpr FourCC typeCode = fourCC("type");
constexpr FourCC enumerated = fourCC("enum");
constexpr FourCC macText = fourCC("TEXT");
constexpr FourCC utf16Text = fourCC("utxt");
constexpr FourCC utf8Text = fourCC("utf8");
}  // namespace type

// Descriptor types whose bytes are keyed records: 'reco' itself and the
// specifier records ('obj ', ranges, comparisons, logical tests, insertion points).
bool isRecordType(FourCC type);

struct Descriptor {
    // `undecoded`: a list or record nested deeper than the decoder was asked
    // to go, kept as its bytes (in `data`) without reading its items.
    enum class Kind { scalar, list, record, undecoded };
    struct Field;

    Kind kind = Kind::scalar;
    FourCC type = type::null;
    std::string data;            // scalar bytes
    std::vector<Descriptor> items;  // list items
    std::vector<Field> fields;      // record fields, in the order they came

    static Descriptor scalar(FourCC type, std::string bytes = {});
    static Descriptor list(std::vector<Descriptor> items);
    // A keyed record; `type` must be a record type (see isRecordType).
    static Descriptor record(FourCC type, std::vector<Field> fields);
    static Descriptor typeCode(FourCC code);
    // UTF-8 text as 'utxt' (UTF-16), 'utf8' or 'TEXT' (Mac Roman; characters it lacks become "?").
    static Descriptor text(std::string_view utf8, FourCC as = type::utf16Text);

    // The record field `key` wherever it stands; the first one if it occurs twice.
    const Descriptor* param(FourCC key) const;
    // A 'type' or 'enum' (also 'keyw', 'prop') scalar of four bytes as its code.
    std::optional<FourCC> asTypeCode() const;
    // 'utxt', 'utf8' or 'TEXT' as well-formed UTF-8 (malformed parts become U+FFFD).
    std::optional<std::string> asText() const;

    bool operator==(const Descriptor&) const;
};

struct Descriptor::Field {
    FourCC key;
    Descriptor value;
    bool operator==(const Field& other) const { return key == other.key && value == other.value; }
};

// Decodes a whole flattened descriptor ("dle2" ...). Anything malformed,
// truncated or inconsistent, down to `depth` levels of lists and records,
// gives nothing; containers below that depth are kept undecoded, so a reader
// that looks only at the first levels pays for those and no more.
constexpr int maxDescriptorDepth = 32;
std::optional<Descriptor> unflatten(std::string_view bytes, int depth = maxDescriptorDepth);

// The flattened form of `d`, as unflatten reads it.
std::string flatten(const Descriptor& d);

}  // namespace fw::host
