#pragma once
// Page values <-> the bridge's value family, built directly with the
// JavaScriptCore GLib API (no JSON text in between, so a large string is
// converted once and never copied into an intermediate document).
#include <jsc/jsc.h>

#include <cstddef>
#include <optional>

#include "bridge/Json.h"
#include "bridge/JsonText.h"

namespace fw::panel {

// Nesting deeper than kMaxJsonDepth (or a cyclic value) is refused, and so is
// a value made of more values than this (a sparse array a billion long, say).
inline constexpr std::size_t kMaxValues = 4'000'000;

// The value as the bridge reads it: strings, numbers (integral ones as
// integers), Booleans, null, arrays and string-keyed objects. `undefined`
// becomes null in arrays and is left out of objects. Nothing when the value is
// nested deeper than kMaxJsonDepth or has more than kMaxValues values in all.
std::optional<Json> jsonFromPage(JSCValue* value);

// A page value for `value` in `context` (a new reference). Strings are moved
// out of `value`; text that is not UTF-8 is repaired with U+FFFD.
JSCValue* pageValue(JSCContext* context, Json&& value);

}  // namespace fw::panel
