/*
 * Relays a tool call to the application over loopback TCP as one JSON line and returns the object
 * it answers with. The port and the token come from a small private file, which is checked before
 * and after opening and read again for each call. Once connected, the far side must first answer a
 * random challenge with a proof made from the token; only then does the line holding token and
 * arguments go out. One `pending` buffer serves both the proof and the reply, so bytes that arrive
 * early stay in order. Failures found along the way are thrown as AgentError, and the descriptors
 * close as the stack unwinds.
 */
#include "AgentForwarder.h"

#include "AgentProtocol.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace pax {

using nlohmann::json;

namespace {

// An exclusive limit: 4095 bytes is the largest file accepted. It is tested against the size lstat
// reports and again against the bytes really read.
constexpr off_t connectionFileLimit = 4096;
constexpr std::size_t receiveBufferSize = 8192;

const char* const invalidPermissions = "Invalid connection file permissions";
const char* const invalidFile = "Invalid connection file";
const char* const appLost = "App connection lost; check the app before retrying a collection change";
const char* const appSilent = "App did not respond; check the app before retrying a collection change";
const char* const appUnproven =
    "The program at the app's port could not prove it is Paxellon; open Paxellon again";
// The proof line is short; anything longer is not one.
constexpr std::size_t proofLineLimit = 512;

// Owns one descriptor and closes it on each way out of a scope, thrown errors included. Copying is
// deleted because two owners would close the same number twice. A negative value may be held, so a
// caller can test get() after a failed open.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The error arrives as an argument, so errno is read before building the message can change it.
[[noreturn]] void failWithSystemError(const std::string& path, int error) {
    throw AgentError("Cannot read connection file " + path + ": " + std::strerror(error));
}

// nlohmann prefixes its messages with an exception id that says nothing to a reader.
std::string jsonErrorDetail(const json::exception& error) {
    std::string_view message = error.what();
    // "[json.exception.parse_error.101] parse error at..." is cut to "parse error at...". A
    // message without that prefix is passed on whole.
    if (auto end = message.find("] ");
        message.starts_with("[json.exception.") && end != std::string_view::npos)
        message.remove_prefix(end + 2);
    return std::string(message);
}

// Reads JSON whose top level is an object or an array; anything else is a
// syntax error reported with `what` leading the detail.
json readJsonDocument(std::string_view bytes, const std::string& what) {
    json document;
    try {
        document = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& error) {
        throw AgentError(what + " is not valid JSON: " + jsonErrorDetail(error));
    }
    // The parser also accepts a bare value such as 42 or "text", so the top level needs a test of
    // its own.
    if (!document.is_object() && !document.is_array())
        throw AgentError(what + " is not valid JSON: the top level must be an object or an array");
    return document;
}

struct Connection {
    uint16_t port;
    std::string token;
};

Connection readConnectionFile(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) failWithSystemError(path, errno);
    // All twelve mode bits must equal 0600 exactly, so 0400 and 04600 are refused as well as 0644.
    // lstat describes a symbolic link itself, not its target.
    if ((link.st_mode & 07777) != 0600 || link.st_uid != ::getuid() || link.st_size >= connectionFileLimit)
        throw AgentError(invalidPermissions);
    // A FIFO or device at the path would block the read or feed it endlessly.
    if (!S_ISREG(link.st_mode)) throw AgentError(invalidPermissions);

    // Open without following a link and insist on the very file just judged, so
    // nothing swapped in between the two steps is read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the path has become a link since lstat.
        // O_NONBLOCK keeps a FIFO put there in the meantime from holding up the open.
        if (errno == ELOOP) throw AgentError(invalidPermissions);
        failWithSystemError(path, errno);
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) failWithSystemError(path, errno);
    // Device and inode number together identify a file; either one alone could match a different
    // one.
    if (opened.st_dev != link.st_dev || opened.st_ino != link.st_ino) throw AgentError(invalidPermissions);

    std::string content;
    char buffer[connectionFileLimit];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failWithSystemError(path, errno);
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        // The file may have grown since lstat, so the bytes are counted again, which also bounds
        // the loop.
        if (content.size() >= static_cast<std::size_t>(connectionFileLimit))
            throw AgentError(invalidPermissions);
    }

    const json document = readJsonDocument(content, "The connection file");
    if (!document.is_object()) throw AgentError(invalidFile);

    auto port = document.find("port");
    if (port == document.end() || !port->is_number()) throw AgentError(invalidFile);
    // Read as a double so that 5000 and 5000.0 both pass while 5000.5 fails the floor test. The
    // range test makes the later cast to uint16_t exact.
    const double number = port->get<double>();
    if (!std::isfinite(number) || number != std::floor(number) || number < 1 || number > 65535)
        throw AgentError(invalidFile);

    auto token = document.find("token");
    if (token == document.end() || !token->is_string() ||
        AgentProtocol::characterCount(token->get_ref<const std::string&>()) != 64)
        throw AgentError(invalidFile);

    return {static_cast<uint16_t>(number), token->get<std::string>()};
}

// send may take only part of the line, so the loop resumes at `sent`. A send that runs into the
// socket's timeout returns -1 and ends in the same error as a closed connection.
void sendLine(int socket, const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw AgentError(appLost);
        sent += static_cast<std::size_t>(n);
    }
}

// Reads until a newline into `pending`; the line without it, the rest stays.
std::string receiveLine(int socket, std::string& pending, std::size_t limit, const char* tooLarge,
                        const char* silent) {
    char buffer[receiveBufferSize];
    // A line already buffered by an earlier call is returned without touching the socket.
    std::size_t newline = pending.find('\n');
    while (newline == std::string::npos) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the connection, a negative value an error or an expired
        // timeout; the caller chooses the one message for these cases.
        if (n <= 0) throw AgentError(silent);
        const std::size_t searchFrom = pending.size();
        pending.append(buffer, static_cast<std::size_t>(n));
        // The limit counts all that is buffered, newline included: with 512, a line of 511 bytes
        // and its newline still fits.
        if (pending.size() > limit) throw AgentError(tooLarge);
        // Only the new bytes are searched, so a long reply arriving in small pieces is not scanned
        // from its start each time.
        newline = pending.find('\n', searchFrom);
    }
    std::string line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    return line;
}

// Each random byte becomes two lowercase hex digits (0x3F gives "3f"), hence half as many bytes as
// challengeDigits. A new challenge per connection means that a proof given for an earlier one does
// not match.
std::string freshChallenge() {
    unsigned char bytes[AgentProtocol::challengeDigits / 2];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw AgentError("Unable to open app connection");
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

// The service proves it holds the token before the token or any argument
// leaves this process.
void requireProof(int socket, const std::string& token, std::string& pending) {
    const std::string challenge = freshChallenge();
    sendLine(socket, json{{"challenge", challenge}}.dump() + "\n");
    const std::string line = receiveLine(socket, pending, proofLineLimit, appUnproven, appUnproven);
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends in the same error as a missing proof.
    const json answer = json::parse(line, nullptr, false);
    if (!answer.is_object()) throw AgentError(appUnproven);
    const auto proof = answer.find("proof");
    if (proof == answer.end() || !proof->is_string() ||
        !AgentProtocol::sameText(proof->get_ref<const std::string&>(),
                                 AgentProtocol::tokenProof(token, challenge)))
        throw AgentError(appUnproven);
}

}  // namespace

json forward(const json& call, const std::string& connectionPath, const ForwardOptions& options) {
    const Connection connection = readConnectionFile(connectionPath);

    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw AgentError("Unable to open app connection");

    // The option is split into whole seconds and the rest: 1500 ms gives tv_sec 1 and tv_usec
    // 500000. A duration of zero gives a zero timeval, which the socket layer takes as no time
    // limit at all.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(options.ioTimeout).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(micros / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        throw AgentError("Unable to open app connection");
    // Broken pipes are reported per send (MSG_NOSIGNAL) instead of by signal.

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(connection.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected;
    do {
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) throw AgentError("Open Paxellon and enable Settings > Agents");

    // Works on a copy, so the caller's object never holds the token. A "token" key already present
    // in the call is overwritten.
    json request = call;
    request["token"] = connection.token;
    // The line is written and measured before the challenge goes out, so a call that is too large
    // or not valid UTF-8 fails with nothing sent.
    std::string line;
    if (!AgentProtocol::tryWriteJson(request, line))
        throw AgentError("The request could not be written as JSON");
    // The relayed line is bounded with its newline: that is what the service reads.
    line.push_back('\n');
    if (line.size() > AgentProtocol::requestLimit) throw AgentError("Request too large");

    // Shared by both receives: whatever follows the proof's newline in the same packet is the
    // start of the reply and must not be dropped.
    std::string pending;
    requireProof(socket.get(), connection.token, pending);

    sendLine(socket.get(), line);

    const std::string reply =
        receiveLine(socket.get(), pending, AgentProtocol::responseLimit, "App response too large", appSilent);
    json answer = readJsonDocument(reply, "The app's response");
    // readJsonDocument lets arrays through as well, but the reply has to be an object.
    if (!answer.is_object()) throw AgentError("Invalid app response");
    return answer;
}

}  // namespace pax
