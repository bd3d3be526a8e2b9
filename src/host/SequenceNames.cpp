#include "host/SequenceNames.h"

#include <array>
#include <system_error>
#include <vector>

#include "files/Folders.h"
#include "host/Descriptor.h"

namespace fw::host {

namespace fs = std::filesystem;

namespace {

constexpr int maxSpecifiers = 8;
constexpr int maxLibraryDepth = 3;
constexpr FourCC keyWant = fourCC("want");
constexpr FourCC keySeld = fourCC("seld");
constexpr FourCC keyFrom = fourCC("from");
constexpr FourCC keyForm = fourCC("form");
constexpr FourCC formName = fourCC("name");
constexpr FourCC classLibrary = fourCC("fxlb");
constexpr FourCC classEvent = fourCC("fxev");
constexpr FourCC classProject = fourCC("fxpj");
constexpr std::string_view bundleExtension = ".fcpbundle";
constexpr std::string_view backups = "Final Cut Backups";

// Folders that the desktop shows as single documents; their insides are not searched.
bool isPackage(const std::string& name) {
    static const std::array<std::string_view, 8> extensions = {
        ".fcpbundle", ".fcpxmld", ".app", ".bundle", ".framework", ".plugin", ".photoslibrary", ".imovielibrary"};
    for (auto ext : extensions)
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return true;
    return false;
}

// Collects items named `wanted` in `dir` and below, down to `maxLibraryDepth`
// levels under the base. Symbolic links are never followed into, so the walk
// ends however the folders link to each other. Stops early at a second match.
void collect(const fs::path& dir, int depth, const std::string& wanted, std::vector<fs::path>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (found.size() > 1) return;
        const auto& entry = *it;
        std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (name.compare(0, backups.size(), backups) == 0) continue;
        if (name == wanted) {
            found.push_back(entry.path());
            continue;
        }
        std::error_code sec;
        if (depth < maxLibraryDepth && !entry.is_symlink(sec) && entry.is_directory(sec) && !isPackage(name))
            collect(entry.path(), depth + 1, wanted, found);
    }
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

Descriptor nameSpecifier(FourCC cls, std::string_view name, Descriptor from, FourCC textType) {
    return Descriptor::record(type::objectSpecifier,
                              {{keyWant, Descriptor::typeCode(cls)},
                               {keyFrom, std::move(from)},
                               {keyForm, Descriptor::scalar(type::enumerated, fourCCText(formName))},
                               {keySeld, Descriptor::text(name, textType)}});
}

}  // namespace

std::optional<std::map<std::string, std::string>> specifier(std::string_view data, platform::Files& files) {
    // Specifier k of the chain is a record k - 1 levels down: decoding
    // `maxSpecifiers` levels reads every specifier the walk looks at, and a
    // chain that goes on deeper costs nothing more.
    auto root = unflatten(data, maxSpecifiers);
    if (!root) return std::nullopt;
    std::map<std::string, std::string> result;
    const Descriptor* current = &*root;
    for (int step = 0; step < maxSpecifiers && current && current->type == type::objectSpecifier; ++step) {
        FourCC cls = 0;
        if (const auto* want = current->param(keyWant)) cls = want->asTypeCode().value_or(0);
        std::string name;
        if (const auto* seld = current->param(keySeld)) name = seld->asText().value_or("");
        if (cls == classLibrary) result["library"] = name;
        else if (cls == classEvent) result["event"] = name;
        else if (cls == classProject) result["project"] = name;
        current = current->param(keyFrom);
    }
    if (auto it = result.find("library"); it != result.end())
        if (auto bundle = libraryFile(it->second, files)) result["library_url"] = fileUrl(*bundle, isDirectory(*bundle));
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<fs::path> libraryFile(std::string_view name, platform::Files& files) {
    // A name with a slash or NUL is no single file name: it could only point
    // somewhere else than into the Movies folder.
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        fs::path base = fw::files::movies(files).parent_path();
        std::string wanted = std::string(name) + std::string(bundleExtension);
        std::error_code ec;
        fs::path direct = base / wanted;
        if (fs::exists(fs::symlink_status(direct, ec))) return direct;
        std::vector<fs::path> found;
        collect(base, 1, wanted, found);
        if (found.size() == 1) return found.front();
    } catch (...) {
        // No product folder, or a path the system refused: no library.
    }
    return std::nullopt;
}

std::string fileUrl(const fs::path& location, bool folder) {
    std::error_code ec;
    fs::path absolute = location.is_absolute() ? location : fs::absolute(location, ec);
    std::string path = absolute.string();
    if (folder && (path.empty() || path.back() != '/')) path += '/';
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string encodeSequenceSpecifier(std::string_view project, std::string_view event, std::string_view library) {
    return encodeSequenceSpecifier(project, event, library, type::utf16Text);
}

std::string encodeSequenceSpecifier(std::string_view project, std::string_view event, std::string_view library,
                                    std::uint32_t textType) {
    auto lib = nameSpecifier(classLibrary, library, Descriptor::scalar(type::null), textType);
    auto ev = nameSpecifier(classEvent, event, std::move(lib), textType);
    return flatten(nameSpecifier(classProject, project, std::move(ev), textType));
}

}  // namespace fw::host
