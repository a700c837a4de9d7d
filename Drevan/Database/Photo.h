#pragma once

// One row of table `photo`: an indexed still, a video, or a frame taken from a
// video. A plain value, copied freely.
//
// Row kinds, used throughout the catalogue:
//   derived - sourceRelativePath present (a frame taken from a video; it carries
//             the video's relative path);
//   video   - not derived, videoTimeSeconds present;
//   still   - not derived, no videoTimeSeconds.
//
// The columns taggedAt, transcribedAt, folderRepresentative and
// transcriptionFailureCount are not fields: decoding ignores them, insert leaves
// them at their defaults and update leaves them as they are.

#include "Platform/Date.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

class Connection;
class Statement;

// How far the pipeline has got with a row. Declared in this order, but stored as
// the integers given: skipped is 6 and missing is 7. Stored values below 4 are
// work still to do ("processingState < 4"); only complete rows are browsed,
// searched and counted.
enum class ProcessingState : std::int64_t {
    pending = 0,
    previewed = 1,
    hashed = 2,
    embedded = 3,
    complete = 4,
    failed = 5,
    missing = 7,
    skipped = 6,
};

// Every case, in declaration order.
inline constexpr std::array<ProcessingState, 8> allProcessingStates = {
    ProcessingState::pending,  ProcessingState::previewed, ProcessingState::hashed,
    ProcessingState::embedded, ProcessingState::complete,  ProcessingState::failed,
    ProcessingState::missing,  ProcessingState::skipped,
};

constexpr std::int64_t storedValue(ProcessingState state) noexcept {
    return static_cast<std::int64_t>(state);
}

// The case stored as `value`, or nothing for an integer outside 0 to 7.
constexpr std::optional<ProcessingState> processingStateFromStored(std::int64_t value) noexcept {
    if (value < 0 || value > 7) return std::nullopt;
    return static_cast<ProcessingState>(value);
}

struct Photo {
    std::optional<std::int64_t> id;
    std::int64_t archiveId = 0;
    std::string relativePath;
    std::string fileName;
    std::string fileExtension;
    std::string folderPath;
    std::int64_t fileSize = 0;
    std::optional<Date> fileModifiedAt;
    std::optional<Date> capturedAt;
    std::optional<std::int64_t> perceptualHash;
    std::optional<std::vector<std::uint8_t>> contentHash;
    std::optional<std::vector<std::uint8_t>> embedding;
    bool isRepresentative = true;
    std::optional<std::int64_t> stackId;
    std::int64_t stackOrder = 0;
    std::optional<std::int64_t> burstGroupId;
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::string> lensModel;
    std::optional<std::int64_t> iso;
    std::optional<double> aperture;
    std::optional<double> focalLength;
    std::optional<double> shutterSeconds;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<std::int64_t> orientation;
    std::optional<std::string> metadataJSON;
    std::optional<double> videoTimeSeconds;
    std::optional<std::string> sourceRelativePath;
    ProcessingState processingState = ProcessingState::pending;
    std::optional<std::string> errorMessage;
    Date createdAt{};
    Date updatedAt{};

    static constexpr std::string_view tableName = "photo";

    // The 33 field columns, in field order.
    static const std::array<std::string_view, 33>& columnNames();
    // The same joined with ", ", ready for a SELECT or INSERT list.
    static const std::string& columnList();

    // Reads the record from the current row by column name; further columns are
    // ignored. Throws DecodingError when a required column is missing or NULL, a
    // value has the wrong kind, or processingState is outside 0 to 7.
    static Photo decode(const Statement& row);

    // Binds the 33 fields in columnNames() order from position `first` on: absent
    // values as NULL, dates as text, booleans as 0/1, the state as its stored
    // integer. For statements of the caller's own (e.g. INSERT OR IGNORE).
    void bindColumns(Statement& statement, int first = 1) const;

    // Plain INSERT of all 33 columns (an absent id lets SQLite choose); sets `id`
    // to the new row id. Throws the database's constraint error.
    void insert(Connection& connection);
    // Writes all 33 columns of the row with this `id`. Throws DatabaseError when
    // the record has no id or no such row exists.
    void update(Connection& connection) const;

    bool isDerived() const noexcept { return sourceRelativePath.has_value(); }
    bool isVideo() const noexcept { return !isDerived() && videoTimeSeconds.has_value(); }
    bool isStill() const noexcept { return !isDerived() && !videoTimeSeconds.has_value(); }

    // Duration of a video row: the number under "durationSeconds" in
    // metadataJSON. Absent for rows without a video time, and for missing,
    // unparsable or non-numeric values. Never throws.
    std::optional<double> durationSeconds() const;

    // All 33 fields equal; dates as instants, bytes byte by byte.
    friend bool operator==(const Photo&, const Photo&) = default;
};

}  // namespace pax
