/*
 * Sends a window the _NET_WM_PING message over an X connection of its own and waits for the echo
 * on the root window. The constructor resolves the window and the atoms and selects the root's
 * events, without which no echo would arrive here. Each ping then takes a new serial and polls
 * until its deadline, and handledSoFar() turns a missing echo into an exception.
 */
#include "EventLoopPinger.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace pax::testing {

namespace {
// xcb allocates replies, errors and events with malloc and leaves them to the caller, hence free
// as the deleter.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
}

struct EventLoopPinger::Connection {
    xcb_connection_t* x = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t ping = 0;
    std::uint32_t serial = 0;

    // Also runs when the pinger's constructor throws, since connection_ is already built by then;
    // xcb wants even a failed connection disconnected.
    ~Connection() {
        if (x) xcb_disconnect(x);
    }

    xcb_atom_t atom(const char* name) {
        XcbReply<xcb_intern_atom_reply_t> reply{
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr),
            &std::free};
        if (!reply) throw std::runtime_error(std::string("no atom ") + name);
        return reply->atom;
    }
};

// Qt answers _NET_WM_PING from its main thread's event loop by sending the
// message back to the root window, so an echo proves the loop ran after the
// ping, and after every event queued before it, reached the application.
EventLoopPinger::EventLoopPinger(const QString& display, const QString& window)
    : connection_(std::make_unique<Connection>()) {
    auto& c = *connection_;
    int screenNumber = 0;
    c.x = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
    if (xcb_connection_has_error(c.x))
        throw std::runtime_error("no X connection to " + display.toStdString());
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.x));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    c.root = screens.data->root;
    bool read = false;
    // Base 0 goes by the prefix: "0x1a00007" and "27262983" name the same window.
    c.window = window.toUInt(&read, 0);
    if (!read) throw std::runtime_error("not a window id: " + window.toStdString());
    c.protocols = c.atom("WM_PROTOCOLS");
    c.ping = c.atom("_NET_WM_PING");
    // Where the echo goes: Qt sends it to the root window for those that
    // follow the root's structure or its children's.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked form lets xcb_request_check wait for the server's verdict, so the selection is
    // in force before the first ping.
    const auto selected = xcb_change_window_attributes_checked(c.x, c.root, XCB_CW_EVENT_MASK, &mask);
    if (XcbReply<xcb_generic_error_t> error{xcb_request_check(c.x, selected), &std::free})
        throw std::runtime_error("the root window's events cannot be selected");
}

EventLoopPinger::~EventLoopPinger() = default;

std::optional<std::chrono::milliseconds> EventLoopPinger::ping(std::chrono::milliseconds limit) {
    auto& c = *connection_;
    const std::uint32_t serial = ++c.serial;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = c.window;
    message.type = c.protocols;
    message.data.data32[0] = c.ping;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = c.window;
    // Carried back unchanged, it tells this ping's echo from a late one's.
    message.data.data32[3] = serial;
    const auto sent = std::chrono::steady_clock::now();
    xcb_send_event(c.x, 0, c.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // xcb buffers requests; without the flush the ping could stay here while the loop below waits
    // for its echo.
    xcb_flush(c.x);
    const auto deadline = sent + limit;
    for (;;) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c.x), &std::free}) {
            // The server sets the top bit on events that clients send: a client message, 33,
            // arrives as 161, and 161 & 0x7f is 33 again.
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* echo = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (echo->type == c.protocols && echo->data.data32[0] == c.ping &&
                echo->data.data32[2] == c.window && echo->data.data32[3] == serial)
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - sent);
        }
        if (xcb_connection_has_error(c.x)) throw std::runtime_error("the X connection broke");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Polls only once xcb's queue is empty, as events already read from the socket would not
        // make it readable. The cast above rounds down, so 3.7 ms left becomes 3 and the extra one
        // makes the wait 4 ms, not a little short.
        pollfd readable{xcb_get_file_descriptor(c.x), POLLIN, 0};
        ::poll(&readable, 1, int(left.count()) + 1);
    }
}

// An echo in under a millisecond counts as 0 ms and still passes: the optional is tested, not the
// duration.
void EventLoopPinger::handledSoFar(std::chrono::milliseconds limit) {
    if (!ping(limit)) throw std::runtime_error("the application's event loop did not answer a ping");
}

void handledSoFar(const QString& display, const QString& window) {
    EventLoopPinger(display, window).handledSoFar();
}

}  // namespace pax::testing
