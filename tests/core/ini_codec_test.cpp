#include "persist/ini_codec.h"
#include "tests/core/text_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string utf16be(std::u16string_view text) {
    std::string out = "\xFE\xFF";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

TEST(IniCodec, TheFirstBytesChooseTheEncoding) {
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        std::size_t markLength;
    };
    const std::vector<Case> cases{
        {"", TextEncoding::Ansi, 0},
        {"[s]", TextEncoding::Ansi, 0},
        {"\xEF\xBB\xBF[s]", TextEncoding::Utf8, 3},
        {"\xEF\xBB\xBF", TextEncoding::Utf8, 3},
        {"\xEF\xBB", TextEncoding::Ansi, 0},  // a cut mark is text
        {"\xFF\xFE", TextEncoding::Utf16Le, 2},
        {"\xFF\xFE\xFE\xFF", TextEncoding::Utf16Le, 2},
        {"\xFE\xFF[", TextEncoding::Utf16Be, 2},
        {"\xFF", TextEncoding::Ansi, 0},
        {"\xFE\xFE", TextEncoding::Ansi, 0},
    };
    for (const Case& c : cases) {
        std::size_t markLength = 99;
        EXPECT_EQ(detectTextEncoding(c.bytes, &markLength), c.encoding) << c.bytes;
        EXPECT_EQ(markLength, c.markLength) << c.bytes;
        TextEncoding reported = TextEncoding::Utf16Be;
        decodeProfileBytes(c.bytes, latin1, &reported);
        EXPECT_EQ(reported, c.encoding) << c.bytes;
    }
    // Without a mark the bytes go to the ANSI conversion whole, the mark's look-alikes too.
    EXPECT_EQ(decodeProfileBytes("\xEF\xBB", latin1), u"\u00ef\u00bb");
    EXPECT_EQ(decodeProfileBytes("x", nullptr), u"");
}

TEST(IniCodec, BrokenUtf8BecomesOneReplacementPerSequence) {
    const std::vector<std::pair<std::string, std::u16string>> cases{
        {"a\xC3\xA9z", u"a\u00e9z"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},          // a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\x80", u"\uFFFD"},                          // a continuation byte alone
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                // no such lead byte, then a lone continuation
        {"\xE0\x80\xAF", u"\uFFFD"},                  // overlong
        {"\xED\xA0\x80", u"\uFFFD"},                  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},              // beyond U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},                      // cut at the end of the file
        {"\xE2\x82x", u"\uFFFDx"},                    // cut before the next character
        {"\xE2x\xC3\xA9", u"\uFFFDx\u00e9"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(decodeProfileBytes("\xEF\xBB\xBF" + bytes, latin1), expected) << bytes;
    }
}

// Longer than the decoder's chunk, with every kind of unit a file may hold.
std::u16string longText() {
    std::u16string text;
    for (std::uint32_t i = 0; text.size() < 5000; i = i * 7 + 13) {
        text.push_back(static_cast<char16_t>(i & 0xFFFF));
    }
    for (char16_t c : {0xD800, 0xDFFF, 0xFEFF, 0xFFFE, 0xFFFF}) text.push_back(c);  // lone surrogates too
    return text;
}

TEST(IniCodec, Utf16RoundTripsBothByteOrders) {
    const std::u16string text = longText();
    std::string le(kUtf16LeMark);
    appendUtf16Le(le, text);
    ASSERT_EQ(le.size(), 2 + 2 * text.size());
    EXPECT_EQ(le.substr(le.size() - 10),  // low byte first
              std::string("\x00\xD8\xFF\xDF\xFF\xFE\xFE\xFF\xFF\xFF", 10));
    EXPECT_EQ(decodeProfileBytes(le, latin1), text);
    EXPECT_EQ(decodeProfileBytes(utf16be(text), latin1), text);
    EXPECT_EQ(decodeProfileBytes(utf16be(text) + "\x41", latin1), text);  // odd byte dropped

    // Read raw into units, a UTF-16 LE file is taken over where it lies, its mark in front.
    std::u16string units((le.size() + 1) / 2, u'\0');
    std::memcpy(units.data(), le.data(), le.size());
    const char16_t* storage = units.data();
    const DecodedUnits inPlace = decodeProfileUnits(std::move(units), le.size(), latin1);
    EXPECT_EQ(inPlace.text.data(), storage);
    EXPECT_EQ(inPlace.start, 1u);
    EXPECT_EQ(inPlace.text.substr(1), text);

    const std::string be = utf16be(text);
    std::u16string beUnits((be.size() + 1) / 2, u'\0');
    std::memcpy(beUnits.data(), be.data(), be.size());
    const DecodedUnits decoded = decodeProfileUnits(std::move(beUnits), be.size(), latin1);
    EXPECT_EQ(decoded.start, 0u);
    EXPECT_EQ(decoded.text, text);
}

}  // namespace
