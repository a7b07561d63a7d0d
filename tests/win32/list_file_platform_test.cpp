// Our list-file reader and writer held against the platform's own private-profile functions
// on the same files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/oracle/ini_document.h"
#include "persist/list_file.h"
#include "persist/list_file_storage_win32.h"
#include "test_support_win32.h"
#include "win32/platform_services_win32.h"

namespace {

std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
std::u16string narrowWide(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

void writeFile(const std::wstring& name, const std::string& bytes) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

std::string utf16le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string platformString(const std::wstring& file, const std::u16string& section,
                              const std::u16string& key, DWORD size = 70000) {
    std::wstring buffer(size, L'\0');
    const DWORD n = GetPrivateProfileStringW(wide(section).c_str(), wide(key).c_str(), L"",
                                             buffer.data(), size, file.c_str());
    return narrowWide(buffer.substr(0, n));
}

UINT platformInt(const std::wstring& file, const std::u16string& section, const std::u16string& key,
                 INT fallback) {
    return GetPrivateProfileIntW(wide(section).c_str(), wide(key).c_str(), fallback, file.c_str());
}

struct Probe {
    const char16_t* section;
    const char16_t* key;
};

struct FileCase {
    const char* name;
    std::string bytes;
    std::vector<Probe> probes;
};

std::string ascii(const char* text) { return text; }

TEST(ListFilePlatform, OurReaderAnswersAsThePlatformDoes) {
    const std::vector<Probe> common{{u"s", u"k"}, {u"s", u"K"}, {u" s ", u" k "}, {u"s", u"j"},
                                    {u"s", u"missing"}, {u"nosuch", u"k"}, {u"t", u"k"}};
    const std::vector<FileCase> cases{
        {"plain", ascii("[s]\r\nk=v\r\nj=42\r\n"), common},
        {"blanks", ascii("  [s]  \r\n  k  =  v w  \r\n\tj\t=\t-7 \r\n"), common},
        {"lf and cr only", ascii("[s]\nk=v\rj=1\r\r\n\n"), common},
        {"case", ascii("[S]\r\nK=upper\r\nj=0x1F\r\n"), common},
        {"duplicates", ascii("[s]\r\nk=first\r\nk=second\r\n[s]\r\nj=later\r\n[t]\r\nk=t\r\n"), common},
        {"bare line hides later key", ascii("[s]\r\nk\r\nk=late\r\nj\r\n"), common},
        {"comments", ascii("[s]\r\n;k=c\r\nk=v ;x\r\n;j=1\r\n"), common},
        {"quotes", ascii("[s]\r\nk=\"  q  \"\r\nj='77'\r\n[t]\r\nk=\"q'\r\n"), common},
        {"quote edge", ascii("[s]\r\nk=\"\r\nj=\"\"\r\n[t]\r\nk=\"\"x\"\"\r\n"), common},
        {"equals", ascii("[s]\r\nk==v=\r\n=nameless\r\nj= =3\r\n"), common},
        {"header oddities", ascii("[s]tail\r\nk=v\r\n[t\r\nk=w\r\n[t]]\r\nk=x\r\n"), common},
        {"integers", ascii("[s]\r\nk=-1\r\nj=4294967297\r\n[t]\r\nk=42A\r\n"), common},
        {"integers 2", ascii("[s]\r\nk=--214\r\nj=B\r\n[t]\r\nk=-4294967297\r\n"), common},
        {"integers 3", ascii("[s]\r\nk=+1\r\nj=12.5\r\n[t]\r\nk=0b101\r\n"), common},
        {"integers 4", ascii("[s]\r\nk=\"  9\"\r\nj=\r\n[t]\r\nk=0o17\r\n"), common},
        {"long digits", ascii("[s]\r\nk=000000000000000000000000000001\r\nj=00000000000000000000000000012\r\n"), common},
        {"control blank", ascii("[s]\r\nk=\x1Av\x1A\r\nj=\v5\f\r\n"), common},
        {"ansi", ascii("[s]\r\nk=Caf\xE9\r\nj=\xC5\r\n"), common},
        {"utf16", utf16le(u"[s]\r\nk=\u03b1\u03b2\u03b3\r\nj=\u65e5\u672c\r\n[t]\r\nk=\U0001F3B5\r\n"), common},
        {"utf16 no final break", utf16le(u"[s]\r\nk=v"), common},
        {"utf8", ascii("\xEF\xBB\xBF[s]\r\nk=\xCE\xB1\r\n"), common},
        {"empty", ascii(""), common},
        {"mark only", ascii("\xFF\xFE"), common},
    };
    // Cases where Wine and Windows differ; our reader follows Windows (Windows conformance
    // tests): "[ s ]" names section "s" (Wine keeps the blanks), and keys before the first
    // header belong to no section. Kept out of the comparison under Wine.
    TempFolder folder;
    int index = 0;
    for (const FileCase& c : cases) {
        // A new name per file: the platform caches what it has read by name and time.
        const std::wstring file = folder.path + L"\\case" + std::to_wstring(index++) + L".ini";
        writeFile(file, c.bytes);
        const IniDocument doc = IniDocument::parse(c.bytes, platformServices().ansiToUtf16);
        for (const Probe& p : c.probes) {
            EXPECT_EQ(doc.readString(p.section, p.key), platformString(file, p.section, p.key))
                << c.name << " [" << wide(p.section).size() << "] string";
            EXPECT_EQ(doc.readInt(p.section, p.key, 7), platformInt(file, p.section, p.key, 7))
                << c.name << " int";
            EXPECT_EQ(doc.readInt(p.section, p.key, -3), platformInt(file, p.section, p.key, -3))
                << c.name << " int";
            // Short buffers on unquoted values (a quoted value cut by the buffer is a Wine quirk).
            const auto raw = doc.rawValue(p.section, p.key);
            if (raw && !raw->empty() && raw->front() != u'"' && raw->front() != u'\'') {
                for (DWORD size : {1u, 2u, 4u}) {
                    EXPECT_EQ(doc.readString(p.section, p.key, {}, size - 1),
                              platformString(file, p.section, p.key, size))
                        << c.name << " size " << size;
                }
            }
        }
    }
}

class TestServices {
public:
    explicit TestServices(std::uint64_t nowMinutes) : minutes(nowMinutes) {
        services.localNow = [this] { return FileTime::from(minutes * kFileTimeUnitsPerMinute); };
        services.ansiToUtf16 = platformServices().ansiToUtf16;
    }
    std::uint64_t minutes;
    Services services;
};

TEST(ListFilePlatform, WhatWeWriteThePlatformReadsTheSame) {
    TempFolder folder;
    const std::u16string path = narrowWide(folder.path) + u"\\ml_ranqo_list.ini";
    writeFile(wide(path), "[mine]\r\nkeep=\"  me  \"\r\n");
    TestServices clock(221'878'080ull);
    Win32ListFileStorage storage;

    PluginState state;
    state.listFilePath = path;
    state.settings.widthsDirty = true;
    state.totals.plays = 5;
    const std::vector<std::u16string> titles{
        u"\u65e5\u672c\u8a9e\u306e\u6b4c", u"\u0391\u03b8\u03ae\u03bd\u03b1", u"\"Intro\"",
        u"  Outro  ", u"'both'", u"a\r\nsong9title=injected", u"x=y;z[1]"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto r = std::make_unique<SongRecord>();
        r->title = titles[i];
        r->path = u"C:\\M\u00fcsik\\" + titles[i].substr(0, 3) + u".mp3";
        r->pathHash = PathHash(r->path);
        r->rating = 100 + static_cast<std::int32_t>(i);
        r->newness = -500;
        r->playCount = 3;
        r->lastPlayed = FileTime{0x80000001u, 0x01DA0000u};
        r->listFileIndex = -1;
        r->dirty = 1;
        state.songs.append(std::move(r));
    }
    std::vector<std::u16string> paths;
    for (std::int32_t i = 0; i < state.songs.count(); ++i) paths.push_back(state.songs.get(i)->path);
    ASSERT_TRUE(saveListFile(state, clock.services, storage));

    const std::wstring file = wide(path);
    EXPECT_EQ(platformString(file, u"mine", u"keep"), u"  me  ");
    EXPECT_EQ(platformInt(file, u"ml_ex", u"total", -1), titles.size());
    EXPECT_EQ(platformInt(file, u"ml_ex", u"plays", -1), 5u);
    EXPECT_EQ(platformInt(file, u"ml_ex", u"cwids0", -1), 300u);
    EXPECT_EQ(platformInt(file, u"ml_ex", u"secs", -1), 221'878'080u);
    EXPECT_EQ(platformString(file, u"ml_ex", u"song9title"), u"");
    for (std::size_t i = 0; i < titles.size(); ++i) {
        std::u16string expected = titles[i];
        for (char16_t& c : expected)
            if (c == u'\r' || c == u'\n') c = u' ';
        const std::u16string n = std::u16string(1, static_cast<char16_t>(u'0' + i));
        EXPECT_EQ(platformString(file, u"ml_ex", u"song" + n + u"title"), expected) << i;
        std::u16string expectedPath = paths[i];
        for (char16_t& c : expectedPath)
            if (c == u'\r' || c == u'\n') c = u' ';
        EXPECT_EQ(platformString(file, u"ml_ex", u"song" + n + u"path"), expectedPath) << i;
        EXPECT_EQ(platformInt(file, u"ml_ex", u"song" + n + u"tlen", -1), titles[i].size());
        EXPECT_EQ(platformInt(file, u"ml_ex", u"song" + n + u"hash", 0), PathHash(paths[i]));
        EXPECT_EQ(platformInt(file, u"ml_ex", u"song" + n + u"rating", 0), 100u + i);
        EXPECT_EQ(static_cast<INT>(platformInt(file, u"ml_ex", u"song" + n + u"old", 0)), -500);
        EXPECT_EQ(platformInt(file, u"ml_ex", u"song" + n + u"lplayl", 0), 0x80000001u);
    }

    // And our own load gives the same songs back.
    PluginState back;
    back.listFilePath = path;
    loadListFile(back, clock.services, storage);
    ASSERT_EQ(back.songs.count(), static_cast<std::int32_t>(titles.size()));
    EXPECT_EQ(back.songs.get(0)->title, titles[0]);
    EXPECT_EQ(findSongByPath(back.songs, paths[0]), 0);
    EXPECT_EQ(back.songs.get(3)->title, u"  Outro  ");
}

}  // namespace
