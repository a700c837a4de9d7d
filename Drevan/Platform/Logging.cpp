/*
 * Defines the category objects that the logging macros take, each with the name that filter rules
 * match. A category needs exactly one definition in the program, so these stand here and not in
 * the header.
 */
#include "Platform/Logging.h"

Q_LOGGING_CATEGORY(lcDatabase, "paxellon.database")
Q_LOGGING_CATEGORY(lcPlatform, "paxellon.platform")
Q_LOGGING_CATEGORY(lcShell, "paxellon.shell")
Q_LOGGING_CATEGORY(lcBrowsePerformance, "paxellon.browse-performance")
Q_LOGGING_CATEGORY(lcThumbnailPerformance, "paxellon.thumbnail-performance")
Q_LOGGING_CATEGORY(lcWalk, "paxellon.walk")
Q_LOGGING_CATEGORY(lcBookmark, "paxellon.bookmark")
Q_LOGGING_CATEGORY(lcIndexing, "paxellon.indexing")
Q_LOGGING_CATEGORY(lcPreviews, "paxellon.previews")
Q_LOGGING_CATEGORY(lcEmbeddings, "paxellon.embeddings")
Q_LOGGING_CATEGORY(lcSources, "paxellon.sources")
Q_LOGGING_CATEGORY(lcStore, "paxellon.store")
