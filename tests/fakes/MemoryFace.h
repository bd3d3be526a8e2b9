#pragma once
// A font face made by hand: tables held in memory (or only declared, for
// sizes no test wants to hold), tables that refuse to be copied, and a
// variation position with its axes.
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fonts/FontFile.h"
#include "platform/Fonts.h"

namespace fw::test {

class MemoryFace final : public platform::FontFace {
public:
    struct Entry {
        std::uint32_t tag;
        std::string bytes;
        std::optional<std::uint32_t> declared;  // a length with no bytes: copied as a run of 'x'
    };
    std::vector<Entry> entries;
    std::set<std::uint32_t> refused;     // listed, but never handed over
    std::set<std::uint32_t> unreadable;  // listed, but its file went while read
    std::map<std::uint32_t, double> at;
    std::vector<Axis> axisList;
    int copies = 0;

    MemoryFace& add(const char (&t)[5], std::string bytes) {
        entries.push_back({fonts::tag(t), std::move(bytes), std::nullopt});
        return *this;
    }
    MemoryFace& declare(const char (&t)[5], std::uint32_t length) {
        entries.push_back({fonts::tag(t), {}, length});
        return *this;
    }

    std::string postscriptName() const override { return "Memory-Regular"; }
    std::string familyName() const override { return "Memory"; }
    std::vector<Table> tables() override {
        std::vector<Table> out;
        for (const auto& e : entries) out.push_back({e.tag, e.declared ? *e.declared : static_cast<std::uint32_t>(e.bytes.size())});
        return out;
    }
    Copy copyTable(std::uint32_t tag, std::uint64_t from, std::span<char> out) override {
        ++copies;
        if (refused.count(tag)) return Copy::withheld;
        if (unreadable.count(tag)) return Copy::unreadable;
        for (const auto& e : entries)
            if (e.tag == tag) {
                if (e.declared) std::memset(out.data(), 'x', out.size());
                else std::memcpy(out.data(), e.bytes.data() + from, out.size());
                return Copy::done;
            }
        return Copy::withheld;
    }
    std::map<std::uint32_t, double> variation() override { return at; }
    std::vector<Axis> axes() override { return axisList; }
};

}  // namespace fw::test
