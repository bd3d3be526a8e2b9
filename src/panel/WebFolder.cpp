/*
 * Maps between the page's addresses and files of the web folder: builds an address, recognises
 * one, finds the file behind a path and picks its media type. The lookup checks the path's text
 * first and the real location on disk last, since only the latter shows where links lead.
 */
#include "panel/WebFolder.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/Text.h"

namespace fw::panel {

std::string webUri(std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return std::string(kOrigin) + "/" + std::string(relative);
}

bool isOwnUri(std::string_view uri) {
    std::string_view prefix = kOrigin;
    if (!startsWithIgnoringAsciiCase(uri, prefix)) return false;
    uri.remove_prefix(prefix.size());
    // The host must end here: "framewick://web.other/" is not ours.
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

std::optional<std::filesystem::path> resolveInFolder(const std::filesystem::path& root, std::string_view path) {
    namespace fs = std::filesystem;
    std::string encoded(path);
    // Decoding comes before the split, so "%2e%2e" is seen as ".." below.
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(encoded.c_str(), "/"), g_free);
    if (!decoded) return std::nullopt;  // an encoded "/" or NUL
    fs::path relative;
    std::string_view rest = decoded.get();
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // Refused even where the result would stay inside, as in "panel/../index.html".
        if (part == "..") return std::nullopt;
        relative /= fs::path(std::string(part));
    }
    if (relative.empty()) return std::nullopt;
    std::error_code ec;
    // Both paths are made canonical, so a root that is itself reached through a link still matches
    // its files.
    fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    // Inside the folder after every link is followed.
    auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    // Compared by whole components: "/srv/web-old/a.html" is not inside "/srv/web", though the
    // text begins the same.
    if (b != base.end()) return std::nullopt;
    return file;
}

std::string mediaTypeFor(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> known = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
        {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".mp4", "video/mp4"}, {".webm", "video/webm"},
    };
    // Lower case, so "LOGO.PNG" finds ".png". Extensions outside the table are guessed from the
    // name alone, without reading the file.
    std::string ext = asciiLower(file.extension().string());
    if (auto it = known.find(ext); it != known.end()) return it->second;
    std::string type = "application/octet-stream";
    gchar* guessed = g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr);
    if (guessed) {
        if (gchar* mime = g_content_type_get_mime_type(guessed)) {
            type = mime;
            g_free(mime);
        }
        g_free(guessed);
    }
    return type;
}

}  // namespace fw::panel
