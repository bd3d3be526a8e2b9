#pragma once
// Readers for the loosely typed arguments the page sends.
#include <string>
#include <string_view>

#include "bridge/Json.h"

namespace fw {

// The value under `key`, or nullptr when `args` has no such key.
const Json* arg(const Json& args, std::string_view key);

// Text of a value: strings unchanged, absent -> "", numbers as decimal text
// without a needless fraction (5 -> "5"), Booleans "1"/"0", anything else its
// compact JSON text (null -> "null"; never treated as absent).
std::string str(const Json* value);
inline std::string str(const Json& args, std::string_view key) { return str(arg(args, key)); }

// A number: numbers and Booleans as their value, otherwise the text read by a
// strict parser (whole text, decimal/exponent/hex-float/inf/nan); `fallback`
// when the text is not such a number or the value is absent.
double num(const Json* value, double fallback);
inline double num(const Json& args, std::string_view key, double fallback) {
    return num(arg(args, key), fallback);
}

// The strict number parser behind `num`.
bool parseNumber(std::string_view text, double& out);

// Decimal text of a double without a needless fraction.
std::string numberText(double v);

}  // namespace fw
