#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pax {

// sendfile(2) onto a socket, without the SIGPIPE a peer that has hung up
// would raise: sendfile takes no MSG_NOSIGNAL, and a player closing its
// connection mid-clip must cost the server that connection, not the process.
// Returns and sets errno as sendfile does (EPIPE for the hung-up peer).
ssize_t sendFileWithoutSignal(int socket, int file, off_t* offset, std::size_t count);

}  // namespace pax
