// How long the document limit of saveTemplate takes to judge: user-perceived
// characters counted over texts of 2 and 20 million characters of several
// kinds, each judged against a limit of as many characters as it holds (the
// whole text is counted). Linear counting shows as the same throughput at
// both sizes. For bench/run-template-bench.
//   bench_template [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "templates/Templates.h"

namespace {

struct Kind {
    const char* label;
    std::string unit;  // one user-perceived character
};

double secondsFor(const std::string& text, std::size_t limit, int runs) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        bool within = fw::templates::withinCharacters(text, limit);
        auto stop = std::chrono::steady_clock::now();
        if (!within) {
            std::fprintf(stderr, "miscounted\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const Kind kinds[] = {
        {"ASCII", "a"},
        {"accented letter (2 bytes)", "\u00e9"},
        {"letter + 3 combining marks", "e\u0301\u0302\u0303"},
        {"flag (2 regional indicators)", "\U0001F1EB\U0001F1F7"},
        {"family emoji (ZWJ sequence)", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"Devanagari conjunct", "\u0915\u094D\u0937"},
        {"Hangul syllable from jamo", "\u1100\u1161\u11A8"},
    };
    std::printf("%-32s %14s %14s %12s\n", "text", "2M chars (s)", "20M chars (s)", "ratio");
    for (const auto& k : kinds) {
        double t[2];
        std::size_t counts[2] = {2'000'000, 20'000'000};
        for (int i = 0; i < 2; ++i) {
            std::string text;
            text.reserve(k.unit.size() * counts[i]);
            for (std::size_t n = 0; n < counts[i]; ++n) text += k.unit;
            t[i] = secondsFor(text, counts[i], runs);
        }
        std::printf("%-32s %14.3f %14.3f %12.1f\n", k.label, t[0], t[1], t[1] / t[0]);
    }
    // A document as they come: ASCII markup with an accented letter now and then.
    {
        std::string doc;
        doc.reserve(21'000'000);
        while (doc.size() < 20'000'000) doc += std::string(999, 'x') + "\u00e9";
        std::size_t chars = doc.size() / 1001 * 1000;
        std::printf("%-32s %14s %14.3f\n", "ASCII, one accent in 1000", "", secondsFor(doc, chars, runs));
    }
    // A text far over the limit is refused after the limit, not after its end.
    std::string huge(200'000'000, 'a');
    huge[0] = '\xc3';
    huge[1] = '\xa9';
    auto start = std::chrono::steady_clock::now();
    bool within = fw::templates::withinCharacters(huge, 20'971'519);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("200 MB text against the limit: %s in %.3f s\n", within ? "within" : "over", s);
    return 0;
}
