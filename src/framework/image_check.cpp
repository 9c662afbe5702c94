#include "framework/image_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "framework/asset_url.hpp"
#include "framework/svg_check.hpp"

namespace norva::fw {

namespace {

// Bytes a file window holds: a header and the segments around it in one read.
constexpr size_t window_bytes = 64 * 1024;

uint32_t be16(std::string_view b, size_t at) { return (uint8_t(b[at]) << 8) | uint8_t(b[at + 1]); }
uint32_t le16(std::string_view b, size_t at) { return uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8); }
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint8_t(b[at + 2]) << 16); }

// Exactly `count` bytes at `offset`, or none past the end.
std::optional<std::string_view> exactly(ImageBytes& bytes, uint64_t offset, size_t count)
{
    auto view = bytes.at(offset, count);
    if (view.size() < count)
        return std::nullopt;
    return view;
}

bool starts_with(ImageBytes& bytes, uint64_t offset, std::string_view prefix)
{
    auto view = exactly(bytes, offset, prefix.size());
    return view && *view == prefix;
}

constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};

std::optional<ImageDimensions> png_dimensions(ImageBytes& bytes, uint64_t at = 0)
{
    auto header = exactly(bytes, at, 24);
    if (!header || header->substr(0, 8) != png_signature || header->substr(12, 4) != "IHDR")
        return std::nullopt;
    return ImageDimensions{be32(*header, 16), be32(*header, 20)};
}

bool is_jpeg_frame_marker(uint8_t m)
{
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the segments from the start to the first frame header, skipping each by its length
// (and, as the decoder does, any bytes between segments): a scan over the file, once.
std::optional<ImageDimensions> jpeg_dimensions(ImageBytes& bytes)
{
    uint64_t at = 2;
    for (;;) {
        // The next marker: an 0xFF (more than one is fill) and its code.
        auto byte = exactly(bytes, at, 1);
        if (!byte)
            return std::nullopt;
        if (uint8_t((*byte)[0]) != 0xFF) {
            ++at;
            continue;
        }
        auto code = exactly(bytes, at + 1, 1);
        if (!code)
            return std::nullopt;
        const uint8_t m = uint8_t((*code)[0]);
        if (m == 0xFF) {
            ++at;
            continue;
        }
        at += 2;
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8))
            continue;
        // The image data or its end came before any frame header: no size.
        if (m == 0xDA || m == 0xD9)
            return std::nullopt;
        auto length = exactly(bytes, at, 2);
        if (!length || be16(*length, 0) < 2)
            return std::nullopt;
        if (is_jpeg_frame_marker(m)) {
            auto frame = exactly(bytes, at, 7);
            if (!frame)
                return std::nullopt;
            const uint32_t height = be16(*frame, 3), width = be16(*frame, 5);
            // A height given later (DNL) is not read by the engine's decoder.
            if (width == 0 || height == 0)
                return std::nullopt;
            return ImageDimensions{width, height};
        }
        at += be16(*length, 0);
    }
}

// Skips a run of data sub-blocks (each a length byte and that many bytes, up to a zero length).
std::optional<uint64_t> skip_gif_sub_blocks(ImageBytes& bytes, uint64_t at)
{
    for (;;) {
        auto length = exactly(bytes, at, 1);
        if (!length)
            return std::nullopt;
        const uint8_t n = uint8_t((*length)[0]);
        at += 1 + n;
        if (n == 0)
            return at;
    }
}

// A GIF's logical screen, grown to every frame that lies outside it (the decoder grows it
// too), and its number of frames.
struct GifFacts {
    ImageDimensions size;
    uint64_t frames = 0;
};

std::optional<GifFacts> gif_facts(ImageBytes& bytes)
{
    auto screen = exactly(bytes, 0, 13);
    if (!screen)
        return std::nullopt;
    GifFacts facts{{le16(*screen, 6), le16(*screen, 8)}};
    auto& size = facts.size;
    uint64_t at = 13;
    if (uint8_t((*screen)[10]) & 0x80)
        at += 3u << ((uint8_t((*screen)[10]) & 7) + 1);
    for (;;) {
        auto block = exactly(bytes, at, 1);
        if (!block || (*block)[0] == 0x3B)
            return facts;
        if ((*block)[0] == 0x21) {
            auto next = skip_gif_sub_blocks(bytes, at + 2);
            if (!next)
                return facts;
            at = *next;
        } else if ((*block)[0] == 0x2C) {
            auto descriptor = exactly(bytes, at, 10);
            if (!descriptor)
                return facts;
            ++facts.frames;
            size.width = std::max<uint64_t>(size.width, le16(*descriptor, 1) + le16(*descriptor, 5));
            size.height = std::max<uint64_t>(size.height, le16(*descriptor, 3) + le16(*descriptor, 7));
            at += 10;
            if (uint8_t((*descriptor)[9]) & 0x80)
                at += 3u << ((uint8_t((*descriptor)[9]) & 7) + 1);
            // The code size byte, then the image data.
            auto next = skip_gif_sub_blocks(bytes, at + 1);
            if (!next)
                return facts;
            at = *next;
        } else {
            return facts;
        }
    }
}

std::optional<ImageDimensions> gif_dimensions(ImageBytes& bytes)
{
    auto facts = gif_facts(bytes);
    return facts ? std::optional(facts->size) : std::nullopt;
}

// An animated PNG's frame count, as its animation control chunk (before the image data) says.
uint64_t png_frames(ImageBytes& bytes)
{
    for (uint64_t at = 8;;) {
        auto chunk = exactly(bytes, at, 12);
        if (!chunk)
            return 1;
        const auto type = chunk->substr(4, 4);
        if (type == "acTL")
            return std::max<uint64_t>(1, be32(*chunk, 8));
        if (type == "IDAT" || type == "IEND")
            return 1;
        at += 12 + uint64_t(be32(*chunk, 0));
    }
}

// An animated WebP's frame count: its animation frame chunks (each chunk skipped by its length).
uint64_t webp_frames(ImageBytes& bytes)
{
    uint64_t frames = 0;
    for (uint64_t at = 12;;) {
        auto chunk = exactly(bytes, at, 8);
        if (!chunk)
            return std::max<uint64_t>(frames, 1);
        if (chunk->substr(0, 4) == "ANMF")
            ++frames;
        const uint64_t length = le32(*chunk, 4);
        at += 8 + length + (length & 1);
    }
}

std::optional<ImageDimensions> webp_dimensions(ImageBytes& bytes)
{
    // The first chunk's name, then as much of its data as holds the size.
    auto name = exactly(bytes, 12, 4);
    if (!name)
        return std::nullopt;
    if (*name == "VP8 ") {
        auto frame = exactly(bytes, 20, 10);
        if (!frame || frame->substr(3, 3) != "\x9d\x01\x2a")
            return std::nullopt;
        return ImageDimensions{le16(*frame, 6) & 0x3FFF, le16(*frame, 8) & 0x3FFF};
    }
    if (*name == "VP8L") {
        auto header = exactly(bytes, 20, 5);
        if (!header || uint8_t((*header)[0]) != 0x2F)
            return std::nullopt;
        const uint32_t bits = le32(*header, 1);
        return ImageDimensions{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (*name == "VP8X") {
        auto canvas = exactly(bytes, 24, 6);
        if (!canvas)
            return std::nullopt;
        return ImageDimensions{le24(*canvas, 0) + uint64_t(1), le24(*canvas, 3) + uint64_t(1)};
    }
    return std::nullopt;
}

std::optional<ImageDimensions> bmp_dimensions(ImageBytes& bytes)
{
    auto header = exactly(bytes, 0, 26);
    if (!header)
        return std::nullopt;
    if (le32(*header, 14) == 12)
        return ImageDimensions{le16(*header, 18), le16(*header, 20)};
    const auto width = static_cast<int32_t>(le32(*header, 18));
    const auto height = static_cast<int32_t>(le32(*header, 22));
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;
    return ImageDimensions{uint64_t(width), uint64_t(height < 0 ? -int64_t(height) : height)};
}

// The largest entry of an icon's directory; an entry that holds a PNG has that PNG's size.
std::optional<ImageDimensions> ico_dimensions(ImageBytes& bytes)
{
    auto header = exactly(bytes, 0, 6);
    if (!header)
        return std::nullopt;
    const uint32_t count = le16(*header, 4);
    if (count == 0)
        return std::nullopt;
    ImageDimensions largest;
    for (uint32_t i = 0; i < count; ++i) {
        auto entry = exactly(bytes, 6 + 16 * uint64_t(i), 16);
        if (!entry)
            return std::nullopt;
        ImageDimensions size{uint8_t((*entry)[0]) ? uint8_t((*entry)[0]) : 256u, uint8_t((*entry)[1]) ? uint8_t((*entry)[1]) : 256u};
        const uint32_t offset = le32(*entry, 12);
        if (starts_with(bytes, offset, png_signature)) {
            auto png = png_dimensions(bytes, offset);
            if (!png)
                return std::nullopt;
            size = *png;
        }
        if (size.width * size.height > largest.width * largest.height)
            largest = size;
    }
    return largest;
}

// An ISO media box: where its content starts and where it ends.
struct Box {
    std::string type;
    uint64_t content = 0;
    uint64_t end = 0;
};

std::optional<Box> box_at(ImageBytes& bytes, uint64_t at, uint64_t limit)
{
    auto head = exactly(bytes, at, 8);
    if (!head)
        return std::nullopt;
    uint64_t size = be32(*head, 0);
    uint64_t content = at + 8;
    if (size == 1) {
        auto large = exactly(bytes, at + 8, 8);
        if (!large)
            return std::nullopt;
        size = (uint64_t(be32(*large, 0)) << 32) | be32(*large, 4);
        content += 8;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < content - at || at + size > limit)
        return std::nullopt;
    return Box{std::string(head->substr(4, 4)), content, at + size};
}

// The largest image spatial extent ("ispe") among the item properties of the file's "meta"
// box (a grid's own extent is the whole picture's).
std::optional<ImageDimensions> avif_dimensions(ImageBytes& bytes)
{
    std::optional<ImageDimensions> largest;
    // The path to the properties: meta (a full box: four bytes of version and flags before
    // its children), iprp, ipco.
    struct Level {
        std::string_view type;
        uint64_t skip;
    };
    static constexpr Level path[] = {{"meta", 4}, {"iprp", 0}, {"ipco", 0}};
    // Walks the boxes of [begin, end) at one depth of the path; a scan of each box once.
    auto walk = [&](auto& self, uint64_t begin, uint64_t end, size_t depth) -> void {
        for (uint64_t at = begin; at < end;) {
            auto box = box_at(bytes, at, end);
            if (!box)
                return;
            if (depth < std::size(path) && box->type == path[depth].type) {
                self(self, box->content + path[depth].skip, box->end, depth + 1);
            } else if (depth == std::size(path) && box->type == "ispe") {
                if (auto extent = exactly(bytes, box->content, 12)) {
                    ImageDimensions size{be32(*extent, 4), be32(*extent, 8)};
                    if (!largest || size.width * size.height > largest->width * largest->height)
                        largest = size;
                }
            }
            at = box->end;
        }
    };
    walk(walk, 0, bytes.size(), 0);
    return largest;
}

bool is_avif(ImageBytes& bytes)
{
    auto head = exactly(bytes, 0, 8);
    if (!head || head->substr(4, 4) != "ftyp")
        return false;
    const uint32_t size = be32(*head, 0);
    if (size < 16 || size > 4096)
        return false;
    auto brands = exactly(bytes, 8, size - 8);
    if (!brands)
        return false;
    // The major brand, the minor version, then the compatible brands.
    for (size_t at = 0; at + 4 <= brands->size(); at += at == 0 ? 8 : 4) {
        const auto brand = brands->substr(at, 4);
        if (brand == "avif" || brand == "avis")
            return true;
    }
    return false;
}

std::string pixel_count_text(uint64_t pixels)
{
    // In units of ten thousand pixels, the way sizes are said in the interface's language.
    if (pixels % 100'000'000 == 0)
        return fmt::format("{} 亿", pixels / 100'000'000);
    if (pixels >= 100'000'000)
        return fmt::format("{:.1f} 亿", static_cast<double>(pixels) / 1e8);
    return fmt::format("{} 万", pixels / 10'000);
}

}  // namespace

FileImageBytes::~FileImageBytes()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string_view FileImageBytes::at(uint64_t offset, size_t count)
{
    if (offset >= m_size)
        return {};
    const bool inside = offset >= m_window_offset && offset + count <= m_window_offset + m_window.size();
    if (!inside) {
        // A scan that goes on past the window reads ahead a whole window; a jump elsewhere (an
        // icon's entries) reads a page, so that scattered headers cost a page each.
        const uint64_t window_end = m_window_offset + m_window.size();
        const bool onwards = offset >= window_end && offset < window_end + window_bytes;
        m_window.resize(std::max<size_t>(onwards ? window_bytes : 4096, count));
        size_t got = 0;
        while (got < m_window.size()) {
            const ssize_t n = ::pread(m_fd, m_window.data() + got, m_window.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        m_window.resize(got);
        m_window_offset = offset;
    }
    const uint64_t from = offset - m_window_offset;
    if (from >= m_window.size())
        return {};
    return std::string_view(m_window).substr(from, count);
}

ImageFormat raster_format(ImageBytes& bytes)
{
    if (starts_with(bytes, 0, png_signature))
        return ImageFormat::png;
    if (starts_with(bytes, 0, "\xFF\xD8\xFF"))
        return ImageFormat::jpeg;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a"))
        return ImageFormat::gif;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP"))
        return ImageFormat::webp;
    if (starts_with(bytes, 0, "BM"))
        return ImageFormat::bmp;
    if (starts_with(bytes, 0, std::string_view("\0\0\1\0", 4)) || starts_with(bytes, 0, std::string_view("\0\0\2\0", 4)))
        return ImageFormat::ico;
    if (is_avif(bytes))
        return ImageFormat::avif;
    return ImageFormat::none;
}

std::optional<ImageDimensions> raster_dimensions(ImageBytes& bytes, ImageFormat format)
{
    switch (format) {
    case ImageFormat::png:
        return png_dimensions(bytes);
    case ImageFormat::jpeg:
        return jpeg_dimensions(bytes);
    case ImageFormat::gif:
        return gif_dimensions(bytes);
    case ImageFormat::webp:
        return webp_dimensions(bytes);
    case ImageFormat::bmp:
        return bmp_dimensions(bytes);
    case ImageFormat::ico:
        return ico_dimensions(bytes);
    case ImageFormat::avif:
        return avif_dimensions(bytes);
    case ImageFormat::none:
        break;
    }
    return std::nullopt;
}

uint64_t animation_frames(ImageBytes& bytes, ImageFormat format)
{
    switch (format) {
    case ImageFormat::gif: {
        auto facts = gif_facts(bytes);
        return facts ? std::max<uint64_t>(facts->frames, 1) : 1;
    }
    case ImageFormat::png:
        return png_frames(bytes);
    case ImageFormat::webp:
        return webp_frames(bytes);
    default:
        return 1;
    }
}

std::optional<std::string> image_refusal(ImageBytes& bytes, bool svg)
{
    if (svg)
        return svg_refusal(bytes);
    const auto format = raster_format(bytes);
    if (format == ImageFormat::none)
        return std::nullopt;
    const auto size = raster_dimensions(bytes, format);
    if (!size)
        return "图片已损坏，无法读取尺寸";
    const uint64_t pixels = size->width * size->height;
    if (pixels > image_pixel_limit)
        return fmt::format("图片尺寸过大（{} × {} 像素），当前仅支持 {}像素以内的图片", size->width, size->height,
                           pixel_count_text(image_pixel_limit));
    if (format == ImageFormat::gif || format == ImageFormat::png || format == ImageFormat::webp) {
        const uint64_t frames = animation_frames(bytes, format);
        if (frames > 1 && frames * pixels > animation_pixel_limit)
            return fmt::format("动画图片帧数过多（{} 帧，每帧 {} × {} 像素），当前仅支持每轮共 {}像素以内的动画", frames,
                               size->width, size->height, pixel_count_text(animation_pixel_limit));
    }
    return std::nullopt;
}

std::optional<std::string> image_file_refusal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    FileImageBytes bytes(fd, static_cast<uint64_t>(st.st_size));
    return image_refusal(bytes, is_svg_path(path));
}

bool is_svg_path(std::string_view path) { return asset_content_type(path) == "image/svg+xml"; }

}  // namespace norva::fw
