#include "templates/Templates.h"

#include <algorithm>

#include "bridge/Fail.h"
#include "bridge/Graphemes.h"
#include "files/Folders.h"

namespace fw::templates {

std::optional<std::string_view> templateExt(std::string_view kind) {
    for (const auto& row : kTemplateKinds)
        if (row.kind == kind) return row.extension;
    return std::nullopt;
}

bool isDocumentExtension(std::string_view extension) {
    for (const auto& row : kTemplateKinds)
        if (row.extension == extension) return true;
    return false;
}

std::filesystem::path userRoot(platform::Files& files) { return files::movies(files).parent_path() / kRootFolder; }

bool withinCharacters(std::string_view text, std::size_t limit) {
    // A character takes at least one byte.
    return text.size() <= limit || graphemePrefix(text, limit) == text.size();
}

namespace {

// Unicode's White_Space: the separators (Zs, Zl, Zp), the controls TAB to CR
// and NEL. These are the white space and line breaks that are trimmed.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence `s` (2 or 3 bytes are
// enough for every white-space character); 0xFFFFFFFF when it is none.
char32_t decode(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() == 1 && b(0) < 0x80) return b(0);
    if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80)
        return static_cast<char32_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F));
    if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
        return static_cast<char32_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    return 0xFFFFFFFF;
}

// The length of the UTF-8 sequence that a lead byte starts (1 for anything else).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::string_view trimWhiteSpace(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(s.front())), s.size());
        if (!isWhiteSpace(decode(s.substr(0, n)))) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Back over continuation bytes to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!isWhiteSpace(decode(s.substr(start)))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace

std::string templateName(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    bool inRun = false;
    for (char c : text) {
        if (c == '/' || c == ':' || c == '\\') {
            if (!inRun) joined += '-';
            inRun = true;
        } else {
            joined += c;
            inRun = false;
        }
    }
    std::string_view name = trimWhiteSpace(joined);
    if (name.empty() || name.front() == '.' || name.find('\0') != std::string_view::npos ||
        !withinCharacters(name, kMaxNameCharacters))
        throw Fail(kNameSentence);
    return std::string(name);
}

}  // namespace fw::templates
