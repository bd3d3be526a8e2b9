#include "files/OpenAndPick.h"

#include <glib.h>

#include <algorithm>
#include <coroutine>
#include <filesystem>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "bridge/OpenUri.h"
#include "bridge/Utf8.h"
#include "files/PagePath.h"
#include "platform/FilePicker.h"
#include "platform/Text.h"

namespace fw::files {
namespace {

// Waits for the dialog; resumes on the main queue.
struct Pick {
    Native& native;
    std::vector<std::string> extensions;
    std::optional<std::filesystem::path> chosen;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        platform::MainQueue& queue = native.queue();
        auto view = native.web.lock();
        platform::FilePicker::installed()->pickFile(extensions, view.get(),
                                           [this, h, &queue](std::optional<std::filesystem::path> path) {
                                               chosen = std::move(path);
                                               queue.post([h] { h.resume(); });
                                           });
    }
    std::optional<std::filesystem::path> await_resume() { return std::move(chosen); }
};

bool openable(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!equalsIgnoringAsciiCase(ext, ".pkg") && !equalsIgnoringAsciiCase(ext, ".dmg")) return false;
    // A package may be a folder; a FIFO or a device named like one is neither.
    std::error_code ec;
    auto type = std::filesystem::status(file, ec).type();
    return type == std::filesystem::file_type::regular || type == std::filesystem::file_type::directory;
}

}  // namespace

std::vector<std::string> pickKinds(const Json* kinds) {
    std::vector<std::string> out;
    if (!kinds || !kinds->is_array()) return out;
    for (const auto& k : *kinds)
        if (!k.is_string()) return {};
    for (const auto& k : *kinds) {
        const auto& ext = k.get_ref<const std::string&>();
        // Only what can end a file name makes a kind.
        if (ext.empty() || ext.find_first_of(std::string_view("/\0", 2)) != std::string::npos) continue;
        if (std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
    }
    return out;
}

Task<Json> pickFile(Native& n, const Json& args) {
    // `pickFile` never fails towards the page: without a dialog (outside the
    // panel) nothing can be chosen, as when the user cancels, and the reason
    // goes to standard error.
    if (!platform::FilePicker::installed()) {
        g_printerr("framewick: %s\n", kNoDialogSentence);
        co_return Json::object();
    }
    Pick pick{n, pickKinds(arg(args, "kinds")), {}};
    auto chosen = co_await pick;
    // A path the page can't hold as text can't be handed over.
    if (!chosen || !chosen->is_absolute() || !isUtf8(chosen->string())) co_return Json::object();
    co_return Json{{"path", chosen->string()}};
}

Task<Json> openFile(Native& n, const Json& args) {
    auto file = pageLocation(str(args, "path"));
    if (!file || !openable(*file)) throw Fail(kCantOpenSentence);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*file, ec);
    gchar* uri = ec ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (!uri) throw Fail(kCantOpenSentence);
    OpenUri open{n, uri};
    g_free(uri);
    bool opened = co_await open;
    co_return opened;
}

}  // namespace fw::files
