#pragma once
// The text module (libframewick-text.so): ICU (character boundaries and case
// beyond ASCII), libxml2 (project files, checking documents against DTDs),
// the FCPXML quick look that leans on ICU's character classes, and
// fontconfig and FreeType (the installed fonts). Loaded by the first text,
// document or font that needs one of them, so a command that needs none (an
// upload, a hash) starts without these libraries.
//
// Its code defines the functions its headers declare (bridge/UnicodeRules.h,
// sim/ProjectFile.h, interchange/XmlValidation.h, interchange/FcpxmlPeek.h,
// platform/linux/FontconfigFonts.h). Programs that link that code call them
// directly (the tests do); the program itself links app/Text.cpp instead,
// whose definitions of the same functions load the module and hand over to
// its object, below.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Json.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "sim/ProjectFile.h"

namespace fw::app {

class TextModule {
public:
    // bridge/UnicodeRules.h
    virtual std::size_t graphemePrefix(std::string_view s, std::size_t limit, std::size_t& count) = 0;
    virtual std::string lowerCase(std::string_view s) = 0;
    virtual bool sameIgnoringCase(std::string_view a, std::string_view b) = 0;
    // sim/ProjectFile.h
    virtual sim::HostModel readProjectFile(const std::filesystem::path& file) = 0;
    virtual sim::HostModel readProjectText(std::string_view text, std::string_view fileName) = 0;
    // interchange/XmlValidation.h
    virtual std::optional<std::string> validateAgainstDtd(std::string_view xml, const platform::Files& files,
                                                          const std::filesystem::path& dtd) = 0;
    virtual std::optional<std::string> validateAgainstDtd(std::string_view xml, std::string_view dtdText,
                                                          std::string_view dtdName) = 0;
    // interchange/FcpxmlPeek.h
    virtual Json peekSummary(std::string_view xml) = 0;
    virtual std::optional<std::string> versionToken(std::string_view xml) = 0;
    // platform/linux/FontconfigFonts.h
    virtual std::unique_ptr<platform::Fonts> installedFonts() = 0;

protected:
    ~TextModule() = default;
};

}  // namespace fw::app
