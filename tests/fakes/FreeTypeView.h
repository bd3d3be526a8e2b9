#pragma once
// FreeType's own view of a font file, to hold a rebuilt file against the
// installed original.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

class FreeTypeView {
public:
    // The face `index` of the file at `path`, or of the bytes `file` (which
    // must outlive the view); throws std::runtime_error when FreeType can't
    // open it.
    static FreeTypeView ofFile(const std::string& path, long index);
    static FreeTypeView ofBytes(std::string_view file);
    FreeTypeView(FreeTypeView&&) noexcept;
    ~FreeTypeView();

    long glyphs() const;
    std::string family() const;
    std::string style() const;
    std::string postscriptName() const;
    std::vector<std::uint32_t> tags() const;
    std::optional<std::string> table(std::uint32_t tag) const;
    // The same into `out`, whose memory is reused; false when there is none.
    bool load(std::uint32_t tag, std::string& out) const;
    // Renders the glyph for `c` at 32 pixels; true when it inks any pixel.
    bool inks(char32_t c) const;

private:
    struct State;
    explicit FreeTypeView(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace fw::test
