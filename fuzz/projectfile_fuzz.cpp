// libFuzzer target: the project file reader, fed in pieces as a file is. Any
// input must load or be refused with one sentence, the same wherever the
// pieces are cut; what loads keeps only times, names and libraries within the
// reader's limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/Utf8.h"
#include "sim/ProjectFile.h"

namespace {

using fw::platform::MediaTime;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// 0 <= t <= limit seconds, exactly.
bool within(const MediaTime& t, __int128 num, __int128 den) {
    return t.numeric() && t.timescale > 0 && t.value >= 0 &&
           static_cast<__int128>(t.value) * den <= num * static_cast<__int128>(t.timescale);
}

void checkContainer(const fw::sim::ContainerModel& c, std::size_t limit) {
    check(fw::isUtf8(c.name) && c.name.size() <= limit && !c.uid.empty());
}

// The model or the sentence, as text to compare.
std::string outcome(std::string_view bytes, std::size_t cut) {
    try {
        fw::sim::ProjectParser parser("fuzz.fcpxml");
        parser.feed(bytes.substr(0, cut));
        parser.feed(bytes.substr(cut));
        auto model = parser.finish();
        check(!model.projects.empty() && model.projects.size() <= fw::sim::kMaxProjects);
        std::string shown;
        for (const auto& p : model.projects) {
            check(fw::isUtf8(p.name) && p.name.size() <= fw::sim::kMaxNameBytes);
            check(p.uid.size() <= fw::sim::kMaxNameBytes);
            check(within(p.start, fw::sim::kMaxTimeSeconds, 1) && within(p.duration, fw::sim::kMaxTimeSeconds, 1));
            if (p.frameDuration.valid()) {
                check(within(p.frameDuration, fw::sim::kMaxFrameDurationSeconds, 1));
                check(static_cast<__int128>(p.frameDuration.value) * fw::sim::kMinFrameDurationDivisor >=
                      p.frameDuration.timescale);
            }
            if (p.event) checkContainer(*p.event, fw::sim::kMaxNameBytes);
            if (p.library) {
                checkContainer(*p.library, fw::sim::kMaxLocationBytes);
                check(p.library->name.find('/') == std::string::npos);
                check(p.library->name.find('\0') == std::string::npos);
            }
            shown += p.name + '|' + p.uid + '|' + std::to_string(p.start.value) + '/' + std::to_string(p.start.timescale) +
                     '|' + std::to_string(p.duration.value) + '/' + std::to_string(p.duration.timescale) + '|' +
                     std::to_string(p.frameDuration.value) + '/' + std::to_string(p.frameDuration.timescale) + '|' +
                     std::to_string(p.timecodeFormat) + '|' + (p.event ? p.event->name + '|' + p.event->uid : "-") + '|' +
                     (p.library ? p.library->name + '|' + p.library->url : "-") + '\n';
        }
        return shown;
    } catch (const fw::sim::LoadError& e) {
        std::string_view sentence = e.what();
        check(sentence.rfind("The project", 0) == 0 && sentence.back() == '.');
        check(sentence.find('\n') == std::string_view::npos);
        return "error: " + std::string(sentence);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says where the rest is cut in two.
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    check(outcome(bytes, cut) == outcome(bytes, bytes.size()));
    return 0;
}
