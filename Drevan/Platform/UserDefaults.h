#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

// Preferences, kept as INI files through QSettings. The standard suite is the
// application's own file (what QSettings gives for organisation and
// application "Paxellon", ~/.config/Paxellon/Paxellon.conf); a named suite is a
// file of its own beside it, named after the suite (made safe as one file
// name). In a test host the standard suite is testUserDefaultsSuiteName(), and
// every suite lives in the test data folder instead, so tests never touch the
// user's settings.
//
// Objects for the same file share one store, so writes through one are seen by
// all at once; all members are thread-safe. Changes reach the disk on sync()
// and on their own now and then. Keys may use '/' to form groups.
class UserDefaults {
public:
    // The standard suite as of now (a test host moves it per test).
    static UserDefaults standard();
    // A named suite; throws Error for an empty name.
    explicit UserDefaults(const std::string& suiteName);
    ~UserDefaults();
    UserDefaults(const UserDefaults&);
    UserDefaults& operator=(const UserDefaults&);

    const std::string& suiteName() const;
    std::filesystem::path filePath() const;

    bool contains(const std::string& key) const;
    void remove(const std::string& key);
    // Writes changes to disk and reads those of other processes; throws Error
    // when the file cannot be read, FileSystemError when it cannot be written
    // (a full disk says so). Values set stay readable here either way.
    void sync();

    // Absent or unreadable values give the fallback (or nothing).
    bool boolValue(const std::string& key, bool fallback = false) const;
    std::int64_t integerValue(const std::string& key, std::int64_t fallback = 0) const;
    double doubleValue(const std::string& key, double fallback = 0) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringListValue(const std::string& key) const;
    std::optional<std::string> dataValue(const std::string& key) const;

    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setStringList(const std::string& key, const std::vector<std::string>& value);
    // Arbitrary bytes.
    void setData(const std::string& key, const std::string& bytes);

    // The file name a suite is stored under: the name with '/', '%', control
    // characters and a leading '.' written as %XX, so that any name is one
    // harmless path component and two names never share a file.
    static std::string fileNameForSuite(const std::string& suiteName);

    struct Store;  // one per file, shared

private:
    UserDefaults(std::string suiteName, std::shared_ptr<Store> store);

    std::string suiteName_;
    std::shared_ptr<Store> store_;
};

}  // namespace pax
