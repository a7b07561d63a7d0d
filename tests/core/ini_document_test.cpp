#include "tests/oracle/ini_document.h"
#include "tests/core/text_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Latin-1 stands in for the ANSI code page.
IniDocument ascii(std::string_view text) { return IniDocument::parse(text, latin1); }

struct StringCase {
    const char* file;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
    std::size_t maxUnits = IniDocument::kUnlimited;
};

TEST(IniDocumentRead, StringsFollowThePlatformRules) {
    const std::vector<StringCase> cases{
        {"[s]\r\nk=v\r\n", u"s", u"k", u"v"},
        {"[s]\r\n  k  =  v  \r\n", u"s", u"k", u"v"},
        {"[s]\r\nk=v\r\n", u"  s  ", u"  k ", u"v"},          // requested names trimmed
        {"[S]\r\nKey=v\r\n", u"s", u"kEY", u"v"},             // case does not matter
        {"[ s ]\r\nk=v\r\n", u"s", u"k", u"v"},               // header name trimmed (Windows)
        {"[s]\nk=first\nk=second\n", u"s", u"k", u"first"},   // first duplicate wins
        {"[s]\nk=1\n[s]\nj=2\n", u"s", u"j", u""},            // only the first section counts
        {"[s]\nk\nk=late\n", u"s", u"k", u""},                // a line without '=' hides later ones
        {"[s]\n=v\n", u"s", u"k", u""},
        {"[s]\r;k=v\rk=w\r", u"s", u"k", u"w"},               // CR-only lines, comment skipped
        {"[s]\nk=v ;x\n", u"s", u"k", u"v ;x"},               // no comments after a value
        {"[s]\nk=\"  x  \"\n", u"s", u"k", u"  x  "},
        {"[s]\nk='q'\n", u"s", u"k", u"q"},
        {"[s]\nk=\"q'\n", u"s", u"k", u"\"q'"},               // quotes must match
        {"[s]\nk=\"\n", u"s", u"k", u"\""},                   // one quote is no pair
        {"[s]\nk=\"\"\n", u"s", u"k", u""},
        {"[s]\nk=\"\"x\"\"\n", u"s", u"k", u"\"x\""},         // only one pair goes
        {"[s]\nk=a=b\n", u"s", u"k", u"a=b"},
        {"[s]x\nk=v\n", u"s", u"k", u"v"},                    // text after ']' ignored
        {"[s\nk=v\n", u"s", u"k", u""},                       // no ']': not a header
        {"[s]\nk=val1\n", u"s", u"k", u"val", 3},
        {"[s]\nk=val1\n", u"s", u"k", u"", 0},
        {"[s]\nk=\t v \x1A\n", u"s", u"k", u"v"},
        {"k=v\n[s]\n", u"s", u"k", u""},                      // keys before a header are in no section
    };
    for (const StringCase& c : cases) {
        const IniDocument doc = ascii(c.file);
        EXPECT_EQ(doc.readString(c.section, c.key, {}, c.maxUnits), c.expected) << c.file;
    }
}

TEST(IniDocumentRead, DefaultLosesTrailingSpacesAndCountsOnlyWhenMissing) {
    const IniDocument doc = ascii("[s]\nempty=\n");
    EXPECT_EQ(doc.readString(u"s", u"missing", u"dflt  "), u"dflt");
    EXPECT_EQ(doc.readString(u"other", u"k", u"d"), u"d");
    EXPECT_EQ(doc.readString(u"s", u"empty", u"d"), u"");
}

TEST(IniDocumentRead, IntegersWrapAndStopAtTheFirstOtherCharacter) {
    const std::vector<std::pair<const char*, std::uint32_t>> cases{
        {"42", 42u},          {"-1", 4294967295u},  {"+1", 1u},
        {"4294967296", 0u},   {"4294967297", 1u},   {"-4294967297", 4294967295u},
        {"42A", 42u},         {"B", 0u},            {"--214", 0u},
        {"0x1F", 31u},        {"0o17", 15u},        {"0b101", 5u},
        {"0X1F", 0u},         {"12.5", 12u},        {"12 5", 12u},
        {"\"77\"", 77u},      {"\"  -3\"", 4294967293u},
        // The platform reads at most 29 characters before converting.
        {"000000000000000000000000000001", 0u},
    };
    for (const auto& [value, expected] : cases) {
        const IniDocument doc = ascii(std::string("[s]\nk=") + value + "\n");
        EXPECT_EQ(doc.readInt(u"s", u"k", 7), expected) << value;
    }
    const IniDocument doc = ascii("[s]\nempty=\nbare\n");
    EXPECT_EQ(doc.readInt(u"s", u"empty", 7), 7u);
    EXPECT_EQ(doc.readInt(u"s", u"bare", -2), 4294967294u);
    EXPECT_EQ(doc.readInt(u"s", u"missing", 9), 9u);
}

TEST(IniDocumentRead, EncodingComesFromTheByteOrderMark) {
    const std::u16string greek = u"\u03b1\u03b2\u03b3";
    const std::u16string file = u"[s]\r\nk=" + greek + u"\r\n";

    EXPECT_EQ(IniDocument::parse(utf16le(file), latin1).readString(u"s", u"k"), greek);

    std::string be = "\xFE\xFF";
    for (char16_t c : file) {
        be.push_back(static_cast<char>(c >> 8));
        be.push_back(static_cast<char>(c & 0xFF));
    }
    EXPECT_EQ(IniDocument::parse(be, latin1).readString(u"s", u"k"), greek);

    const std::string utf8 = "\xEF\xBB\xBF[s]\nk=\xCE\xB1\xCE\xB2\xCE\xB3\n";
    EXPECT_EQ(IniDocument::parse(utf8, latin1).readString(u"s", u"k"), greek);

    // No mark: the ANSI conversion, so UTF-16 without a mark is not guessed.
    EXPECT_EQ(IniDocument::parse("[s]\nk=\xE9\n", latin1).readString(u"s", u"k"), u"\u00e9");
    EXPECT_EQ(IniDocument::parse(utf16le(file, false), latin1).readString(u"s", u"k"), u"");

    // An odd trailing byte of a UTF-16 file is dropped; a lone mark is an empty file.
    EXPECT_EQ(IniDocument::parse(utf16le(file) + "x", latin1).readString(u"s", u"k"), greek);
    EXPECT_EQ(IniDocument::parse("\xFF\xFE", latin1).readString(u"s", u"k", u"d"), u"d");
}

TEST(IniDocumentRead, UnitsReadInPlaceParseAsTheBytesDo) {
    const std::u16string file = u"[s]\r\nk=\u03b1\r\nj=2";
    std::string be = "\xFE\xFF";
    for (char16_t c : file) {
        be.push_back(static_cast<char>(c >> 8));
        be.push_back(static_cast<char>(c & 0xFF));
    }
    const std::vector<std::string> inputs{utf16le(file),     utf16le(file) + "x", be,
                                          "\xEF\xBB\xBF[s]\nk=v\n", "[s]\nk=\xE9\n", "\xFF\xFE",
                                          "\xFF\xFEx",        "\xFF",              ""};
    for (const std::string& bytes : inputs) {
        std::u16string units((bytes.size() + 1) / 2, u'\0');
        if (!bytes.empty()) std::memcpy(units.data(), bytes.data(), bytes.size());
        const IniDocument inPlace = IniDocument::parseUnits(units, bytes.size(), latin1);
        const IniDocument copied = IniDocument::parse(bytes, latin1);
        EXPECT_EQ(inPlace.serialize(), copied.serialize());
        EXPECT_EQ(inPlace.readString(u"s", u"k", u"none"), copied.readString(u"s", u"k", u"none"));
        EXPECT_EQ(inPlace.readString(u"s", u"j", u"none"), copied.readString(u"s", u"j", u"none"));
    }
}

TEST(IniDocumentWrite, ValuesReadBackExactly) {
    const std::vector<std::pair<std::u16string, std::u16string>> cases{
        {u"plain", u"plain"},
        {u"\"Intro\"", u"\"Intro\""},
        {u"  Outro  ", u"  Outro  "},
        {u"'single'", u"'single'"},
        {u"\"", u"\""},
        {u"\"\"", u"\"\""},
        {u"tab\t", u"tab\t"},
        {u"", u""},
        {u"line\r\nbreak", u"line  break"},  // a break would start another key
        {u"a\nsong1title=x", u"a song1title=x"},
        {std::u16string(u"nul\0end", 7), u"nul end"},
        {u"\u65e5\u672c\u8a9e \U0001F3B5", u"\u65e5\u672c\u8a9e \U0001F3B5"},
    };
    for (const auto& [value, expected] : cases) {
        IniDocument doc;
        doc.setValue(u"s", u"k", value);
        const IniDocument back = IniDocument::parse(doc.serialize(), latin1);
        EXPECT_EQ(back.readString(u"s", u"k"), expected);
        EXPECT_EQ(back.readString(u"s", u"song1title", u"none"), u"none");
    }
}

TEST(IniDocumentWrite, EditsKeepEveryOtherLine) {
    const std::string original =
        "; hand-written\r\n"
        "[other]\r\n"
        "keep=  me  \r\n"
        "[ML_EX]\r\n"
        "Total=3\r\n"
        "total=9\r\n"
        "\r\n"
        "[tail]\r\n"
        "x=1\r\n";
    IniDocument doc = ascii(original);
    EXPECT_TRUE(doc.setValue(u"ml_ex", u"total", u"5"));
    EXPECT_FALSE(doc.setValue(u"ml_ex", u"total", u"5"));  // unchanged value: no edit
    EXPECT_TRUE(doc.setValue(u"ml_ex", u"secs", u"7"));
    EXPECT_TRUE(doc.setValue(u"new", u"k", u"v"));
    const std::u16string expected =
        u"; hand-written\r\n"
        u"[other]\r\n"
        u"keep=  me  \r\n"
        u"[ML_EX]\r\n"
        u"Total=5\r\n"
        u"total=9\r\n"
        u"secs=7\r\n"
        u"\r\n"
        u"[tail]\r\n"
        u"x=1\r\n"
        u"[new]\r\n"
        u"k=v\r\n";
    EXPECT_EQ(doc.serialize(), utf16le(expected));

    // In pieces: the same bytes, no piece much beyond the size asked for, and a sink that
    // refuses stops the writing.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{1} << 20}) {
        std::string pieces;
        std::size_t largest = 0;
        EXPECT_TRUE(doc.serialize(
            [&](std::string_view piece) {
                pieces.append(piece);
                largest = std::max(largest, piece.size());
                return true;
            },
            chunk));
        EXPECT_EQ(pieces, utf16le(expected)) << chunk;
        EXPECT_LE(largest, std::max<std::size_t>(chunk, 2) + 2 * 24) << chunk;
    }
    int calls = 0;
    EXPECT_FALSE(doc.serialize([&](std::string_view) { return ++calls < 2; }, 8));
    EXPECT_EQ(calls, 2);
}

TEST(IniDocumentWrite, ManyKeysStayFindableAfterEdits) {
    IniDocument doc;
    for (int i = 0; i < 2000; ++i) {
        doc.setValue(u"s", u"song" + std::u16string(1, u'a' + i % 26) + u"x" +
                               std::u16string(static_cast<std::size_t>(i / 26 + 1), u'z'),
                     u"v");
    }
    doc.setValue(u"s", u"SONGbXZ", u"changed");
    const IniDocument back = IniDocument::parse(doc.serialize(), latin1);
    EXPECT_EQ(back.readString(u"s", u"songbxz"), u"changed");
    EXPECT_EQ(back.readString(u"s", u"songaxzz"), u"v");
    int count = 0;
    back.forEachKey(u"s", [&](std::u16string_view) { ++count; });
    EXPECT_EQ(count, 2000);
}

// A numbered key looked up or written through its shape must behave as the whole name does,
// including where the name does not split at its number and where the number is far off.
const std::string kNumbered = std::string(
    "[s]\r\n"
    "song0title=a\r\n"
    "SONG1TITLE=b\r\n"
    "song1title=dup\r\n"
    "song01title=zero\r\n"
    "song2title\r\n"
    "song2title=late\r\n"
    "song3 title=spaced\r\n"
    "song4title=\"  q  \"\r\n"
    "song6title=nul\0after\r\n"
    "song2147483647title=max\r\n"
    "song99999999999title=big\r\n"
    "song5000000title=far\r\n"
    "song7title=\r\n"
    "k5=v5\r\n"
    "5x=d\r\n"
    "a1b2=w\r\n"
    "[S]\r\n"
    "song8title=second section\r\n", 297);

struct ShapeCase {
    const char16_t* section;
    const char16_t* prefix;
    const char16_t* suffix;
};
const std::vector<ShapeCase> kShapeCases{
    {u"s", u"song", u"title"}, {u" S ", u"SONG", u"Title"}, {u"s", u"k", u""},
    {u"s", u"", u"x"},         {u"s", u"a1", u"b"},         {u"s", u"a", u"1b"},
    {u"s", u" song", u"title"}, {u"s", u"song", u"title "}, {u"s", u"so=ng", u"title"},
    {u"nosuch", u"song", u"title"}};
const std::vector<std::uint32_t> kShapeNumbers{0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 5000000,
                                                2147483647u, 2147483648u};

std::u16string shapeName(const ShapeCase& c, std::uint32_t number) {
    const std::string digits = std::to_string(number);
    return c.prefix + std::u16string(digits.begin(), digits.end()) + c.suffix;
}

TEST(IniDocumentShape, ReadsAsTheWholeNameDoes) {
    ASSERT_EQ(kNumbered.size(), 297u);
    const IniDocument doc = ascii(kNumbered);
    EXPECT_EQ(doc.readString(u"s", u"song6title"), u"nul");
    EXPECT_EQ(doc.rawValue(u"s", u"song6title")->size(), 9u);  // stored whole, read cut
    for (const ShapeCase& c : kShapeCases) {
        const IniDocument::Shape shape = doc.shape(c.section, c.prefix, c.suffix);
        for (std::uint32_t n : kShapeNumbers) {
            const std::u16string name = shapeName(c, n);
            const std::string where = std::string(name.begin(), name.end());
            EXPECT_EQ(doc.readString(shape, n, u"dflt"), doc.readString(c.section, name, u"dflt")) << where;
            EXPECT_EQ(doc.readString(shape, n, {}, 2), doc.readString(c.section, name, {}, 2)) << where;
            EXPECT_EQ(doc.readInt(shape, n, -3), doc.readInt(c.section, name, -3)) << where;
        }
    }
}

TEST(IniDocumentShape, WritesAsTheWholeNameDoes) {
    for (const std::string& file : {kNumbered, std::string()}) {
        IniDocument byShape = ascii(file);
        IniDocument byName = ascii(file);
        std::vector<IniDocument::Shape> shapes;
        for (const ShapeCase& c : kShapeCases) shapes.push_back(byShape.shape(c.section, c.prefix, c.suffix));
        const std::vector<std::u16string> values{u"v", u"", u" blank ", u"\"q\"", u"a\r\nb", u"b"};
        int step = 0;
        for (std::size_t i = 0; i < kShapeCases.size(); ++i) {
            for (std::uint32_t n : kShapeNumbers) {
                const std::u16string& value = values[static_cast<std::size_t>(step++) % values.size()];
                const std::u16string name = shapeName(kShapeCases[i], n);
                EXPECT_EQ(byShape.setValue(shapes[i], n, value),
                          byName.setValue(kShapeCases[i].section, name, value))
                    << std::string(name.begin(), name.end());
            }
        }
        // Once more: now every key exists, and half the values are unchanged.
        for (std::size_t i = 0; i < kShapeCases.size(); ++i) {
            for (std::uint32_t n : kShapeNumbers) {
                const std::u16string value = n % 2 ? u"b" : u"other";
                EXPECT_EQ(byShape.setValue(shapes[i], n, value),
                          byName.setValue(kShapeCases[i].section, shapeName(kShapeCases[i], n), value));
            }
        }
        EXPECT_EQ(byShape.serialize(), byName.serialize());
        for (std::size_t i = 0; i < kShapeCases.size(); ++i) {
            for (std::uint32_t n : kShapeNumbers)
                EXPECT_EQ(byShape.readString(shapes[i], n), byName.readString(kShapeCases[i].section, shapeName(kShapeCases[i], n)));
        }
    }
}

TEST(IniDocumentWrite, OutputEndsEveryLineWithCrLfAndReplacesABufferGiven) {
    // Lone CR, lone LF, a last line without a break, and edits in between.
    IniDocument doc = ascii("[s]\nk=1\r\nj=2\rl=3\n\n[t]\r\nm=4");
    doc.setValue(u"s", u"j", u"22");
    doc.setValue(u"s", u"n", u"5");
    doc.setValue(u"t", u"o", u"6");
    const std::string expected =
        utf16le(u"[s]\r\nk=1\r\nj=22\r\nl=3\r\nn=5\r\n\r\n[t]\r\nm=4\r\no=6\r\n");
    EXPECT_EQ(doc.serialize(), expected);
    for (std::string out : {std::string(1000, 'x'), std::string("y")}) {
        doc.serialize(out);
        EXPECT_EQ(out, expected);
    }
}

// Past the shapes a section indexes by number, names still read, write and shadow as before.
TEST(IniDocumentShape, AFileOfCountlessShapesStaysFindable) {
    const auto letters = [](int i) {
        std::string out;
        do {
            out += static_cast<char>('a' + i % 26);
            i /= 26;
        } while (i != 0);
        return out;
    };
    const auto u16 = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    std::string file = "[s]\r\n";
    for (int i = 0; i < 5000; ++i) file += "k" + letters(i) + "7=" + std::to_string(i) + "\r\n";
    file += "k" + letters(4999) + "7=dup\r\n";
    IniDocument doc = ascii(file);
    for (int i : {0, 4095, 4096, 4999}) {
        const std::u16string prefix = u"K" + u16(letters(i));
        const IniDocument::Shape shape = doc.shape(u"s", prefix, u"");
        EXPECT_EQ(doc.readString(u"s", prefix + u"7"), u16(std::to_string(i)));
        EXPECT_EQ(doc.readString(shape, 7), u16(std::to_string(i)));
        EXPECT_EQ(doc.readString(shape, 8, u"none"), u"none");
        EXPECT_TRUE(doc.setValue(shape, 8, u"new"));
        EXPECT_FALSE(doc.setValue(u"s", prefix + u"8", u"new"));
    }
    const IniDocument reread = IniDocument::parse(doc.serialize(), latin1);
    EXPECT_EQ(reread.readString(u"s", u"k" + u16(letters(4999)) + u"8"), u"new");
    EXPECT_EQ(reread.readString(u"s", u"k" + u16(letters(4999)) + u"7"), u"4999");
}

// A key written by name is read in memory as a later load of the file reads it: the key may
// hold '=', inner blanks or a NUL, and the line then splits where a file's line would.
TEST(IniDocumentWrite, AnOddKeyReadsAsTheReloadedFileReadsIt) {
    const std::vector<std::u16string> keys{
        u"a=b", u" spaced key ", u"x = y", std::u16string(u"n=\0m", 4), std::u16string(u"z\0=w", 4)};
    const std::vector<std::u16string> probes{u"a", u"a=b", u"spaced key", u"x", u"n", u"z",
                                             std::u16string(u"z\0", 2)};
    for (const std::u16string& key : keys) {
        IniDocument doc = ascii("[s]\r\nk=1\r\n");
        EXPECT_TRUE(doc.setValue(u"s", key, u"v"));
        const IniDocument back = IniDocument::parse(doc.serialize(), latin1);
        const std::string where(key.begin(), key.end());
        for (const std::u16string& probe : probes) {
            EXPECT_EQ(doc.readString(u"s", probe, u"none"), back.readString(u"s", probe, u"none")) << where;
            EXPECT_EQ(doc.rawValue(u"s", probe), back.rawValue(u"s", probe)) << where;
        }
        std::vector<std::u16string> inMemory, reloaded;
        doc.forEachKey(u"s", [&](std::u16string_view name) { inMemory.emplace_back(name); });
        back.forEachKey(u"s", [&](std::u16string_view name) { reloaded.emplace_back(name); });
        EXPECT_EQ(inMemory, reloaded) << where;
    }
}

}  // namespace
