/*
 * Opens a font with FreeType, from a path or from memory, and answers questions about its names,
 * tables and glyphs. Both factories fill a State and throw if either the library or the face fails
 * to open, so the const queries can rely on a loaded face. The table queries share one loader,
 * which asks for the length first and the bytes second.
 */
#include "fakes/FreeTypeView.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <stdexcept>

namespace fw::test {

struct FreeTypeView::State {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~State() {
        // The face goes first, because FT_Done_FreeType also destroys the faces its library still
        // owns. Null checks cover an opening that failed halfway.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

FreeTypeView::FreeTypeView(std::unique_ptr<State> s) : s_(std::move(s)) {}
FreeTypeView::FreeTypeView(FreeTypeView&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
FreeTypeView::~FreeTypeView() = default;

FreeTypeView FreeTypeView::ofFile(const std::string& path, long index) {
    auto s = std::make_unique<State>();
    if (FT_Init_FreeType(&s->library) || FT_New_Face(s->library, path.c_str(), index, &s->face))
        throw std::runtime_error("FreeType can't open " + path);
    return FreeTypeView(std::move(s));
}

FreeTypeView FreeTypeView::ofBytes(std::string_view file) {
    auto s = std::make_unique<State>();
    if (FT_Init_FreeType(&s->library) ||
        FT_New_Memory_Face(s->library, reinterpret_cast<const FT_Byte*>(file.data()), static_cast<FT_Long>(file.size()), 0,
                           &s->face))
        throw std::runtime_error("FreeType can't open the rebuilt file");
    return FreeTypeView(std::move(s));
}

long FreeTypeView::glyphs() const { return s_->face->num_glyphs; }
std::string FreeTypeView::family() const { return s_->face->family_name ? s_->face->family_name : ""; }
std::string FreeTypeView::style() const { return s_->face->style_name ? s_->face->style_name : ""; }
std::string FreeTypeView::postscriptName() const {
    const char* n = FT_Get_Postscript_Name(s_->face);
    return n ? n : "";
}

std::vector<std::uint32_t> FreeTypeView::tags() const {
    std::vector<std::uint32_t> out;
    FT_ULong count = 0;
    // With a null tag pointer FreeType returns the number of tables in the length argument. If the
    // call fails, count stays 0 and the list is empty.
    FT_Sfnt_Table_Info(s_->face, 0, nullptr, &count);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_ULong tag = 0, length = 0;
        if (FT_Sfnt_Table_Info(s_->face, i, &tag, &length) == 0) out.push_back(static_cast<std::uint32_t>(tag));
    }
    return out;
}

std::optional<std::string> FreeTypeView::table(std::uint32_t tag) const {
    std::string out;
    if (!load(tag, out)) return std::nullopt;
    return out;
}

bool FreeTypeView::load(std::uint32_t tag, std::string& out) const {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(s_->face, tag, 0, nullptr, &length)) return false;
    out.resize(length);
    // An empty table succeeds without a second call, as a length of 0 would only ask for the size
    // again.
    return length == 0 || FT_Load_Sfnt_Table(s_->face, tag, 0, reinterpret_cast<FT_Byte*>(out.data()), &length) == 0;
}

bool FreeTypeView::inks(char32_t c) const {
    if (FT_Set_Pixel_Sizes(s_->face, 0, 32) || FT_Load_Char(s_->face, c, FT_LOAD_RENDER)) return false;
    const FT_Bitmap& b = s_->face->glyph->bitmap;
    // Rows lie pitch bytes apart, which can be more than the width. A blank glyph such as a space
    // has nothing to scan and gives false.
    for (unsigned y = 0; y < b.rows; ++y)
        for (unsigned x = 0; x < b.width; ++x)
            if (b.buffer[y * b.pitch + x]) return true;
    return false;
}

}  // namespace fw::test
