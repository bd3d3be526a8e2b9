/*
 * Turns the command line into options and a list of plain words, then starts the session the first
 * word names: runOnce for call and message, serve, or runPanel. The whole line is read before the
 * command is looked at, so known options may stand before or after it. A mistake found here ends
 * with status 2 before a session begins. The JSON of call and message is parsed here too, so
 * runOnce gets a finished request body.
 */
#include "app/cli/Cli.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/Session.h"
#include "bridge/JsonText.h"
#include "bridge/Utf8.h"
#include "platform/Text.h"

namespace fw::app {
namespace {

// Nothing ties this text to the option tests in runCli, so a new option or command has to be added
// in both places.
constexpr const char* kUsage =
    "Usage: framewick [OPTIONS] [COMMAND]\n"
    "\n"
    "The native side of the Framewick panel.\n"
    "\n"
    "Commands:\n"
    "  panel                  open the panel window (the default); without a display,\n"
    "                         picture it once drawn and print the PNG's path\n"
    "  call NAME [ARGS_JSON]  run one bridge call and print its reply as one JSON line\n"
    "  message BODY_JSON      post one raw message body, as the page would, and print the reply\n"
    "  serve                  answer JSON lines {\"id\",\"fn\",\"args\"} from standard input\n"
    "\n"
    "Options:\n"
    "  --events               print every event as one JSON line before the reply\n"
    "  --host FILE            simulate Final Cut with the project in FILE (FCPXML)\n"
    "  --play                 start the simulated Final Cut's playhead\n"
    "  --screenshot FILE      (panel) save a PNG of the window once the page is drawn, then exit\n"
    "  --web DIR              (panel) the page from DIR (DIR/panel/index.html) instead of the\n"
    "                         program's own web folder, under the same rules\n"
    "  --reload               (panel) load the page again when a file of its folder changes;\n"
    "                         the bridge, the simulated Final Cut and the listener stay\n"
    "  --automation           (panel) let WebKit's WebDriver (WebKitWebDriver) drive the panel;\n"
    "                         the driver starts the program with it\n"
    "  --host-socket PATH     (panel) answer host lines (below) on a new Unix socket at PATH,\n"
    "                         for tests that drive the simulated Final Cut\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Host lines (serve, --host-socket): {\"id\":...,\"host\":COMMAND,...} drive the simulated Final Cut:\n"
    "  play, pause, state\n"
    "  seek      \"sec\": seconds from the project start (nearest frame), or \"frame\": N\n"
    "  switch    \"project\": a project's number (from 0) or name\n"
    "  open      \"path\": another FCPXML file\n"
    "  notify    \"name\": sequenceChanged (with the project's specifier) or another name\n"
    "  activate  \"app\": a bundle identifier (Final Cut's when left out)\n"
    "  sequence  \"reported\": false or true (the timeline reports its active sequence)\n"
    "Each answers {\"id\":...,\"value\":STATE} or {\"id\":...,\"error\":SENTENCE}.\n"
    "\n"
    "Replies are {\"value\": ...} (exit 0) or {\"error\": \"...\"} (exit 1); exit 2 means the\n"
    "command line itself was wrong.\n";

// Writes to standard error, which keeps standard output free for JSON replies. The sentence may
// quote what the user typed, so it goes through %s and a percent sign in it is not read as a
// format.
int usageError(const std::string& sentence) {
    std::fprintf(stderr, "framewick: %s\nTry \"framewick --help\".\n", sentence.c_str());
    return 2;
}

// On failure the result is empty and `error` holds a sentence that starts with `what`, such as
// "ARGS_JSON is not valid JSON." On success `error` is left alone. The text null is a successful
// parse: the optional then holds a JSON null, so callers test the optional and not the value.
std::optional<Json> parseArgument(const std::string& text, const char* what, std::string& error) {
    try {
        return parseJson(text);
    } catch (const JsonError& e) {
        error = std::string(what) + (e.kind == JsonError::Kind::tooDeep
                                         ? " nests values more than " + withCommas(kMaxJsonDepth) + " deep."
                                         : " is not valid JSON.");
        return std::nullopt;
    }
}

}  // namespace

int runCli(int argc, char** argv) {
    Options opts;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Help and version act as soon as they are met. With "--help --bogus" the help is shown
        // and the status is 0, while "--bogus --help" fails on the first word.
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            std::printf("framewick %s\n", versionText().c_str());
            return 0;
        } else if (a == "--events") {
            opts.events = true;
        } else if (a == "--play") {
            opts.play = true;
        } else if (a == "--reload") {
            opts.reload = true;
        } else if (a == "--automation") {
            opts.automation = true;
        } else if (a == "--host" || a == "--screenshot") {
            // The next argument is taken as the value whatever it looks like, so "--host --play"
            // names a file called --play and doesn't start the playhead. Stepping `i` keeps the
            // value from being read again as an option. A repeated option keeps its last value.
            if (i + 1 >= argc) return usageError(a + " needs a file name.");
            (a == "--host" ? opts.hostFile : opts.screenshot) = argv[++i];
        } else if (a == "--web") {
            if (i + 1 >= argc) return usageError("--web needs a folder.");
            opts.webFolder = argv[++i];
        } else if (a == "--host-socket") {
            if (i + 1 >= argc) return usageError("--host-socket needs a path.");
            opts.hostSocket = argv[++i];
        } else if (a.rfind("--host=", 0) == 0) {
            // The number is the length of the prefix, here the 7 characters of "--host=".
            // "--host-socket=x" doesn't match this test, because its seventh character is a hyphen
            // and not an equals sign.
            opts.hostFile = a.substr(7);
        } else if (a.rfind("--screenshot=", 0) == 0) {
            opts.screenshot = a.substr(13);
        } else if (a.rfind("--web=", 0) == 0) {
            // "--web=" with nothing after it leaves the folder empty, which the checks below treat
            // as the option not being given.
            opts.webFolder = a.substr(6);
        } else if (a.rfind("--host-socket=", 0) == 0) {
            opts.hostSocket = a.substr(14);
        } else if (a == "--") {
            // After a bare -- even known options are plain words, and this inner loop uses up the
            // rest of the line.
            for (++i; i < argc; ++i) rest.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-' && rest.size() < 1) {
            // Refused only while no plain word has been seen. Later words with a hyphen are kept,
            // so "message -5" passes -5 on as JSON. A lone "-" counts as a plain word.
            return usageError("unknown option \u201c" + a + "\u201d.");
        } else {
            rest.push_back(a);
        }
    }

    std::string command = rest.empty() ? "panel" : rest[0];
    std::string error;
    // Checked once all options are known, since the command may come after them: "--reload call
    // app" is refused just like "call app --reload".
    if (command != "panel" && (!opts.webFolder.empty() || opts.reload || opts.automation || !opts.hostSocket.empty()))
        return usageError("--web, --reload, --automation and --host-socket are for the panel.");
    if (!opts.webFolder.empty()) {
        // With an error code, a missing or unreadable path makes the test false and doesn't throw,
        // so it ends in the usage sentence below.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::path(opts.webFolder) / "panel" / "index.html", ec))
            return usageError(curlyQuoted(repairUtf8(opts.webFolder)) + " has no panel/index.html.");
    }
    if (command == "call") {
        // The command itself is counted in `rest`: 2 words are a name alone, 3 a name with its
        // arguments.
        if (rest.size() < 2 || rest.size() > 3) return usageError("call needs a NAME and at most one ARGS_JSON.");
        // "call exists {}" becomes {"fn":"exists","args":{}}. Without ARGS_JSON the body has no
        // "args" member at all, which is not the same as a null one.
        Json body = {{"fn", rest[1]}};
        if (rest.size() == 3) {
            auto args = parseArgument(rest[2], "ARGS_JSON", error);
            if (!args) return usageError(error);
            body["args"] = std::move(*args);
        }
        return runOnce(opts, std::move(body));
    }
    if (command == "message") {
        if (rest.size() != 2) return usageError("message needs exactly one BODY_JSON.");
        // Unlike call, the parsed value is the whole body and isn't wrapped or checked for its
        // shape, so an array or a number is passed on as well.
        auto body = parseArgument(rest[1], "BODY_JSON", error);
        if (!body) return usageError(error);
        return runOnce(opts, std::move(*body));
    }
    if (command == "serve") {
        if (rest.size() != 1) return usageError("serve takes no arguments.");
        return serve(opts);
    }
    if (command == "panel") {
        if (rest.size() > 1) return usageError("panel takes no arguments.");
        return runPanel(opts);
    }
    return usageError("unknown command \u201c" + command + "\u201d.");
}

}  // namespace fw::app
