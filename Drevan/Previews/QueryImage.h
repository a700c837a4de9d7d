#pragma once

// The small JPEG that stands for a picture in a find-by-photo search of a
// paired host: made on the device from a file the user picked, checked on
// the host before anything reads it further.

#include "Platform/Cancellation.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pax {

namespace QueryImage {
// Bounds both sides keep: the bytes sent and the pixels on each side.
inline constexpr std::size_t maximumBytes = 32'768;
inline constexpr int maximumSide = 1024;
}  // namespace QueryImage

// Why no query image could be made; `what()` is the text the user sees.
class QueryImageError : public Error {
public:
    // tooLarge also stands for an encoder failure, with the encoder's words as
    // the detail.
    enum class Kind { unreadable, tooLarge };
    explicit QueryImageError(Kind kind, std::string detail = {});
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Whether the bytes are one JPEG image of 1 to 32,768 bytes whose sides are
// each 1 to 1,024 pixels. Reads the header only; never decodes the pixels.
bool isAcceptableQueryJPEG(std::span<const std::uint8_t> bytes);

// The picture in `file`, orientation applied and never enlarged, as the
// largest JPEG within 32,768 bytes: longest side 1,024, 768, 512, 384, 256
// then 224 pixels, each at quality 0.75, 0.5, 0.3 then 0.15, the first that
// fits wins: every quality of a size before the next smaller size. Runs on a
// worker pool; checks `cancellation` before each attempt.
// Throws QueryImageError (unreadable: not an image; tooLarge: nothing fits)
// or CancelledError.
QCoro::Task<std::vector<std::uint8_t>> encodeQueryImage(std::filesystem::path file,
                                                        CancellationToken cancellation = {});

}  // namespace pax
