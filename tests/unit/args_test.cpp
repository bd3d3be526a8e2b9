/*
 * Pins down how fw::str and fw::num turn a JSON argument into text or a number, with tables of
 * values and then the cases that need a check of their own. Both take a pointer, and a null
 * pointer means no argument, which str tells apart from a JSON null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bridge/Args.h"

using fw::Json;

TEST(Args, StrReadsEveryKindOfValue) {
    struct Case { Json value; const char* expected; };
    const Case cases[] = {
        {"text", "text"},
        {12, "12"},
        {-3, "-3"},
        {5.0, "5"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1e21, "1e+21"},
        {true, "1"},
        {false, "0"},
        {nullptr, "null"},          // null is a value, not absence
        {Json::array({1, "a"}), "[1,\"a\"]"},
        {Json{{"k", 1}}, "{\"k\":1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::str(&c.value), c.expected) << c.value.dump();
    EXPECT_EQ(fw::str(nullptr), "");
    EXPECT_EQ(fw::str(Json::object(), "missing"), "");
}

TEST(Args, NumParsesOnlyWholeNumbers) {
    struct Case { Json value; double expected; };
    const Case cases[] = {
        {"2.5", 2.5},
        {" 2.5", -1},      // leading space
        {"2.5 ", -1},      // trailing space
        {"2.5s", -1},      // a unit
        {"", -1},
        {"1e3", 1000},
        {"-1.5E-1", -0.15},
        {"+4", 4},
        {"0x1.8p1", 3},    // hexadecimal floating point
        {"0x10", 16},
        {".5", 0.5},
        {"null", -1},
        {nullptr, -1},
        {Json::array({1}), -1},
        {true, 1},
        {false, 0},
        {7, 7},
        {0.25, 0.25},
    };
    // No row that parses expects -1, so the fallback can't pass for a parsed number.
    for (const auto& c : cases) EXPECT_EQ(fw::num(&c.value, -1), c.expected) << c.value.dump();
    EXPECT_EQ(fw::num(nullptr, 9), 9);

    // These spellings are numbers, not failures. NaN equals nothing, itself included, so it needs
    // isnan.
    Json inf = "inf", minf = "-Infinity", nan = "nan";
    EXPECT_TRUE(std::isinf(fw::num(&inf, 0)));
    EXPECT_LT(fw::num(&minf, 0), 0);
    EXPECT_TRUE(std::isnan(fw::num(&nan, 0)));
    // The literal is split so that the 2 doesn't join the escape before it. Reading must not stop
    // at the NUL and answer 1.
    Json embedded = std::string("1\0" "2", 3);
    EXPECT_EQ(fw::num(&embedded, -1), -1);
}
