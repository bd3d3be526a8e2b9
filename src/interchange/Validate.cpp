#include "interchange/Validate.h"

#include <algorithm>

#include "bridge/Args.h"
#include "bridge/Native.h"
#include "interchange/FcpxmlPeek.h"
#include "interchange/FinalCut.h"
#include "interchange/XmlValidation.h"

namespace fw::interchange {

namespace {

// The token names a file: digits and one underscore, nothing that could
// climb out of the bundle's folder.
bool isToken(const std::string& token) {
    auto underscore = token.find('_');
    return underscore != std::string::npos && underscore > 0 && underscore + 1 < token.size() &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || c == '_'; }) &&
           token.find('_', underscore + 1) == std::string::npos;
}

}  // namespace

std::filesystem::path dtdLocation(const std::filesystem::path& finalCutBundle, const std::string& token) {
    return finalCutBundle / "Contents/Frameworks/Interchange.framework/Versions/A/Resources" /
           ("FCPXMLv" + token + ".dtd");
}

Task<Json> validate(Native& native, const Json& args) {
    std::string xml = str(args, "xml");
    auto token = versionToken(xml);
    if (!token || !isToken(*token)) co_return Json{{"errors", Json::array({"It isn't a Final Cut XML."})}};
    auto app = finalCut(native.platform());
    if (!app) co_return Json{{"errors", Json::array()}, {"skipped", "Final Cut wasn't found"}};
    auto dtd = dtdLocation(*app, *token);
    if (!native.platform().files->exists(dtd))
        co_return Json{{"errors", Json::array()}, {"skipped", "This Final Cut has no rules for FCPXML " + *token}};
    // A large document takes a while to parse: off the main thread. The
    // awaiter is a named local (see onWorker).
    const platform::Files& files = *native.platform().files;
    auto checking = onWorker(native.queue(), [&files, xml = std::move(xml), dtd] {
        return validateAgainstDtd(xml, files, dtd);
    });
    auto problem = co_await checking;
    if (!problem) co_return Json{{"errors", Json::array()}};
    co_return Json{{"errors", Json::array({*problem})}};
}

}  // namespace fw::interchange
