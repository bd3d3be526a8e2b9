#include "fonts/FontCalls.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "bridge/UnicodeRules.h"
#include "bridge/Utf8.h"
#include "fonts/FontFile.h"
#include "platform/Text.h"

namespace fw::fonts {
namespace {

// True when `face` sits on a named instance of a variable font other than its
// default: some axis away from its default by more than the tolerance.
bool awayFromDefault(platform::FontFace& face) {
    auto at = face.variation();
    if (at.empty()) return false;
    for (const auto& axis : face.axes()) {
        auto it = at.find(axis.tag);
        if (it != at.end() && std::abs(it->second - axis.defaultValue) > kAxisTolerance) return true;
    }
    return false;
}

// True when the face hands over the table at all: its last byte (or, for an
// empty table, nothing) is asked for. FreeType withholds empty tables.
bool handedOver(platform::FontFace& face, const platform::FontFace::Table& t) {
    char last = 0;
    std::span<char> probe(&last, t.length ? 1 : 0);
    return face.copyTable(t.tag, t.length ? t.length - 1 : 0, probe) != platform::FontFace::Copy::withheld;
}

// Lays the face's tables out, refuses what can't be handed over, and has
// `write` write the file for the layout. The tables the face withholds are
// found in one pass and left out before anything is written; one withheld
// while writing all the same is left out and the file written again.
template <class Write>
void written(platform::FontFace& face, const std::string& name, Write&& write) {
    auto listed = face.tables();
    if (listed.empty()) throw Fail(curlyQuoted(name) + " can't be read.");
    bool sorted = false;
    for (;;) {
        FontLayout layout = layOut(listed);
        if (!layout.has(tag("head")) || !layout.has(tag("cmap")) || layout.tables.size() > kMaxTables)
            throw Fail(curlyQuoted(name) + " can't be drawn here.");
        if (layout.has(tag("fvar")) && awayFromDefault(face))
            throw Fail(curlyQuoted(name) + " is one face of a variable font, which the panel can't draw.");
        if (layout.tableBytes > kMaxTableBytes) throw Fail(curlyQuoted(name) + " is too big to draw in the panel.");
        if (!sorted) {
            // Writing again for each withheld table would cost the whole file
            // per table: a face with thousands of empty records took seconds.
            sorted = true;
            if (std::erase_if(listed, [&](const auto& t) { return !handedOver(face, t); }) > 0) continue;
        }
        std::optional<Stopped> stopped = write(layout, [&](std::uint32_t t, std::uint64_t from, std::span<char> out) {
            return face.copyTable(t, from, out);
        });
        if (!stopped) return;
        // The font file changed under the reading: what was read is no font.
        if (stopped->why == platform::FontFace::Copy::unreadable) throw Fail(curlyQuoted(name) + " can't be read.");
        std::erase_if(listed, [&](const auto& t) { return t.tag == stopped->tag; });
    }
}

}  // namespace

Json resolveName(const platform::Fonts& fonts, const std::string& font, const std::string& face) {
    if (font.empty()) return Json{{"name", "Helvetica"}, {"family", "Helvetica"}, {"installed", true}};
    if (auto found = face.empty() ? fonts.find(font) : nullptr) {
        std::string postscript = found->postscriptName(), family = found->familyName();
        return Json{{"name", postscript.empty() ? font : postscript},
                    {"family", family.empty() ? font : family},
                    {"installed", true}};
    }
    auto members = fonts.members(font);
    if (members.empty()) return Json{{"name", font}, {"family", font}, {"installed", false}};
    const std::string wanted = face.empty() ? "Regular" : face;
    auto chosen = std::find_if(members.begin(), members.end(),
                               // Unicode case folding: "gras" finds "Gras", "négrita" "Négrita".
                               [&](const auto& m) { return unicode::sameIgnoringCase(m.faceName, wanted); });
    if (chosen == members.end()) chosen = members.begin();
    return Json{{"name", chosen->postscriptName}, {"family", font}, {"installed", true}};
}

FontBytes rebuild(platform::FontFace& face, const std::string& name) {
    std::optional<FontBytes> file;
    written(face, name, [&](const FontLayout& layout, const CopyTable& copy) {
        // Reserved once at its final size; every byte is written.
        file.emplace(layout.size());
        return writeFont(layout, {file->data(), file->size()}, copy);
    });
    return std::move(*file);
}

std::string rebuildBase64(platform::FontFace& face, const std::string& name) {
    std::string text;
    written(face, name, [&](const FontLayout& layout, const CopyTable& copy) { return writeFontBase64(layout, text, copy); });
    return text;
}

Json faceData(const platform::Fonts& fonts, const std::string& name) {
    auto face = name.empty() ? nullptr : fonts.find(name);
    if (!face) throw Fail(curlyQuoted(name) + " isn't on this Mac.");
    std::string b64 = rebuildBase64(*face, name);
    std::string postscript = face->postscriptName();
    // Built member by member: a list of pairs would copy the text.
    Json answer = Json::object();
    answer["name"] = postscript.empty() ? name : postscript;
    answer["b64"] = std::move(b64);
    return answer;
}

Task<Json> fontName(Native& n, const Json& args) {
    std::string font(trimBlanks(str(args, "font")));
    std::string face(trimBlanks(str(args, "face")));
    const platform::Fonts& fonts = *n.platform().fonts;
    if (font.empty()) co_return resolveName(fonts, font, face);  // Helvetica, without asking
    // The font service may read its caches or rescan folders: off the main loop.
    auto lookup = onWorker(n.queue(), [&fonts, font, face] {
        try {
            return resolveName(fonts, font, face);
        } catch (const Fail&) {
            throw;  // the fonts can't be asked at all
        } catch (const std::exception&) {
            return Json{{"name", font}, {"family", font}, {"installed", false}};
        }
    });
    co_return co_await lookup;
}

Task<Json> fontData(Native& n, const Json& args) {
    std::string name(trimBlanks(str(args, "name")));
    const platform::Fonts& fonts = *n.platform().fonts;
    // Tens of megabytes for the large collections: read and encoded on a worker.
    auto reading = onWorker(n.queue(), [&fonts, name] { return faceData(fonts, name); });
    co_return co_await reading;
}

}  // namespace fw::fonts
