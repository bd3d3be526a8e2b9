#include "files/TextFiles.h"

#include <algorithm>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "files/Folders.h"

namespace fw::files {

Json saveText(Native& n, const Json& args) {
    auto& fs = *n.platform().files;
    auto file = ownFile(fs, str(args, "name"));
    const Json* text = arg(args, "text");
    if (text && !text->is_null()) {
        // Private texts may hold what the page keeps of a sign-in: owner-only.
        fs.writeAtomic(file, str(text), /*privateMode=*/true);
    } else {
        fs.remove(file);
    }
    return true;
}

Json loadText(Native& n, const Json& args) {
    auto& fs = *n.platform().files;
    auto file = ownFile(fs, str(args, "name"));
    try {
        std::string text = fs.read(file);
        if (isUtf8(text)) return text;
    } catch (const platform::SystemError&) {
    }
    return nullptr;
}

namespace {

std::string lowerExtension(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

Json readText(Native& n, const Json& args) {
    auto& fs = *n.platform().files;
    std::string path = str(args, "path");
    // A folder path may end in "/": the bundle is the folder itself.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::filesystem::path file(path);
    if (lowerExtension(file) == "fcpxmld") file /= "Info.fcpxml";
    std::string ext = lowerExtension(file);
    if (ext != "fcpxml" && ext != "xml") throw Fail("Drop a Final Cut XML (.fcpxml) file.");
    auto size = fs.size(file);
    if (!size) throw Fail("There's no file at " + file.string() + ".");
    if (*size > kMaxXmlBytes) throw Fail("That XML is over 80 MB.");
    std::string text = fs.read(file);
    if (!isUtf8(text))
        throw platform::SystemError("The file \u201c" + file.filename().string() +
                                    "\u201d couldn't be read because it isn't UTF-8 text.");
    return text;
}

}  // namespace fw::files
