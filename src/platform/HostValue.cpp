/*
 * Looks up entries in host values and renders them as text. Rendering switches on the kind and
 * recurses through dictionaries, so nested values come out in the same notation.
 */
#include <cmath>
#include <cstdio>

#include "platform/Host.h"

namespace fw::platform {

const HostValue* HostValue::find(std::string_view key) const {
    if (kind != Kind::Dictionary || !entries) return nullptr;
    auto it = entries->find(key);
    return it == entries->end() ? nullptr : &it->second;
}

std::string HostValue::description() const {
    switch (kind) {
    case Kind::Nil: return "nil";
    case Kind::Text:
    case Kind::Url: return text;
    case Kind::Number: {
        char buf[40];
        // Below 9e15 a double holds whole numbers exactly and the cast to long long is in range,
        // so 3.0 prints as 3; 0.5, infinities and NaN take the other branch.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9e15)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(number));
        else
            std::snprintf(buf, sizeof buf, "%.17g", number);
        return buf;
    }
    case Kind::Data: {
        static const char* hex = "0123456789abcdef";
        constexpr std::size_t kShown = 24;
        std::string s = "{length = " + std::to_string(text.size()) + ", bytes = 0x";
        for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
            // Plain char may be signed; without the cast a byte such as 0xff could index before
            // the digit table.
            auto b = static_cast<unsigned char>(text[i]);
            s += hex[b >> 4];
            s += hex[b & 15];
        }
        if (text.size() > kShown) s += "...";
        return s + "}";
    }
    case Kind::Dictionary: {
        std::string s = "{";
        if (entries)
            for (const auto& [k, v] : *entries) s += " " + k + " = " + v.description() + ";";
        return s + " }";
    }
    // Names only the class, so objects that refer to each other cannot cause endless recursion.
    case Kind::Object: return object ? "<" + object->className() + ">" : "nil";
    }
    return "nil";
}

}  // namespace fw::platform
