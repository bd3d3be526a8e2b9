/*
 * Stores the page's private texts by name and reads Final Cut XML from a path the page gives.
 * Saving writes on the calling thread, while both reads go through onWorker and the coroutine
 * waits for the result. They report trouble differently: loadText turns an unusable file into
 * null, whereas readText throws a sentence for each case.
 */
#include "files/TextFiles.h"

#include <algorithm>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "platform/Text.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "files/Folders.h"
#include "files/PagePath.h"

namespace fw::files {

using Status = platform::Files::Contents::Status;

Json saveText(Native& n, const Json& args) {
    auto& fs = *n.platform().files;
    auto file = ownFile(fs, str(args, "name"));
    const Json* text = arg(args, "text");
    if (text && !text->is_null()) {
        std::string bytes = str(text);
        // What is saved can always be loaded again.
        if (bytes.size() > kMaxOwnTextBytes) throw Fail(kOwnTextTooLargeSentence);
        // Private texts may hold what the page keeps of a sign-in: owner-only.
        fs.writeAtomic(file, bytes, /*privateMode=*/true);
    } else {
        // A missing or null text deletes the file, so a later loadText answers null.
        fs.remove(file);
    }
    return true;
}

Task<Json> loadText(Native& n, const Json& args) {
    const platform::Files& fs = *n.platform().files;
    auto file = ownFile(*n.platform().files, str(args, "name"));
    // The awaiter is a named local: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    auto reading = onWorker(n.queue(), [&fs, file] { return fs.readFile(file, kMaxOwnTextBytes); });
    auto contents = co_await reading;
    // A missing, unreadable, oversized or ill-formed file all look the same to the page: null.
    if (contents.status == Status::ok && isUtf8(contents.bytes)) co_return std::move(contents.bytes);
    co_return nullptr;
}

namespace {

std::string lowerExtension(const std::filesystem::path& p) {
    // extension() includes the dot, so "Cut.XML" gives ".xml" here and "xml" once it is erased.
    std::string ext = asciiLower(p.extension().string());
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

}  // namespace

std::string notUtf8Sentence(const std::filesystem::path& file) {
    return "The file " + curlyQuoted(file.filename().string()) + " couldn't be read because it isn't UTF-8 text.";
}

Task<Json> readText(Native& n, const Json& args) {
    std::string path = str(args, "path");
    // A folder path may end in "/": the bundle is the folder itself.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::filesystem::path file(path);
    // "/a/Cut.fcpxmld/" has lost its slash by now, without which it would show no extension, and
    // becomes "/a/Cut.fcpxmld/Info.fcpxml".
    if (lowerExtension(file) == "fcpxmld") file /= "Info.fcpxml";
    std::string ext = lowerExtension(file);
    if (ext != "fcpxml" && ext != "xml") throw Fail("Drop a Final Cut XML (.fcpxml) file.");
    const std::string noFile = "There's no file at " + file.string() + ".";
    auto location = pageLocation(file.native());
    // An empty path has already failed the extension check, so only a NUL gets here.
    if (!location) throw Fail(noFile);

    const platform::Files& fs = *n.platform().files;
    struct Read {
        platform::Files::Contents contents;
        bool utf8 = false;
    };
    auto reading = onWorker(n.queue(), [&fs, location = *location] {
        Read r{fs.readFile(location, kMaxXmlBytes)};
        // Checked on the worker too, since the text may be 80 MiB.
        r.utf8 = r.contents.status == Status::ok && isUtf8(r.contents.bytes);
        return r;
    });
    Read read = co_await reading;
    switch (read.contents.status) {
    case Status::ok: break;
    case Status::missing: throw Fail(noFile);
    case Status::notAFile: throw Fail("The item at " + file.string() + " isn't a file.");
    case Status::tooLarge: throw Fail(kXmlTooLargeSentence);
    case Status::failed: throw platform::SystemError(read.contents.error);
    }
    if (!read.utf8) throw platform::SystemError(notUtf8Sentence(file));
    // A member isn't moved implicitly on return; without the move the whole text would be copied.
    co_return std::move(read.contents.bytes);
}

}  // namespace fw::files
