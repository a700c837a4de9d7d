/*
 * Builds and parses the bytes of a WebSocket client's side of a connection, without touching a
 * socket. The upgrade comes first: upgradeRequest() makes the text, readUpgradeAnswer() is tried
 * on the growing input until it gives an answer, and acceptFor() yields the value to hold the
 * answer's accept header against. The answer's length marks where frames begin in the same buffer.
 * From there MessageReader::feed() takes over; it alone keeps state between calls, namely an
 * unfinished frame and an unfinished message. Malformed input ends in a RelayError, not in a
 * partial result.
 */
#include "PaxellonKit/RelayWebSocketWire.h"

#include "PaxellonKit/Core/RelayError.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cctype>

namespace pax::websocket {

namespace {

constexpr std::size_t longestAnswerHead = 16 * 1024;

[[noreturn]] void violation() {
    throw RelayError(RelayError::Case::protocolViolation);
}

// The length 3 is given because a plain C string would end at the NUL and leave it out of the
// search.
void requireClean(const std::string& text) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) violation();
}

// The lambda takes unsigned char since std::tolower is undefined for negative values, which a
// plain char above 0x7F may be.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isData(Opcode opcode) {
    return opcode == Opcode::text || opcode == Opcode::binary;
}
bool isControl(Opcode opcode) {
    return opcode == Opcode::close || opcode == Opcode::ping || opcode == Opcode::pong;
}

}  // namespace

// The key is hashed as the text that was sent, not base64-decoded first. SHA-1 gives 20 bytes, so
// the result has 28 characters.
std::string acceptFor(const std::string& key) {
    const QByteArray input = QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(input, QCryptographicHash::Sha1).toBase64().toStdString();
}

std::string upgradeRequest(const std::string& host, const std::string& path, const std::string& key,
                           const Headers& extra) {
    requireClean(host);
    requireClean(path);
    for (const auto& [name, value] : extra) {
        requireClean(name);
        requireClean(value);
        // A colon would move the split between name and value: "A:B" with value "c" would be read
        // as "A" with value "B: c".
        if (name.empty() || name.find(':') != std::string::npos) violation();
    }
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                       "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : extra) text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

std::optional<std::string> UpgradeAnswer::header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

std::optional<UpgradeAnswer> readUpgradeAnswer(const Bytes& buffer) {
    const std::string_view text = asStringView(buffer);
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Without this bound a server that sends no blank line would make the caller buffer for
        // ever.
        if (buffer.size() > longestAnswerHead) violation();
        return std::nullopt;
    }
    // Only the head is measured; frames that arrived in the same read may make the buffer longer
    // than the limit.
    if (end + 4 > longestAnswerHead) violation();
    UpgradeAnswer answer;
    answer.length = end + 4;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < end) {
        // This finds a line end each time, as the blank line's own CR LF sits at end. After the
        // last header lineStart becomes end + 2, which stops the loop.
        std::size_t lineEnd = text.find("\r\n", lineStart);
        const std::string line(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            // "HTTP/1.1 101 Switching Protocols"
            if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12 || line[8] != ' ') violation();
            const std::string code = line.substr(9, 3);
            if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
                violation();
            if (line.size() > 12 && line[12] != ' ') violation();
            answer.status = std::stoi(code);
            continue;
        }
        // Only the first colon splits, so a value such as "host:443" stays whole.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) violation();
        answer.headers.emplace_back(lowercased(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    // Still set when the buffer starts with the blank line: end is 0 and the loop did not run.
    if (first) violation();
    return answer;
}

Bytes encodeFrame(Opcode opcode, const std::uint8_t* payload, std::size_t size, std::uint32_t mask) {
    Bytes out;
    // The longest header takes 14 bytes: 2 fixed, 8 of extended length and 4 of mask key.
    out.reserve(size + 14);
    out.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
    // Lengths take the shortest form, high byte first. 125 fits the second byte itself; 300
    // (0x012C) is sent as 126, 0x01, 0x2C; 65,536 needs the 127 form with eight bytes.
    if (size < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80 | size));
    } else if (size <= 0xFFFF) {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        out.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> shift));
    }
    const std::uint8_t key[4] = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                                 static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
    out.insert(out.end(), key, key + 4);
    const std::size_t start = out.size();
    out.resize(start + size);
    // The key restarts at the payload's first byte, so index 5 uses key[1].
    for (std::size_t i = 0; i < size; ++i) out[start + i] = payload[i] ^ key[i % 4];
    return out;
}

// High byte first: 1001 (0x03E9) becomes 0x03, 0xE9.
Bytes closePayload(std::uint16_t code) {
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
}

// On entry pending_ starts at a frame boundary. Every break below leaves offset at the start of
// the incomplete frame, whose header is then parsed again by the next call.
std::vector<Message> MessageReader::feed(const std::uint8_t* data, std::size_t size) {
    pending_.insert(pending_.end(), data, data + size);
    std::vector<Message> messages;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t available = pending_.size() - offset;
        if (available < 2) break;
        const std::uint8_t* p = pending_.data() + offset;
        const bool fin = p[0] & 0x80;
        if (p[0] & 0x70) violation();  // no extension was negotiated
        const auto opcode = static_cast<Opcode>(p[0] & 0x0F);
        if (!isData(opcode) && !isControl(opcode) && opcode != Opcode::continuation) violation();
        if (p[1] & 0x80) violation();  // a server never masks
        std::uint64_t length = p[1] & 0x7F;
        std::size_t headerSize = 2;
        if (length == 126) {
            if (available < 4) break;
            length = (std::uint64_t{p[2]} << 8) | p[3];
            headerSize = 4;
        } else if (length == 127) {
            if (available < 10) break;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            headerSize = 10;
        }
        if (isControl(opcode)) {
            if (!fin || length > 125) violation();
        } else {
            // Judged from the header alone, before any payload is held.
            const std::size_t already = opcode == Opcode::continuation ? partial_.size() : 0;
            // partial_ stays within the maximum, so the subtraction cannot wrap. With a maximum of
            // 65,559 and 65,000 bytes joined, a continuation of 600 is refused because only 559
            // remain.
            if (length > maximumMessage_ || length > maximumMessage_ - already)
                throw RelayError(RelayError::Case::frameTooLarge);
            // partialOpcode_, not partial_, tells whether a message is open: a first fragment may
            // be empty.
            if (opcode == Opcode::continuation && !partialOpcode_) violation();
            if (isData(opcode) && partialOpcode_) violation();
        }
        // Subtracting keeps a huge claimed length from overflowing a sum; the header's bytes are
        // known to be there.
        if (available - headerSize < length) break;
        const std::uint8_t* payload = p + headerSize;
        const auto payloadSize = static_cast<std::size_t>(length);
        offset += headerSize + payloadSize;
        if (isControl(opcode)) {
            messages.push_back({opcode, Bytes(payload, payload + payloadSize)});
            continue;
        }
        if (opcode != Opcode::continuation) partialOpcode_ = opcode;
        partial_.insert(partial_.end(), payload, payload + payloadSize);
        if (fin) {
            messages.push_back({*partialOpcode_, std::move(partial_)});
            // A moved-from buffer has no guaranteed content, so it is cleared before the next
            // message is joined in it.
            partial_.clear();
            partialOpcode_.reset();
        }
    }
    // Erased once after the loop, so the rest is shifted once however many frames were taken.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    return messages;
}

}  // namespace pax::websocket
