#include "platform/linux/FontconfigFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <span>
#include <tuple>

#include "platform/linux/SfntDirectory.h"

namespace fw::platform {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;
using FontSet = std::unique_ptr<FcFontSet, FontSetFree>;

std::string text(const FcPattern* p, const char* object, int i = 0) {
    FcChar8* s = nullptr;
    return FcPatternGetString(p, object, i, &s) == FcResultMatch ? reinterpret_cast<const char*>(s) : "";
}

int integer(const FcPattern* p, const char* object) {
    int v = 0;
    return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : 0;
}

// Weights, slants and widths come as integers, doubles or, for a variable
// font as a whole, ranges (taken by their start).
double number(const FcPattern* p, const char* object) {
    FcValue v;
    if (FcPatternGet(p, object, 0, &v) != FcResultMatch) return 0;
    double begin = 0, end = 0;
    switch (v.type) {
    case FcTypeInteger: return v.u.i;
    case FcTypeDouble: return v.u.d;
    case FcTypeRange: return FcRangeGetDouble(v.u.r, &begin, &end) ? begin : 0;
    default: return 0;
    }
}

// Where among the values of `object` the text `value` is, by fontconfig's
// case folding but with spaces and hyphens counting (fontconfig's own list
// matching passes over them, which would make "DejaVuSans" a family); -1
// when it isn't there.
int position(const FcPattern* p, const char* object, const std::string& value) {
    FcChar8* s = nullptr;
    for (int i = 0; FcPatternGetString(p, object, i, &s) == FcResultMatch; ++i)
        if (FcStrCmpIgnoreCase(s, reinterpret_cast<const FcChar8*>(value.c_str())) == 0) return i;
    return -1;
}

// The faces fontconfig lists whose `object` holds `value` (never a stand-in:
// listing, unlike matching, substitutes nothing).
FontSet list(const char* object, const std::string& value) {
    Pattern pattern(FcPatternCreate());
    if (object) FcPatternAddString(pattern.get(), object, reinterpret_cast<const FcChar8*>(value.c_str()));
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT,
                         FC_WIDTH, FC_FONTVERSION, static_cast<char*>(nullptr)));
    return FontSet(FcFontList(nullptr, pattern.get(), objects.get()));
}

// A text that fontconfig can take whole (it reads C strings).
bool usable(std::string_view s) { return !s.empty() && s.find('\0') == std::string_view::npos; }

FontconfigFonts::Listed listedFrom(const FcPattern* p) {
    return {text(p, FC_FILE), integer(p, FC_INDEX), text(p, FC_POSTSCRIPT_NAME), text(p, FC_FAMILY)};
}

bool byFileAndIndex(const FcPattern* a, const FcPattern* b) {
    return std::make_tuple(text(a, FC_FILE), integer(a, FC_INDEX)) < std::make_tuple(text(b, FC_FILE), integer(b, FC_INDEX));
}

// The font file, read with pread: a table lands in its final place with one
// copy from the page cache, and there is no page fault per piece of a mapping
// made anew for each face. Opening never blocks, and only a regular file is
// read; its size is taken once, and nothing past it is read. FreeType reads
// through the same file when it is needed.
class FontFile {
public:
    explicit FontFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
        stream_.size = static_cast<unsigned long>(st.st_size);
        stream_.descriptor.value = fd_;
        stream_.read = &FontFile::read;
        ok_ = true;
    }
    ~FontFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    bool ok() const { return ok_; }
    std::uint64_t size() const { return stream_.size; }
    FT_Stream stream() { return ok_ ? &stream_ : nullptr; }
    // Exactly out.size() bytes at `offset`; false when the file ends sooner
    // (it may have shrunk since it was opened) or can't be read.
    bool readAt(std::uint64_t offset, std::span<char> out) {
        return ok_ && offset <= size() && out.size() <= size() - offset &&
               read(&stream_, offset, reinterpret_cast<unsigned char*>(out.data()), out.size()) == out.size();
    }

private:
    // FreeType's read: `count` bytes at `offset` into `buffer`, the number
    // read; a count of 0 only asks whether the offset is inside the file.
    static unsigned long read(FT_Stream s, unsigned long offset, unsigned char* buffer, unsigned long count) {
        if (count == 0) return offset <= s->size ? 0 : 1;
        unsigned long done = 0;
        while (done < count) {
            ssize_t got = ::pread(static_cast<int>(s->descriptor.value), buffer + done, count - done,
                                  static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<unsigned long>(got);
        }
        return done;
    }

    int fd_ = -1;
    bool ok_ = false;
    FT_StreamRec stream_{};
};

// A face read from its font file: the table directory and the tables
// straight from the file, FreeType only for the variation axes and for the
// formats it alone unpacks (WOFF and the like).
class FileFace final : public FontFace {
public:
    explicit FileFace(FontconfigFonts::Listed listed) : listed_(std::move(listed)) {}
    ~FileFace() override {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    FileFace(const FileFace&) = delete;
    FileFace& operator=(const FileFace&) = delete;

    std::string postscriptName() const override { return listed_.postscriptName; }
    std::string familyName() const override { return listed_.familyName; }

    std::vector<Table> tables() override {
        std::vector<Table> out;
        switch (directory().kind) {
        case SfntDirectory::Kind::tables:
            for (const auto& t : directory_.tables) out.push_back({t.tag, t.length});
            break;
        case SfntDirectory::Kind::broken: break;
        case SfntDirectory::Kind::other: {
            FT_ULong count = 0;
            if (!face() || FT_Sfnt_Table_Info(face_, 0, nullptr, &count) != 0) break;
            for (FT_UInt i = 0; i < count; ++i) {
                FT_ULong tag = 0, length = 0;
                if (FT_Sfnt_Table_Info(face_, i, &tag, &length) != 0) break;
                out.push_back({static_cast<std::uint32_t>(tag), static_cast<std::uint32_t>(length)});
            }
            break;
        }
        }
        return out;
    }

    Copy copyTable(std::uint32_t tag, std::uint64_t from, std::span<char> out) override {
        if (directory().kind == SfntDirectory::Kind::tables) {
            auto t = std::find_if(directory_.tables.begin(), directory_.tables.end(),
                                  [tag](const auto& t) { return t.tag == tag; });
            // An empty table counts as none, as FreeType has it.
            if (t == directory_.tables.end() || t->length == 0 || from > t->length || out.size() > t->length - from)
                return Copy::withheld;
            return file().readAt(t->offset + from, out) ? Copy::done : Copy::unreadable;
        }
        if (!face()) return Copy::withheld;
        // A length of 0 asks FreeType for the size instead of the bytes, which
        // for an empty table is all there is to copy.
        FT_ULong length = out.size();
        return FT_Load_Sfnt_Table(face_, tag, static_cast<FT_Long>(from), reinterpret_cast<FT_Byte*>(out.data()), &length) == 0 &&
                       length == out.size()
                   ? Copy::done
                   : Copy::withheld;
    }

    std::map<std::uint32_t, double> variation() override {
        std::map<std::uint32_t, double> at;
        withAxes([&](const FT_MM_Var& mm) {
            std::vector<FT_Fixed> coords(mm.num_axis);
            if (FT_Get_Var_Design_Coordinates(face_, mm.num_axis, coords.data()) != 0) return;
            for (FT_UInt i = 0; i < mm.num_axis; ++i) at[static_cast<std::uint32_t>(mm.axis[i].tag)] = coords[i] / 65536.0;
        });
        return at;
    }

    std::vector<Axis> axes() override {
        std::vector<Axis> out;
        withAxes([&](const FT_MM_Var& mm) {
            for (FT_UInt i = 0; i < mm.num_axis; ++i)
                out.push_back({static_cast<std::uint32_t>(mm.axis[i].tag), mm.axis[i].def / 65536.0});
        });
        return out;
    }

private:
    FontFile& file() {
        if (!file_) file_ = std::make_unique<FontFile>(listed_.file);
        return *file_;
    }

    const SfntDirectory& directory() {
        if (!read_) {
            read_ = true;
            FontFile& f = file();
            if (f.ok())
                directory_ = readSfntDirectory(f.size(), static_cast<unsigned>(listed_.index) & 0xFFFF,
                                               [&f](std::uint64_t at, std::span<char> out) { return f.readAt(at, out); });
            else
                directory_.kind = SfntDirectory::Kind::broken;
        }
        return directory_;
    }

    // Opened on first use, with a FreeType library of its own: a face found on
    // one thread and read on another shares nothing.
    FT_Face face() {
        if (!opened_) {
            opened_ = true;
            FT_Open_Args args{};
            args.flags = FT_OPEN_STREAM;
            args.stream = file().stream();
            if (!args.stream) return nullptr;
            if (FT_Init_FreeType(&library_) != 0) {
                library_ = nullptr;
                return nullptr;
            }
            if (FT_Open_Face(library_, &args, listed_.index, &face_) != 0) face_ = nullptr;
        }
        return face_;
    }

    template <class F>
    void withAxes(F&& f) {
        FT_MM_Var* mm = nullptr;
        if (!face() || !FT_HAS_MULTIPLE_MASTERS(face_) || FT_Get_MM_Var(face_, &mm) != 0) return;
        f(*mm);
        FT_Done_MM_Var(library_, mm);
    }

    FontconfigFonts::Listed listed_;
    std::unique_ptr<FontFile> file_;  // outlives the face, which reads through it
    bool read_ = false;
    SfntDirectory directory_;
    bool opened_ = false;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

}  // namespace

std::unique_ptr<FontFace> FontconfigFonts::find(std::string_view name) const {
    auto listed = locate(name);
    return listed ? open(std::move(*listed)) : nullptr;
}

std::optional<FontconfigFonts::Listed> FontconfigFonts::locate(std::string_view name) const {
    if (!usable(name)) return std::nullopt;
    const std::string wanted(name);
    for (const char* object : {FC_POSTSCRIPT_NAME, FC_FULLNAME}) {
        FontSet found = list(object, wanted);
        if (!found) continue;
        std::vector<FcPattern*> named;
        for (int i = 0; i < found->nfont; ++i)
            if (position(found->fonts[i], object, wanted) >= 0) named.push_back(found->fonts[i]);
        if (named.empty()) continue;
        // Several faces can carry the name (the same font installed twice, the
        // instances of a variable font): fontconfig's own preference among
        // them, for the regular upright style, decides; ties go to the first
        // by file and index.
        std::sort(named.begin(), named.end(), byFileAndIndex);
        FontSet candidates(FcFontSetCreate());
        for (FcPattern* p : named) {
            FcPatternReference(p);
            FcFontSetAdd(candidates.get(), p);
        }
        Pattern want(FcPatternCreate());
        FcDefaultSubstitute(want.get());
        FcFontSet* sets[] = {candidates.get()};
        FcResult result = FcResultNoMatch;
        Pattern best(FcFontSetMatch(nullptr, sets, 1, want.get(), &result));
        const FcPattern* chosen = named.front();
        if (best) {
            for (FcPattern* p : named)
                if (text(p, FC_FILE) == text(best.get(), FC_FILE) && integer(p, FC_INDEX) == integer(best.get(), FC_INDEX)) {
                    chosen = p;
                    break;
                }
        }
        return listedFrom(chosen);
    }
    return std::nullopt;
}

std::vector<Fonts::Member> FontconfigFonts::members(std::string_view family) const {
    std::vector<Member> out;
    if (!usable(family)) return out;
    const std::string wanted(family);
    FontSet found = list(FC_FAMILY, wanted);
    if (!found) return out;
    struct Row {
        double weight, slant, width;
        std::string face, file;
        int index;
        std::string postscript;
    };
    std::vector<Row> rows;
    for (int i = 0; i < found->nfont; ++i) {
        const FcPattern* p = found->fonts[i];
        int at = position(p, FC_FAMILY, wanted);
        std::string postscript = text(p, FC_POSTSCRIPT_NAME);
        if (at < 0 || postscript.empty()) continue;  // the whole of a variable font has no name of its own
        // Family and style names come in matching lists ("DejaVu Sans" with
        // "Condensed", "DejaVu Sans Condensed" with "Book"): the face's name
        // within this family sits beside the family's.
        std::string face = text(p, FC_STYLE, at);
        if (face.empty()) face = text(p, FC_STYLE);
        rows.push_back({number(p, FC_WEIGHT), number(p, FC_SLANT), number(p, FC_WIDTH), std::move(face),
                        text(p, FC_FILE), integer(p, FC_INDEX), std::move(postscript)});
    }
    // The order in which fontconfig's matching weighs styles: upright first,
    // then the weight nearest regular (lighter on a tie), then the width
    // nearest normal; so the first member is the family's regular face.
    auto key = [](const Row& r) {
        return std::make_tuple(r.slant, std::abs(r.weight - FC_WEIGHT_REGULAR), r.weight,
                               std::abs(r.width - FC_WIDTH_NORMAL), r.width, std::cref(r.face), std::cref(r.file), r.index);
    };
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
    for (auto& r : rows) out.push_back({std::move(r.postscript), std::move(r.face)});
    return out;
}

std::vector<FontconfigFonts::Listed> FontconfigFonts::listed() const {
    std::vector<Listed> out;
    FontSet all = list(nullptr, "");
    if (!all) return out;
    std::vector<FcPattern*> faces(all->fonts, all->fonts + all->nfont);
    std::sort(faces.begin(), faces.end(), byFileAndIndex);
    for (const FcPattern* p : faces) {
        Listed l = listedFrom(p);
        // A variable font is listed as a whole and as its default instance,
        // both under the same index: one face, named by the instance.
        if (!out.empty() && out.back().file == l.file && out.back().index == l.index) {
            if (out.back().postscriptName.empty()) out.back() = std::move(l);
            continue;
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::unique_ptr<FontFace> FontconfigFonts::open(Listed face) { return std::make_unique<FileFace>(std::move(face)); }

std::unique_ptr<Fonts> installedFonts() { return std::make_unique<FontconfigFonts>(); }

}  // namespace fw::platform
