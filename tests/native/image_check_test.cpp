// What an image costs is checked before the page gets it: raster sizes read from the headers
// the test writes, SVG images counted with their `<use>` clones and their entities, and every
// road an image takes to the page (resolving, the local-file scheme, data addresses) refusing
// what the check refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/base64.hpp"
#include "files/file_commands.hpp"
#include "files/piece_writes.hpp"
#include "files/sidecars.hpp"
#include "framework/asset_url.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/image_check.hpp"
#include "framework/web_image.hpp"
#include "framework/web_image_replies.hpp"
#include "loopback_http.hpp"
#include "temp_dir.hpp"

namespace norva {
namespace {

using fw::ImageFormat;
using test::TempDir;

// Casting to char keeps the low eight bits, so be16(0x1234) gives the bytes 12 34 and anything
// above 16 bits is dropped. The wider writers mask and shift before they call the 16-bit ones for
// the same reason.
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// Three bytes, lowest first: 16383 (0x3FFF) becomes FF 3F 00. The extended WebP header stores its
// canvas sides this way.
std::string le24(uint32_t v) { return le16(v & 0xFFFF) + char(v >> 16); }

const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// Builds 33 bytes: signature, chunk length 13, IHDR, the two sides, five bytes of depth and colour
// settings, and a zero where the CRC goes, so sizes must be readable without a matching CRC. The
// five settings bytes need an explicit length because they contain NULs that would end a plain
// literal. Width ends at byte 20, so cutting there leaves a header with no height.
std::string png(uint32_t w, uint32_t h) { return png_signature + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5) + be32(0); }

// A JPEG segment: marker and content with its length.
std::string segment(uint8_t marker, const std::string& content) { return std::string{char(0xFF), char(marker)} + be16(content.size() + 2) + content; }
// JPEG stores height before width. Inside the segment, std::string(1, 8) is a single byte of value
// 8, the sample precision, not the character '8'. Both sides are 16-bit, so 65535 is the largest
// that can be written here.
std::string sof(uint8_t marker, uint32_t w, uint32_t h) { return segment(marker, std::string(1, 8) + be16(h) + be16(w) + std::string("\x03\x01\x22\x00", 4)); }
const std::string soi("\xFF\xD8", 2);
// The start of scan: the frame header has to come before it for a size to be found, so the cases
// move it around to cover both orders.
const std::string sos = segment(0xDA, std::string("\x01\x01\x00\x00\x3f\x00", 6));
// The 14 is spelled out because the content holds NUL bytes. If the content is edited, the count
// must follow it.
const std::string app0 = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));

// The header is 13 bytes: six of signature, four of screen size and three zero bytes, the first of
// which says that no colour table follows. Blocks can therefore start right after it, and the
// semicolon is the trailer that ends the file.
std::string gif(uint32_t w, uint32_t h, const std::string& blocks = "") { return "GIF89a" + le16(w) + le16(h) + std::string("\x00\x00\x00", 3) + blocks + ";"; }
// A frame at (x, y) of w × h, with an extension before it and data sub-blocks after it.
std::string gif_frame(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Eight bytes of graphic control extension, the comma that opens an image descriptor, then
    // position and size. The last six bytes are the descriptor's flags, the LZW code size, one
    // sub-block of two bytes with its length, and the zero that ends the sub-blocks. A frame
    // counter has to step over all of these to reach the next frame.
    return std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8) + "," + le16(x) + le16(y) + le16(w) + le16(h) + std::string("\x00\x02\x02\x44\x01\x00", 6);
}

// The outer size counts everything after itself: four bytes for WEBP, eight for the chunk's name
// and length, then the data. With the 14 bytes that vp8 passes it is 26.
std::string riff(const std::string& chunk, const std::string& data) { return "RIFF" + le32(4 + 8 + data.size()) + "WEBP" + chunk + le32(data.size()) + data; }
// The bytes 9d 01 2a are the key frame's start code, and the two sides follow it directly. A
// payload without that code must give no size, which one of the raster cases checks with twelve
// zeros.
std::string vp8(uint32_t w, uint32_t h) { return riff("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a", 6) + le16(w) + le16(h) + std::string(4, 0)); }
std::string vp8l(uint32_t w, uint32_t h)
{
    // Each side is stored less one in 14 bits, width lowest. For 16383 × 2 that is 16382 | (1 <<
    // 14) = 32766, so a reader has to mask the width and add one back to both.
    const uint32_t bits = (w - 1) | ((h - 1) << 14);
    return riff("VP8L", std::string(1, 0x2F) + le32(bits) + std::string(4, 0));
}
// Canvas sides are stored less one here too, in 24 bits each. The first four bytes are the flags,
// all clear, so this picture declares no animation.
std::string vp8x(uint32_t w, uint32_t h) { return riff("VP8X", std::string(4, 0) + le24(w - 1) + le24(h - 1) + std::string(4, 0)); }

// A 14-byte file header, then the 40-byte info header, which makes the pixel offset 54. A negative
// height is written as two's complement and marks rows stored top-down; the size read back must be
// its absolute value.
std::string bmp(int32_t w, int32_t h) { return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(uint32_t(w)) + le32(uint32_t(h)) + le16(1) + le16(24) + std::string(24, 0); }
// The older 12-byte header has 16-bit sides, so the pixel offset is 14 + 12 = 26. A reader tells
// the two layouts apart by the header size field.
std::string bmp_core(uint32_t w, uint32_t h) { return "BM" + le32(26) + le32(0) + le32(26) + le32(12) + le16(w) + le16(h) + le16(1) + le16(24); }

// An icon with one 16 × 16 entry and one holding `inner` (a PNG).
std::string ico(const std::string& inner)
{
    const std::string header = std::string("\0\0\1\0", 4) + le16(2);
    // Image data begins after the 6-byte header and two directory entries of 16 bytes each, at
    // offset 38.
    const uint32_t data = 6 + 32;
    // The first entry describes the 40-byte bitmap header that is appended last, so its offset
    // lies behind `inner`. Directory order and data order differ on purpose of coverage: entries
    // have to be followed by their offsets.
    std::string entries = std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8) + le32(40) + le32(data + inner.size());
    // Zero in an entry's width and height bytes stands for 256. That is why an icon of plain
    // bitmaps is expected to measure 256 × 256, while one holding a PNG takes the far larger size
    // from the PNG's own header.
    entries += std::string("\x00\x00\x00\x00\x01\x00\x20\x00", 8) + le32(inner.size()) + le32(data);
    // The substr drops the 14-byte file header, which bitmaps inside an icon do not have. Their
    // height covers the picture and its mask, hence 32 for a 16-pixel icon.
    return header + entries + inner + bmp(16, 32).substr(14, 40);
}

// A box's length includes its own eight bytes of length and type, so an empty box would say 8.
std::string box(const std::string& type, const std::string& content) { return be32(8 + content.size()) + type + content; }
std::string avif(uint32_t w, uint32_t h)
{
    // The extent box starts with four bytes of version and flags, and the sides follow at full 32
    // bits.
    const std::string ispe = box("ispe", std::string(4, 0) + be32(w) + be32(h));
    // `meta` also carries four bytes of version before its children, unlike `iprp` and `ipco`. The
    // size sits three boxes deep and behind a `colr` sibling, so finding it takes both descending
    // into boxes and skipping over them.
    const std::string meta = box("meta", std::string(4, 0) + box("hdlr", std::string(24, 0)) + box("iprp", box("ipco", box("colr", "nclx") + ispe)));
    return box("ftyp", "avif" + be32(0) + "mif1" + "miaf") + meta + box("mdat", "xx");
}

// An empty `size` together with a real `format` means that the content is recognised but no size
// can be read from it, which is a different outcome from ImageFormat::none.
struct RasterCase {
    const char* name;
    std::string bytes;
    ImageFormat format;
    std::optional<fw::ImageDimensions> size;
};

std::optional<fw::ImageDimensions> dims(uint64_t w, uint64_t h) { return fw::ImageDimensions{w, h}; }

TEST(ImageCheck, RasterSizesComeFromTheHeader)
{
    // An APP1 segment holding a thumbnail's own frame header, skipped by its length.
    const std::string exif = segment(0xE1, "Exif" + std::string(2, 0) + sof(0xC0, 160, 120));
    // Some sizes need working out. A GIF frame reaching past its screen widens it: 5 + 30000 =
    // 30005 across and 5 + 20 = 25 down. The stray-bytes JPEG drops the frame header's own FF with
    // substr(1), because the three fill bytes before it already supply one. A JPEG height of 0
    // means that it is given later in the file, so no size is reported. The segment claiming 60000
    // bytes has one byte behind it and must end the scan without a result.
    const RasterCase cases[] = {
        {"png", png(640, 480), ImageFormat::png, dims(640, 480)},
        {"png truncated", png(640, 480).substr(0, 20), ImageFormat::png, std::nullopt},
        {"png without IHDR first", png_signature + be32(0) + "IEND" + be32(0) + std::string(8, 0), ImageFormat::png, std::nullopt},
        {"jpeg baseline", soi + app0 + sof(0xC0, 4000, 3000) + sos, ImageFormat::jpeg, dims(4000, 3000)},
        {"jpeg progressive after exif", soi + exif + sof(0xC2, 12000, 9000) + sos, ImageFormat::jpeg, dims(12000, 9000)},
        {"jpeg fill and stray bytes", soi + app0 + "\x12\x34" + "\xFF\xFF\xFF" + sof(0xC1, 5, 7).substr(1) + sos, ImageFormat::jpeg, dims(5, 7)},
        {"jpeg scan before frame", soi + app0 + sos + sof(0xC0, 10, 10), ImageFormat::jpeg, std::nullopt},
        {"jpeg height given later", soi + sof(0xC0, 100, 0) + sos, ImageFormat::jpeg, std::nullopt},
        {"jpeg truncated segment", soi + app0.substr(0, 10), ImageFormat::jpeg, std::nullopt},
        {"jpeg segment length past the end", soi + be16(0xFFE0) + be16(60000) + "x", ImageFormat::jpeg, std::nullopt},
        {"gif", gif(320, 200, gif_frame(0, 0, 320, 200)), ImageFormat::gif, dims(320, 200)},
        {"gif frame past its screen", gif(10, 10, gif_frame(5, 5, 30000, 20)), ImageFormat::gif, dims(30005, 25)},
        {"gif header only", gif(64, 48).substr(0, 13), ImageFormat::gif, dims(64, 48)},
        {"gif truncated", std::string("GIF89a\x10", 7), ImageFormat::gif, std::nullopt},
        {"webp lossy", vp8(1024, 768), ImageFormat::webp, dims(1024, 768)},
        {"webp lossless", vp8l(16383, 2), ImageFormat::webp, dims(16383, 2)},
        {"webp extended", vp8x(16384, 16384), ImageFormat::webp, dims(16384, 16384)},
        {"webp unknown chunk", riff("VP9 ", std::string(20, 0)), ImageFormat::webp, std::nullopt},
        {"webp lossy without start code", riff("VP8 ", std::string(12, 0)), ImageFormat::webp, std::nullopt},
        {"bmp", bmp(800, 600), ImageFormat::bmp, dims(800, 600)},
        {"bmp top-down", bmp(800, -600), ImageFormat::bmp, dims(800, 600)},
        {"bmp os/2", bmp_core(30, 20), ImageFormat::bmp, dims(30, 20)},
        {"bmp negative width", bmp(-5, 5), ImageFormat::bmp, std::nullopt},
        {"bmp truncated", bmp(800, 600).substr(0, 20), ImageFormat::bmp, std::nullopt},
        {"ico holding a png", ico(png(20000, 20000)), ImageFormat::ico, dims(20000, 20000)},
        {"ico of bitmaps", ico(bmp(16, 32).substr(14)), ImageFormat::ico, dims(256, 256)},
        {"avif", avif(8000, 6000), ImageFormat::avif, dims(8000, 6000)},
        {"avif without extent", box("ftyp", "avif" + be32(0) + "mif1") + box("meta", std::string(4, 0)), ImageFormat::avif, std::nullopt},
        {"text", "just some words", ImageFormat::none, std::nullopt},
        {"empty", "", ImageFormat::none, std::nullopt},
        {"zeros", std::string(64, 0), ImageFormat::none, std::nullopt},
    };
    for (const auto& c : cases) {
        fw::MemoryImageBytes bytes(c.bytes);
        EXPECT_EQ(fw::raster_format(bytes), c.format) << c.name;
        const auto size = fw::raster_dimensions(bytes, c.format);
        // The assertion has to stop the test here, since the comparisons below read through both
        // optionals.
        ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
        if (size) {
            EXPECT_EQ(size->width, c.size->width) << c.name;
            EXPECT_EQ(size->height, c.size->height) << c.name;
        }
    }
}

// The bound is 120 million pixels, and 20000 × 20000 is 400 million. The tests compare whole
// messages, so a change of wording in the check has to be repeated here.
const std::string too_large = "图片尺寸过大（20000 × 20000 像素），当前仅支持 1.2 亿像素以内的图片";
const std::string damaged = "图片已损坏，无法读取尺寸";

TEST(ImageCheck, RastersPastThePixelBoundOrWithoutASizeAreRefused)
{
    // The cases sit close to the bound: 12000 × 9000 is 108 million and passes, 12000 × 10001 is
    // 120,012,000 and does not. 65535 × 65535 comes to 4,294,836,225 pixels, so the product needs
    // more than a signed 32-bit integer. Content recognised as an image without a readable size is
    // refused as damaged, while content that is no known raster gives no refusal.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {png(20000, 20000), too_large},
        {png(12000, 9000), std::nullopt},  // a 108-megapixel photo
        {png(12000, 10001), "图片尺寸过大（12000 × 10001 像素），当前仅支持 1.2 亿像素以内的图片"},
        {png(65535, 65535), "图片尺寸过大（65535 × 65535 像素），当前仅支持 1.2 亿像素以内的图片"},
        {soi + sof(0xC0, 20000, 20000) + sos, too_large},
        {gif(10, 10, gif_frame(0, 0, 20000, 20000)), too_large},
        {vp8x(16384, 16384), "图片尺寸过大（16384 × 16384 像素），当前仅支持 1.2 亿像素以内的图片"},
        {bmp(20000, -20000), too_large},
        {ico(png(20000, 20000)), too_large},
        {avif(20000, 20000), too_large},
        {png(640, 480).substr(0, 20), damaged},
        {soi + sos, damaged},
        {"not an image at all", std::nullopt},
    };
    for (const auto& [content, refusal] : cases) {
        fw::MemoryImageBytes bytes(content);
        // The second argument says whether the content is to be treated as SVG; false takes the
        // raster path. The content's length labels a failure, as the bytes themselves would not
        // print.
        EXPECT_EQ(fw::image_refusal(bytes, false), refusal) << content.size();
    }
}

TEST(ImageCheck, AFileIsReadOnlyAsFarAsItsHeader)
{
    // A frame header behind 300 KB of metadata segments: the scan steps over them by length.
    std::string jpeg = soi;
    // The segments are filled with FF, the byte that opens a marker, so a scan that searched the
    // content instead of jumping by length would keep meeting what looks like markers.
    for (int i = 0; i < 5; ++i)
        jpeg += segment(0xE2, std::string(60000, char(0xFF)));
    jpeg += sof(0xC0, 20000, 20000) + sos + std::string(1000, 'x');
    TempDir dir;
    EXPECT_EQ(fw::image_file_refusal(dir.write("deep.jpg", jpeg)), too_large);
    EXPECT_EQ(fw::image_file_refusal(dir.write("photo.jpg", soi + app0 + sof(0xC0, 4000, 3000) + sos)), std::nullopt);
    // The engine picks the decoder by content: a PNG named as text is checked as a PNG.
    EXPECT_EQ(fw::image_file_refusal(dir.write("bomb.txt", png(20000, 20000))), too_large);
    // A folder and a missing file give no refusal. An empty result therefore says nothing about
    // whether the path can be read, and callers have to handle that themselves.
    EXPECT_EQ(fw::image_file_refusal(dir.mkdir("folder.png")), std::nullopt);
    EXPECT_EQ(fw::image_file_refusal(dir / "missing.png"), std::nullopt);
}

// `levels` groups, each holding ten `<use>` of the one below; the bottom one a rectangle.
std::string nested_uses(int levels)
{
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><defs><rect id="l0" width="1" height="1"/>)";
    // Each level adds about ten elements to the text but multiplies the drawn ones by ten: three
    // levels draw 1,000 rectangles and five draw 100,000. That puts them on either side of the
    // bound of 20,000 expanded elements.
    for (int k = 1; k <= levels; ++k) {
        svg += "<g id=\"l" + std::to_string(k) + "\">";
        for (int i = 0; i < 10; ++i)
            svg += "<use xlink:href=\"#l" + std::to_string(k - 1) + "\"/>";
        svg += "</g>";
    }
    // The groups sit in `defs`, which draws nothing by itself, so this last `<use>` is what sets
    // the whole expansion off.
    return svg + "</defs><use xlink:href=\"#l" + std::to_string(levels) + "\"/></svg>";
}

std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes are packed into 24 bits and read out as four groups of six. The cast to
        // uint8_t matters where char is signed: a byte such as 0x89 would otherwise be
        // sign-extended and spill into the other groups.
        uint32_t n = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= uint8_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        // Missing input bytes become padding. A single byte "M" (0x4D) gives n = 0x4D0000, so the
        // indices are 19 and 16 and the result is "TQ==".
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

std::string repeated(const std::string& unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// The characters that cannot stand in an attribute or a data address as they are, escaped.
std::string percent_encoded(const std::string& text)
{
    std::string out;
    // The percent sign has to be escaped along with the others, or decoding would not give the
    // original text back. The escaped characters are all ASCII, so int(c) is positive and yields
    // two digits: '#' becomes %23.
    for (char c : text)
        out += std::string("\"<>#%").find(c) == std::string::npos ? std::string(1, c) : "%" + fmt::format("{:02X}", int(c));
    return out;
}

// Declares the xlink prefix as well, because a case using xlink:href without it would not be
// testing the reference itself.
const std::string svg_open = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)";
const std::string clones_refused = "SVG 图片过于复杂（引用展开后超过 2 万个元素），无法显示";
const std::string cycle = "SVG 图片含有循环引用，无法显示";
const std::string entities_refused = "SVG 图片的实体声明不受支持，无法显示";

TEST(ImageCheck, SvgImagesAreCountedWithTheirClones)
{
    // Entity c names b ten times and b names a ten times, so one reference to c stands for 100
    // copies of "lol".
    const std::string laughs = R"(<!DOCTYPE svg [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>)";
    // A document type with plain-string entities used for namespaces has to stay accepted.
    // Refusing each document that declares an entity would fail the case built on this.
    const std::string adobe = R"(<?xml version="1.0"?><!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [<!ENTITY ns_svg "http://www.w3.org/2000/svg"><!ENTITY ns_xlink "http://www.w3.org/1999/xlink">]>)";
    // One reference costs three characters and expands to 1,000, so the 2,000 uses below grow from
    // 6,000 characters to two million. This entity names no other, so the refusal has to come from
    // the expanded size.
    const std::string long_entity = "<!DOCTYPE svg [<!ENTITY t \"" + std::string(1000, 'x') + "\">]>";
    // Counts worth knowing: ten references to the group of 3,000 would pass 20,000, so the case
    // with both kinds of href succeeds only if the plain one is followed. The 100,000 groups go
    // over the element bound because the root counts as well. Embedded images are judged by the
    // rules for their own kind, raster or SVG, and their refusal comes back behind a prefix naming
    // them as embedded.
    const std::pair<const char*, std::pair<std::string, std::optional<std::string>>> cases[] = {
        {"ordinary", {svg_open + R"(<circle cx="5" cy="5" r="4"/><path d="M0 0L10 10"/><text>hi &amp; bye</text></svg>)", std::nullopt}},
        {"icons from one symbol", {svg_open + R"(<symbol id="s"><path d="M0 0"/><path d="M1 1"/></symbol>)" + repeated(R"(<use href="#s"/>)", 500) + "</svg>", std::nullopt}},
        {"three levels of ten", {nested_uses(3), std::nullopt}},
        {"five levels of ten", {nested_uses(5), clones_refused}},
        {"eight levels of ten", {nested_uses(8), clones_refused}},
        {"plain href wins over xlink", {svg_open + R"(<g id="big">)" + repeated("<g/>", 3000) + R"(</g><g id="small"/>)" + repeated(R"(<use href="#small" xlink:href="#big"/>)", 10) + "</svg>", std::nullopt}},
        {"references to other files", {svg_open + repeated(R"(<use href="other.svg#l9"/>)", 100) + "</svg>", std::nullopt}},
        {"use of its own group", {svg_open + R"(<g id="a"><use href="#a"/></g></svg>)", cycle}},
        {"use of itself", {svg_open + R"(<use id="u" href="#u"/></svg>)", cycle}},
        {"two groups using each other", {svg_open + R"(<defs><g id="a"><use href="#b"/></g><g id="b"><use xlink:href="#a"/></g></defs><use href="#a"/></svg>)", cycle}},
        {"too many elements", {svg_open + repeated("<g/>", 100'000) + "</svg>", "SVG 图片过于复杂（超过 10 万个元素），无法显示"}},
        // The parser's own guard stops the classic one before any element.
        {"billion laughs", {laughs + svg_open + "<text>&c;</text></svg>", "SVG 图片无法解析"}},
        {"an entity naming another", {R"(<!DOCTYPE svg [<!ENTITY a "lol"><!ENTITY b "&a;&a;">]>)" + svg_open + "<text>&b;</text></svg>", entities_refused}},
        {"entity holding markup", {R"(<!DOCTYPE svg [<!ENTITY g "<g/><g/>">]>)" + svg_open + "&g;</svg>", entities_refused}},
        {"external entity", {R"(<!DOCTYPE svg [<!ENTITY x SYSTEM "/etc/passwd">]>)" + svg_open + "<text>&x;</text></svg>", entities_refused}},
        {"parameter entity", {R"(<!DOCTYPE svg [<!ENTITY % p "<!ENTITY q 'x'>"> %p;]>)" + svg_open + "</svg>", entities_refused}},
        {"entities for namespaces", {adobe + R"(<svg xmlns="&ns_svg;" xmlns:xlink="&ns_xlink;"><rect width="1" height="1"/></svg>)", std::nullopt}},
        {"a long entity used often", {long_entity + svg_open + "<text>" + repeated("&t;", 2000) + "</text></svg>", "SVG 图片的实体展开过大，无法显示"}},
        {"a long entity used often in attributes", {long_entity + svg_open + repeated(R"(<g class="&t;"/>)", 2000) + "</svg>", "SVG 图片的实体展开过大，无法显示"}},
        {"embedded bomb", {svg_open + R"(<image href="data:image/png;base64,)" + base64(png(20000, 20000)) + R"("/></svg>)", "SVG 图片内嵌的" + too_large}},
        {"embedded photo", {svg_open + R"(<image xlink:href=" data:image/png;base64,)" + base64(png(640, 480)) + R"("/></svg>)", std::nullopt}},
        {"embedded svg of nested uses", {svg_open + R"(<image href="data:image/svg+xml,)" + percent_encoded(nested_uses(5)) + R"("/></svg>)", "SVG 图片内嵌的" + clones_refused}},
        {"embedded svg of nested uses, base64", {svg_open + R"(<image href="data:image/svg+xml;base64,)" + base64(nested_uses(5)) + R"("/></svg>)", "SVG 图片内嵌的" + clones_refused}},
        {"not well formed", {svg_open + "<g></svg>", "SVG 图片无法解析"}},
        {"nested deeper than the parser goes", {svg_open + repeated("<g>", 300) + repeated("</g>", 300) + "</svg>", "SVG 图片无法解析"}},
        {"no svg at all", {"", "SVG 图片无法解析"}},
    };
    for (const auto& [name, c] : cases) {
        fw::MemoryImageBytes bytes(c.first);
        EXPECT_EQ(fw::image_refusal(bytes, true), c.second) << name;
    }
}

// An animated PNG: its header, the animation control chunk declaring the frames, no data.
std::string apng(uint32_t w, uint32_t h, uint32_t frames) { return png(w, h) + be32(8) + "acTL" + be32(frames) + be32(0) + be32(0); }
// An animated WebP of w × h with that many frame chunks.
std::string animated_webp(uint32_t w, uint32_t h, int frames)
{
    // The payload is ten bytes: a flags byte with the animation bit (0x02) set, three reserved
    // bytes and the canvas sides less one.
    std::string chunks = "VP8X" + le32(10) + std::string(1, 0x02) + std::string(3, 0) + le24(w - 1) + le24(h - 1);
    chunks += "ANIM" + le32(6) + std::string(6, 0);
    // The length field says 17 but the chunk takes 18 bytes after its eight-byte head. A counter
    // that forgot the padding would look for the next name one byte early and lose the remaining
    // frames.
    for (int i = 0; i < frames; ++i)
        chunks += "ANMF" + le32(17) + std::string(17, 0) + std::string(1, 0);  // odd lengths are padded
    return "RIFF" + le32(4 + chunks.size()) + "WEBP" + chunks;
}

TEST(ImageCheck, AnimationsPastTheirFramesBoundAreRefused)
{
    // 1,000 × 1,000 pixels a frame: 4,000 frames fill the round's bound.
    const auto refusal = [](uint64_t frames) {
        // Must match the check's message character for character; the frame count is the one part
        // that varies between the 1000 × 1000 cases.
        return fmt::format("动画图片帧数过多（{} 帧，每帧 1000 × 1000 像素），当前仅支持每轮共 40 亿像素以内的动画", frames);
    };
    const auto gif_of = [](int frames) { return gif(1000, 1000, repeated(gif_frame(0, 0, 1000, 1000), frames)); };
    // The bound is four billion pixels a round. For the larger picture each frame is 120 million,
    // so 34 frames make 4.08 billion and fail, where 33 would make 3.96 billion. The PNGs contain
    // no frame data, so their count is taken from the animation chunk; with 0xFFFFFFFF frames the
    // product is about 4.3 × 10^15 and needs 64 bits.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {gif_of(4000), std::nullopt},
        {gif_of(4001), refusal(4001)},
        {apng(1000, 1000, 4000), std::nullopt},
        {apng(1000, 1000, 4001), refusal(4001)},
        {apng(1000, 1000, 0xFFFFFFFF), refusal(0xFFFFFFFF)},
        {animated_webp(1000, 1000, 4000), std::nullopt},
        {animated_webp(1000, 1000, 4001), refusal(4001)},
        // One frame at the pixel bound is a still picture; a second doubles the round.
        {gif(12000, 10000, gif_frame(0, 0, 12000, 10000)), std::nullopt},
        {apng(12000, 10000, 34), "动画图片帧数过多（34 帧，每帧 12000 × 10000 像素），当前仅支持每轮共 40 亿像素以内的动画"},
    };
    for (const auto& [content, expected] : cases) {
        fw::MemoryImageBytes bytes(content);
        EXPECT_EQ(fw::image_refusal(bytes, false), expected) << content.size();
    }
    const std::string three = gif_of(3), still = png(640, 480), seven = animated_webp(10, 10, 7);
    fw::MemoryImageBytes three_bytes(three), still_bytes(still), seven_bytes(seven);
    EXPECT_EQ(fw::animation_frames(three_bytes, fw::ImageFormat::gif), 3u);
    // A picture without an animation chunk counts as one frame, not zero, so the product of frames
    // and pixels holds for still pictures too.
    EXPECT_EQ(fw::animation_frames(still_bytes, fw::ImageFormat::png), 1u);
    EXPECT_EQ(fw::animation_frames(seven_bytes, fw::ImageFormat::webp), 7u);
}

TEST(ImageCheck, EveryRoadToThePageRefusesTheSameImages)
{
    TempDir dir;
    // The image names below are relative and resolve against this document's folder, which is why
    // the pictures are written into notes/ beside it.
    const auto doc = dir.write("notes/doc.md", "![](bomb.png)");
    const auto bomb = dir.write("notes/bomb.png", png(20000, 20000));
    const auto laughs = dir.write("notes/laughs.svg", nested_uses(5));
    const auto photo = dir.write("notes/photo.png", png(640, 480));
    fw::AssetScope scope;
    EXPECT_EQ(files::resolve_image_path(scope, doc, "bomb.png").error(), too_large);
    EXPECT_EQ(files::resolve_image_path(scope, doc, "laughs.svg").error(), clones_refused);
    // Resolving is what admits a path to the scope. A refused image must not be left admitted, or
    // the page could still ask for it through the local-file scheme.
    EXPECT_FALSE(scope.is_allowed(bomb));
    EXPECT_FALSE(scope.is_allowed(laughs));
    EXPECT_TRUE(files::resolve_image_path(scope, doc, "photo.png"));
    EXPECT_TRUE(scope.is_allowed(photo));

    // Passing a size limit asks for the path as an image, which brings the check into play. The
    // refusal text travels as the body of the 413, so the page can show the reason.
    const auto served = fw::gtk::read_asset(bomb, fw::image_size_limit);
    EXPECT_EQ(served.status, 413);
    EXPECT_EQ(served.body, too_large);
    EXPECT_EQ(fw::gtk::read_asset(laughs, fw::image_size_limit).body, clones_refused);
    EXPECT_EQ(fw::gtk::read_asset(photo, fw::image_size_limit).status, 200);
    // A document loaded by address is no image.
    EXPECT_EQ(fw::gtk::read_asset(laughs, std::nullopt).status, 200);

    EXPECT_EQ(files::read_file_base64(bomb).error(), too_large);
    EXPECT_EQ(files::read_file_base64(laughs).error(), clones_refused);
    EXPECT_TRUE(files::read_file_base64(photo));
}

// A photo of seven megabytes after its header: more than two of the reads an export takes it in.
std::string seven_megabyte_png()
{
    // The declared 1000 × 1000 pixels pass the check, so the file's length is what matters in the
    // tests that use it.
    std::string big = png(1000, 1000);
    // The total is 7 × 1,048,576 + 5 = 7,340,037 bytes. Adding i >> 9 shifts the pattern every 512
    // bytes, so neighbouring stretches differ and a piece that was dropped or swapped with its
    // neighbour shows up in the comparison.
    for (size_t i = 0; big.size() < (7u << 20) + 5; ++i)
        big += static_cast<char>(i * 131 + (i >> 9));
    return big;
}

TEST(ImageCheck, AnExportAddsImageFilesInPiecesOrTheirAddressesInstead)
{
    TempDir dir;
    const std::string big = seven_megabyte_png();
    const auto photo = dir.write("photo.png", big);
    const auto bomb = dir.write("bomb.png", png(20000, 20000));
    const auto target = dir / "out.html";
    files::PieceWrites writes;
    const auto id = writes.begin(target);
    ASSERT_TRUE(id) << id.error();
    // Pieces are handed over in base64, but offsets count decoded bytes: after these ten
    // characters the next piece has to start at 10, not at the length of the encoded text.
    ASSERT_TRUE(writes.append(*id, 0, files::base64_encode("<img src=\"")));
    std::string expected = "<img src=\"";
    // `fallback` is what goes into the document when the file cannot be embedded, and `written` is
    // the text that must end up there.
    struct Step {
        std::string path;
        std::string fallback;
        std::string written;
    };
    // The fallback is written as it is given. The missing file's address already contains &amp;
    // and must not be escaped a second time. A file that exists but is no image falls back in the
    // same way as a refused or missing one, without failing the export.
    const Step steps[] = {
        {photo, "photo.png", "data:image/png;base64," + files::base64_encode(big)},
        {bomb, "bomb.png", "bomb.png"},
        {dir / "missing.png", "missing.png?a=1&amp;b", "missing.png?a=1&amp;b"},
        {dir.write("notes.txt", "text"), "notes.txt", "notes.txt"},
    };
    for (const auto& step : steps) {
        // `expected` serves as both the text so far and the offset. The returned end must equal
        // its new length, because the next part starts there.
        auto end = files::append_image_data_url(writes, *id, expected.size(), step.path, step.fallback);
        ASSERT_TRUE(end) << end.error();
        expected += step.written;
        EXPECT_EQ(*end, expected.size()) << step.path;
    }
    // A part out of order ends the write, as a piece does.
    EXPECT_FALSE(files::append_image_data_url(writes, *id, 3, photo, ""));
    // Finishing must fail after the misplaced part, so that an export with a gap in it does not
    // become the target file.
    EXPECT_FALSE(writes.finish(*id));

    // The same target can be started again after the failed write. Comparing the whole file with
    // the one data address afterwards shows that nothing of the first attempt is left in it.
    const auto again = writes.begin(target);
    ASSERT_TRUE(again);
    ASSERT_TRUE(files::append_image_data_url(writes, *again, 0, photo, ""));
    ASSERT_TRUE(writes.finish(*again));
    // Binary mode, so that no line-ending translation changes what is compared.
    std::ifstream in(target, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), steps[0].written);
}

TEST(ImageCheck, AnExportNeverHoldsAnImageWhole)
{
    TempDir dir;
    const std::string big = seven_megabyte_png();
    const auto photo = dir.write("photo.png", big);
    std::string joined;
    std::vector<size_t> parts;
    // Collects the text and the size of each part separately: the text proves that the parts join
    // up, the sizes prove that no part was large.
    const files::PieceWrites::Sink sink = [&](std::string_view part) -> Result<void> {
        joined += part;
        parts.push_back(part.size());
        return {};
    };
    ASSERT_TRUE(files::produce_image_data_url(photo, "photo.png", sink));
    EXPECT_EQ(joined, "data:image/png;base64," + files::base64_encode(big));
    // The prefix, two full reads and the rest: no part holds more than the base64 of one read.
    ASSERT_EQ(parts.size(), 4u);
    // Starts at 1 to leave out the address prefix. Base64 turns three bytes into four characters,
    // hence the bound; reads of a multiple of three keep padding out of the middle of the joined
    // text.
    for (size_t i = 1; i < parts.size(); ++i)
        EXPECT_LE(parts[i], files::image_data_url_read_bytes / 3 * 4) << i;
    // A sink that fails stops the reads at once.
    parts.clear();
    // The second part is the first one that carries file content, so the failure comes while most
    // of the file is still unread. The count of two below shows that nothing was passed on after
    // it.
    const files::PieceWrites::Sink full = [&](std::string_view part) -> Result<void> {
        parts.push_back(part.size());
        if (parts.size() == 2)
            return fail("disk full");
        return {};
    };
    EXPECT_EQ(files::produce_image_data_url(photo, "photo.png", full).error(), "disk full");
    EXPECT_EQ(parts.size(), 2u);
}

}  // namespace
}  // namespace norva

namespace norva {
namespace {

TEST(ImageCheck, WebAndDataImagesAreCheckedBeforeTheyAreServed)
{
    // The network as the table says: each address gives its reply.
    std::map<std::string, fw::WebFetchResult> web = {
        {"https://example.test/photo.png", {std::nullopt, false, "image/png", png(640, 480)}},
        {"https://example.test/bomb.png", {std::nullopt, false, "image/png", png(20000, 20000)}},
        {"https://example.test/laughs.svg", {std::nullopt, false, "image/svg+xml; charset=utf-8", nested_uses(5)}},
        {"https://example.test/small.svg", {std::nullopt, false, "IMAGE/SVG+XML", nested_uses(2)}},
        {"https://example.test/typed-wrong.png", {std::nullopt, false, "text/plain", png(20000, 20000)}},
        {"https://example.test/page", {std::nullopt, false, "text/html", "<p>no image</p>"}},
        {"https://example.test/huge", {std::nullopt, true, "image/png", ""}},
        {"https://example.test/gone", {std::string("The requested URL returned error: 404"), false, "", ""}},
    };
    // Records the calls in order, so the test can tell which sources went to the network.
    std::vector<std::string> fetched;
    // An address not in the table makes web.at throw. The sources with leading spaces must
    // therefore arrive here trimmed, and the ftp, asset and data ones must not arrive at all.
    const fw::WebFetch fetch = [&](const std::string& url, uint64_t max_bytes) {
        fetched.push_back(url);
        EXPECT_EQ(max_bytes, fw::image_size_limit);
        return web.at(url);
    };
    // Derived from the limit itself, so a change of the limit does not break the expected message.
    const std::string huge_text = fmt::format("网络图片超过 {} MB，无法显示", fw::image_size_limit / 1048576);
    struct Case {
        std::string source;
        int status;
        std::string type_or_reason;
    };
    // The statuses separate the outcomes: 413 for what the check or the byte limit refuses, 502
    // for a failed download and 403 for a scheme that is not served. Content that is no image
    // passes with its own type. Types are expected back in lower case, and the SVG check has to
    // recognise them despite a charset parameter or capitals.
    const Case cases[] = {
        {"https://example.test/photo.png", 200, "image/png"},
        {"  https://example.test/photo.png", 200, "image/png"},
        {"https://example.test/bomb.png", 413, too_large},
        // A raster is judged by its content, whatever type it came with.
        {"https://example.test/typed-wrong.png", 413, too_large},
        {"https://example.test/laughs.svg", 413, clones_refused},
        {"https://example.test/small.svg", 200, "image/svg+xml"},
        {"https://example.test/page", 200, "text/html"},
        {"https://example.test/huge", 413, huge_text},
        {"https://example.test/gone", 502, "网络图片下载失败: The requested URL returned error: 404"},
        {"data:image/png;base64," + base64(png(640, 480)), 200, "image/png"},
        {"DATA:image/png;base64," + base64(png(20000, 20000)), 413, too_large},
        {"data:application/octet-stream;base64," + base64(png(20000, 20000)), 413, too_large},
        {"data:image/svg+xml," + percent_encoded(nested_uses(5)), 413, clones_refused},
        {"data:image/svg+xml;base64," + base64(nested_uses(2)), 200, "image/svg+xml"},
        {"data:font/woff2;base64," + base64("wOF2 not an image"), 200, "font/woff2"},
        {"data:text/plain,no%20image", 200, "text/plain"},
        {"ftp://example.test/a.png", 403, "图片地址不受支持"},
        {"asset://localhost/%2Fetc%2Fpasswd", 403, "图片地址不受支持"},
    };
    for (const auto& c : cases) {
        const auto reply = fw::web_image_reply(c.source, fetch);
        // Data addresses run to thousands of characters, so failure messages show just the
        // beginning.
        const auto shown = c.source.substr(0, 60);
        EXPECT_EQ(reply.status, c.status) << shown;
        if (c.status == 200) {
            EXPECT_EQ(reply.content_type, c.type_or_reason) << shown;
            EXPECT_TRUE(reply.refusal.empty()) << shown;
        } else {
            EXPECT_EQ(reply.refusal, c.type_or_reason) << shown;
            // The reason is expected both as the refusal and as the body, so either one can be
            // read for it.
            EXPECT_EQ(reply.body, c.type_or_reason) << shown;
        }
    }
    // Only web addresses reach the network; data addresses are decoded where they are.
    EXPECT_EQ(fetched.size(), 9u);
    // The bytes served are those that came.
    EXPECT_EQ(fw::web_image_reply("https://example.test/photo.png", fetch).body, png(640, 480));
    EXPECT_EQ(fw::web_image_reply("data:image/png;base64," + base64(png(640, 480)), fetch).body, png(640, 480));
}

TEST(ImageCheck, WebImageAddressesCarryTheirSourceExactly)
{
    // The sources cover spaces, a query, a fragment, an existing %41 that must not be decoded
    // along the way, raw markup, and bytes that are not valid UTF-8. The explicit 22 is the 20
    // characters of the address plus the two raw bytes.
    const std::string sources[] = {
        "https://example.test/a b/图.png?x=1&y=%41#frag",
        "data:image/svg+xml,<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
        std::string("http://example.test/\x01\xff", 22),
    };
    for (const auto& source : sources) {
        for (auto request : {fw::WebImageRequest::image, fw::WebImageRequest::refusal}) {
            const auto address = fw::web_image_address(source, request);
            // The two searches agree when no character of the set comes before the first percent
            // sign, or when the address has none of them.
            EXPECT_EQ(address.find_first_of(" <>\"#?&%"), address.find('%')) << address;
            const auto parsed = fw::parse_web_image_address(address);
            ASSERT_TRUE(parsed) << address;
            EXPECT_EQ(parsed->source, source);
            EXPECT_EQ(parsed->request, request);
        }
    }
    // The escapes the page writes (encodeURIComponent) read the same.
    EXPECT_EQ(fw::parse_web_image_address("webimage://image/https%3A%2F%2Fexample.test%2Fa%20b.png")->source, "https://example.test/a b.png");
    // An escape cut short, an escape that is not hexadecimal, an unknown request name and a
    // foreign scheme each give an empty result instead of a partly decoded source.
    EXPECT_FALSE(fw::parse_web_image_address("webimage://image/bad%2"));
    EXPECT_FALSE(fw::parse_web_image_address("webimage://image/bad%zz"));
    EXPECT_FALSE(fw::parse_web_image_address("webimage://other/x"));
    EXPECT_FALSE(fw::parse_web_image_address("asset://localhost/x"));
}

// The requests of a source and what each was answered, in order.
struct Answers {
    // Filled in the order in which the callbacks run, so comparing it checks the order of the
    // answers as well as their status.
    std::vector<std::pair<std::string, int>> given;
    fw::WebImageReplies::Answer answer(std::string name)
    {
        // The callback keeps a pointer to this object, which must stay in place and alive until
        // the last answer has been given.
        return [this, name](const std::string&, const fw::WebImageReply& reply) { given.emplace_back(name, reply.status); };
    }
};

// The body's length is adjustable because the kept replies are bounded by their bytes. Any status
// but 200 carries the reason "why", which a later request can be checked for.
fw::WebImageReply reply_of(int status, size_t bytes = 10) { return {status, "image/png", std::string(bytes, 'x'), status == 200 ? "" : "why"}; }

TEST(ImageCheck, AWebImageIsFetchedOnceForEveryRequestOfItsAddress)
{
    const std::string photo = "https://example.test/photo.png";
    Answers answers;
    // Room for four replies and 1,000 bytes in total, enough that nothing is dropped in this test.
    // `ask` returns true when the caller has to fetch, and each such call has to be followed by
    // `arrived`, which answers those waiting.
    fw::WebImageReplies replies(4, 1000);
    // The engine's second request while the fetch is under way waits for it.
    EXPECT_TRUE(replies.ask(photo, answers.answer("first")));
    EXPECT_FALSE(replies.ask(photo, answers.answer("second")));
    // Neither request may be answered before the reply has arrived, including the one that started
    // the fetch.
    EXPECT_TRUE(answers.given.empty());
    replies.arrived(photo, reply_of(200));
    // A later request (another view, a copy) is answered at once from the kept reply.
    EXPECT_FALSE(replies.ask(photo, answers.answer("later")));
    const std::vector<std::pair<std::string, int>> served = {{"first", 200}, {"second", 200}, {"later", 200}};
    EXPECT_EQ(answers.given, served);
    // A refusal of the check is kept too, with its reason.
    const std::string bomb = "http://example.test/bomb.png";
    EXPECT_TRUE(replies.ask(bomb, answers.answer("bomb")));
    replies.arrived(bomb, reply_of(413));
    // Clears the earlier answers; the next request uses its own callback, so that the kept
    // refusal's text and source can be read.
    answers.given.clear();
    std::string reason;
    EXPECT_FALSE(replies.ask(bomb, [&](const std::string& source, const fw::WebImageReply& reply) { reason = source + " " + reply.refusal; }));
    EXPECT_EQ(reason, bomb + " why");
}

TEST(ImageCheck, WebImageRepliesKeptAreBoundedAndFailedDownloadsTriedAgain)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, fw::WebImageReply>> arrivals;  // in order
        std::vector<std::string> asked_again;                              // in order, after them
        std::vector<bool> fetched_again;                                   // for each
    };
    const std::string a = "https://a.test/1.png", b = "https://a.test/2.png", c = "https://a.test/3.png";
    // In the least-recently-used case, asking for a makes b the older one. Fetching c then pushes
    // b out, so a is still answered at once and b is fetched again. In the last case the
    // 2,000-byte reply exceeds the 1,000 allowed and is dropped without pushing out the small one.
    // Replies for the ftp and data addresses are fetched again on the next request.
    const Case cases[] = {
        {"a failed download is tried again", {{a, reply_of(fw::web_image_download_failed)}}, {a, a}, {true, false}},
        {"an unsupported address is kept", {{"ftp://a.test/x", reply_of(403)}}, {"ftp://a.test/x"}, {true}},
        {"a data address is never kept", {{"data:image/png;base64,AAAA", reply_of(200)}}, {"data:image/png;base64,AAAA"}, {true}},
        {"past the count the least recently used goes", {{a, reply_of(200)}, {b, reply_of(200)}}, {a, c, a, b}, {false, true, false, true}},
        {"past the bytes the oldest go", {{a, reply_of(200, 400)}, {b, reply_of(200, 400)}, {c, reply_of(200, 400)}}, {c, b, a}, {false, false, true}},
        {"a reply larger than every kept one together is not kept", {{a, reply_of(200, 10)}, {b, reply_of(200, 2000)}}, {b, a}, {true, false}},
    };
    for (const auto& test : cases) {
        // Two replies and 1,000 bytes at most, fresh for each case so that nothing kept by one
        // affects the next.
        fw::WebImageReplies replies(2, 1000);
        Answers answers;
        for (const auto& [source, reply] : test.arrivals) {
            ASSERT_TRUE(replies.ask(source, answers.answer(source))) << test.name;
            replies.arrived(source, reply);
        }
        for (size_t i = 0; i < test.asked_again.size(); i++) {
            const auto& source = test.asked_again[i];
            const size_t before = answers.given.size();
            // The result is stored because it decides both what is expected now and whether a
            // reply has to be delivered below.
            const bool fetches = replies.ask(source, answers.answer(source));
            EXPECT_EQ(fetches, test.fetched_again[i]) << test.name << ": " << source;
            // A kept reply answers at once; a fetch answers once it has arrived.
            EXPECT_EQ(answers.given.size(), before + (fetches ? 0 : 1)) << test.name;
            // The delivered reply is a good one of ten bytes and takes its place among those kept.
            // Later requests in the same case depend on it, as when the retried download answers
            // the second time from memory.
            if (fetches)
                replies.arrived(source, reply_of(200));
        }
        // One answer for each request, first round and second: none is lost and none is given
        // twice.
        EXPECT_EQ(answers.given.size(), test.arrivals.size() + test.asked_again.size()) << test.name;
    }
}

TEST(ImageCheck, AWebImageIsFetchedWithABoundOnItsBytes)
{
    test::LoopbackHttp server;
    // 33 bytes of header and 5,000 of filler make 5,033, under the 10,000 allowed below.
    const std::string body = png(640, 480) + std::string(5000, 'x');
    server.route("/photo.png", {200, body, "", false, false, false, "image/png"});
    server.route("/announced", {200, std::string(5000, 'x'), "", false, false, false, "image/png"});
    server.route("/unannounced", {200, std::string(5000, 'x'), "", false, false, true, "image/png"});
    // The base address ends in a slash, so paths are joined to it without a leading one.
    server.route("/moved", {302, "", server.base() + "photo.png"});
    // A redirect from the web to a local file has to end in a failure, or a remote server could
    // choose which local file is read.
    server.route("/to-file", {302, "", "file:///etc/passwd"});

    auto ok = fw::fetch_web_bytes(server.base() + "photo.png", 10000);
    EXPECT_FALSE(ok.failure);
    EXPECT_FALSE(ok.too_large);
    EXPECT_EQ(ok.body, body);
    EXPECT_EQ(ok.content_type, "image/png");
    EXPECT_EQ(fw::fetch_web_bytes(server.base() + "moved", 10000).body, body);
    // Past the bound, announced or found while reading: nothing is kept.
    for (const char* path : {"announced", "unannounced"}) {
        // The 5,000 bytes exceed the 4,000 allowed. The caller must get the flag and an empty
        // body, not the first part of a picture.
        auto big = fw::fetch_web_bytes(server.base() + path, 4000);
        EXPECT_TRUE(big.too_large) << path;
        EXPECT_TRUE(big.body.empty()) << path;
    }
    EXPECT_TRUE(fw::fetch_web_bytes(server.base() + "to-file", 10000).failure);
    // No route exists for this path, so an error status from the server has to be reported as a
    // failure and not as an image.
    EXPECT_TRUE(fw::fetch_web_bytes(server.base() + "missing", 10000).failure);
}

}  // namespace
}  // namespace norva
