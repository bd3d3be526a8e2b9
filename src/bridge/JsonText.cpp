#include "bridge/JsonText.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "bridge/Args.h"
#include "bridge/Utf8.h"

namespace fw {
namespace {

Json fromElement(simdjson::dom::element e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
    case T::OBJECT: {
        Json obj = Json::object();
        simdjson::dom::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) return obj;
        for (auto field : o) obj[std::string(field.key)] = fromElement(field.value);
        return obj;
    }
    case T::ARRAY: {
        Json arr = Json::array();
        simdjson::dom::array a;
        if (e.get_array().get(a) != simdjson::SUCCESS) return arr;
        arr.get_ref<Json::array_t&>().reserve(a.size());
        for (auto item : a) arr.push_back(fromElement(item));
        return arr;
    }
    case T::STRING: {
        std::string_view s;
        return e.get_string().get(s) == simdjson::SUCCESS ? Json(std::string(s)) : Json(nullptr);
    }
    case T::INT64: return Json(std::int64_t(e));
    case T::UINT64: return Json(std::uint64_t(e));
    case T::DOUBLE: return Json(double(e));
    case T::BOOL: return Json(bool(e));
    case T::NULL_VALUE: return Json(nullptr);
    }
    return Json(nullptr);
}

void appendString(std::string& out, std::string_view s, BadUtf8 onBad) {
    if (!isUtf8(s)) {
        if (onBad == BadUtf8::Throw) throw std::invalid_argument("text that is not UTF-8");
        // Rare path: let the value library repair it.
        out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    // Room for the text and a few escapes up front: growing a string of many
    // megabytes copies it and touches fresh memory again.
    out.reserve(out.size() + s.size() + s.size() / 16 + 2);
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace

Json parseJson(std::string_view text) {
    // A parser keeps its buffers for the next text: keep one per thread for
    // ordinary messages, and let a very large text's buffers go right after.
    constexpr std::size_t kKeepBelow = 4 << 20;
    thread_local simdjson::dom::parser reused;
    simdjson::dom::parser once;
    auto& parser = text.size() < kKeepBelow ? reused : once;
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root) == simdjson::SUCCESS)
        return fromElement(root);
    // Forms the fast parser refuses but JSON allows (numbers beyond 64 bits,
    // exponents out of range) and every real error go the long way, which
    // either reads them or throws the parse error.
    return Json::parse(text);
}

void appendJson(std::string& out, const Json& v, BadUtf8 onBad) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out.append(buf, r.ptr);
        return;
    }
    case Json::value_t::number_unsigned: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out.append(buf, r.ptr);
        return;
    }
    case Json::value_t::number_float: {
        double d = v.get<double>();
        out += std::isfinite(d) ? numberText(d) : "null";
        return;
    }
    case Json::value_t::string: appendString(out, v.get_ref<const std::string&>(), onBad); return;
    case Json::value_t::binary: out += "null"; return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            appendJson(out, e, onBad);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v.items()) {
            if (!first) out += ',';
            first = false;
            appendString(out, k, onBad);
            out += ':';
            appendJson(out, e, onBad);
        }
        out += '}';
        return;
    }
    }
}

std::string writeJson(const Json& v, BadUtf8 onBad) {
    std::string out;
    appendJson(out, v, onBad);
    return out;
}

}  // namespace fw
