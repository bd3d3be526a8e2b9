#pragma once
#include <exception>
#include <string>

namespace fw {

// The error a call throws: one complete sentence for the user, shown unchanged.
struct Fail : std::exception {
    std::string words;
    explicit Fail(std::string w) : words(std::move(w)) {}
    const char* what() const noexcept override { return words.c_str(); }
};

}  // namespace fw
