// DNS-SD publication through Avahi's client library. Avahi's main loop is
// given as watches and timers on the network thread's event loop, where every
// Avahi call is made.

#include "PaxellonKit/RemoteHostAdvertiser.h"

#include "PaxellonKit/Core/RemoteDiagnostics.h"

#include "Platform/ThreadPools.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <functional>
#include <optional>

// Avahi's opaque watch and timer types, defined by whoever supplies the poll API.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent events{};
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace pax {

namespace {

void fire(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
}

void updateWatch(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->events = events;
    watch->readable->setEnabled(events & AVAHI_WATCH_IN);
    watch->writable->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch* newWatch(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->readable = new QSocketNotifier(fd, QSocketNotifier::Read);
    watch->writable = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(watch->readable, &QSocketNotifier::activated, [watch] { fire(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->writable, &QSocketNotifier::activated, [watch] { fire(watch, AVAHI_WATCH_OUT); });
    updateWatch(watch, events);
    return watch;
}

AvahiWatchEvent watchEvents(AvahiWatch* watch) {
    return watch->happened;
}

void freeWatch(AvahiWatch* watch) {
    delete watch->readable;
    delete watch->writable;
    delete watch;
}

void updateTimeout(AvahiTimeout* timeout, const struct timeval* when) {
    timeout->timer->stop();
    if (!when) return;
    const AvahiUsec age = avahi_age(when);  // negative while `when` lies ahead
    timeout->timer->start(age >= 0 ? 0 : int(-age / 1000));
}

AvahiTimeout* newTimeout(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    timeout->timer->setSingleShot(true);
    QObject::connect(timeout->timer, &QTimer::timeout,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    updateTimeout(timeout, when);
    return timeout;
}

void freeTimeout(AvahiTimeout* timeout) {
    delete timeout->timer;
    delete timeout;
}

void line(const std::string& text) {
    RemoteDiagnostics::emit([&] { return text; });
}

// Lives on the network thread.
class AvahiPublisher {
public:
    AvahiPublisher() {
        poll_.userdata = this;
        poll_.watch_new = newWatch;
        poll_.watch_update = updateWatch;
        poll_.watch_get_events = watchEvents;
        poll_.watch_free = freeWatch;
        poll_.timeout_new = newTimeout;
        poll_.timeout_update = updateTimeout;
        poll_.timeout_free = freeTimeout;
    }
    ~AvahiPublisher() {
        if (group_) avahi_entry_group_free(group_);
        if (client_) avahi_client_free(client_);
    }

    void publish(RemoteHostAdvertiser::Service service) {
        service_ = std::move(service);
        name_ = service_->name;
        if (!client_ && !connect()) return;
        if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) registerService();
    }

    void withdraw() {
        service_.reset();
        if (group_) avahi_entry_group_reset(group_);
    }

private:
    bool connect() {
        int error = 0;
        client_ = avahi_client_new(&poll_, AvahiClientFlags(0), clientChanged, this, &error);
        if (client_) return true;
        line(std::string("host: not advertised on the local network: ") + avahi_strerror(error));
        return false;
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiPublisher*>(userdata);
        if (!self->client_) self->client_ = client;  // called from inside avahi_client_new
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->service_) self->registerService();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                if (self->group_) avahi_entry_group_reset(self->group_);
                break;
            case AVAHI_CLIENT_FAILURE:
                line(std::string("host: local network advertisement failed: ") +
                     avahi_strerror(avahi_client_errno(client)));
                break;
            default:
                break;
        }
    }

    static void groupChanged(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiPublisher*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Another host has the name: Avahi's alternative, as "Name #2".
            char* alternative = avahi_alternative_service_name(self->name_.c_str());
            line("host: service name \"" + self->name_ + "\" is taken; advertising as \"" + alternative +
                 "\"");
            self->name_ = alternative;
            avahi_free(alternative);
            self->registerService();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            line(std::string("host: local network advertisement failed: ") +
                 avahi_strerror(avahi_client_errno(self->client_)));
        }
    }

    void registerService() {
        if (!service_ || !client_) return;
        if (!group_) group_ = avahi_entry_group_new(client_, groupChanged, this);
        if (!group_) {
            line(std::string("host: local network advertisement failed: ") +
                 avahi_strerror(avahi_client_errno(client_)));
            return;
        }
        avahi_entry_group_reset(group_);
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : service_->txt)
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            service_->type.c_str(), nullptr, nullptr, service_->port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(name_.c_str());
            name_ = alternative;
            avahi_free(alternative);
            registerService();
            return;
        }
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0)
            line(std::string("host: local network advertisement failed: ") + avahi_strerror(result));
    }

    AvahiPoll poll_{};
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::optional<RemoteHostAdvertiser::Service> service_;
    std::string name_;
};

void onNetworkThread(std::function<void()> work) {
    QMetaObject::invokeMethod(&networkContext(), std::move(work), Qt::QueuedConnection);
}

class AvahiAdvertiser final : public RemoteHostAdvertiser {
public:
    AvahiAdvertiser() : publisher_(std::make_shared<Holder>()) {}
    ~AvahiAdvertiser() override {
        onNetworkThread([holder = publisher_] { holder->publisher.reset(); });
    }

    void publish(Service service) override {
        onNetworkThread([holder = publisher_, service] {
            if (!holder->publisher) holder->publisher = std::make_unique<AvahiPublisher>();
            holder->publisher->publish(service);
        });
    }

    void withdraw() override {
        onNetworkThread([holder = publisher_] {
            if (holder->publisher) holder->publisher->withdraw();
        });
    }

private:
    struct Holder {
        std::unique_ptr<AvahiPublisher> publisher;  // network thread only
    };
    std::shared_ptr<Holder> publisher_;
};

}  // namespace

std::shared_ptr<RemoteHostAdvertiser> RemoteHostAdvertiser::avahi() {
    return std::make_shared<AvahiAdvertiser>();
}

}  // namespace pax
