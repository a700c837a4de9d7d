#pragma once

#include <QLoggingCategory>

// Logging categories, named paxellon.<category>. Areas declare their own here so
// one list shows every category the application logs under.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcBrowsePerformance)
Q_DECLARE_LOGGING_CATEGORY(lcThumbnailPerformance)
Q_DECLARE_LOGGING_CATEGORY(lcWalk)
Q_DECLARE_LOGGING_CATEGORY(lcBookmark)
Q_DECLARE_LOGGING_CATEGORY(lcIndexing)
Q_DECLARE_LOGGING_CATEGORY(lcPreviews)
Q_DECLARE_LOGGING_CATEGORY(lcEmbeddings)
Q_DECLARE_LOGGING_CATEGORY(lcSources)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcAgents)
Q_DECLARE_LOGGING_CATEGORY(lcProMedia)
