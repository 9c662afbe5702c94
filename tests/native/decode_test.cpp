// The text decoders against the reference TextDecoder of Node, and the choice of decoding
// made by read_text_file.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files/file_commands.hpp"
#include "files/text_decode.hpp"
#include "temp_dir.hpp"

using namespace std::string_literals;

namespace norva::files {
namespace {

// Writes two lowercase digits per byte, high half first, so 0xE9 becomes "e9". Reading the bytes
// as unsigned char keeps values from 0x80 up from turning into negative indexes.
std::string to_hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Decodes every vector with Node's TextDecoder(label) and returns the UTF-8 results.
std::vector<std::string> node_decode(const std::string& label, const std::vector<std::string>& vectors)
{
    // One vector goes on each line as hex, so newlines and NULs inside a vector cannot break the
    // framing. An empty vector is an empty line, which the script keeps: it drops only the piece
    // after the last newline.
    test::TempDir dir;
    std::string input;
    for (const auto& v : vectors)
        input += to_hex(v) + "\n";
    const std::string in_path = dir.write("in.txt", input);
    // With ignoreBOM set to true, TextDecoder leaves a leading mark in its output as U+FEFF
    // instead of removing it. The decoders under comparison must therefore keep the mark too.
    const std::string script = dir.write("decode.js", R"JS(
const fs = require('fs');
const [label, path] = process.argv.slice(2);
const decoder = new TextDecoder(label, { ignoreBOM: true });
const out = fs.readFileSync(path, 'utf8').split('\n').filter((l, i, all) => i < all.length - 1)
  .map((hex) => Buffer.from(decoder.decode(Buffer.from(hex, 'hex')), 'utf8').toString('hex'));
process.stdout.write(out.join('\n') + '\n');
)JS");
    const std::string command = "node " + script + " " + label + " " + in_path;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[65536];
    size_t n;
    // Reads until fread returns nothing, so the output is drained before pclose. If popen failed,
    // the loop is skipped and the check below sees -1 instead of an exit status of 0.
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << "node is needed as the decoding reference";
    std::vector<std::string> results;
    size_t start = 0;
    // Every newline ends one result, and an empty line yields an empty string, so result i still
    // belongs to vector i.
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string hex = output.substr(start, end - start);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        results.push_back(bytes);
    }
    return results;
}

// Random byte strings drawn from the byte classes that steer each decoder's states.
std::vector<std::string> random_vectors(const std::vector<std::pair<int, int>>& classes, size_t count, size_t max_length)
{
    // The fixed seed gives the same vectors on every run, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(20261214);
    std::vector<std::string> vectors;
    for (size_t i = 0; i < count; ++i) {
        std::string v;
        // Lengths run from 0 to max_length inclusive, so empty input can occur as well.
        const size_t length = rng() % (max_length + 1);
        for (size_t k = 0; k < length; ++k) {
            // The class is drawn first and the byte within it second. A class of one byte such as
            // {0x80, 0x80} thus turns up about as often as one spanning a hundred bytes, and
            // listing overlapping ranges makes their shared bytes more frequent.
            const auto [lo, hi] = classes[rng() % classes.size()];
            // Both ends of a class are included: {0x30, 0x39} has a span of 10, and the remainder
            // 0 to 9 is added to 0x30.
            v += static_cast<char>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
        }
        vectors.push_back(v);
    }
    return vectors;
}

// Sends the whole batch through a single Node process, then compares by index. Reporting ends
// after ten mismatches, so a broken decoder does not flood the log with thousands of failures.
void expect_matches_reference(const std::string& label, const std::vector<std::string>& vectors,
                              std::string (*decode)(std::string_view))
{
    const auto expected = node_decode(label, vectors);
    // Guards the indexing of expected below. A fatal failure here returns from this helper only;
    // the calling test goes on with its next statement.
    ASSERT_EQ(expected.size(), vectors.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < vectors.size() && mismatches < 10; ++i) {
        const std::string got = decode(vectors[i]);
        if (got != expected[i]) {
            ++mismatches;
            ADD_FAILURE() << label << " input " << to_hex(vectors[i]) << ": got " << to_hex(got) << ", expected "
                          << to_hex(expected[i]);
        }
    }
}

TEST(Decoders, Gb18030MatchesReference)
{
    // Covers sequences cut after one, two and three bytes, and both sides of the range limits. A
    // four-byte sequence has the index (b1-0x81)*12600 + (b2-0x30)*1260 + (b3-0x81)*10 +
    // (b4-0x30). 84 31 A4 39 gives 39419, the last one below the gap, and 84 31 A5 30 gives 39420,
    // inside it. 90 30 81 30 gives 189000, which is U+10000; E3 32 9A 35 gives 1237575, which is
    // U+10FFFF, and the next index is out of range.
    std::vector<std::string> vectors = {
        "", "\x80", "\xFF", "\x81", "\x81\x30", "\x81\x30\x81", "\x81\x30\x81\x30", "\x84\x31\xA4\x39",
        "\x84\x31\xA4\x40", "\x84\x31\xA5\x30", "\x90\x30\x81\x30", "\xE3\x32\x9A\x35", "\xE3\x32\x9A\x36",
        "\xFE\x39\xFE\x39", "\x81\x35\xF4\x37", "\x81\x40", "\x81\x7F", "\x81\x41\x42", "\xA1\xA1", "\xFE\xFE",
        "\x81\x30\x41", "\x81\x30\x81\x41", "\xD6\xD0\xCE\xC4", "\xA3\xA0", "\xA6\xD9", "\xFE\x51", "\xA8\xBC",
        "\x81\x30\xFF\x30", "\x82\x30\x81\x30z"};
    // Every two-byte sequence once.
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x00; trail <= 0xFF; trail += 1)
            if (trail >= 0x30)
                vectors.push_back(std::string{static_cast<char>(lead), static_cast<char>(trail)} + "a");
    // Digits are a class of their own because the second and fourth bytes of a four-byte sequence
    // must be digits, which uniform bytes would seldom form. Twelve bytes leave room for three
    // such sequences in a row.
    auto random = random_vectors({{0x00, 0x7F}, {0x30, 0x39}, {0x80, 0x80}, {0x81, 0xFE}, {0xFF, 0xFF}, {0x81, 0x84}},
                                 3000, 12);
    vectors.insert(vectors.end(), random.begin(), random.end());
    expect_matches_reference("gb18030", vectors, decode_gb18030);
}

TEST(Decoders, Utf8AndUtf16MatchReference)
{
    // Among these are an overlong form (C0 80), an encoded surrogate (ED A0 80), a value above
    // U+10FFFF (F4 90 80 80) and sequences cut short. They test how many U+FFFD each error yields,
    // as well as that it is detected.
    std::vector<std::string> utf8 = {"",         "abc",       "\xC2\xA9",     "\xC0\x80",         "\xE0\x80\x80",
                                     "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xE2\x82", "\xFF\xFE\xFD",
                                     "\xF0\x9F\x98\x80", "a\x80z"};
    // The classes are ASCII, continuation bytes and the lead bytes of two, three and four byte
    // sequences; the last one also takes in F5 to FF, which can start nothing.
    auto random8 = random_vectors({{0x00, 0x7F}, {0x80, 0xBF}, {0xC0, 0xDF}, {0xE0, 0xEF}, {0xF0, 0xFF}}, 3000, 10);
    utf8.insert(utf8.end(), random8.begin(), random8.end());
    expect_matches_reference("utf-8", utf8, decode_utf8);

    // UTF-16: surrogates high and low, odd lengths.
    std::vector<std::string> utf16 = {"", "a", "a\0"s, "\x3D\xD8\x00\xDE", "\x3D\xD8", "\x3D\xD8" "a", "\x00\xDE\x41\x00",
                                      "\x3D\xD8\x3D\xD8\x00\xDE"};
    auto random16 = random_vectors({{0x00, 0x7F}, {0xD8, 0xDB}, {0xDC, 0xDF}, {0x00, 0xFF}}, 3000, 11);
    utf16.insert(utf16.end(), random16.begin(), random16.end());
    // The same bytes serve both orders and mean different things in each: 3D D8 is a lone high
    // surrogate in little endian but the ordinary unit 3DD8 in big endian.
    expect_matches_reference("utf-16le", utf16, [](std::string_view b) { return decode_utf16(b, false); });
    expect_matches_reference("utf-16be", utf16, [](std::string_view b) { return decode_utf16(b, true); });
    // Decoding changes ill-formed input, since it puts U+FFFD in place of the bad bytes, and
    // leaves well-formed input alone. Comparing output with input is therefore an independent test
    // of validity.
    for (const auto& v : utf8)
        EXPECT_EQ(is_valid_utf8(v), decode_utf8(v) == v) << to_hex(v);
}

TEST(Decoders, CodePointsOfUtf8)
{
    // Well-formed text comes back whole through append_utf8; each byte that starts no whole
    // sequence reads as U+FFFD, a NUL as itself.
    auto random8 = random_vectors({{0x00, 0x7F}, {0x80, 0xBF}, {0xC0, 0xDF}, {0xE0, 0xEF}, {0xF0, 0xF4}}, 2000, 12);
    for (const auto& bytes : random8) {
        // Decoding first turns arbitrary bytes into well-formed text, for which the round trip
        // must be exact.
        const std::string valid = decode_utf8(bytes);
        std::string again;
        for (char32_t c : code_points(valid))
            append_utf8(again, c);
        EXPECT_EQ(again, valid) << to_hex(bytes);
    }
    // Errors are counted per byte here, unlike in decode_utf8: the cut sequence F0 9F 98 gives
    // three U+FFFD, where the reference decoder gives one for the whole piece.
    const std::vector<std::pair<std::string, std::u32string>> cases = {
        {"", U""},
        {"a\0b"s, U"a\0b"s},
        {"\xC2\xA9\xE0\xA6\x95\xF0\x9F\x98\x80", U"\u00A9\u0995\U0001F600"},
        {"a\x80z", U"a\uFFFDz"},
        {"\xF0\x9F\x98", U"\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82" "a", U"\uFFFD\uFFFDa"},
    };
    for (const auto& [bytes, points] : cases)
        EXPECT_EQ(code_points(bytes), points) << to_hex(bytes);
    // The second member is the length of the sequence, not the next offset: three bytes are read
    // at offset 1, so the following character would start at 4.
    EXPECT_EQ(code_point_at("x\xE0\xA6\x95", 1), std::make_pair(char32_t{0x995}, size_t{3}));
}

TEST(ReadTextFile, ChoosesTheDecodingByMarkThenUtf8ThenGb18030)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes, text, encoding;
    };
    // A mark settles the encoding even if what follows is malformed: after the UTF-8 mark, "a\xFF"
    // gives U+FFFD and no fallback to GB18030. The mark itself is left out of the text. In the
    // Latin-1 row, E9 before a space forms no pair, so it becomes U+FFFD and the space survives,
    // while EF 76 is a valid pair and swallows the "v".
    const Case cases[] = {
        {"", "", "UTF-8"},
        {"\xEF\xBB\xBF", "", "UTF-8 (BOM)"},
        {"\xEF\xBB\xBF" "a\xFF", "a\xEF\xBF\xBD", "UTF-8 (BOM)"},
        {"\xFF\xFE", "", "UTF-16LE"},
        {"\xFF\xFE" "a\0b"s, "a\xEF\xBF\xBD", "UTF-16LE"},  // odd length: final U+FFFD
        {"\xFE\xFF\0a"s, "a", "UTF-16BE"},
        {"\xEF\xBB", "\xE9\x94\x98", "GB18030"},  // a cut mark is no mark, and no UTF-8
        {"caf\xE9 na\xEFve", "caf\xEF\xBF\xBD na\xE9\xA3\x97" "e", "GB18030"},  // Latin-1 bytes
        {"\xE4\xB8\xAD\r\n", "\xE4\xB8\xAD\r\n", "UTF-8"},
        {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87", "GB18030"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.write("t.txt", c.bytes);
        auto decoded = read_text_file(path);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->text, c.text) << to_hex(c.bytes);
        EXPECT_EQ(decoded->encoding, c.encoding) << to_hex(c.bytes);
    }
}

TEST(ReadTextFile, SizeLimitIsCheckedFromTheStatus)
{
    test::TempDir dir;
    // ftruncate extends the file without writing data, and the added range reads as zeros. NUL is
    // valid one-byte UTF-8, so the decoded text is as long as the file.
    auto sparse = [&](uint64_t size) {
        const auto path = dir / ("s" + std::to_string(size));
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_EQ(::ftruncate(fileno(f), static_cast<off_t>(size)), 0);
        std::fclose(f);
        return path;
    };
    // The limit is inclusive: 32 * 1048576 = 33554432 bytes are still read. One byte more is
    // refused, though its size rounds to the same 32.0 in the message.
    auto at_limit = read_text_file(sparse(33554432));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->text.size(), 33554432u);
    EXPECT_EQ(at_limit->encoding, "UTF-8");
    EXPECT_EQ(read_text_file(sparse(33554433)).error(), "文件过大（32.0 MB），当前仅支持 32 MB 以内的纯文本");
    EXPECT_EQ(read_text_file(sparse(40ull << 20)).error(), "文件过大（40.0 MB），当前仅支持 32 MB 以内的纯文本");
    const auto missing = dir / "missing.txt";
    EXPECT_EQ(read_text_file(missing).error(),
              "读取文件失败: " + missing + " (No such file or directory (os error 2))");
    EXPECT_EQ(read_text_file(dir.path()).error(), "读取文件失败: " + dir.path() + " (Is a directory (os error 21))");
}

// Unlike read_text_file, this reader returns the content unchanged, mark and CRLF included, and
// has no GB18030 fallback: a Latin-1 byte is an error.
TEST(ReadMarkdownFile, KeepsTheMarkAndRefusesInvalidUtf8)
{
    test::TempDir dir;
    EXPECT_EQ(*read_markdown_file(dir.write("a.md", "\xEF\xBB\xBF# x\r\n")), "\xEF\xBB\xBF# x\r\n");
    const auto bad = dir.write("b.md", "caf\xE9");
    EXPECT_EQ(read_markdown_file(bad).error(), "读取文件失败: " + bad + " (stream did not contain valid UTF-8)");
}

// From the given size a regular file is admitted for loading by address instead of read; a
// smaller file, no size, or a path that is no regular file is read and answered with its
// content or its read error.
TEST(ReadMarkdownFile, LargeFilesGoByAddress)
{
    test::TempDir dir;
    // This text is 14 bytes long, so a threshold of 15 still reads it and 14 does not: the size
    // only has to reach the threshold. The other file has 25 bytes, between its thresholds of 10
    // and 100.
    const auto doc = dir.write("a.md", "# twelve chars");
    const auto bad = dir.write("b.md", "caf\xE9 au lait, long enough");
    struct Case {
        std::string path;
        std::optional<uint64_t> from;
        std::optional<std::string> text;  // nullopt: by address
        std::string error;
    };
    const std::vector<Case> cases = {
        {doc, std::nullopt, "# twelve chars", ""},
        {doc, 15, "# twelve chars", ""},
        {doc, 14, std::nullopt, ""},
        {doc, 0, std::nullopt, ""},
        // Its bytes are checked where it is loaded (the page falls back to a read for the error).
        {bad, 10, std::nullopt, ""},
        {bad, 100, std::nullopt, "读取文件失败: " + bad + " (stream did not contain valid UTF-8)"},
        {dir.path(), 0, std::nullopt, "读取文件失败: " + dir.path() + " (Is a directory (os error 21))"},
        {dir / "missing.md", 0, std::nullopt, "读取文件失败: " + dir / "missing.md" + " (No such file or directory (os error 2))"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh scope. The second file is admitted at threshold 10, and a shared
        // scope would still allow it at 100, where the read must fail and admit nothing.
        fw::AssetScope scope;
        auto read = read_markdown_for_page(scope, c.path, c.from);
        SCOPED_TRACE(c.path + " from " + (c.from ? std::to_string(*c.from) : "none"));
        // Failing rows have no text either, so the error has to be looked at first; otherwise they
        // would pass for files admitted by address.
        if (!c.error.empty()) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
            EXPECT_FALSE(scope.is_allowed(c.path));
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.text);
        // The two answers exclude each other: the path is allowed exactly when no content was
        // returned.
        EXPECT_EQ(scope.is_allowed(c.path), !c.text.has_value());
    }
}

TEST(ReadMarkdownFile, HeadIsTheTextOfWholeSequencesOnly)
{
    test::TempDir dir;
    // "é" is two bytes, "中" three, "😀" four: cuts inside each drop the whole sequence.
    const auto mixed = dir.write("m.md", "\xEF\xBB\xBF" "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    // The bad byte is the fourth, so a limit of 3 never reaches it. With a larger limit it is
    // followed by a space, which makes it an error and not a sequence cut by the limit.
    const auto bad = dir.write("b.md", "ok \xE9 then more");
    struct Case {
        std::string path;
        uint64_t max;
        std::optional<std::string> head;
    };
    // An empty head and no head differ: a limit of 0 on a readable file gives "", while a
    // directory or a missing file gives nullopt.
    const std::vector<Case> cases = {
        {mixed, 100, "\xEF\xBB\xBF" "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
        {mixed, 5, "\xEF\xBB\xBF" "ab"},
        {mixed, 6, "\xEF\xBB\xBF" "ab"},
        {mixed, 7, "\xEF\xBB\xBF" "ab\xC3\xA9"},
        {mixed, 9, "\xEF\xBB\xBF" "ab\xC3\xA9"},
        {mixed, 10, "\xEF\xBB\xBF" "ab\xC3\xA9\xE4\xB8\xAD"},
        {mixed, 13, "\xEF\xBB\xBF" "ab\xC3\xA9\xE4\xB8\xAD"},
        {mixed, 14, "\xEF\xBB\xBF" "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {mixed, 0, ""},
        // Bytes that are not UTF-8 within the start give none; past it they are not looked at.
        {bad, 100, std::nullopt},
        {bad, 3, "ok "},
        {dir.path(), 100, std::nullopt},
        {dir / "missing.md", 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " max " + std::to_string(c.max));
        EXPECT_EQ(read_markdown_head(c.path, c.max), c.head);
    }
}

}  // namespace
}  // namespace norva::files
