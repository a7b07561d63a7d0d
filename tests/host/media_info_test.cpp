// The reference host's tag reading and its recent-plays table. Portable code: the files are
// built in memory, read through a reader over a string.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "host/media_info.h"
#include "host/play_history.h"
#include "tests/fixtures/sound_files.h"

namespace {

MediaInfo infoOf(const std::string& bytes, std::u16string_view path = u"C:\\x\\song.mp3") {
    const MediaReader reader = [&](std::uint64_t offset, unsigned char* buffer, std::size_t size) -> std::size_t {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    };
    return readMediaInfo(reader, bytes.size(), path);
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
std::string synchsafe(std::uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// An ID3v2 tag of the given version around frames already encoded for it.
std::string id3(int major, const std::string& frames) {
    return std::string("ID3") + char(major) + '\0' + '\0' + synchsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}
std::string frame(int major, const std::string& id, const std::string& body) {
    if (major == 2) {
        const auto n = static_cast<std::uint32_t>(body.size());
        return id + char(n >> 16) + char((n >> 8) & 0xFF) + char(n & 0xFF) + body;
    }
    return id + (major == 4 ? synchsafe(static_cast<std::uint32_t>(body.size())) : be32(static_cast<std::uint32_t>(body.size()))) +
           '\0' + '\0' + body;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, stereo: 417 bytes a frame, 1152 samples.
std::string mpegFrames(int count) {
    std::string f("\xFF\xFB\x90\x00", 4);
    f.resize(417, '\0');
    std::string all;
    for (int i = 0; i < count; ++i) all += f;
    return all;
}

std::string id3v1(const std::string& title) {
    std::string tag = "TAG" + title;
    tag.resize(128, '\0');
    return tag;
}

const std::u16string kGreek = u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1";
const std::string kGreekUtf8 = "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1";

TEST(MediaInfo, ReadsTitlesAndLengthsFromWavAndMp3) {
    // UTF-16 "Tï" with a little-endian mark, and the same big-endian without one.
    const std::string utf16le("\x01\xFF\xFET\0\xEF\0", 7);
    const std::string utf16be("\x02\0T\0\xEF", 5);
    std::string xing = mpegFrames(3);
    xing.replace(4 + 32, 12, std::string("Xing") + be32(1) + be32(1000));
    const struct {
        const char* name;
        std::string bytes;
        std::u16string title;
        std::uint32_t milliseconds;
    } cases[] = {
        {"wav with INAM", makeWav(5000, "Alpha"), u"Alpha", 5000},
        {"wav with a UTF-8 Greek INAM", makeWav(2500, kGreekUtf8), kGreek, 2500},
        {"wav without a title", makeWav(1000, ""), u"", 1000},
        {"id3v2.3 UTF-16 title and TLEN", id3(3, frame(3, "TIT2", utf16le) + frame(3, "TLEN", std::string("\0" "5000", 5))) + mpegFrames(2),
         u"T\u00ef", 5000},
        {"id3v2.3 big-endian UTF-16", id3(3, frame(3, "TIT2", utf16be)) + mpegFrames(20), u"T\u00ef", 20 * 417 * 8 / 128},
        {"id3v2.4 UTF-8, length from the bitrate", id3(4, frame(4, "TIT2", "\x03" + kGreekUtf8)) + mpegFrames(20), kGreek,
         20 * 417 * 8 / 128},
        {"id3v2.3 Latin-1 with padding", id3(3, frame(3, "TIT2", std::string("\0Caf\xE9", 5)) + std::string(64, '\0')) + mpegFrames(4),
         u"Caf\u00e9", 4 * 417 * 8 / 128},
        {"id3v2.2", id3(2, frame(2, "TT2", std::string("\0Old", 4)) + frame(2, "TLE", std::string("\0" "7000", 5))), u"Old", 7000},
        {"Xing frame count", xing, u"", 1000 * 1152 * 1000 / 44100},
        {"id3v1 title after the frames", mpegFrames(10) + id3v1("Fallback"), u"Fallback", 10 * 417 * 8 / 128},
        {"id3v2 without a title, id3v1 has one", id3(3, frame(3, "TLEN", std::string("\0" "3000", 5))) + id3v1("One"), u"One", 3000},
        {"plain text", "just some words that are not a sound file", u"", 0},
    };
    for (const auto& c : cases) {
        const std::u16string path = std::string(c.name).find("wav") == 0 ? u"C:\\a.wav" : u"C:\\a.mp3";
        const MediaInfo info = infoOf(c.bytes, path);
        EXPECT_EQ(info.title, c.title) << c.name;
        EXPECT_EQ(info.lengthMilliseconds, c.milliseconds) << c.name;
    }
    EXPECT_EQ(infoOf("just text", u"C:\\notes.txt").lengthMilliseconds, 0u);
}

TEST(MediaInfo, HostileFilesGiveBoundedAnswers) {
    std::string oversizedData = makeWav(1000, "T");
    oversizedData.replace(oversizedData.find("data") + 4, 4, "\xFF\xFF\xFF\xFF");
    std::string zeroRate = makeWav(1000, "T");
    zeroRate.replace(28, 4, std::string(4, '\0'));
    std::string hugeList = makeWav(1000, "T");
    hugeList.replace(hugeList.find("LIST") + 4, 4, "\xF0\xFF\xFF\xFF");
    std::string hugeInam = makeWav(1000, "T");
    hugeInam.replace(hugeInam.find("INAM") + 4, 4, "\xFF\xFF\xFF\x7F");
    const std::string hugeTag = std::string("ID3\x03\0\0\x7F\x7F\x7F\x7F", 10) + frame(3, "TIT2", std::string("\0X", 2));
    const std::string hugeFrame = id3(3, "TIT2" + be32(0xFFFFFFF0u) + std::string(2, '\0') + "\0abc");
    EXPECT_EQ(infoOf(oversizedData, u"a.wav").lengthMilliseconds, 1000u) << "a size past the end: the bytes that are there";
    EXPECT_EQ(infoOf(zeroRate, u"a.wav").lengthMilliseconds, 0u);
    EXPECT_EQ(infoOf(hugeList, u"a.wav").title, u"T") << "a LIST chunk claiming 4 GB";
    EXPECT_EQ(infoOf(hugeInam, u"a.wav").title, u"T") << "the text stops at the chunk's end";
    EXPECT_EQ(infoOf(hugeTag).title, u"X");
    EXPECT_EQ(infoOf(hugeFrame).title, u"") << "a frame larger than its tag is not read";

    // Every prefix of valid files, and random bytes behind valid headers: no read past the
    // bytes there are, no crash, a title no longer than the file.
    const std::string samples[] = {makeWav(300, kGreekUtf8),
                                   id3(4, frame(4, "TIT2", "\x03" + kGreekUtf8) + frame(4, "TLEN", "\x03" "1")) + mpegFrames(3) +
                                       id3v1("T")};
    for (const std::string& s : samples)
        for (std::size_t n = 0; n <= s.size(); ++n) EXPECT_LE(infoOf(s.substr(0, n)).title.size(), s.size()) << n;
    std::mt19937 random(4);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = round % 2 ? std::string("RIFF\xFF\xFF\xFF\xFFWAVE", 12) : std::string("ID3\x04\0\0\0\0\x10\0", 10);
        for (int i = 0; i < 400; ++i) bytes += static_cast<char>(random() & 0xFF);
        const MediaInfo info = infoOf(bytes);
        EXPECT_LE(info.title.size(), bytes.size());
    }
}

TEST(MediaInfo, FileNameStemAndRoundedSeconds) {
    EXPECT_EQ(fileNameStem(u"C:\\Music\\Artist - Song.mp3"), u"Artist - Song");
    EXPECT_EQ(fileNameStem(u"C:/dir.v2/noext"), u"noext");
    EXPECT_EQ(fileNameStem(u".hidden"), u".hidden");
    EXPECT_EQ(lengthSeconds(0), 0);
    EXPECT_EQ(lengthSeconds(4499), 4);
    EXPECT_EQ(lengthSeconds(4500), 5);
    EXPECT_EQ(lengthSeconds(0xFFFFFFFFu), 4294967);
}

TEST(PlayHistory, CountsStartsAndSurvivesItsOwnFiles) {
    PlayHistory history;
    history.recordStart(u"C:\\a.wav", 5, 1700000000);
    history.recordStart(u"C:\\b.wav", 7, 1700000010);
    history.recordStart(u"C:\\a.wav", 6, 1700000020);
    history.recordStart(u"C:\\A.wav", 6, 1700000030);  // another path: letter case counts
    ASSERT_EQ(history.rows().size(), 3u);
    EXPECT_EQ(*history.find(u"C:\\a.wav"), (RecentRow{u"C:\\a.wav", 2, 6, 1700000020}));
    EXPECT_EQ(*history.find(u"C:\\b.wav"), (RecentRow{u"C:\\b.wav", 1, 7, 1700000010}));

    std::string data;
    std::string index;
    ASSERT_TRUE(history.encode(data, index));
    PlayHistory again;
    ASSERT_TRUE(again.load(data, index));
    EXPECT_EQ(again.rows(), history.rows());
    again.recordStart(u"C:\\b.wav", 7, 1700000040);
    EXPECT_EQ(again.find(u"C:\\b.wav")->playCount, 2) << "counts go on across runs";

    // A row another writer left without fields, and counts at the edge of 32 bits.
    std::vector<RecentRow> odd{{u"C:\\c.wav", std::nullopt, std::nullopt, std::nullopt},
                               {u"C:\\d.wav", 2147483647, 1, 1}};
    ASSERT_TRUE(writeRecentTable(odd, data, index));
    ASSERT_TRUE(again.load(data, index));
    again.recordStart(u"C:\\c.wav", 3, -5);
    again.recordStart(u"C:\\d.wav", 3, 1);
    EXPECT_EQ(*again.find(u"C:\\c.wav"), (RecentRow{u"C:\\c.wav", 1, 3, 0}));
    EXPECT_EQ(again.find(u"C:\\d.wav")->playCount, 2147483647);

    EXPECT_FALSE(again.load("not a table", "nor an index"));
    EXPECT_TRUE(again.rows().empty());
}

}  // namespace
