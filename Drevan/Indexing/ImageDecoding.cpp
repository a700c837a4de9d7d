/*
 * Decodes image files, byte buffers and camera RAW files into upright 8-bit images, with libvips
 * and, for RAW, LibRaw. A DecoderSource is made once and then asked for properties or thumbnails;
 * RAW sources try the embedded preview before LibRaw. libvips pipelines are lazy:
 * normalisedPipeline only describes the work, and writeUpright or normalise runs it. The finished
 * pixels belong to a Thumbnail, which can shrink, encode or lend them. Failure paths empty
 * libvips's shared error buffer, so old text does not mix with a later failure.
 */
#include "Indexing/ImageDecoding.h"

#include "Indexing/ImagePropertyReader.h"
#include "Indexing/RAWPreviewLocator.h"
#include "Platform/UserFile.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

namespace pax {

namespace {

// Owns one reference to a libvips image. The constructor and reset take over the reference they
// are given without adding one, and release hands it on without dropping it. Copying is off
// because two owners of one reference would drop it twice.
struct ImageRef {
    VipsImage* image = nullptr;
    ImageRef() = default;
    explicit ImageRef(VipsImage* i) : image(i) {}
    ~ImageRef() {
        if (image) g_object_unref(image);
    }
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    VipsImage* release() {
        VipsImage* i = image;
        image = nullptr;
        return i;
    }
    void reset(VipsImage* i) {
        if (image) g_object_unref(image);
        image = i;
    }
};

// The steps that bring a decoded image to what previews and hashes expect:
// 8-bit, opaque, sRGB or grey. Nothing is computed yet; a new reference.
VipsImage* normalisedPipeline(VipsImage* input) {
    ImageRef current(input);
    // The caller keeps its own reference; this extra one is what current drops when a step
    // replaces the image or the function returns early.
    g_object_ref(input);
    if (vips_image_hasalpha(current.image)) {
        VipsImage* flat = nullptr;
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        int failed = vips_flatten(current.image, &flat, "background", white, nullptr);
        // Freed before the result is looked at, so both outcomes release it.
        vips_area_unref(VIPS_AREA(white));
        if (failed) return nullptr;
        // The flattened image holds its own reference to its input, so dropping ours does not
        // break the pipeline. The same goes for each later reset.
        current.reset(flat);
    }
    // The guess checks the stored interpretation against bands and format, so a header with an
    // implausible tag does not steer the conversion.
    VipsInterpretation interpretation = vips_image_guess_interpretation(current.image);
    if (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_B_W) {
        VipsImage* srgb = nullptr;
        if (vips_colourspace(current.image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
        current.reset(srgb);
    }
    // Comes after the colour conversion because a cast clips instead of scaling: a 16-bit value of
    // 30000 would become 255, while the conversion from a 16-bit space scales it down first.
    if (current.image->BandFmt != VIPS_FORMAT_UCHAR) {
        VipsImage* cast = nullptr;
        if (vips_cast_uchar(current.image, &cast, nullptr)) return nullptr;
        current.reset(cast);
    }
    // Extra bands are dropped from the end: an image of five bands keeps the first three.
    if (current.image->Bands != 1 && current.image->Bands != 3) {
        VipsImage* three = nullptr;
        if (vips_extract_band(current.image, &three, 0, "n", std::min(3, current.image->Bands), nullptr))
            return nullptr;
        current.reset(three);
    }
    return current.release();
}

// The same, held in memory (so a truncated file fails here, not later).
VipsImage* normalise(VipsImage* input) {
    ImageRef pipeline(normalisedPipeline(input));
    // Null means failure here as in the copy below; the callers then empty the error buffer.
    if (!pipeline.image) return nullptr;
    return vips_image_copy_memory(pipeline.image);
}

// Where the pixel at (x, y) of a `width` × `height` image stored with EXIF
// orientation `orientation` lands once the image is upright.
struct UprightPlacement {
    // EXIF values 1 to 8; width and height are those of the stored image, before turning. From 5
    // on the axes swap, so a stored row becomes an output column.
    int orientation = 1;
    int width = 0;
    int height = 0;
    bool swapsAxes() const { return orientation >= 5; }
    // Stored 400 × 300 with orientation 6: pixel (0, 0) lands in column 300 - 1 - 0 = 299 and row
    // 0 of an image 300 wide and 400 high, its top right corner.
    int column(int x, int y) const {
        switch (orientation) {
            case 2:
            case 3:
                return width - 1 - x;
            case 5:
            case 8:
                return y;
            case 6:
            case 7:
                return height - 1 - y;
            default:
                return x;
        }
    }
    // With orientation 8 the same pixel (0, 0) of a 400 × 300 image lands in row 400 - 1 - 0 = 399
    // and column 0, the bottom left corner.
    int row(int x, int y) const {
        switch (orientation) {
            case 3:
            case 4:
                return height - 1 - y;
            case 5:
            case 6:
                return x;
            case 7:
            case 8:
                return width - 1 - x;
            default:
                return y;
        }
    }
};

// What placeUpright gets through libvips's user pointer, unchanged during a run. out is the first
// byte of the output and outLine the bytes from one output row to the next, padding included.
struct UprightWrite {
    UprightPlacement place;
    int bands = 0;
    std::uint8_t* out = nullptr;
    std::size_t outLine = 0;
};

// The band count is a template argument so that each pixel's memcpy has a size known at compile
// time and needs no call in the inner loops.
template <int Bands>
void placeArea(const UprightWrite& write, VipsRegion* region, const VipsRect& area) {
    const UprightPlacement& place = write.place;
    // Address of the output pixel for a stored pixel, both in whole-image coordinates; the strip's
    // own offset must therefore be added before the call.
    const auto at = [&](int x, int y) {
        return write.out + static_cast<std::size_t>(place.row(x, y)) * write.outLine +
               static_cast<std::size_t>(place.column(x, y)) * Bands;
    };
    // Lines in a region can be longer than the area is wide, so the input advances by this skip
    // and not by width × bands.
    const auto lineSkip = static_cast<std::size_t>(VIPS_REGION_LSKIP(region));
    const auto* first = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area.left, area.top));
    if (!place.swapsAxes()) {
        // Rows stay rows: each copied whole, or walked backwards when mirrored.
        const bool mirrored = place.orientation == 2 || place.orientation == 3;
        // Orientation 4 reverses just the order of the rows, which at() takes care of, so its rows
        // are still copied whole.
        for (int y = 0; y < area.height; ++y) {
            const std::uint8_t* from = first + static_cast<std::size_t>(y) * lineSkip;
            std::uint8_t* to = at(area.left, area.top + y);
            if (!mirrored) {
                std::memcpy(to, from, static_cast<std::size_t>(area.width) * Bands);
                continue;
            }
            // For a mirrored row at() gave the place of the first stored pixel, which is furthest
            // right, so the output runs down while the input runs up. Whole pixels are moved,
            // which keeps the order of their bands.
            for (int x = 0; x < area.width; ++x, from += Bands, to -= Bands) std::memcpy(to, from, Bands);
        }
        return;
    }
    // Columns become rows: column by column, so each output row is written in
    // one run while the strip's few input rows stay in cache.
    const std::ptrdiff_t step = place.orientation == 5 || place.orientation == 8 ? Bands : -Bands;
    // Going down a stored column moves right in the output for 5 and 8 and left for 6 and 7, hence
    // the sign of step. With orientation 6 and a stored height of 300, a first strip of 16 rows
    // fills columns 299 down to 284 of each output row.
    for (int x = 0; x < area.width; ++x) {
        const std::uint8_t* from = first + static_cast<std::size_t>(x) * Bands;
        std::uint8_t* to = at(area.left + x, area.top);
        for (int y = 0; y < area.height; ++y, from += lineSkip, to += step) std::memcpy(to, from, Bands);
    }
}

// Called by vips_sink_disc for one finished strip after another. The band count is chosen once per
// strip; writeUpright has made sure it is 1 or 3. Returning 0 lets the run continue.
int placeUpright(VipsRegion* region, VipsRect* area, void* user) {
    const auto& write = *static_cast<const UprightWrite*>(user);
    if (write.bands == 1)
        placeArea<1>(write, region, *area);
    else
        placeArea<3>(write, region, *area);
    return 0;
}

// The memory of a decoded image. A full-size one is tens of megabytes: it is
// mapped on its own and asks for huge pages, so that (where the system grants
// them) writing it costs a fault per 2 MiB rather than one per 4 KiB page.
struct PixelBuffer {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Length of the mapping, or 0 when data came from malloc; release picks munmap or free by it.
    std::size_t mapped = 0;

    static constexpr std::size_t hugePage = std::size_t{2} << 20;

    static PixelBuffer* make(std::size_t size) {
        auto* buffer = new PixelBuffer;
        buffer->size = size;
        // From 8 MiB on the buffer gets its own mapping, rounded up to whole huge pages:
        // 10,000,000 bytes become 5 × 2,097,152 = 10,485,760. size keeps the length asked for.
        if (size >= 4 * hugePage) {
            buffer->mapped = (size + hugePage - 1) / hugePage * hugePage;
            void* memory =
                ::mmap(nullptr, buffer->mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) {
                delete buffer;
                return nullptr;
            }
            ::madvise(memory, buffer->mapped, MADV_HUGEPAGE);
            buffer->data = static_cast<std::uint8_t*>(memory);
        } else {
            // malloc may answer null for a size of 0, which would look like a lack of memory, so
            // at least one byte is asked for.
            buffer->data = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)));
            if (!buffer->data) {
                delete buffer;
                return nullptr;
            }
        }
        return buffer;
    }
    // Also the image's "postclose" handler.
    static void release(VipsImage*, PixelBuffer* buffer) {
        // The first argument exists for the signal's signature and goes unused, which lets a plain
        // call pass null.
        if (buffer->mapped)
            ::munmap(buffer->data, buffer->mapped);
        else
            std::free(buffer->data);
        delete buffer;
    }
};

// libvips's hint of how many threads compute an image; images made from one
// inherit it with the rest of its metadata.
constexpr const char* concurrencyHint = "concurrency";

// Computes a normalised image once, straight into the one buffer the caller
// keeps, turned upright as the strips arrive. vips_autorot would want the
// whole image in memory first and then write a second copy of it. Rows are
// padded to whole 32-bit words, which Qt needs to draw them where they are:
// the image is then a part of a slightly wider one.
std::optional<Thumbnail> writeUpright(VipsImage* input, int orientation, ImageThreads threads) {
    // placeArea copies one byte per band and knows two band counts, so other layouts stop here
    // with an error text for the caller to clear.
    if (input->BandFmt != VIPS_FORMAT_UCHAR || (input->Bands != 1 && input->Bands != 3)) {
        vips_error("thumbnail", "%s", "unexpected pixel layout");
        return std::nullopt;
    }
    ImageRef hinted;
    if (threads == ImageThreads::one) {
        // On a copy: the input may be an image the loader shares.
        VipsImage* copy = nullptr;
        if (vips_copy(input, &copy, nullptr)) return std::nullopt;
        hinted.reset(copy);
        vips_image_set_int(copy, concurrencyHint, 1);
    }
    // hinted owns the copy until this function ends; without a copy the input is used and stays
    // the caller's.
    VipsImage* image = hinted.image ? hinted.image : input;
    UprightWrite write;
    // An orientation outside 2 to 8 is treated as already upright.
    write.place = {orientation >= 2 && orientation <= 8 ? orientation : 1, image->Xsize, image->Ysize};
    write.bands = image->Bands;
    const bool swap = write.place.swapsAxes();
    const int width = swap ? image->Ysize : image->Xsize;
    const int height = swap ? image->Xsize : image->Ysize;
    // Padding is added in whole pixels, and four pixels of 1 or 3 bytes fill whole words. An RGB
    // row of 401 pixels has 1203 bytes, no multiple of 4, so it becomes 404 pixels and 1212 bytes.
    const int paddedWidth = width * image->Bands % 4 == 0 ? width : (width + 3) / 4 * 4;
    write.outLine = static_cast<std::size_t>(paddedWidth) * static_cast<std::size_t>(image->Bands);
    auto* buffer = PixelBuffer::make(write.outLine * static_cast<std::size_t>(height));
    if (!buffer) {
        vips_error("thumbnail", "%s", "out of memory");
        return std::nullopt;
    }
    // The image borrows the buffer and does not free it. Until the signal below is connected the
    // buffer has no other owner, so the failure path has to release it by hand.
    ImageRef rows(vips_image_new_from_memory(buffer->data, buffer->size, paddedWidth, height, image->Bands,
                                             VIPS_FORMAT_UCHAR));
    if (!rows.image) {
        PixelBuffer::release(nullptr, buffer);
        return std::nullopt;
    }
    // From here on the buffer is freed when the last reference to rows goes, so the later returns
    // need no release of their own.
    g_signal_connect(rows.image, "postclose", G_CALLBACK(PixelBuffer::release), buffer);
    // An image made from bare memory has none of the source's metadata, so colour meaning and
    // resolution are set by hand; the resolutions change places when the axes do.
    rows.image->Type = image->Bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    rows.image->Xres = swap ? image->Yres : image->Xres;
    rows.image->Yres = swap ? image->Xres : image->Yres;
    if (threads == ImageThreads::one) vips_image_set_int(rows.image, concurrencyHint, 1);
    write.out = buffer->data;
    // Runs the whole pipeline, decoding included, and returns when the last strip is written. A
    // truncated file therefore shows up as a failure here.
    if (vips_sink_disc(image, placeUpright, &write)) return std::nullopt;
    if (paddedWidth == width) return Thumbnail::adopt(rows.release());
    // The padding is never shown, but nothing reads memory left unwritten.
    const std::size_t used = static_cast<std::size_t>(width) * static_cast<std::size_t>(image->Bands);
    for (int y = 0; y < height; ++y)
        std::memset(buffer->data + static_cast<std::size_t>(y) * write.outLine + used, 0,
                    write.outLine - used);
    VipsImage* shown = nullptr;
    // shown is a view of the rows without the padding and has the right width; rows has the bytes.
    // The Thumbnail takes a reference to both, so that toPreviewImage can reach the buffer
    // directly.
    if (vips_extract_area(rows.image, &shown, 0, 0, width, height, nullptr)) return std::nullopt;
    return Thumbnail::adopt(shown, rows.release());
}

std::string vipsFailure() {
    // The text is copied before the buffer is cleared, as the pointer leads into that buffer. Most
    // callers drop the text and call this for the clearing alone.
    std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}

}  // namespace

// ---- Thumbnail -----------------------------------------------------------

Thumbnail::Thumbnail() = default;
Thumbnail::~Thumbnail() {
    // The two references are independent, and either may be absent: an unpadded image has no rows.
    if (image_) g_object_unref(static_cast<VipsImage*>(image_));
    if (rows_) g_object_unref(static_cast<VipsImage*>(rows_));
}
Thumbnail::Thumbnail(Thumbnail&& other) noexcept
    : image_(std::exchange(other.image_, nullptr)), rows_(std::exchange(other.rows_, nullptr)) {}
Thumbnail& Thumbnail::operator=(Thumbnail&& other) noexcept {
    if (this != &other) {
        // gone takes the old references and drops them at the end of this block, while the new
        // ones move in. Moving an object onto itself is skipped, as it would lose its image.
        Thumbnail gone(std::move(*this));
        image_ = std::exchange(other.image_, nullptr);
        rows_ = std::exchange(other.rows_, nullptr);
    }
    return *this;
}
// Takes over the caller's reference without adding one. Null is allowed and gives an empty
// thumbnail with a size of 0 × 0.
Thumbnail Thumbnail::adopt(void* vipsImage) {
    Thumbnail t;
    t.image_ = vipsImage;
    return t;
}
Thumbnail Thumbnail::adopt(void* vipsImage, void* rows) {
    Thumbnail t;
    t.image_ = vipsImage;
    t.rows_ = rows;
    return t;
}
int Thumbnail::width() const {
    return image_ ? static_cast<VipsImage*>(image_)->Xsize : 0;
}
int Thumbnail::height() const {
    return image_ ? static_cast<VipsImage*>(image_)->Ysize : 0;
}

Thumbnail Thumbnail::shrunkTo(int edge) const {
    auto* image = static_cast<VipsImage*>(image_);
    if (!image) return {};
    int longest = std::max(image->Xsize, image->Ysize);
    // An image is not enlarged: an edge at or above the longest side, or below 1, gives a second
    // thumbnail on the same pixels. Each of the two images needs one more reference, since both
    // thumbnails drop theirs.
    if (edge >= longest || edge < 1) {
        g_object_ref(image);
        if (rows_) g_object_ref(static_cast<VipsImage*>(rows_));
        return adopt(image, rows_);
    }
    VipsImage* resized = nullptr;
    // One factor serves both sides: 6000 × 4000 with an edge of 1500 gives 0.25 and so 1500 ×
    // 1000.
    if (vips_resize(image, &resized, static_cast<double>(edge) / longest, nullptr)) {
        vipsFailure();
        return {};
    }
    ImageRef holder(resized);
    // The resize is computed now, into memory, because toPreviewImage expects pixels that are
    // already there. A failure leaves null, which adopt turns into an empty thumbnail.
    VipsImage* memory = vips_image_copy_memory(resized);
    if (!memory) vipsFailure();
    return adopt(memory);
}

Blob Thumbnail::encodeJPEG(double quality) const {
    auto* image = static_cast<VipsImage*>(image_);
    if (!image) return {};
    // Quality runs from 0 to 1 and the encoder's from 1 to 100: 0.82 becomes 82, and 0 is lifted
    // to 1.
    int q = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    void* buffer = nullptr;
    size_t length = 0;
    // Stripping keeps metadata such as EXIF out of the encoded bytes.
    if (vips_jpegsave_buffer(image, &buffer, &length, "Q", q, "strip", TRUE, nullptr)) {
        vipsFailure();
        return {};
    }
    Blob bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    // libvips allocated the buffer through GLib, so it goes back through g_free once it has been
    // copied.
    g_free(buffer);
    return bytes;
}

std::vector<std::uint8_t> Thumbnail::pixels(int& bands) const {
    auto* image = static_cast<VipsImage*>(image_);
    // Set to 0 first, so that an empty result comes with a band count of 0.
    bands = 0;
    if (!image) return {};
    size_t size = 0;
    // Written from image_, not rows_, so the rows come out packed, without padding: width × bands
    // bytes each.
    void* memory = vips_image_write_to_memory(image, &size);
    if (!memory) {
        vipsFailure();
        return {};
    }
    bands = image->Bands;
    std::vector<std::uint8_t> result(static_cast<std::uint8_t*>(memory),
                                     static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return result;
}

PreviewImage Thumbnail::toPreviewImage() const {
    auto* image = static_cast<VipsImage*>(image_);
    if (!image || (image->Bands != 1 && image->Bands != 3) || image->BandFmt != VIPS_FORMAT_UCHAR) return {};
    // A viewer's image is tens of megabytes: the preview shares the buffer the
    // decode wrote (thumbnails are held in memory, so this computes nothing)
    // and keeps the image alive, instead of taking copies of it.
    auto* rows = rows_ ? static_cast<VipsImage*>(rows_) : image;
    const auto* data = static_cast<const std::uint8_t*>(vips_image_get_data(rows));
    if (!data) {
        vipsFailure();
        return {};
    }
    PreviewImage preview;
    preview.width = image->Xsize;
    preview.height = image->Ysize;
    // Size comes from the shown image, the stride from the padded rows: 401 RGB pixels are shown
    // with a stride of 1212. This works because the view starts at (0, 0), so both share their
    // first byte.
    preview.stride = static_cast<int>(VIPS_IMAGE_SIZEOF_LINE(rows));
    preview.format = image->Bands == 1 ? PreviewPixelFormat::gray8 : PreviewPixelFormat::rgb8;
    // This reference belongs to the shared pointer's deleter, so the pixels stay valid after the
    // Thumbnail is gone.
    g_object_ref(rows);
    preview.pixels =
        std::shared_ptr<const std::uint8_t>(data, [rows](const std::uint8_t*) { g_object_unref(rows); });
    return preview;
}

std::optional<Thumbnail> decodeImageBytes(std::span<const std::uint8_t> bytes) {
    initialiseImageLibraries();
    if (bytes.empty()) return std::nullopt;
    // Opening reads the header; the pixels are computed in normalise. Without fail_on, a cut-off
    // file could pass as an image with its lower part missing.
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on",
                                                  VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (!image) {
        vipsFailure();
        return std::nullopt;
    }
    ImageRef holder(image);
    VipsImage* normal = normalise(image);
    if (!normal) {
        vipsFailure();
        return std::nullopt;
    }
    return Thumbnail::adopt(normal);
}

// ---- DecoderSource --------------------------------------------------------

namespace {

// The same ownership as ImageRef, for a libvips source; reset without an argument just lets go.
struct SourceRef {
    VipsSource* source = nullptr;
    SourceRef() = default;
    ~SourceRef() { reset(); }
    SourceRef(const SourceRef&) = delete;
    SourceRef& operator=(const SourceRef&) = delete;
    VipsSource* get() const { return source; }
    explicit operator bool() const { return source != nullptr; }
    void reset(VipsSource* next = nullptr) {
        if (source) g_object_unref(source);
        source = next;
    }
};

// A regular file opened without waiting on a device or pipe; nothing for
// anything else or when it cannot be opened.
VipsSource* openSource(const std::filesystem::path& file) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type is then checked on the
    // descriptor and not on the path, so the file examined is the one that gets read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The source keeps a duplicate of the descriptor.
    VipsSource* source = vips_source_new_from_descriptor(fd);
    ::close(fd);
    if (!source) vipsFailure();
    return source;
}

}  // namespace

// State behind a DecoderSource: either a path or borrowed bytes, and for images that are not RAW
// an opened header. A null header sends properties and thumbnail down their RAW branches.
struct DecoderSource::Impl {
    std::filesystem::path file;
    // The one opened original that every read of a file goes through (not for RAW files).
    SourceRef source;
    // Borrowed: whoever made the source keeps these bytes alive as long as it is used.
    std::span<const std::uint8_t> bytes;
    bool fromBytes = false;
    bool raw = false;
    ImageRef header;  // the vips header of image 0 (not for RAW files)
    // Filled by the first call of properties() and reused afterwards.
    std::optional<ImageProperties> properties;
    std::int64_t rawWidth = 0;
    std::int64_t rawHeight = 0;

    std::optional<Thumbnail> vipsThumbnail(int edge, std::span<const std::uint8_t> data,
                                           bool applyOrientation, std::optional<std::int64_t> orientation,
                                           ImageThreads threads);
    std::optional<Thumbnail> rawThumbnail(int edge, ImageThreads threads);
};

DecoderSource::~DecoderSource() = default;

std::unique_ptr<DecoderSource> DecoderSource::fromFile(const std::filesystem::path& file, bool raw) {
    initialiseImageLibraries();
    std::unique_ptr<DecoderSource> source(new DecoderSource);
    source->impl_ = std::make_unique<Impl>();
    source->impl_->file = file;
    source->impl_->raw = raw;
    if (raw) {
        // LibRaw opens the path itself and would wait on a FIFO for ever.
        const UserFile opened = UserFile::open(file);
        // This opening is a probe: LibRaw gets the path later. A file of fewer than four bytes is
        // refused, as in fromBytes; their values are not looked at.
        if (!opened) return nullptr;
        char first[4] = {};
        ssize_t got;
        // A signal can interrupt the read before any byte arrives, so it is repeated then.
        do got = ::pread(opened.descriptor(), first, sizeof first, 0);
        while (got < 0 && errno == EINTR);
        if (got < 4) return nullptr;
        return source;
    }
    // The file is opened once: the loader's sniffing, the header and every
    // later load read that one descriptor instead of opening the path again.
    if (VipsSource* opened = openSource(file)) {
        source->impl_->source.reset(opened);
        // No loader for a source is no failure yet: the source is dropped, and its absence selects
        // loading by file name, here and in vipsThumbnail.
        if (!vips_foreign_find_load_source(opened)) {
            // Only loaders that read from a file name know this one.
            vips_error_clear();
            source->impl_->source.reset();
        }
    } else {
        return nullptr;
    }
    VipsImage* header = nullptr;
    if (source->impl_->source) {
        // Reads the header, not the pixels. Sequential access spares the loader preparing for
        // reads in random order.
        header = vips_image_new_from_source(source->impl_->source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                            "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    } else {
        if (!vips_foreign_find_load(file.c_str())) {
            vipsFailure();
            return nullptr;
        }
        header = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          VIPS_FAIL_ON_TRUNCATED, nullptr);
    }
    if (!header) {
        vipsFailure();
        return nullptr;
    }
    source->impl_->header.reset(header);
    return source;
}

std::unique_ptr<DecoderSource> DecoderSource::fromBytes(std::span<const std::uint8_t> bytes, bool raw) {
    initialiseImageLibraries();
    if (bytes.size() < 4) return nullptr;
    std::unique_ptr<DecoderSource> source(new DecoderSource);
    source->impl_ = std::make_unique<Impl>();
    // The span is stored, not its contents, so the caller's buffer must outlive the source.
    source->impl_->bytes = bytes;
    source->impl_->fromBytes = true;
    source->impl_->raw = raw;
    // RAW bytes are not probed here; whether LibRaw can open them shows when properties or a
    // thumbnail are asked for.
    if (raw) return source;
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) {
        vipsFailure();
        return nullptr;
    }
    VipsImage* header =
        vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
    if (!header) {
        vipsFailure();
        return nullptr;
    }
    source->impl_->header.reset(header);
    return source;
}

namespace {

// The span points into the image's own metadata and is valid as long as that image lives. A
// missing field, or one of another type, gives an empty span.
std::span<const std::uint8_t> blobField(VipsImage* image, const char* name) {
    if (!vips_image_get_typeof(image, name)) return {};
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image, name, &data, &length)) {
        vips_error_clear();
        return {};
    }
    return {static_cast<const std::uint8_t*>(data), length};
}

// LibRaw on a file or on bytes; identification only unless asked for more.
struct RawDecoder {
    LibRaw processor;
    bool opened = false;
    RawDecoder(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, bool fromBytes) {
        // Applies the white balance the camera recorded when an image is developed; it has to be
        // set before the processing steps.
        processor.imgdata.params.use_camera_wb = 1;
        int status = fromBytes ? processor.open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size())
                               : processor.open_file(file.c_str());
        // A failed open is not thrown but noted, and users check opened before they touch the
        // sizes or unpack.
        opened = status == LIBRAW_SUCCESS;
    }
};

}  // namespace

const ImageProperties& DecoderSource::properties() {
    Impl& d = *impl_;
    if (d.properties) return *d.properties;
    ImageProperties properties;
    if (d.header.image) {
        // The header already holds these blocks, so parsing them avoids reading the file again.
        // When it has neither, the whole file or buffer is searched.
        auto exif = blobField(d.header.image, VIPS_META_EXIF_NAME);
        auto xmp = blobField(d.header.image, VIPS_META_XMP_NAME);
        if (!exif.empty() || !xmp.empty())
            properties = readExifBlockProperties(exif, xmp);
        else
            properties = d.fromBytes ? readImageProperties(d.bytes) : readImageProperties(d.file);
        // The tags' claimed size makes way for the one the decoder reports, so readers find a size
        // under the Pixel names alone.
        properties.top.erase("ImageWidth");
        properties.top.erase("ImageLength");
        properties.top["PixelWidth"] = PropertyValue(std::int64_t{d.header.image->Xsize});
        properties.top["PixelHeight"] = PropertyValue(std::int64_t{d.header.image->Ysize});
    } else {
        properties = d.fromBytes ? readImageProperties(d.bytes) : readImageProperties(d.file);
        RawDecoder decoder(d.file, d.bytes, d.fromBytes);
        // A zero size is treated like a failed open, and the directory's values are used instead.
        if (decoder.opened && decoder.processor.imgdata.sizes.width > 0 &&
            decoder.processor.imgdata.sizes.height > 0) {
            properties.top["PixelWidth"] = PropertyValue(std::int64_t{decoder.processor.imgdata.sizes.width});
            properties.top["PixelHeight"] =
                PropertyValue(std::int64_t{decoder.processor.imgdata.sizes.height});
        } else {
            // A TIFF-shaped file LibRaw does not know: its first directory's size.
            ImageProperties ifd = properties;
            auto width = ifd.top.find("ImageWidth");
            auto height = ifd.top.find("ImageLength");
            if (width != ifd.top.end() && height != ifd.top.end()) {
                properties.top["PixelWidth"] = width->second;
                properties.top["PixelHeight"] = height->second;
            }
        }
        // Erased after the fallback above has had its chance to read them.
        properties.top.erase("ImageWidth");
        properties.top.erase("ImageLength");
    }
    d.properties = std::move(properties);
    return *d.properties;
}

// The larger of the two declared sides: 6000 × 4000 gives 6000. A missing or non-integer value is
// skipped, and with neither usable the answer is 0.
std::int64_t DecoderSource::declaredLongEdge() {
    const ImageProperties& p = properties();
    std::int64_t edge = 0;
    for (const char* key : {"PixelWidth", "PixelHeight"}) {
        auto it = p.top.find(key);
        if (it == p.top.end()) continue;
        if (auto value = it->second.exactInteger(); value && *value > edge) edge = *value;
    }
    return edge;
}

std::optional<Thumbnail> DecoderSource::Impl::vipsThumbnail(int edge, std::span<const std::uint8_t> data,
                                                            bool applyOrientation,
                                                            std::optional<std::int64_t> orientation,
                                                            ImageThreads threads) {
    // edge is given as width and height, so the result fits a square: 6000 × 4000 at 1500 becomes
    // 1500 × 1000. VIPS_SIZE_DOWN leaves smaller images as they are. The input is the given bytes
    // if there are any, else the opened source, else the path.
    VipsImage* thumb = nullptr;
    int failed;
    // Colour management only where there is something to manage: building an
    // ICC transform costs more than the rest of a small preview's colour work.
    const char* exportProfile = "srgb";
    // An embedded RAW preview has no header to ask, so its export profile stays set.
    if (header.image && !vips_image_get_typeof(header.image, VIPS_META_ICC_NAME) &&
        header.image->Type != VIPS_INTERPRETATION_CMYK)
        exportProfile = nullptr;
    // The turn to upright is left to the final write (writeUpright).
    if (!data.empty() || fromBytes)
        // The loader options go in the option string too: not every loader takes
        // them from the thumbnail's own arguments.
        failed = vips_thumbnail_buffer(const_cast<std::uint8_t*>(data.data()), data.size(), &thumb, edge,
                                       "height", edge, "option_string", "[fail_on=truncated]", "size",
                                       VIPS_SIZE_DOWN, "export_profile", exportProfile, "fail_on",
                                       VIPS_FAIL_ON_TRUNCATED, "no_rotate", TRUE, nullptr);
    else if (source)
        failed = vips_thumbnail_source(source.get(), &thumb, edge, "height", edge, "option_string",
                                       "[fail_on=truncated]", "size", VIPS_SIZE_DOWN, "export_profile",
                                       exportProfile, "fail_on", VIPS_FAIL_ON_TRUNCATED, "no_rotate", TRUE,
                                       nullptr);
    else
        failed = vips_thumbnail(file.c_str(), &thumb, edge, "height", edge, "size", VIPS_SIZE_DOWN,
                                "export_profile", exportProfile, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                "no_rotate", TRUE, nullptr);
    if (failed) {
        vipsFailure();
        return std::nullopt;
    }
    ImageRef holder(thumb);
    // The loader's own orientation (what vips_thumbnail would have turned by),
    // or the one the caller read elsewhere for an embedded preview.
    int turn = 1;
    // no_rotate left the tag in place, so it can be read here; an image without one gives 1. For
    // embedded previews the caller's value counts, and the preview's own tag is not read.
    if (applyOrientation)
        turn = vips_image_get_orientation(thumb);
    else if (orientation && *orientation >= 2 && *orientation <= 8)
        turn = static_cast<int>(*orientation);
    ImageRef pipeline(normalisedPipeline(holder.image));
    // The pixels are decoded in this call, not in the thumbnail call above, so errors in the image
    // data appear here.
    auto upright = pipeline.image ? writeUpright(pipeline.image, turn, threads) : std::nullopt;
    if (!upright) vipsFailure();
    return upright;
}

std::optional<Thumbnail> DecoderSource::Impl::rawThumbnail(int edge, ImageThreads threads) {
    std::optional<std::int64_t> orientation;
    // thumbnail() calls properties() before this, which is how the orientation gets here. The
    // preview is then turned by the RAW file's own tag.
    if (properties) {
        auto it = properties->top.find("Orientation");
        if (it != properties->top.end()) orientation = it->second.exactInteger();
    }
    // The embedded preview first: it is what the camera rendered.
    std::vector<std::uint8_t> fileHead;
    std::span<const std::uint8_t> data = bytes;
    if (!fromBytes) {
        std::ifstream in(file, std::ios::binary);
        // 512 KiB is read first, which is enough when the directories and the preview lie near the
        // start; gcount then cuts the buffer to what a shorter file had.
        fileHead.resize(524'288);
        in.read(reinterpret_cast<char*>(fileHead.data()), static_cast<std::streamsize>(fileHead.size()));
        fileHead.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        data = fileHead;
        if (auto located = RAWPreviewLocator::locate(data)) {
            std::int64_t end = located->offset + located->length;
            // A preview at offset 400,000 with 2,000,000 bytes ends at 2,400,000, beyond the
            // 524,288 read, so that much is read from the start again. The limit of 75,497,472
            // bytes bounds the memory a claimed length can demand.
            if (end > static_cast<std::int64_t>(fileHead.size()) && end <= 67'108'864 + 8'388'608) {
                // A file shorter than the first read has left the stream in a failed state, in
                // which the next read would do nothing.
                in.clear();
                in.seekg(0);
                fileHead.resize(static_cast<std::size_t>(end));
                in.read(reinterpret_cast<char*>(fileHead.data()), static_cast<std::streamsize>(end));
                fileHead.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
                // Resizing may have moved the vector's storage, so the span must be taken anew.
                data = fileHead;
            }
        }
    }
    if (auto located = RAWPreviewLocator::locate(data)) {
        std::int64_t end = located->offset + located->length;
        // The preview must lie wholly inside the bytes at hand, or subspan would reach past them.
        // One that does not, or that fails to decode, leads on to LibRaw.
        if (end <= static_cast<std::int64_t>(data.size())) {
            auto jpeg = data.subspan(static_cast<std::size_t>(located->offset),
                                     static_cast<std::size_t>(located->length));
            if (auto thumb = vipsThumbnail(edge, jpeg, false, orientation, threads)) return thumb;
        }
    }
    // Then whatever LibRaw finds: its thumbnail, or a half-size development.
    RawDecoder decoder(file, bytes, fromBytes);
    if (!decoder.opened) return std::nullopt;
    LibRaw& raw = decoder.processor;
    int flip = raw.imgdata.sizes.flip;
    std::optional<std::int64_t> rawOrientation = orientation;
    if (!rawOrientation) {
        // LibRaw's flip codes for a half turn and the two quarter turns, as EXIF values: 5 is a
        // quarter turn anticlockwise, EXIF 8. Used when the metadata gave no orientation.
        switch (flip) {
            case 3:
                rawOrientation = 3;
                break;
            case 5:
                rawOrientation = 8;
                break;
            case 6:
                rawOrientation = 6;
                break;
            default:
                break;
        }
    }
    if (raw.unpack_thumb() == LIBRAW_SUCCESS) {
        int error = 0;
        libraw_processed_image_t* image = raw.dcraw_make_mem_thumb(&error);
        if (image) {
            std::optional<Thumbnail> result;
            // A thumbnail that is a plain bitmap is passed over, and the development below takes
            // its place.
            if (image->type == LIBRAW_IMAGE_JPEG) {
                std::span<const std::uint8_t> jpeg(image->data, image->data_size);
                result = vipsThumbnail(edge, jpeg, false, rawOrientation, threads);
            }
            // Freed after the decode, which reads these bytes in place; the result has a buffer of
            // its own.
            LibRaw::dcraw_clear_mem(image);
            if (result) return result;
        }
    }
    // Set before unpack and dcraw_process, which read them. Half size is quicker, as each 2 × 2
    // block of the sensor gives one pixel. dcraw_process turns the image itself, so no orientation
    // is applied afterwards.
    raw.imgdata.params.half_size = 1;
    raw.imgdata.params.output_bps = 8;
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
    if (!image) return std::nullopt;
    std::optional<Thumbnail> result;
    if (image->type == LIBRAW_IMAGE_BITMAP && image->bits == 8 &&
        (image->colors == 3 || image->colors == 1)) {
        // The pixels are copied, so the libvips image does not depend on the memory LibRaw gets
        // back below.
        VipsImage* full = vips_image_new_from_memory_copy(image->data, image->data_size, image->width,
                                                          image->height, image->colors, VIPS_FORMAT_UCHAR);
        if (full) {
            ImageRef holder(full);
            if (threads == ImageThreads::one) vips_image_set_int(full, concurrencyHint, 1);
            VipsImage* resized = nullptr;
            // Capped at 1 so nothing is enlarged: 3000 × 2000 gives 0.5 for an edge of 1500 and
            // 1.0 for 4000.
            double scale = std::min(1.0, static_cast<double>(edge) / std::max(image->width, image->height));
            if (vips_resize(full, &resized, scale, nullptr) == 0) {
                ImageRef resizedHolder(resized);
                // Already upright, so normalise does here what writeUpright does elsewhere: it
                // computes the pixels into memory.
                VipsImage* normal = normalise(resized);
                if (normal) result = Thumbnail::adopt(normal);
            }
        }
        if (!result) vipsFailure();
    }
    LibRaw::dcraw_clear_mem(image);
    return result;
}

std::optional<Thumbnail> DecoderSource::thumbnail(int edge, ImageThreads threads) {
    Impl& d = *impl_;
    if (edge < 1) edge = 1;
    if (d.header.image) {
        // The header's size is the declared one; the metadata would be read for nothing.
        if (d.header.image->Xsize > maximumDecodedPixels / std::max(d.header.image->Ysize, 1))
            return std::nullopt;
        return d.vipsThumbnail(edge, d.fromBytes ? d.bytes : std::span<const std::uint8_t>{}, true,
                               std::nullopt, threads);
    }
    // Called for its effect: it fills d.properties, which the lines below and rawThumbnail read
    // directly.
    properties();
    std::int64_t declaredWidth = 0, declaredHeight = 0;
    if (auto w = d.properties->top.find("PixelWidth"); w != d.properties->top.end())
        declaredWidth = w->second.exactInteger().value_or(0);
    if (auto h = d.properties->top.find("PixelHeight"); h != d.properties->top.end())
        declaredHeight = h->second.exactInteger().value_or(0);
    // RAW sizes come from the file's own directories and may be anything: no product of them.
    if (!d.raw && declaredWidth > 0 && declaredHeight > 0 &&
        declaredWidth > maximumDecodedPixels / declaredHeight)
        return std::nullopt;
    if (d.raw) return d.rawThumbnail(edge, threads);
    return d.vipsThumbnail(edge, d.fromBytes ? d.bytes : std::span<const std::uint8_t>{}, true, std::nullopt,
                           threads);
}

}  // namespace pax
