#include "Database/Photo.h"

#include "Database/Sqlite.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace pax {

namespace {

Date requiredDate(const Statement& row, int index) {
    if (auto date = parseDatabaseDate(requiredText(row, index))) return *date;
    throw DecodingError("not a date in column " + std::string(row.columnName(index)));
}

struct Columns {
    int id, archiveId, relativePath, fileName, fileExtension, folderPath, fileSize, fileModifiedAt,
        capturedAt, perceptualHash, contentHash, embedding, isRepresentative, stackId, stackOrder,
        burstGroupId, cameraMake, cameraModel, lensModel, iso, aperture, focalLength, shutterSeconds,
        pixelWidth, pixelHeight, orientation, metadataJSON, videoTimeSeconds, sourceRelativePath,
        processingState, errorMessage, createdAt, updatedAt;
};

}  // namespace

const std::array<std::string_view, 33>& Photo::columnNames() {
    static constexpr std::array<std::string_view, 33> names = {
        "id",
        "archiveId",
        "relativePath",
        "fileName",
        "fileExtension",
        "folderPath",
        "fileSize",
        "fileModifiedAt",
        "capturedAt",
        "perceptualHash",
        "contentHash",
        "embedding",
        "isRepresentative",
        "stackId",
        "stackOrder",
        "burstGroupId",
        "cameraMake",
        "cameraModel",
        "lensModel",
        "iso",
        "aperture",
        "focalLength",
        "shutterSeconds",
        "pixelWidth",
        "pixelHeight",
        "orientation",
        "metadataJSON",
        "videoTimeSeconds",
        "sourceRelativePath",
        "processingState",
        "errorMessage",
        "createdAt",
        "updatedAt",
    };
    return names;
}

const std::string& Photo::columnList() {
    static const std::string list = [] {
        std::string text;
        for (const auto name : columnNames()) {
            if (!text.empty()) text += ", ";
            text += name;
        }
        return text;
    }();
    return list;
}

Photo Photo::decode(const Statement& row) {
    const Columns c{
        row.columnIndex("id"),
        row.columnIndex("archiveId"),
        row.columnIndex("relativePath"),
        row.columnIndex("fileName"),
        row.columnIndex("fileExtension"),
        row.columnIndex("folderPath"),
        row.columnIndex("fileSize"),
        row.columnIndex("fileModifiedAt"),
        row.columnIndex("capturedAt"),
        row.columnIndex("perceptualHash"),
        row.columnIndex("contentHash"),
        row.columnIndex("embedding"),
        row.columnIndex("isRepresentative"),
        row.columnIndex("stackId"),
        row.columnIndex("stackOrder"),
        row.columnIndex("burstGroupId"),
        row.columnIndex("cameraMake"),
        row.columnIndex("cameraModel"),
        row.columnIndex("lensModel"),
        row.columnIndex("iso"),
        row.columnIndex("aperture"),
        row.columnIndex("focalLength"),
        row.columnIndex("shutterSeconds"),
        row.columnIndex("pixelWidth"),
        row.columnIndex("pixelHeight"),
        row.columnIndex("orientation"),
        row.columnIndex("metadataJSON"),
        row.columnIndex("videoTimeSeconds"),
        row.columnIndex("sourceRelativePath"),
        row.columnIndex("processingState"),
        row.columnIndex("errorMessage"),
        row.columnIndex("createdAt"),
        row.columnIndex("updatedAt"),
    };

    Photo photo;
    photo.id = strictInteger(row, c.id);
    photo.archiveId = requiredInteger(row, c.archiveId);
    photo.relativePath = requiredText(row, c.relativePath);
    photo.fileName = requiredText(row, c.fileName);
    photo.fileExtension = requiredText(row, c.fileExtension);
    photo.folderPath = requiredText(row, c.folderPath);
    photo.fileSize = requiredInteger(row, c.fileSize);
    photo.fileModifiedAt = row.get<std::optional<Date>>(c.fileModifiedAt);
    photo.capturedAt = row.get<std::optional<Date>>(c.capturedAt);
    photo.perceptualHash = strictInteger(row, c.perceptualHash);
    photo.contentHash = strictBytes(row, c.contentHash);
    photo.embedding = strictBytes(row, c.embedding);
    photo.isRepresentative = requiredInteger(row, c.isRepresentative) != 0;
    photo.stackId = strictInteger(row, c.stackId);
    photo.stackOrder = requiredInteger(row, c.stackOrder);
    photo.burstGroupId = strictInteger(row, c.burstGroupId);
    photo.cameraMake = strictText(row, c.cameraMake);
    photo.cameraModel = strictText(row, c.cameraModel);
    photo.lensModel = strictText(row, c.lensModel);
    photo.iso = strictInteger(row, c.iso);
    photo.aperture = strictReal(row, c.aperture);
    photo.focalLength = strictReal(row, c.focalLength);
    photo.shutterSeconds = strictReal(row, c.shutterSeconds);
    photo.pixelWidth = strictInteger(row, c.pixelWidth);
    photo.pixelHeight = strictInteger(row, c.pixelHeight);
    photo.orientation = strictInteger(row, c.orientation);
    photo.metadataJSON = strictText(row, c.metadataJSON);
    photo.videoTimeSeconds = strictReal(row, c.videoTimeSeconds);
    photo.sourceRelativePath = strictText(row, c.sourceRelativePath);
    const std::int64_t state = requiredInteger(row, c.processingState);
    const auto processingState = processingStateFromStored(state);
    if (!processingState)
        throw DecodingError("processingState " + std::to_string(state) + " is no known state");
    photo.processingState = *processingState;
    photo.errorMessage = strictText(row, c.errorMessage);
    photo.createdAt = requiredDate(row, c.createdAt);
    photo.updatedAt = requiredDate(row, c.updatedAt);
    return photo;
}

namespace {
// Binds every field after `id` (32 values) from position `i` on.
void bindFieldsAfterId(const Photo& p, Statement& statement, int i) {
    statement.bind(i++, p.archiveId);
    statement.bind(i++, p.relativePath);
    statement.bind(i++, p.fileName);
    statement.bind(i++, p.fileExtension);
    statement.bind(i++, p.folderPath);
    statement.bind(i++, p.fileSize);
    statement.bind(i++, p.fileModifiedAt);
    statement.bind(i++, p.capturedAt);
    statement.bind(i++, p.perceptualHash);
    statement.bind(i++, p.contentHash);
    statement.bind(i++, p.embedding);
    statement.bind(i++, p.isRepresentative);
    statement.bind(i++, p.stackId);
    statement.bind(i++, p.stackOrder);
    statement.bind(i++, p.burstGroupId);
    statement.bind(i++, p.cameraMake);
    statement.bind(i++, p.cameraModel);
    statement.bind(i++, p.lensModel);
    statement.bind(i++, p.iso);
    statement.bind(i++, p.aperture);
    statement.bind(i++, p.focalLength);
    statement.bind(i++, p.shutterSeconds);
    statement.bind(i++, p.pixelWidth);
    statement.bind(i++, p.pixelHeight);
    statement.bind(i++, p.orientation);
    statement.bind(i++, p.metadataJSON);
    statement.bind(i++, p.videoTimeSeconds);
    statement.bind(i++, p.sourceRelativePath);
    statement.bind(i++, storedValue(p.processingState));
    statement.bind(i++, p.errorMessage);
    statement.bind(i++, p.createdAt);
    statement.bind(i++, p.updatedAt);
}
}  // namespace

void Photo::bindColumns(Statement& statement, int first) const {
    statement.bind(first, id);
    bindFieldsAfterId(*this, statement, first + 1);
}

void Photo::insert(Connection& connection) {
    static const std::string sql =
        "INSERT INTO photo (" + columnList() + ") VALUES (" + placeholders(columnNames().size()) + ")";
    Statement& statement = connection.cached(sql);
    bindColumns(statement);
    statement.run();
    id = connection.lastInsertRowId();
}

void Photo::update(Connection& connection) const {
    // The id is not written: a record update never moves a row.
    static const std::string sql = [] {
        std::string text = "UPDATE photo SET ";
        for (std::size_t i = 1; i < columnNames().size(); ++i) {
            if (i > 1) text += ", ";
            text += columnNames()[i];
            text += " = ?";
        }
        return text + " WHERE id = ?";
    }();
    if (!id) throw DatabaseError(SQLITE_MISUSE, "a photo without id cannot be updated", sql);
    Statement& statement = connection.cached(sql);
    bindFieldsAfterId(*this, statement, 1);
    statement.bind(static_cast<int>(columnNames().size()), *id);
    statement.run();
    if (connection.changes() == 0)
        throw DatabaseError(SQLITE_NOTFOUND, "no photo row with id " + std::to_string(*id), sql);
}

std::optional<double> Photo::durationSeconds() const {
    if (!videoTimeSeconds || !metadataJSON) return std::nullopt;
    const auto json = nlohmann::json::parse(*metadataJSON, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    const auto found = json.find("durationSeconds");
    if (found == json.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

}  // namespace pax
