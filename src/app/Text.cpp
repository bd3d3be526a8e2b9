// The program's side of the text module: the functions whose code lives in
// the module, each loading it by the first use and handing over to it. Linked
// into the program only; programs that link the module's code have the
// functions themselves.
#include <atomic>
#include <mutex>
#include <string>

#include "app/Module.h"
#include "app/TextModule.h"
#include "bridge/Fail.h"
#include "bridge/UnicodeRules.h"
#include "interchange/FcpxmlPeek.h"
#include "interchange/XmlValidation.h"
#include "platform/Text.h"
#include "platform/linux/FontconfigFonts.h"
#include "sim/ProjectFile.h"

namespace fw::app {
namespace {

// The module once loaded; null with `error` set while it can't be had.
TextModule* textModule(std::string& error) {
    static std::atomic<TextModule*> known{nullptr};
    if (TextModule* m = known.load(std::memory_order_acquire)) return m;
    TextModule* m = loadModule<TextModule>("text", error);
    if (m) known.store(m, std::memory_order_release);
    return m;
}

TextModule& textModule() {
    std::string error;
    TextModule* m = textModule(error);
    if (!m) throw Fail(error);
    return *m;
}

// The installed fonts, the module's once a face or family is asked for.
class ModuleFonts final : public platform::Fonts {
public:
    std::unique_ptr<platform::FontFace> find(std::string_view name) const override { return real().find(name); }
    std::vector<Member> members(std::string_view family) const override { return real().members(family); }

private:
    const platform::Fonts& real() const {
        std::call_once(once_, [this] { real_ = textModule().installedFonts(); });
        return *real_;
    }
    mutable std::once_flag once_;
    mutable std::unique_ptr<platform::Fonts> real_;
};

}  // namespace
}  // namespace fw::app

namespace fw::unicode {

// Without the module, code points count as characters and only ASCII
// letters change case: what was asked still gets an answer.
std::size_t graphemePrefix(std::string_view s, std::size_t limit, std::size_t& count) {
    std::string ignored;
    if (auto* m = app::textModule(ignored)) return m->graphemePrefix(s, limit, count);
    return codePointPrefix(s, limit, count);
}

std::string lowerCase(std::string_view s) {
    std::string ignored;
    if (auto* m = app::textModule(ignored)) return m->lowerCase(s);
    return asciiLower(s);
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    std::string ignored;
    if (auto* m = app::textModule(ignored)) return m->sameIgnoringCase(a, b);
    return equalsIgnoringAsciiCase(a, b);
}

}  // namespace fw::unicode

namespace fw::sim {

namespace {

// A missing module is a project that can't be read, as callers expect.
app::TextModule& projectReader() {
    std::string error;
    auto* m = app::textModule(error);
    if (!m) throw LoadError(error);
    return *m;
}

}  // namespace

HostModel readProjectFile(const std::filesystem::path& file) { return projectReader().readProjectFile(file); }

HostModel readProjectText(std::string_view text, std::string_view fileName) {
    return projectReader().readProjectText(text, fileName);
}

}  // namespace fw::sim

namespace fw::interchange {

std::optional<std::string> validateAgainstDtd(std::string_view xml, const platform::Files& files,
                                              const std::filesystem::path& dtd) {
    return app::textModule().validateAgainstDtd(xml, files, dtd);
}

std::optional<std::string> validateAgainstDtd(std::string_view xml, std::string_view dtdText, std::string_view dtdName) {
    return app::textModule().validateAgainstDtd(xml, dtdText, dtdName);
}

Json FCPXMLPeek::summary(std::string_view xml) { return app::textModule().peekSummary(xml); }

std::optional<std::string> versionToken(std::string_view xml) { return app::textModule().versionToken(xml); }

}  // namespace fw::interchange

namespace fw::platform {

std::unique_ptr<Fonts> installedFonts() { return std::make_unique<app::ModuleFonts>(); }

}  // namespace fw::platform
