/*
 * Reads loosely typed JSON arguments as text or numbers without throwing on a wrong type. Lookups
 * yield a pointer, null when the key is absent, and the readers turn that into empty text or the
 * fallback. Numbers inside strings go through the text form and then the strict parser.
 */
#include "bridge/Args.h"
#include "bridge/JsonText.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace fw {

// The result points into `args`, so it must not outlive it.
const Json* arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string numberText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Negative zero also ends here; to_chars would write "-0".
    if (v == 0) return "0";
    char buf[64];
    // Shortest text that reads back as the same double: 5 -> "5", 0.1 -> "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::string str(const Json* value) {
    if (!value) return {};
    switch (value->type()) {
    case Json::value_t::string: return value->get_ref<const std::string&>();
    case Json::value_t::boolean: return value->get<bool>() ? "1" : "0";
    case Json::value_t::number_integer: return std::to_string(value->get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value->get<std::uint64_t>());
    case Json::value_t::number_float: return numberText(value->get<double>());
    default: return writeJson(*value, BadUtf8::Replace);
    }
}

bool parseNumber(std::string_view text, double& out) {
    // strtod skips leading blanks itself, so they are refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
    // strtod wants a terminated string and honours the locale; use the C locale.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string s(text);
    if (s.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    double v = strtod_l(s.c_str(), &end, c);
    // Rejects trailing text such as "5px", leaving `out` untouched.
    if (end != s.c_str() + s.size()) return false;
    out = v;
    return true;
}

double num(const Json* value, double fallback) {
    if (!value) return fallback;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    double v;
    // A JSON null becomes "null", which doesn't parse, so it gives the fallback; "1e3" gives 1000.
    return parseNumber(str(value), v) ? v : fallback;
}

}  // namespace fw
