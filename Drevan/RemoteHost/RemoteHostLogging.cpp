/*
 * Defines the Qt logging category for the remote host's messages.
 */
#include "RemoteHost/RemoteHostLogging.h"

Q_LOGGING_CATEGORY(lcRemoteHost, "paxellon.remotehost")
