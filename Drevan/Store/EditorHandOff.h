#pragma once

// Handing originals to outside applications. An application identifier is an
// editor's command line ("gimp", "/opt/darktable/bin/darktable --library
// :memory:"); the RAW hand-off's identifier stands for the desktop's default
// application, reached through xdg-open one file at a time. Files are passed
// as absolute paths, each its own argument, never through a shell.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace pax::EditorHandOff {

// The identifier the RAW hand-off uses for the desktop's default application.
inline constexpr const char* defaultApplicationID = "com.adobe.Photoshop";

// The program of the identifier, found on PATH (or as given when absolute and
// executable); nothing when it cannot be run.
std::optional<QString> applicationLocation(const QString& identifier);
bool isApplicationInstalled(const QString& identifier);
// The program's file name without its extension.
std::optional<QString> applicationNameForBundleID(const QString& identifier);

// Starts the application with the files and does not wait; false when it could not start.
bool openFileWithApplication(const std::string& file, const QString& identifier);
// Opens every file with the application in one start (xdg-open: one start per
// file, each awaited). Throws Error with the reason when a start fails or
// xdg-open reports failure.
QCoro::Task<> openURLsWithApplication(std::vector<std::string> files, QString identifier);

// The name of the desktop's default application for a file name's type (the
// `Name=` of the entry `xdg-mime query default` gives); cached per type.
std::optional<QString> defaultApplicationName(const QString& fileName);
// A value of an entry's [Desktop Entry] group; nothing when absent or unreadable.
std::optional<QString> desktopEntryValue(const QString& entryPath, const QString& key);
// The editor identifier an application's desktop entry stands for: its `Exec`
// line without field codes, when that program is found; nothing otherwise.
std::optional<QString> editorFromDesktopEntry(const QString& entryPath);

// The files in order without repeats of one standardized path (the first form kept).
std::vector<std::string> distinctFiles(const std::vector<std::string>& files);

}  // namespace pax::EditorHandOff
