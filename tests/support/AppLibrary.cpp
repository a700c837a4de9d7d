/*
 * Builds a test home on disk: the database first, then for each archive its row, its media files
 * and their rows, then the collections, the model files and a settings file. The id of the first
 * inserted row is carried over to the collections, which is why they follow the archives. Encoded
 * photos and clips are kept in function-local statics, so later libraries in the same process
 * reuse the bytes. A failed media write throws and leaves the home partly built.
 */
#include "support/AppLibrary.h"

#include "Database/AppDatabase.h"
#include "Database/Archive.h"
#include "Database/Photo.h"
#include "Platform/Date.h"
#include "Sources/Bookmark.h"
#include "Sources/SecurityScopedBookmarkStore.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSettings>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace pax::testing {

namespace {

Date now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// A small photo with some structure, different per index.
QByteArray encodePhoto(int index, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(photoFill(index));
    QPainter painter(&image);
    // The left edge takes five positions, 10 to 42 in steps of 8: index 7 gives 7 % 5 = 2, so x =
    // 26. The square ends by x = 72 and y = 42, inside the default 96 × 64 picture.
    painter.fillRect(10 + index % 5 * 8, 12, 30, 30, Qt::white);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85))
        throw std::runtime_error("could not encode photo " + std::to_string(index));
    return bytes;
}

void writeBytes(const std::filesystem::path& file, const QByteArray& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    // A failed open or write leaves the stream in a failed state, so this one check covers them as
    // well as the flush.
    if (!out.flush()) throw std::runtime_error("could not write " + file.string());
}

// Photos whose fill, square and size agree are the same image: a large
// library repeats a few hundred of them, and each is encoded once per process.
void writePhoto(const std::filesystem::path& file, int index, int width, int height) {
    static std::map<std::tuple<QRgb, int, int, int>, QByteArray> encoded;
    // Everything that changes the picture is in the key. The hue repeats every 360 indices and the
    // square every 5, so photo 361 reuses the bytes of photo 1.
    const auto key = std::make_tuple(photoFill(index).rgb(), index % 5, width, height);
    auto found = encoded.find(key);
    if (found == encoded.end()) found = encoded.emplace(key, encodePhoto(index, width, height)).first;
    writeBytes(file, found->second);
}

// A clip that starts grey and turns to its colour, with a tone: what a camera
// leaves, small. Made by ffmpeg once per index and process.
void writeVideo(const std::filesystem::path& file, int index) {
    static std::map<int, QByteArray> made;
    if (const auto found = made.find(index); found != made.end()) return writeBytes(file, found->second);
    // name() gives #rrggbb; the colour is passed to ffmpeg as 0x and the digits, so the # goes.
    const QString fill = videoFill(index).name().mid(1);
    // 0.5 s of grey and 2.5 s of colour make 3 s, the length of the tone. prepareLibrary records
    // the same 3 s and 160 × 96 in the row, so these have to change together.
    const std::string graph = "color=c=0x808080:s=160x96:r=25:d=0.5[a];color=c=0x" + fill.toStdString() +
                              ":s=160x96:r=25:d=2.5[b];[a][b]concat=n=2:v=1:a=0,format=yuv420p[v];"
                              "sine=frequency=440:duration=3[s]";
    const std::string command = "ffmpeg -y -loglevel error -filter_complex '" + graph +
                                "' -map '[v]' -map '[s]' -c:v libx264 -c:a aac -shortest '" + file.string() +
                                "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not write " + file.string());
    std::ifstream in(file, std::ios::binary);
    made.emplace(index, QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in),
                                                              std::istreambuf_iterator<char>())));
}

// About 30 MB of busy 1280 × 720 H.264 at 40 Mbit/s with sound, written as
// cameras do: the index after the media, not moved to the front.
void writeCameraClip(const std::filesystem::path& file) {
    static QByteArray made;
    if (!made.isEmpty()) return writeBytes(file, made);
    // 40 Mbit/s over 6 s is 240 Mbit, or 30 MB. The noise keeps the picture hard to compress, so
    // that the encoder has a use for that rate.
    const std::string command =
        "ffmpeg -y -loglevel error -f lavfi -i 'testsrc2=s=1280x720:r=30:d=6' -f lavfi -i "
        "'sine=frequency=440:duration=6' -vf 'noise=alls=40:allf=t,format=yuv420p' -c:v libx264 "
        "-preset ultrafast -b:v 40M -maxrate 40M -bufsize 20M -c:a aac -shortest '" +
        file.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not write " + file.string());
    std::ifstream in(file, std::ios::binary);
    made = QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// A top-level "free" box of `bytes` in all (header included) at the end of an
// MP4 file.
void appendFreeBox(const std::filesystem::path& file, std::int64_t bytes) {
    // The size field is 32 bits wide and counts its own 8-byte header, which gives both limits;
    // past this check the cast below loses nothing.
    if (bytes < 8 || bytes > 0xFFFFFFFFLL) throw std::runtime_error("a free box holds 8 bytes to 4 GiB");
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const auto size = static_cast<std::uint32_t>(bytes);
    // The size is stored most significant byte first: 1'048'576 becomes 00 10 00 00.
    const char header[8] = {
        char(size >> 24), char(size >> 16), char(size >> 8), char(size), 'f', 'r', 'e', 'e'};
    out.write(header, sizeof header);
    const std::vector<char> zeros(1 << 20, 0);
    // Zeros go out in blocks of 1 MiB, the last one cut to fit: 2'500'000 bytes leave 2'499'992
    // after the header, written as two full blocks and 402'840. left can end below zero, so it has
    // to be signed.
    for (std::int64_t left = bytes - 8; left > 0; left -= std::int64_t(zeros.size()))
        out.write(zeros.data(), std::streamsize(std::min<std::int64_t>(left, std::int64_t(zeros.size()))));
    if (!out.flush()) throw std::runtime_error("could not pad " + file.string());
}

// A file's modification time as indexing records it: the upgrade of its
// preview reads the original only while the two still match.
Date modifiedAtOf(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) throw std::runtime_error("could not examine " + file.string());
    return dateFromSecondsSince1970(double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9);
}

// Where removable drives mount; nothing is mounted at this one.
const std::filesystem::path unpluggedDrive = "/media/paxellon-unplugged-drive";

}  // namespace

QColor photoFill(int index) {
    // 47 and 360 share no factor, so 360 indices in a row get different hues; photo 8 has 376 %
    // 360 = 16.
    return QColor::fromHsv((index * 47) % 360, 160, 200);
}

QColor videoFill(int index) {
    // Half a turn from the photo of the same index: clip 1 has hue 227, photo 1 has 47.
    return QColor::fromHsv((index * 47 + 180) % 360, 200, 220);
}

void prepareLibrary(const std::filesystem::path& home, const LibraryFixture& library) {
    const auto folder = home / ".local/share/Drevan";
    std::filesystem::create_directories(folder);
    const auto database = AppDatabase::open(folder / "index.sqlite");
    // Set by the first archive that has rows: its first photo, or its first clip when it has no
    // photos.
    std::optional<std::int64_t> firstPhoto;
    for (const auto& spec : library.archives) {
        Archive archive;
        archive.name = spec.name;
        // spec.root has to be relative, since joining an absolute path would discard the left
        // side.
        const auto root = spec.plugged ? home / spec.root : unpluggedDrive / spec.root;
        if (spec.plugged) {
            std::filesystem::create_directories(root);
            archive.rootBookmark = SecurityScopedBookmarkStore::makeBookmark(root.string());
        } else {
            // There is no folder to make a bookmark from, so its fields are filled in by hand. The
            // archive row repeats the volume's identifier and name so that both agree.
            Bookmark bookmark;
            bookmark.path = root.string();
            bookmark.volumeUUID = "5d1c0ffe-0000-4000-8000-00000000d71e";
            bookmark.volumeName = "Unplugged";
            bookmark.mountPoint = unpluggedDrive.string();
            archive.rootBookmark = bookmark.encode();
            archive.volumeUUID = bookmark.volumeUUID;
            archive.volumeName = bookmark.volumeName;
        }
        archive.lastResolvedPath = root.string();
        archive.createdAt = now();
        archive.updatedAt = archive.createdAt;
        archive.lastIndexedAt = archive.createdAt;
        archive.totalPhotos = spec.photos + spec.videos;
        archive = database->insertArchive(archive);

        std::vector<Photo> photos;
        for (int i = 1; i <= spec.photos; ++i) {
            Photo photo;
            photo.archiveId = *archive.id;
            photo.fileName = "IMG_" + std::to_string(1000 + i) + ".jpg";
            photo.relativePath = photo.fileName;
            photo.fileExtension = "jpg";
            // An unplugged archive gets rows without files, so fileSize keeps its default and the
            // modification time is the present.
            if (spec.plugged) {
                writePhoto(root / photo.fileName, i, spec.width, spec.height);
                photo.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(root / photo.fileName));
            }
            photo.fileModifiedAt = spec.plugged ? modifiedAtOf(root / photo.fileName) : now();
            // Photo 1 is a day old and each next one a day older. Clips continue the count, so
            // with 3 photos clip 1 is 4 days old.
            photo.capturedAt = now() - std::chrono::hours(24 * i);
            photo.pixelWidth = spec.width;
            photo.pixelHeight = spec.height;
            photo.processingState = ProcessingState::complete;
            photo.createdAt = now();
            photo.updatedAt = photo.createdAt;
            photos.push_back(std::move(photo));
        }
        for (int i = 1; i <= spec.videos; ++i) {
            Photo video;
            video.archiveId = *archive.id;
            video.fileName = "CLIP_" + std::to_string(i) + ".mp4";
            video.relativePath = video.fileName;
            video.fileExtension = "mp4";
            const bool camera = i == spec.videos && spec.cameraLikeLastClip;
            if (spec.plugged) {
                if (camera)
                    writeCameraClip(root / video.fileName);
                else
                    writeVideo(root / video.fileName, i);
                // The padding goes in before size and modification time are read, or the row would
                // not match the file.
                if (i == spec.videos && spec.lastClipPadding > 0)
                    appendFreeBox(root / video.fileName, spec.lastClipPadding);
                video.fileSize = static_cast<std::int64_t>(std::filesystem::file_size(root / video.fileName));
            }
            video.fileModifiedAt = spec.plugged ? modifiedAtOf(root / video.fileName) : now();
            video.capturedAt = now() - std::chrono::hours(24 * (spec.photos + i));
            video.pixelWidth = camera ? 1280 : 160;
            video.pixelHeight = camera ? 720 : 96;
            video.videoTimeSeconds = 0.0;
            video.metadataJSON = camera ? R"({"durationSeconds":6})" : R"({"durationSeconds":3})";
            video.processingState = ProcessingState::complete;
            video.createdAt = now();
            video.updatedAt = video.createdAt;
            photos.push_back(std::move(video));
        }
        // Photos precede clips in the batch, so the front id belongs to a photo whenever the
        // archive has one.
        if (!photos.empty()) {
            const auto ids = database->insertPhotos(std::move(photos));
            if (!firstPhoto && !ids.empty()) firstPhoto = ids.front();
        }
    }
    for (const auto& name : library.collections) {
        const auto collection = database->createCollection(name);
        if (firstPhoto) database->addPhotosToCollection({*firstPhoto}, collection);
    }

    if (library.withModel) {
        std::filesystem::create_directories(folder / "Models");
        // copy_file without options fails when the target exists, so a home can be prepared with
        // the model only once.
        for (const char* file : {"mobileclip_s2_image.pt", "mobileclip_s2_text.pt"})
            std::filesystem::copy_file(std::filesystem::path(PAXELLON_TINY_MODEL_DIR) / file,
                                       folder / "Models" / file);
    }

    // Earlier runs showed the welcome tour.
    QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                       QSettings::IniFormat);
    // The value reaches the file at the latest when settings is destroyed at the end of this
    // function, so the application finds it on starting.
    settings.setValue(QStringLiteral("hasSeenTour"), true);
}

}  // namespace pax::testing
