// What an image costs the page before the page gets it. A raster image's width and height
// are read from its header (the engine decodes it whole, four bytes a pixel, whatever the
// file's size); an SVG image is parsed with bounds of its own and its elements counted, with
// those that `<use>` references clone. An image past a bound is refused with a text that
// says why; content that is no image the engine decodes passes (the engine draws nothing of
// it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::fw {

// The most pixels a raster image may have: 120 million covers a 108-megapixel phone photo
// (12,000 × 9,000) and wide panoramas (20,000 × 6,000), decoded at about 480 MB.
inline constexpr uint64_t image_pixel_limit = 120'000'000;
// The most pixels an animated image's frames may cover in one round (frames × the picture's
// size): the engine draws each frame into a picture of the whole size as the animation runs.
// Four billion allows 1,900 frames of 1920 × 1080, or 33 frames at the pixel bound.
inline constexpr uint64_t animation_pixel_limit = 4'000'000'000;
// The most elements an SVG image's file may hold, and the most that its `<use>` references
// may clone on top of them (each clone is a shadow tree the engine builds and lays out).
inline constexpr uint64_t svg_element_limit = 100'000;
inline constexpr uint64_t svg_clone_limit = 20'000;
// The most text an SVG image's own entities may add when the engine expands them.
inline constexpr uint64_t svg_entity_expansion_limit = 1u << 20;

// Bytes of an image, read at any offset.
class ImageBytes {
public:
    virtual ~ImageBytes() = default;
    virtual uint64_t size() const = 0;
    // Up to `count` bytes from `offset` (fewer at the end); valid until the next call.
    virtual std::string_view at(uint64_t offset, size_t count) = 0;
};

class MemoryImageBytes final : public ImageBytes {
public:
    explicit MemoryImageBytes(std::string_view bytes) : m_bytes(bytes) {}
    uint64_t size() const override { return m_bytes.size(); }
    std::string_view at(uint64_t offset, size_t count) override
    {
        return offset >= m_bytes.size() ? std::string_view{} : m_bytes.substr(offset, count);
    }

private:
    std::string_view m_bytes;
};

// An open file read through a window of its bytes: a header costs a read or two, never the
// whole file.
class FileImageBytes final : public ImageBytes {
public:
    // Takes the descriptor (closed with this).
    FileImageBytes(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    ~FileImageBytes() override;
    FileImageBytes(const FileImageBytes&) = delete;
    FileImageBytes& operator=(const FileImageBytes&) = delete;
    uint64_t size() const override { return m_size; }
    std::string_view at(uint64_t offset, size_t count) override;

private:
    int m_fd;
    uint64_t m_size;
    std::string m_window;
    uint64_t m_window_offset = 0;
};

enum class ImageFormat { none, png, jpeg, gif, webp, bmp, ico, avif };

struct ImageDimensions {
    uint64_t width = 0;
    uint64_t height = 0;
};

// The raster format the bytes start with (the engine picks its decoder the same way,
// whatever the file's name or type).
ImageFormat raster_format(ImageBytes& bytes);

// The size the engine decodes a raster image of that format to; none when its header cannot
// be read (truncated or damaged).
std::optional<ImageDimensions> raster_dimensions(ImageBytes& bytes, ImageFormat format);

// How many frames an image of that format shows: a GIF's images, an animated PNG's declared
// frames, an animated WebP's frame chunks; 1 for a still image.
uint64_t animation_frames(ImageBytes& bytes, ImageFormat format);

// Why the image cannot be shown, or none when it may be. `svg` says it is served as an SVG
// image (the engine reads SVG by its type, rasters by their content).
std::optional<std::string> image_refusal(ImageBytes& bytes, bool svg);

// The same for a file, read only as far as the check needs; none for what is not a regular
// file (the read that serves it refuses that).
std::optional<std::string> image_file_refusal(const std::string& path);

// The bytes of a data address, its media type (lower case, without parameters) and whether
// it says it is an SVG image; decoded as forgivingly as the engine decodes it (other
// characters skipped, padding not needed). None for what is no data address.
struct DataImage {
    std::string bytes;
    std::string type;
    bool svg = false;
};
std::optional<DataImage> data_image(std::string_view address);

// Whether a file is served as an SVG image (by its extension, as the local-file scheme types it).
bool is_svg_path(std::string_view path);

}  // namespace norva::fw
