// The text module's entry point: ICU, libxml2, fontconfig and FreeType
// behind the functions that use them.
#include "app/TextModule.h"
#include "bridge/UnicodeRules.h"
#include "interchange/FcpxmlPeek.h"
#include "interchange/XmlValidation.h"
#include "platform/ModuleEntry.h"
#include "platform/linux/FontconfigFonts.h"
#include "sim/ProjectFile.h"

namespace fw::app {
namespace {

// The module is linked with its own functions bound to themselves, so these
// reach the module's code, never the program's functions of the same names.
class Text final : public TextModule {
public:
    std::size_t graphemePrefix(std::string_view s, std::size_t limit, std::size_t& count) override {
        return unicode::graphemePrefix(s, limit, count);
    }
    std::string lowerCase(std::string_view s) override { return unicode::lowerCase(s); }
    bool sameIgnoringCase(std::string_view a, std::string_view b) override { return unicode::sameIgnoringCase(a, b); }
    sim::HostModel readProjectFile(const std::filesystem::path& file) override { return sim::readProjectFile(file); }
    sim::HostModel readProjectText(std::string_view text, std::string_view fileName) override {
        return sim::readProjectText(text, fileName);
    }
    std::optional<std::string> validateAgainstDtd(std::string_view xml, const platform::Files& files,
                                                  const std::filesystem::path& dtd) override {
        return interchange::validateAgainstDtd(xml, files, dtd);
    }
    std::optional<std::string> validateAgainstDtd(std::string_view xml, std::string_view dtdText,
                                                  std::string_view dtdName) override {
        return interchange::validateAgainstDtd(xml, dtdText, dtdName);
    }
    Json peekSummary(std::string_view xml) override { return interchange::FCPXMLPeek::summary(xml); }
    std::optional<std::string> versionToken(std::string_view xml) override { return interchange::versionToken(xml); }
    std::unique_ptr<platform::Fonts> installedFonts() override { return platform::installedFonts(); }
};
Text module;

}  // namespace
}  // namespace fw::app

FRAMEWICK_MODULE(text, fw::app::module)
