#pragma once
// The installed fonts through fontconfig (names, families, files) and
// FreeType (tables, variation axes).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Fonts.h"

namespace fw::platform {

class FontconfigFonts final : public Fonts {
public:
    std::unique_ptr<FontFace> find(std::string_view name) const override;
    std::vector<Member> members(std::string_view family) const override;

    // A face of a font file as fontconfig numbers it: the face within a
    // collection in the low 16 bits, a variable font's named instance
    // (1-based) above them.
    struct Listed {
        std::string file;
        int index = 0;
        std::string postscriptName;
        std::string familyName;
    };
    // The face `find` opens for `name`.
    std::optional<Listed> locate(std::string_view name) const;
    // Every face fontconfig lists, ordered by file and index.
    std::vector<Listed> listed() const;
    static std::unique_ptr<FontFace> open(Listed face);
};

// The installed fonts as the program finds them: fontconfig's, from the text
// module (app/TextModule.h), loaded by the first face or family asked for.
std::unique_ptr<Fonts> installedFonts();

}  // namespace fw::platform
