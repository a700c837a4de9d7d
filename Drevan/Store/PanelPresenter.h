#pragma once

// The open and save panels the store asks for, shown by the window layer (and
// answered by tests). Every answer may be absent: the user cancelled.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace pax {

class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;

    // A folder (files cannot be chosen, new folders can be made).
    struct FolderRequest {
        QString prompt;
        QString message;
    };
    // A file to save to, proposing a name; new folders can be made.
    struct SaveRequest {
        QString proposedName;
    };
    // Files to open (images, for finding similar photos).
    struct OpenFilesRequest {
        QString title;
        QString prompt;
        QString message;
        bool allowsMultipleSelection = false;
        // Where the panel starts and the name filters it offers; empty: the
        // panel's own and images.
        QString folder;
        QStringList nameFilters;
    };

    virtual QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) = 0;
    virtual QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest request) = 0;
    virtual QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest request) = 0;
};

}  // namespace pax
