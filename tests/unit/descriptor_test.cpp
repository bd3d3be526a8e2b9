/*
 * Checks that descriptors turn into bytes and back without loss, that a layout written by hand is
 * read correctly, and that damaged bytes give an empty result. Most tests build a Descriptor or a
 * byte string, pass it through flatten or unflatten and compare the outcome with the start. The
 * byte helpers be and cc write lengths and codes independently of the encoder, so an error shared
 * by both directions would still show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Descriptor.h"

using fw::host::Descriptor;
using fw::host::flatten;
using fw::host::fourCC;
using fw::host::unflatten;
namespace type = fw::host::type;

namespace {

// Big-endian 32-bit field and four-character code, for writing bytes by hand.
std::string be(std::uint32_t v) {
    // Highest byte first, so be(8) is 00 00 00 08. Each cast keeps the low eight bits of the
    // shifted value.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The array of five holds four characters and the terminator, so a code of another length does not
// compile.
std::string cc(const char (&s)[5]) { return std::string(s, 4); }

Descriptor obj(std::vector<Descriptor::Field> fields) { return Descriptor::record(type::objectSpecifier, std::move(fields)); }

}  // namespace

TEST(Descriptor, RoundTrips) {
    // Three bytes under a type code that suggests a number: the data is kept as it is, and its odd
    // length makes the encoder add a pad byte.
    auto odd = Descriptor::scalar(fourCC("long"), "abc");
    auto nestedRecord = Descriptor::record(type::record, {{fourCC("pnam"), Descriptor::text("x")}, {fourCC("odd1"), odd}});
    auto nestedList = Descriptor::list({odd, Descriptor::list({}), Descriptor::scalar(type::null)});
    const Descriptor cases[] = {
        Descriptor::scalar(type::null),
        odd,
        Descriptor::text("Caf\u00e9 \U0001F3AC"),
        Descriptor::list({}),
        Descriptor::list({odd, odd, nestedRecord, nestedList, Descriptor::text("T", type::macText)}),
        Descriptor::record(type::record, {{fourCC("a   "), odd}, {fourCC("b   "), nestedList}, {fourCC("c   "), nestedRecord}}),
        obj({{fourCC("want"), Descriptor::typeCode(fourCC("fxpj"))},
             {fourCC("seld"), Descriptor::scalar(fourCC("TEXT"), "P")},
             {fourCC("from"), obj({{fourCC("seld"), odd}, {fourCC("from"), Descriptor::scalar(type::null)}})}}),
    };
    // Checks both directions: the decoded value equals the first one, and encoding it again gives
    // the same bytes.
    for (const auto& d : cases) {
        auto bytes = flatten(d);
        auto back = unflatten(bytes);
        ASSERT_TRUE(back) << fw::host::fourCCText(d.type);
        EXPECT_EQ(*back, d) << fw::host::fourCCText(d.type);
        EXPECT_EQ(flatten(*back), bytes);
    }
}

TEST(Descriptor, ReadsTheLayoutWrittenByHand) {
    // A top-level record with the reserved block; inside it an 'obj ' without
    // one, whose odd-length 'seld' is followed by a pad byte of any value.
    std::string obj = cc("obj ") + be(4 + 4 + (4 + 8 + 3 + 1) + (4 + 8 + 4)) + be(2) + be(0) +  //
                      cc("seld") + cc("TEXT") + be(3) + "Odd" + "\x7f" +                         //
                      cc("want") + cc("type") + be(4) + cc("fxev");
    // The inner length is 4 + 4 + 16 + 16 = 40, so with its code and length field obj takes 48
    // bytes. The outer length is then 16 for the reserved block, 8 for count and zero word, 4 for
    // the keyword and 48 for obj, 76 in all.
    std::string reco = cc("reco") + be(16 + 8 + 4 + static_cast<std::uint32_t>(obj.size())) +  //
                       be(0) + be(0) + be(0x18) + cc("reco") + be(1) + be(0) + cc("kobj") + obj;
    auto d = unflatten("dle2" + be(0) + reco);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->kind, Descriptor::Kind::record);
    const auto* inner = d->param(fourCC("kobj"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->type, type::objectSpecifier);
    // The stated length of 3 leaves out the pad byte, so 0x7F does not end up in the text.
    EXPECT_EQ(inner->param(fourCC("seld"))->asText(), "Odd");
    EXPECT_EQ(inner->param(fourCC("want"))->asTypeCode(), fourCC("fxev"));
    EXPECT_EQ(inner->param(fourCC("from")), nullptr);
    // The encoder writes the same bytes, but with a zero pad byte.
    auto expected = "dle2" + be(0) + reco;
    // The pad byte follows directly after "Odd". It is the one byte where the encoder's output
    // differs from the input.
    expected[expected.find("Odd") + 3] = '\0';
    EXPECT_EQ(flatten(*d), expected);
}

TEST(Descriptor, Texts) {
    // An expected nullopt means the descriptor is not text at all, which is kept apart from text
    // that is empty.
    struct Case {
        const char* what;
        Descriptor d;
        std::optional<std::string> text;
    };
    // Literals with zero bytes are given a length, as they would be cut at the first zero
    // otherwise. The surrogate pair is D83C DFAC in little-endian order: 0x10000 + (0x3C << 10) +
    // 0x3AC = 0x1F3AC. A lone surrogate and a leftover single byte each become one replacement
    // character.
    const Case cases[] = {
        {"utxt without mark is little-endian", Descriptor::scalar(type::utf16Text, std::string("L\0i\0b\0", 6)), "Lib"},
        {"utxt with big-endian mark", Descriptor::scalar(type::utf16Text, std::string("\xFE\xFF\0L\0i", 6)), "Li"},
        {"utxt with little-endian mark", Descriptor::scalar(type::utf16Text, std::string("\xFF\xFEL\0", 4)), "L"},
        {"utxt surrogate pair", Descriptor::scalar(type::utf16Text, std::string("\x3C\xD8\xAC\xDF", 4)), "\U0001F3AC"},
        {"utxt lone surrogate and odd byte", Descriptor::scalar(type::utf16Text, std::string("\x3C\xD8" "A\0" "x", 5)),
         "\uFFFDA\uFFFD"},
        {"TEXT is Mac Roman", Descriptor::scalar(type::macText, "Caf\x8E \xDB"), "Caf\u00e9 \u20ac"},
        {"utf8 cleaned", Descriptor::scalar(type::utf8Text, "a\xC3(b"), "a\uFFFD(b"},
        {"empty", Descriptor::scalar(type::utf16Text), ""},
        {"not text", Descriptor::scalar(fourCC("long"), "abcd"), std::nullopt},
        {"record is not text", Descriptor::record(type::record, {}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.d.asText(), c.text) << c.what;

    // All three encodings can hold both the accented letter and the euro sign, so nothing is lost
    // on the way there and back.
    for (auto as : {type::utf16Text, type::utf8Text, type::macText})
        EXPECT_EQ(Descriptor::text("Caf\u00e9 \u20ac", as).asText(), "Caf\u00e9 \u20ac") << fw::host::fourCCText(as);
    EXPECT_EQ(Descriptor::text("\u4e2d", type::macText).data, "?") << "Mac Roman lacks the character";
}

TEST(Descriptor, TypeCodesAndKeys) {
    EXPECT_EQ(Descriptor::typeCode(fourCC("fxlb")).asTypeCode(), fourCC("fxlb"));
    EXPECT_EQ(Descriptor::scalar(type::enumerated, "name").asTypeCode(), fourCC("name"));
    // A code needs exactly four bytes, and the next line shows that four bytes of text do not
    // count as one either.
    EXPECT_EQ(Descriptor::scalar(type::typeCode, "abc").asTypeCode(), std::nullopt);
    EXPECT_EQ(Descriptor::scalar(type::macText, "fxlb").asTypeCode(), std::nullopt);

    auto a = Descriptor::text("a"), b = Descriptor::text("b");
    auto d = obj({{fourCC("seld"), a}, {fourCC("want"), b}, {fourCC("seld"), b}});
    EXPECT_EQ(*d.param(fourCC("want")), b);
    EXPECT_EQ(*d.param(fourCC("seld")), a) << "the first of a repeated key";
    EXPECT_EQ(d.param(fourCC("from")), nullptr);
    // Asking a list for a key gives a null pointer, the same as a key that a record lacks.
    EXPECT_EQ(Descriptor::list({a}).param(fourCC("seld")), nullptr);
}

TEST(Descriptor, HostileBytesGiveNothingAndDepthIsNotRefused) {
    std::string valid = flatten(obj({{fourCC("want"), Descriptor::typeCode(fourCC("fxpj"))},
                                     {fourCC("seld"), Descriptor::text("Project")},
                                     {fourCC("from"), obj({{fourCC("seld"), Descriptor::text("Evt")}})}}));
    ASSERT_TRUE(unflatten(valid));
    // Every proper prefix has to fail, because some length or count in it promises more bytes than
    // are left.
    for (std::size_t n = 0; n < valid.size(); ++n) EXPECT_FALSE(unflatten(valid.substr(0, n))) << "cut at " << n;

    auto header = "dle2" + be(0);
    // With levels = 2 the null takes 8 bytes, the inner list gets the length 8 + 8 = 16 and takes
    // 24, and the outer list gets 24 + 24 = 48. The outer 24 is the 16-byte reserved block plus 8
    // for count and zero word.
    auto nest = [&](int levels) {  // `levels` lists, one inside the other, around a null
        std::string d = cc("null") + be(0);
        for (int k = 1; k < levels; ++k) d = cc("list") + be(8 + static_cast<std::uint32_t>(d.size())) + be(1) + be(0) + d;
        // The outermost list carries the reserved block.
        return header + cc("list") + be(24 + static_cast<std::uint32_t>(d.size())) + be(0) + be(0) + be(0x18) +
               cc("list") + be(1) + be(0) + d;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case has one wrong field. The values of 0xFFFFFFFF check that a length or count is held
    // against the bytes really there. A list at the top level needs its reserved block, whereas an
    // 'obj ' there does without, as the valid specifier above shows.
    const Case cases[] = {
        {"empty", ""},
        {"wrong magic", "dle1" + be(0) + cc("null") + be(0)},
        {"header only", header},
        {"scalar longer than the bytes", header + cc("long") + be(5) + "abcd"},
        {"scalar of 4 GiB", header + cc("long") + be(0xFFFFFFFF) + "abcd"},
        {"record count beyond its items", header + cc("obj ") + be(8) + be(0xFFFFFFFF) + be(0)},
        {"list count beyond its items", header + cc("list") + be(24 + 8) + std::string(16, '\0') + be(3) + be(0)},
        {"top-level list without its reserved block", header + cc("list") + be(8) + be(0) + be(0)},
        {"item longer than its container", header + cc("obj ") + be(8 + 4 + 8) + be(1) + be(0) + cc("seld") + cc("TEXT") +
                                               be(100) + std::string(100, 'x')},
        {"container length beyond the bytes", header + cc("obj ") + be(1000) + be(0) + be(0)},
        {"record cut inside a keyword", header + cc("obj ") + be(10) + be(1) + be(0) + "se"},
    };
    for (const auto& c : cases) EXPECT_FALSE(unflatten(c.bytes)) << c.what;

    // Nesting below the depth asked for is kept as bytes, not refused; what
    // lies there is not read, and it re-encodes to the same bytes.
    for (int levels : {fw::host::maxDescriptorDepth, fw::host::maxDescriptorDepth + 1, 5000}) {
        auto d = unflatten(nest(levels));
        ASSERT_TRUE(d) << levels;
        const fw::host::Descriptor* inner = &*d;
        // Counts the lists that were really decoded by following the first item down. At the depth
        // limit the walk ends on the null scalar; one level more and it ends on a node kept as
        // bytes.
        int decoded = 0;
        while (inner->kind == fw::host::Descriptor::Kind::list) inner = &inner->items.at(0), ++decoded;
        EXPECT_EQ(decoded, std::min(levels, fw::host::maxDescriptorDepth)) << levels;
        EXPECT_EQ(inner->kind, levels > fw::host::maxDescriptorDepth ? fw::host::Descriptor::Kind::undecoded
                                                                      : fw::host::Descriptor::Kind::scalar);
        EXPECT_EQ(flatten(*d), nest(levels));
    }
    // With a limit of 1 only the outermost list is read, so its single item is already kept as
    // bytes.
    EXPECT_EQ(unflatten(nest(3), 1)->items.at(0).kind, fw::host::Descriptor::Kind::undecoded);
    EXPECT_TRUE(unflatten(valid + "trailing bytes")) << "bytes after the descriptor are ignored";

    // Every single-bit change of a valid specifier decodes or fails cleanly
    // (the sanitizer build catches any read past the bytes).
    for (std::size_t i = 0; i < valid.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            auto bent = valid;
            bent[i] = static_cast<char>(bent[i] ^ (1 << bit));
            if (auto d = unflatten(bent)) {
                // A changed bit may alter a value or a byte that is not kept, so the bytes need
                // not match. What was decoded must not grow beyond its input, though.
                EXPECT_LE(flatten(*d).size(), valid.size());
            }
        }
}
