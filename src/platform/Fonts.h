#pragma once
// The installed fonts: finding a face by name, a family's members, and a
// face's tables and variation axes.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::platform {

// One installed face. Not shared between threads: whoever finds it uses it.
class FontFace {
public:
    struct Table {
        std::uint32_t tag;  // four characters, big-endian
        std::uint32_t length;
    };
    struct Axis {
        std::uint32_t tag;
        double defaultValue;
    };

    virtual ~FontFace() = default;
    // The PostScript name the system reports for the face ("" if none).
    virtual std::string postscriptName() const = 0;
    // The face's family name ("" if the system gives none).
    virtual std::string familyName() const = 0;
    // The face's tables in the order its font file lists them; empty when
    // the face can't be read.
    virtual std::vector<Table> tables() = 0;
    // What became of a copy: the bytes are there, the face doesn't hand
    // this table over (it is left out of a rebuilt file), or the font file
    // can't be read any more (it changed while it was read).
    enum class Copy { done, withheld, unreadable };
    // Copies the bytes [from, from + out.size()) of the table `tag`, in
    // pieces or whole, each within the length that tables() gave.
    virtual Copy copyTable(std::uint32_t tag, std::uint64_t from, std::span<char> out) = 0;
    // The face's current position on each variation axis (by axis tag);
    // empty for a face that doesn't vary.
    virtual std::map<std::uint32_t, double> variation() = 0;
    virtual std::vector<Axis> axes() = 0;
};

class Fonts {
public:
    struct Member {
        std::string postscriptName;
        std::string faceName;  // the style within the family, such as Bold
    };

    virtual ~Fonts() = default;
    // The installed face whose PostScript name or full name is `name`, never
    // a stand-in for a font that isn't there; null when there is none.
    // Thread-safe.
    virtual std::unique_ptr<FontFace> find(std::string_view name) const = 0;
    // The installed faces of the family `family`, the regular upright face
    // first: upright before slanted, then by closeness to the regular weight,
    // then to the normal width. Thread-safe.
    virtual std::vector<Member> members(std::string_view family) const = 0;
};

}  // namespace fw::platform
