#pragma once

// The folder exclusion picker's model: the subfolders of an archive root as a
// tree read straight from disk, one level at a time and only when the user
// opens a folder, flattened into visible rows for the view. It edits a set of
// relative folder paths owned by the host (`excludedPaths`, a two-way
// binding) and writes nothing anywhere. Lives on the main thread; listings run
// on the folder-walk pool.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

// One listed folder of the picker.
struct FolderNode {
    struct Info {
        std::string name;
        std::string url;
        std::string relativePath;
        bool operator==(const Info&) const = default;
    };

    std::string name;
    std::string url;
    std::string relativePath;
    // Absent until listed; then the subfolders in listing order.
    std::optional<std::vector<std::shared_ptr<FolderNode>>> children = {};
    bool isExpanded = false;
    bool isLoading = false;

    bool mayHaveChildren() const { return !children || !children->empty(); }

    // The folder's direct subfolders, hidden ones left out, sorted by name
    // case-insensitively in the user's language. Throws FileSystemError.
    static std::vector<Info> listSubfolders(const std::string& url, const std::string& relativePath);
};

class FolderExclusionPickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString rootPath READ rootPath WRITE setRootPath NOTIFY rootPathChanged)
    Q_PROPERTY(
        QStringList excludedPaths READ excludedPaths WRITE setExcludedPaths NOTIFY excludedPathsChanged)
    Q_PROPERTY(bool loadingTop READ loadingTop NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY stateChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY stateChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        RelativePathRole,
        DepthRole,
        IsExpandedRole,
        IsLoadingRole,
        MayHaveChildrenRole,
        IsExcludedRole,
        AncestorExcludedRole,
        IsInSetRole,
    };
    Q_ENUM(Role)

    explicit FolderExclusionPickerModel(QObject* parent = nullptr);
    ~FolderExclusionPickerModel() override;

    QString rootPath() const { return rootPath_; }
    void setRootPath(const QString& path);
    QStringList excludedPaths() const { return excluded_; }
    void setExcludedPaths(const QStringList& paths);
    bool loadingTop() const { return loadingTop_; }
    QString loadError() const { return loadError_.value_or(QString()); }
    bool hasLoadError() const { return loadError_.has_value(); }
    bool isEmpty() const { return roots_.empty(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The view's appearance task: lists the top level once.
    Q_INVOKABLE void loadTopLevel();
    // The disclosure of a row: opens (listing it the first time) or closes it.
    Q_INVOKABLE void toggleExpansion(int row);
    // The eye button of a row: adds or removes exactly that folder's path.
    Q_INVOKABLE void toggleExclusion(int row);

Q_SIGNALS:
    void rootPathChanged();
    void excludedPathsChanged();
    void stateChanged();

private:
    struct Row {
        std::shared_ptr<FolderNode> node;
        int depth = 0;
    };
    void startListing(const std::string& url, const std::string& relativePath,
                      std::function<void(std::optional<std::vector<FolderNode::Info>>)> done);
    int visibleDescendants(const FolderNode& node) const;
    void appendVisible(const std::shared_ptr<FolderNode>& node, int depth, std::vector<Row>& rows) const;
    int rowOf(const FolderNode* node) const;
    bool inSet(const std::string& relativePath) const;
    bool ancestorExcluded(int row) const;

    QString rootPath_;
    QStringList excluded_;
    bool loadingTop_ = true;
    std::optional<QString> loadError_;
    std::vector<std::shared_ptr<FolderNode>> roots_;
    std::vector<Row> rows_;
    std::shared_ptr<bool> alive_;
    std::uint64_t rootGeneration_ = 0;
};

}  // namespace pax
