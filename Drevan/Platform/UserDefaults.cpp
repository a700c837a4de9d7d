/*
 * Keeps typed settings in INI files through QSettings, one file per suite. A suite name becomes a
 * file path, the path leads to a store shared across the process, and getters and setters reach
 * QSettings under that store's mutex. Setters skip unchanged values and write changed ones through
 * at once, but do not report a failure; sync() turns it into an exception. Getters convert what
 * they read, because a value loaded from the file may come back as text whatever type was set.
 */
#include "Platform/UserDefaults.h"

#include "Platform/Error.h"
#include "Platform/TestHost.h"

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace pax {

struct UserDefaults::Store {
    explicit Store(const QString& path) : settings(path, QSettings::IniFormat) {
        // No thread of its own: QSettings would otherwise sync itself from an
        // event on the creating thread, outside our lock. Changes are written
        // through instead.
        settings.moveToThread(nullptr);
    }
    // Held around each use of settings after construction: one QSettings object may not be used by
    // several threads at once.
    std::mutex mutex;
    QSettings settings;
};

namespace {

const char* const applicationName = "Paxellon";

std::filesystem::path suitesFolder() {
    if (isRunningTests()) return testDataDirectory() / "Preferences";
    // Built only to learn where QSettings puts the application's file; named suites then sit
    // beside it.
    const QSettings standardSettings(QSettings::IniFormat, QSettings::UserScope, applicationName,
                                     applicationName);
    return std::filesystem::path(standardSettings.fileName().toStdString()).parent_path();
}

std::filesystem::path standardFilePath() {
    // In a test run the standard settings are an ordinary suite named after the run, so opening
    // that suite by name reaches the same file.
    if (isRunningTests())
        return suitesFolder() / (UserDefaults::fileNameForSuite(testUserDefaultsSuiteName()) + ".conf");
    const QSettings standardSettings(QSettings::IniFormat, QSettings::UserScope, applicationName,
                                     applicationName);
    return standardSettings.fileName().toStdString();
}

// One store per file in this process, so that all objects see the same values.
std::shared_ptr<UserDefaults::Store> storeFor(const std::filesystem::path& path);

QString qKey(const std::string& key) {
    return QString::fromStdString(key);
}

}  // namespace

namespace {
std::mutex storesMutex;
// Weak references let a store go with its last user. The map entry stays and is filled again on
// the next request.
std::map<std::string, std::weak_ptr<UserDefaults::Store>> stores;

std::shared_ptr<UserDefaults::Store> storeFor(const std::filesystem::path& path) {
    std::lock_guard lock(storesMutex);
    // Lookup and creation happen under one lock; otherwise two threads could each build a store
    // for the same file and guard it with different mutexes.
    auto& slot = stores[path.string()];
    if (auto existing = slot.lock()) return existing;
    auto store = std::make_shared<UserDefaults::Store>(QString::fromStdString(path.string()));
    slot = store;
    return store;
}
}  // namespace

// Turns a suite name into a single path component by percent-escaping separators, control
// characters and a leading dot: "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex". The percent sign is
// escaped too, so a suite literally named "a%2Fb" becomes "a%252Fb" and does not share a file with
// "a/b".
std::string UserDefaults::fileNameForSuite(const std::string& suiteName) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(suiteName.size());
    for (size_t i = 0; i < suiteName.size(); ++i) {
        const auto byte = static_cast<unsigned char>(suiteName[i]);
        if (byte == '/' || byte == '%' || byte == '\\' || byte < 0x20 || byte == 0x7F ||
            (i == 0 && byte == '.')) {
            name += '%';
            name += hex[byte >> 4];
            name += hex[byte & 0xF];
        } else {
            name += char(byte);
        }
    }
    // Leave room for ".conf" and for QSettings' lock file within NAME_MAX.
    constexpr size_t longest = 200;
    // The length is measured after escaping, so 100 slashes count as 300 bytes. A longer name
    // keeps its first 183 bytes, then gets '~' and up to 16 digits, at most 200 in all. The digits
    // come from a hash of the whole original name, which tells apart names with the same long
    // beginning.
    if (name.size() > longest) {
        name.resize(longest - 17);
        name += '~' + std::to_string(std::hash<std::string>{}(suiteName) % 10'000'000'000'000'000ULL);
    }
    return name;
}

UserDefaults UserDefaults::standard() {
    return UserDefaults(isRunningTests() ? testUserDefaultsSuiteName() : std::string(applicationName),
                        storeFor(standardFilePath()));
}

UserDefaults::UserDefaults(const std::string& suiteName) : suiteName_(suiteName) {
    // An empty name would otherwise lead to a file called just ".conf".
    if (suiteName.empty()) throw Error("The settings could not be opened.", "empty suite name");
    store_ = storeFor(suitesFolder() / (fileNameForSuite(suiteName) + ".conf"));
}

UserDefaults::UserDefaults(std::string suiteName, std::shared_ptr<Store> store)
    : suiteName_(std::move(suiteName)), store_(std::move(store)) {}

UserDefaults::~UserDefaults() = default;
// Copies share the store, so a change made through one is seen through the other.
UserDefaults::UserDefaults(const UserDefaults&) = default;
UserDefaults& UserDefaults::operator=(const UserDefaults&) = default;

const std::string& UserDefaults::suiteName() const {
    return suiteName_;
}

std::filesystem::path UserDefaults::filePath() const {
    std::lock_guard lock(store_->mutex);
    return store_->settings.fileName().toStdString();
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(store_->mutex);
    return store_->settings.contains(qKey(key));
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(store_->mutex);
    if (!store_->settings.contains(qKey(key))) return;
    store_->settings.remove(qKey(key));
    store_->settings.sync();  // at once, as every change
}

namespace {

// QSettings tells only that the file could not be written. A full disk is told
// as such: by the system's error of the write, else by the folder's volume
// having no block left for this process.
int writeFailureCode(const std::string& file, int writeError) {
    if (writeError == ENOSPC || writeError == EDQUOT) return writeError;
    struct statvfs volume {};
    const std::string folder = std::filesystem::path(file).parent_path().string();
    // f_bfree counts every free block, f_bavail only those open to unprivileged processes. When
    // the remaining blocks are reserved for root, the volume is full for an ordinary user but not
    // for root.
    if (::statvfs(folder.c_str(), &volume) == 0 &&
        (volume.f_bfree == 0 || (::geteuid() != 0 && volume.f_bavail == 0)))
        return ENOSPC;
    // EIO fills in when no system error was recorded, so the caller gets a nonzero code to
    // describe.
    return writeError ? writeError : EIO;
}

}  // namespace

void UserDefaults::sync() {
    std::lock_guard lock(store_->mutex);
    // Cleared so that an error left by earlier code is not taken for the cause of this failure,
    // and copied right after the sync, before other calls can overwrite it.
    errno = 0;
    store_->settings.sync();
    const int writeError = errno;
    switch (store_->settings.status()) {
        case QSettings::NoError:
            return;
        case QSettings::AccessError: {
            const std::string file = store_->settings.fileName().toStdString();
            const int code = writeFailureCode(file, writeError);
            throw FileSystemError("The settings could not be saved.", file, code, std::strerror(code));
        }
        case QSettings::FormatError:
            throw Error("The settings file is damaged.",
                        "cannot parse " + store_->settings.fileName().toStdString());
    }
}

namespace {
QVariant read(UserDefaults::Store& store, const std::string& key) {
    std::lock_guard lock(store.mutex);
    return store.settings.value(qKey(key));
}
// Each change reaches the file at once, so a crash after it loses nothing;
// a failure shows in the next sync().
void write(UserDefaults::Store& store, const std::string& key, const QVariant& value) {
    std::lock_guard lock(store.mutex);
    const QString name = qKey(key);
    // Setting an equal value costs no file write. The comparison and the change share one lock, so
    // no other thread can alter the key between them.
    if (store.settings.contains(name) && store.settings.value(name) == value) return;
    store.settings.setValue(name, value);
    store.settings.sync();
}
}  // namespace

bool UserDefaults::boolValue(const std::string& key, bool fallback) const {
    const auto value = read(*store_, key);
    if (!value.isValid()) return fallback;
    // Going through text handles both a bool still in memory and the string read from the file. "
    // TRUE " and "1" give true, while "yes" gives the fallback.
    const auto text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return fallback;
}

std::int64_t UserDefaults::integerValue(const std::string& key, std::int64_t fallback) const {
    const auto value = read(*store_, key);
    bool ok = false;
    // A missing key yields empty text, which does not parse, so absent and malformed values both
    // end in the fallback: " 42 " gives 42, "4.5" the fallback.
    const auto number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : fallback;
}

double UserDefaults::doubleValue(const std::string& key, double fallback) const {
    const auto value = read(*store_, key);
    bool ok = false;
    const auto number = value.toString().trimmed().toDouble(&ok);
    return ok ? number : fallback;
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    const auto value = read(*store_, key);
    // Numbers and booleans are returned as their text, but lists and byte arrays are refused.
    if (!value.isValid() || value.typeId() == QMetaType::QStringList) return std::nullopt;
    if (value.typeId() == QMetaType::QByteArray) return std::nullopt;
    return value.toString().toStdString();
}

std::optional<std::vector<std::string>> UserDefaults::stringListValue(const std::string& key) const {
    // Locks here instead of calling read(), so that the presence check and the value belong to the
    // same moment. Calling read() with the lock held would deadlock, as the mutex is not
    // recursive.
    std::lock_guard lock(store_->mutex);
    // Separates a key never set, which gives nullopt, from a stored empty list, which passes this
    // check and gives an empty vector.
    if (!store_->settings.contains(qKey(key))) return std::nullopt;
    const auto value = store_->settings.value(qKey(key));
    std::vector<std::string> list;
    // The INI form keeps no type: a one-item list reads back as a string and an
    // empty one as nothing.
    if (value.typeId() == QMetaType::QStringList) {
        for (const auto& item : value.toStringList()) list.push_back(item.toStdString());
    } else if (value.typeId() == QMetaType::QString) {
        list.push_back(value.toString().toStdString());
    } else if (value.isValid()) {
        return std::nullopt;
    }
    return list;
}

std::optional<std::string> UserDefaults::dataValue(const std::string& key) const {
    const auto value = read(*store_, key);
    // A missing key has no valid type and leaves here too. Text is not converted, so a value set
    // with setString() is not returned as data.
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const auto bytes = value.toByteArray();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

void UserDefaults::setBool(const std::string& key, bool value) {
    write(*store_, key, value);
}

void UserDefaults::setInteger(const std::string& key, std::int64_t value) {
    write(*store_, key, QVariant::fromValue(qlonglong(value)));
}

void UserDefaults::setDouble(const std::string& key, double value) {
    write(*store_, key, value);
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
    write(*store_, key, QString::fromStdString(value));
}

void UserDefaults::setStringList(const std::string& key, const std::vector<std::string>& value) {
    QStringList list;
    for (const auto& item : value) list << QString::fromStdString(item);
    write(*store_, key, list);
}

void UserDefaults::setData(const std::string& key, const std::string& bytes) {
    // The length is passed explicitly, so zero bytes inside the data are kept, as they are in
    // dataValue().
    write(*store_, key, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

}  // namespace pax
