#include "templates/TemplateReader.h"
#include "platform/Text.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "files/PagePath.h"
#include "files/TextFiles.h"
#include "interchange/FinalCut.h"
#include "templates/Templates.h"

namespace fw::templates {

namespace {

namespace fs = std::filesystem;
using Status = platform::Files::Contents::Status;

constexpr const char* kNotInMotionTemplates = "That template isn't in Motion Templates.";

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The extension of a path's last component: the text after its last "."
// ("" for none). A document named ".moti" has the extension "moti".
std::string extensionOf(std::string_view path) {
    const std::string name = lastComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The real location of `file`, links and ".." resolved; nullopt when nothing
// is there. May block on a slow disk.
std::optional<fs::path> realLocation(const fs::path& file) {
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    if (ec) return std::nullopt;
    return real;
}

// A template document inside a Motion Templates folder, by its text.
bool inMotionTemplates(const fs::path& file) {
    return isDocumentExtension(extensionOf(file.native())) &&
           file.native().find("/Motion Templates.localized/") != std::string::npos;
}

struct Found {
    bool any = false;
    fs::path file;
    platform::Files::Contents contents;
    bool utf8 = false;
};

}  // namespace

Task<Json> readTemplate(Native& native, const Json& args) {
    const std::string rel = str(args, "rel");
    // NUL would cut the path short where the system reads it: no document has it.
    if (rel.find("..") != std::string::npos || rel.find('\0') != std::string::npos ||
        !isDocumentExtension(extensionOf(rel)))
        throw Fail(kNotTemplateSentence);

    platform::Platform& platform = native.platform();
    platform::Files& files = *platform.files;
    // `rel` is appended as text: a leading "/" stays inside the root.
    struct Candidate {
        fs::path root, file;
    };
    std::vector<Candidate> candidates;
    if (auto app = interchange::finalCut(platform)) {
        fs::path root = *app / kBuiltInRoot;
        candidates.push_back({root, root.string() + "/" + rel});
    }
    try {
        fs::path root = userRoot(files);
        candidates.push_back({root, root.string() + "/" + rel});
    } catch (const std::exception&) {
        // Without the product folder only Final Cut's own templates are looked at.
    }

    auto reading = onWorker(native.queue(), [&files, candidates = std::move(candidates)] {
        Found found;
        for (const auto& [root, file] : candidates) {
            if (!files.exists(file)) continue;
            found.any = true;
            found.file = file;
            // A link in the folder that leads out of it names no template.
            auto real = files::realInside(file, root);
            if (!real) {
                found.contents.status = Status::missing;
                break;
            }
            found.contents = files.readFile(*real, kMaxTemplateBytes);
            found.utf8 = found.contents.status == Status::ok && isUtf8(found.contents.bytes);
            break;
        }
        return found;
    });
    Found found = co_await reading;
    const std::string quoted = curlyQuoted(lastComponent(rel));
    if (!found.any) throw Fail("Final Cut's template " + quoted + " isn't on this Mac.");
    switch (found.contents.status) {
    case Status::ok: break;
    case Status::missing: throw Fail("Final Cut's template " + quoted + " isn't on this Mac.");
    case Status::notAFile: throw Fail("Final Cut's template " + quoted + " isn't a file.");
    case Status::tooLarge: throw Fail("Final Cut's template " + quoted + " is over 256 MB.");
    case Status::failed: throw platform::SystemError(found.contents.error);
    }
    if (!found.utf8) throw platform::SystemError(files::notUtf8Sentence(found.file));
    co_return std::move(found.contents.bytes);
}

Task<Json> openInMotion(Native& native, const Json& args) {
    auto location = files::pageLocation(str(args, "path"));
    if (!location) throw Fail(kNotInMotionTemplates);
    std::error_code ec;
    fs::path full = fs::absolute(*location, ec);
    if (ec || !inMotionTemplates(full)) throw Fail(kNotInMotionTemplates);
    // The text may climb out ("Motion Templates.localized/../../Desktop") or
    // pass through a link: the place it really names must be inside a Motion
    // Templates folder too, and that place is what Motion opens.
    auto resolving = onWorker(native.queue(), [full] { return realLocation(full); });
    std::optional<fs::path> real = co_await resolving;
    if (!real || !inMotionTemplates(*real)) throw Fail(kNotInMotionTemplates);
    full = std::move(*real);

    platform::Workspace& workspace = *native.platform().workspace;
    std::optional<fs::path> motion;
    for (const char* identifier : kMotionIdentifiers)
        if ((motion = workspace.applicationFor(identifier))) break;
    if (!motion) throw Fail("Motion isn't on this Mac.");
    // Whether Motion then opens it is not followed.
    workspace.openDocuments({full}, *motion, platform::OpenConfiguration{}, [](std::optional<std::string>) {});
    co_return true;
}

}  // namespace fw::templates
