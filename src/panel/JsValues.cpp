/*
 * Converts values between a page's JavaScript and Json by walking them recursively. In the
 * direction from the page, read carries the depth and one running count through the whole walk,
 * and a refusal anywhere makes the whole result empty instead of partial. In the other direction,
 * build consumes the Json, moving its strings out, and returns a new reference at each level,
 * which the level above releases once it has stored the item.
 */
#include "panel/JsValues.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/Utf8.h"

namespace fw::panel {
namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ValueRef = std::unique_ptr<JSCValue, Unref>;

// 3.0 becomes the integer 3, while 2.5, NaN and the infinities stay doubles. The bound is 2^53:
// below it a double holds each integer exactly and the cast can't overflow.
Json number(double d) {
    // Integral numbers as integers, as a JSON reader would give them.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
        return static_cast<std::int64_t>(d);
    return d;
}

// The count includes containers as well as their contents. A cyclic value has no end of its own;
// the depth check is what stops it.
std::optional<Json> read(JSCValue* v, int depth, std::size_t& count) {
    if (depth > kMaxJsonDepth || ++count > kMaxValues) return std::nullopt;
    if (jsc_value_is_string(v)) {
        // Read as bytes with a length, so a NUL inside the string does not cut it short.
        GBytes* bytes = jsc_value_to_string_as_bytes(v);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        Json out = std::string(data ? data : "", size);
        g_bytes_unref(bytes);
        return out;
    }
    if (jsc_value_is_number(v)) return number(jsc_value_to_double(v));
    if (jsc_value_is_boolean(v)) return Json(static_cast<bool>(jsc_value_to_boolean(v)));
    if (jsc_value_is_null(v) || jsc_value_is_undefined(v)) return Json(nullptr);
    if (jsc_value_is_array(v)) {
        Json out = Json::array();
        ValueRef len(jsc_value_object_get_property(v, "length"));
        double n = len ? jsc_value_to_double(len.get()) : 0;
        // Written as a negation so that NaN, which fails each comparison, also becomes 0.
        if (!(n >= 0)) n = 0;
        // Checked before the loop and the cast, so a huge sparse array is refused without visiting
        // its holes. In an accepted array a hole reads as undefined: [1,,3] becomes [1,null,3].
        if (n > static_cast<double>(kMaxValues)) return std::nullopt;
        auto items = static_cast<guint>(n);
        for (guint i = 0; i < items; ++i) {
            ValueRef item(jsc_value_object_get_property_at_index(v, i));
            auto e = read(item.get(), depth + 1, count);
            if (!e) return std::nullopt;
            out.push_back(std::move(*e));
        }
        return out;
    }
    if (jsc_value_is_object(v)) {
        Json out = Json::object();
        gchar** names = jsc_value_object_enumerate_properties(v);
        for (gchar** p = names; p && *p; ++p) {
            ValueRef item(jsc_value_object_get_property(v, *p));
            // Skipped before read is called, so these properties don't add to the count.
            if (jsc_value_is_undefined(item.get()) || jsc_value_is_function(item.get())) continue;
            auto e = read(item.get(), depth + 1, count);
            if (!e) {
                // The names are ours to free, on this early way out as well as after the loop.
                g_strfreev(names);
                return std::nullopt;
            }
            out[*p] = std::move(*e);
        }
        g_strfreev(names);
        return out;
    }
    return Json(nullptr);
}

JSCValue* stringValue(JSCContext* ctx, std::string&& s) {
    if (!isUtf8(s)) {
        gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
        s.assign(fixed);
        g_free(fixed);
    }
    // The bytes are handed over without a copy; the string lives until the
    // engine has made its own.
    auto* owned = new std::string(std::move(s));
    // The free function gets the string object, not its characters, because the last argument is
    // what is passed to it.
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    return v;
}

JSCValue* build(JSCContext* ctx, Json&& v) {
    switch (v.type()) {
    case Json::value_t::string: return stringValue(ctx, std::move(v.get_ref<std::string&>()));
    case Json::value_t::boolean: return jsc_value_new_boolean(ctx, v.get<bool>());
    // Page numbers are doubles, so integers beyond 2^53 may be rounded: 9007199254740993 arrives
    // as 9007199254740992.
    case Json::value_t::number_integer: return jsc_value_new_number(ctx, static_cast<double>(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return jsc_value_new_number(ctx, static_cast<double>(v.get<std::uint64_t>()));
    case Json::value_t::number_float: return jsc_value_new_number(ctx, v.get<double>());
    case Json::value_t::array: {
        // G_TYPE_NONE ends the argument list at once, which makes an empty array.
        JSCValue* a = jsc_value_new_array(ctx, G_TYPE_NONE);
        guint i = 0;
        for (auto& e : v) {
            ValueRef item(build(ctx, std::move(e)));
            jsc_value_object_set_property_at_index(a, i++, item.get());
        }
        return a;
    }
    case Json::value_t::object: {
        JSCValue* o = jsc_value_new_object(ctx, nullptr, nullptr);
        for (auto& [key, e] : v.items()) {
            ValueRef item(build(ctx, std::move(e)));
            jsc_value_object_set_property(o, key.c_str(), item.get());
        }
        return o;
    }
    // A discarded Json is the one input that reaches the page as undefined; null takes the default
    // branch.
    case Json::value_t::discarded: return jsc_value_new_undefined(ctx);
    default: return jsc_value_new_null(ctx);
    }
}

}  // namespace

std::optional<Json> jsonFromPage(JSCValue* value) {
    std::size_t count = 0;
    return read(value, 0, count);
}

JSCValue* pageValue(JSCContext* context, Json&& value) { return build(context, std::move(value)); }

}  // namespace fw::panel
