/*
 * Starts a batch download of a host's originals into a chosen folder and moves each delivered file
 * to its place there. startBatchDownload gives the batch a deliver function that takes a photo and
 * its file, and deliverIntoFolder publishes that file on a pool thread. Failures come back as
 * ready sentences, and nullopt means success.
 */
#include "RemoteBrowser/RemoteSelectionDownload.h"

#include "RemoteClient/BatchDownload.h"
#include "RemoteClient/HostSession.h"

#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/FilePublisher.h"

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace pax {

namespace {

QCoro::Task<BatchDownload::Delivery> deliveryIntoFolder(PhotoDTO photo, fs::path file, fs::path folder) {
    const auto failure = co_await deliverIntoFolder(std::move(photo), std::move(file), std::move(folder));
    co_return failure ? BatchDownload::Delivery::failure(*failure) : BatchDownload::Delivery::success();
}

}  // namespace

QString downloadFolderMessage(std::int64_t count, const std::string& hostName) {
    return QStringLiteral("Choose where to save ") + QString::number(count) + QStringLiteral(" original") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" from ") +
           QString::fromStdString(hostName);
}

std::optional<std::string> startBatchDownload(const std::vector<PhotoDTO>& photos, HostSession& session,
                                              const fs::path& folder) {
    using Phase = BatchDownload::Phase::Case;
    const std::string hostName = session.hostName();
    // A session has one active batch at a time; a batch in another phase is simply replaced below.
    if (const auto& current = session.batchDownload();
        current && (current->phase().is(Phase::askingCellular) || current->phase().is(Phase::running)))
        return "A download from " + hostName +
               " is still running. Wait for it to finish, or cancel it first.";
    // The folder is copied into the closure because deliveries can come after this function has
    // returned. The closure is no coroutine itself but passes values into one, so nothing
    // suspended refers to its captures.
    const BatchDownload::Deliver deliver = [folder](PhotoDTO photo, fs::path file) {
        return deliveryIntoFolder(std::move(photo), std::move(file), folder);
    };
    auto batch = std::make_shared<BatchDownload>(photos, "Downloading from " + hostName, false,
                                                 session.downloads(), deliver, session.time());
    // The session holds the batch before the room check, and a refusal takes it off again, so a
    // refused download leaves no batch behind.
    session.setBatchDownload(batch);
    if (auto message = batch->ensureRoom()) {
        session.setBatchDownload(nullptr);
        return message;
    }
    return std::nullopt;
}

// For photo.jpg and EACCES the result on Linux reads "Couldn't save photo.jpg: Permission
// denied."; the full stop is added because strerror gives none. An error of neither type caught by
// name keeps the general sentence.
std::string couldntSaveMessage(const std::string& fileName, std::exception_ptr error) {
    std::string description = "It couldn't be saved to this computer.";
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& failure) {
        // The publisher's sentence for a taken name, the system's reason otherwise.
        description = failure.errorCode() == EEXIST || failure.errorCode() == 0
                          ? failure.userMessage()
                          : std::string(std::strerror(failure.errorCode())) + ".";
    } catch (const Error& failure) {
        description = failure.userMessage();
    } catch (...) {
    }
    return "Couldn't save " + fileName + ": " + description;
}

QCoro::Task<std::optional<std::string>> deliverIntoFolder(PhotoDTO photo, fs::path file, fs::path folder) {
    const std::string name = BatchDownload::savedFileName(photo);
    // The work catches everything itself, so a failed move comes back as a sentence rather than an
    // exception through the pool. It captures copies, so the pool thread touches no coroutine
    // state. The sentence names the photo's own file name, which may differ from the name it is
    // saved under.
    auto work = [folder, file, name, fileName = photo.fileName]() -> std::optional<std::string> {
        try {
            FilePublisher publisher(folder, FilePublisher::Sweep::leftovers);
            PublishOptions options;
            options.existing = PublishOptions::Existing::freeName;
            options.freeName = PublishOptions::FreeName::spaceNumber;
            options.lastFreeNumber = BatchDownload::lastFreeNumber;
            publisher.publishMove(file, name, options);
            return std::nullopt;
        } catch (...) {
            return couldntSaveMessage(fileName, std::current_exception());
        }
    };
    co_return co_await runOnPool(Pool::blocking, work);
}

}  // namespace pax
