#include "persist/ini_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string at(std::u16string_view line, std::uint32_t offset, std::uint32_t length) {
    return std::u16string(line.substr(offset, length));
}

// A line we write is described by the same reading as a file's line: the name and value a
// lookup sees in memory are those a later load of the file sees.
TEST(IniRules, AWrittenLineReadsAsTheSameLineInAFile) {
    const std::vector<std::u16string> lines{
        u"k=v",
        u"  k  =  v w  ",
        u"k",
        u"=v",
        u"a=b=c",
        u"k=\t\x1A",
        u"k = \"  q  \" ",
        std::u16string(u"k=a\0b", 5),
        std::u16string(u"k\0=b", 4),   // a NUL in the name hides nothing of the value
        std::u16string(u"k= \0", 4),
        u"[s",                           // no ']': an entry
    };
    for (const std::u16string& line : lines) {
        const std::string where(line.begin(), line.end());
        const ProfileLine inFile = parseProfileLine(line, 0);
        ASSERT_EQ(inFile.parts.kind, LineKind::Entry) << where;
        EXPECT_EQ(inFile.end, line.size()) << where;
        const LineParts written = describeProfileEntry(line);
        EXPECT_EQ(written.kind, LineKind::Entry) << where;
        EXPECT_EQ(at(line, written.nameOffset, written.nameLength),
                  at(line, inFile.parts.nameOffset, inFile.parts.nameLength)) << where;
        EXPECT_EQ(written.valueOffset, inFile.parts.valueOffset) << where;
        EXPECT_EQ(written.valueLength, inFile.parts.valueLength) << where;
        EXPECT_EQ(written.valueHasNul, inFile.parts.valueHasNul) << where;
    }
}

// What setValue stores for a value is recognised as that value (so an unchanged value is no
// edit) and reads back as it, breaks and NULs turned into blanks.
TEST(IniRules, AnEncodedValueIsKnownAsStoredAndReadsBack) {
    const std::vector<std::u16string> values{
        u"plain",  u"",     u" lead", u"trail ", u"\"q\"",  u"'q'", u"\"q'", u"\"",
        u"\"\"",   u"\t",   u"a\r\nb", std::u16string(u"\0x", 2), std::u16string(u"x\0", 2),
        u"\u65e5\u672c",
    };
    for (const std::u16string& value : values) {
        const std::string where(value.begin(), value.end());
        const bool quoted = valueNeedsQuotes(value);
        std::u16string stored(value.size() + (quoted ? 2 : 0), u'#');
        EXPECT_EQ(encodeProfileValue(stored.data(), value, quoted), stored.data() + stored.size());
        EXPECT_TRUE(isStoredAs(stored, value)) << where;
        EXPECT_FALSE(isStoredAs(stored, value + u"x")) << where;
        if (!value.empty()) {
            std::u16string other = value;
            other.back() = other.back() == u'z' ? u'y' : u'z';
            EXPECT_FALSE(isStoredAs(stored, other)) << where;
        }
        // The line as a file holds it: the reader trims, so the stored form must not need it.
        EXPECT_EQ(trimProfileBlanks(stored), stored) << where;
        std::u16string expected = value;
        for (char16_t& c : expected)
            if (c == u'\r' || c == u'\n' || c == u'\0') c = u' ';
        EXPECT_EQ(profileString(std::u16string_view(stored), {}, static_cast<std::size_t>(-1)), expected)
            << where;
    }
}

}  // namespace
