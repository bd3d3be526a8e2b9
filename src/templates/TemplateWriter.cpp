#include "templates/TemplateWriter.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "bridge/Args.h"
#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "files/PagePath.h"
#include "host/Notifications.h"
#include "interchange/FinalCut.h"
#include "interchange/Import.h"
#include "templates/Templates.h"

namespace fw::templates {

namespace {

namespace fs = std::filesystem;
using Files = platform::Files;

constexpr const char* kKindSentence = "A template is a title, generator, effect or transition.";
constexpr const char* kMediaKindSentence = "A template's media is a picture or a clip.";
constexpr const char* kMediaGoneSentence = "A picture for the template isn't on this Mac any more.";
constexpr const char* kMediaNotAFileSentence = "A picture for the template isn't a file.";
constexpr const char* kMediaWithoutFileSentence = "A picture for the template came without its file.";

constexpr std::string_view kMediaExtensions[] = {"png", "jpg",  "jpeg", "tif", "tiff", "heic",
                                                 "gif", "webp", "psd",  "mov", "mp4",  "m4v"};

// The thumbnails: argument and file name, in the order they are written.
constexpr std::pair<const char*, const char*> kThumbnails[] = {{"large_png", "large.png"},
                                                               {"small_png", "small.png"}};

// The text `str` reads under `key`, without a copy when it is a string
// (documents and media run to many megabytes). `held` keeps any other value's text.
std::string_view textOf(const Json& args, std::string_view key, std::string& held) {
    const Json* v = arg(args, key);
    if (v && v->is_string()) return v->get_ref<const std::string&>();
    held = str(v);
    return held;
}

// The string under `key`, only when it is one.
const std::string* stringAt(const Json& object, std::string_view key) {
    const Json* v = arg(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The part after the last "." in lower case; empty without a dot.
std::string lowerExtension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

// `name`, a cleaned name, inside `folder`. The clean-up already leaves no
// way out ("/" is gone, "." and ".." start with a dot); this holds whatever
// the clean-up becomes.
fs::path inside(const fs::path& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw Fail(kNameSentence);
    return folder / name;
}

// One media item into the Media folder: a copy of a file on this computer,
// or the item's own Base64 bytes. Only this item's bytes are ever held.
void writeMedia(Files& files, const Json& item, const fs::path& mediaFolder) {
    std::string name = templateName(str(item, "name"));
    auto ext = lowerExtension(name);
    if (!isMediaExtension(ext)) throw Fail(kMediaKindSentence);
    fs::path target = inside(mediaFolder, name);
    // An earlier item of this call with the same name gives way.
    files.remove(target);

    if (const std::string* path = stringAt(item, "path"); path && !path->empty()) {
        // A path holding NUL names nothing the system could find.
        auto from = files::pageLocation(*path);
        if (!from) throw Fail(kMediaGoneSentence);
        auto copied = files.copyFile(*from, target);
        if (copied == Files::Copied::missing) throw Fail(kMediaGoneSentence);
        if (copied == Files::Copied::notAFile) throw Fail(kMediaNotAFileSentence);
        return;
    }
    const std::string* b64 = stringAt(item, "b64");
    if (!b64) throw Fail(kMediaWithoutFileSentence);
    auto bytes = decodeAtMost(*b64, kMaxMediaBytes);
    if (!bytes) throw Fail(kMediaWithoutFileSentence);
    files.writeAtomic(target, *bytes);
}

// "media" counts only as an array of dictionaries.
const Json* mediaList(const Json& args) {
    const Json* media = arg(args, "media");
    if (!media || !media->is_array()) return nullptr;
    for (const auto& item : *media)
        if (!item.is_object()) return nullptr;
    return media;
}

struct Written {
    fs::path folder;
    fs::path document;
    std::string name;
    std::string uid;
};

// Everything up to and including the document, in order; the first failing
// step ends it, and what was written before stays.
Written writeTemplate(Files& files, const Json& args, const std::string& kind, std::string_view extension) {
    std::string heldXml;
    std::string_view xml = textOf(args, "xml", heldXml);
    if (xml.find("<ozml") == std::string_view::npos || !withinCharacters(xml, kMaxDocumentCharacters))
        throw Fail(kNotTemplateSentence);

    std::string category = str(args, "category");
    category = templateName(category.empty() ? kDefaultCategory : category);
    const std::string base = templateName(str(args, "name"));

    const fs::path categoryFolder = userRoot(files) / (kind + ".localized") / category;
    files.createDirectories(categoryFolder);
    // The first free name, taken at once: two saves at the same time never
    // share a folder.
    std::string name = base;
    for (std::uint64_t counter = 1; !files.createNewDirectory(inside(categoryFolder, name));)
        name = base + " " + std::to_string(++counter);
    const fs::path folder = categoryFolder / name;

    if (const Json* media = mediaList(args); media && !media->empty()) {
        const fs::path mediaFolder = folder / "Media";
        files.createDirectories(mediaFolder);
        const std::size_t count = std::min(media->size(), kMaxMediaItems);
        for (std::size_t i = 0; i < count; ++i) writeMedia(files, (*media)[i], mediaFolder);
    }

    const std::string documentName = name + "." + std::string(extension);
    Written w;
    w.folder = folder;
    w.document = folder / documentName;
    files.writeAtomic(w.document, xml);
    w.uid = "~/" + kind + ".localized/" + category + "/" + name + "/" + documentName;
    w.name = std::move(name);
    return w;
}

// Thumbnails that are missing, not text, not Base64 or too large are skipped.
void writeThumbnails(Files& files, const Json& args, const fs::path& folder) {
    for (const auto& [key, file] : kThumbnails) {
        const std::string* b64 = stringAt(args, key);
        if (!b64) continue;
        if (auto bytes = decodeAtMost(*b64, kMaxThumbnailBytes)) files.writeAtomic(folder / file, *bytes);
    }
}

Task<void> refreshInFront(platform::Platform& platform, fs::path app) {
    try {
        auto refreshing = interchange::refreshFinalCut(platform, std::move(app), /*onlyIfInFront=*/true);
        co_await refreshing;
    } catch (const std::exception&) {
        // Nobody waits for the refresh; it has nothing to report.
    }
}

// Final Cut is refreshed kRefreshDelay from now, if the bridge is still there then.
void scheduleRefresh(Native& native) {
    native.queue().after(kRefreshDelay, [weak = native.weak_from_this()] {
        auto bridge = weak.lock();
        if (!bridge) return;
        platform::Platform& platform = bridge->platform();
        auto app = interchange::finalCut(platform);
        if (!app) return;
        detach(refreshInFront(platform, std::move(*app)));
    });
}

}  // namespace

bool isMediaExtension(std::string_view lowerExtension) {
    return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), lowerExtension) !=
           std::end(kMediaExtensions);
}

std::optional<std::string> decodeAtMost(std::string_view text, std::size_t limit) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    if (text.size() / 4 * 3 - pad > limit) return std::nullopt;
    return base64Decode(text);
}

Task<Json> saveTemplate(Native& native, const Json& args) {
    const std::string kind = str(args, "kind");
    auto extension = templateExt(kind);
    if (!extension) throw Fail(kKindSentence);

    platform::Platform& platform = native.platform();
    Files& files = *platform.files;
    // `args` lives in the call's frame until it answers: the workers read it
    // in place rather than copying documents and media.
    auto writing = onWorker(native.queue(), [&files, &args, kind, extension = *extension] {
        return writeTemplate(files, args, kind, extension);
    });
    Written written = co_await writing;

    Native::templateWritten = platform.clock->now();
    host::watchActivations(platform);
    scheduleRefresh(native);

    auto thumbnails = onWorker(native.queue(), [&files, &args, folder = written.folder] {
        writeThumbnails(files, args, folder);
    });
    co_await thumbnails;
    co_return Json{{"path", written.document.string()}, {"uid", written.uid}, {"name", written.name}};
}

}  // namespace fw::templates
