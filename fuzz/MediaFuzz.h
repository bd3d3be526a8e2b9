#pragma once
// What the media fuzz targets share: arbitrary bytes as a file opened for
// reading, and the sentences the media code may answer with.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/Fail.h"
#include "bridge/Utf8.h"
#include "media/Av.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

namespace fw::fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

class MemoryReader final : public platform::FileReader {
public:
    MemoryReader(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::int64_t readAt(std::uint64_t offset, void* buf, std::size_t n) override {
        if (offset >= bytes_.size()) return 0;
        n = std::min<std::size_t>(n, bytes_.size() - offset);
        std::memcpy(buf, bytes_.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }

private:
    std::string bytes_;  // a copy, so reading past the input is caught
};

// A sentence for the user: one line of UTF-8 ending with a full stop, naming
// no error number.
inline void checkSentence(const std::string& s) {
    check(!s.empty() && s.back() == '.' && s.find('\n') == std::string::npos && isUtf8(s));
    check(s.find("-1") == std::string::npos && s.find("rror number") == std::string::npos);
}

// Runs `work` on an Input over the bytes; what it throws must be a sentence.
template <class Work>
void onInput(const std::uint8_t* data, std::size_t size, Work&& work) {
    try {
        media::Input in(std::make_unique<MemoryReader>(data, size), "fuzz.mov");
        work(in);
    } catch (const platform::SystemError& e) {
        checkSentence(e.what());
    } catch (const Fail& e) {
        checkSentence(e.words);
    }
}

}  // namespace fw::fuzz
