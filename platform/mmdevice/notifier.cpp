#include "notifier.h"

#include <algorithm>
#include <system_error>

#include "qxplat/trace.h"

namespace qx::mmdevice {
namespace {
thread_local bool on_notifier_thread = false;
}

Notifier& Notifier::instance() {
    // Never destroyed: a client may still be registered while the process exits, and the thread
    // must not be joined from a static destructor.
    static Notifier* n = new Notifier;
    return *n;
}

HRESULT Notifier::add(IMMNotificationClient* client) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(clients_.begin(), clients_.end(),
                              [&](const Registration& r) { return r.client == client; });
    // Registering a client twice keeps one registration, so one Unregister undoes it.
    if (!started_) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return E_OUTOFMEMORY; // no thread to deliver with: the client stays unregistered
        }
        thread_.detach();
        started_ = true;
    }
    if (found == clients_.end())
        clients_.push_back({next_registration_++, client});
    return S_OK;
}

HRESULT Notifier::remove(IMMNotificationClient* client) {
    std::unique_lock lock(mutex_);
    auto found = std::find_if(clients_.begin(), clients_.end(),
                              [&](const Registration& r) { return r.client == client; });
    if (found == clients_.end())
        return E_NOTFOUND;
    clients_.erase(found);
    if (!on_notifier_thread)
        progress_.wait(lock, [&] { return running_ != client; });
    return S_OK;
}

void Notifier::post(Event event) {
    std::lock_guard lock(mutex_);
    // With nobody registered there is nobody to deliver to: keep nothing.
    if (clients_.empty())
        return;
    event.seq = ++posted_;
    queue_.push_back(std::move(event));
    work_.notify_one();
}

void Notifier::property_changed(const std::u16string& device_id, REFPROPERTYKEY key) {
    post({Kind::Property, device_id, key, 0, 0});
}
void Notifier::device_added(const std::u16string& device_id) {
    post({Kind::Added, device_id, {}, 0, 0});
}
void Notifier::device_removed(const std::u16string& device_id) {
    post({Kind::Removed, device_id, {}, 0, 0});
}
void Notifier::state_changed(const std::u16string& device_id, DWORD state) {
    post({Kind::State, device_id, {}, state, 0});
}

void Notifier::flush() {
    if (on_notifier_thread)
        return;
    std::unique_lock lock(mutex_);
    std::uint64_t target = posted_;
    progress_.wait(lock, [&] { return delivered_ >= target; });
}

void Notifier::deliver(IMMNotificationClient* client, const Event& e) {
    // The id is a copy owned by the event: valid during the call, as documented.
    const WCHAR* id = e.device_id.c_str();
    switch (e.kind) {
    case Kind::Property: {
        const HRESULT hr = client->OnPropertyValueChanged(id, e.key);
        QX_TRACE(devices, "OnPropertyValueChanged %s {%08X-...},%u to client %p: 0x%08X",
                 qx::trace::Text(id).c_str(), static_cast<unsigned>(e.key.fmtid.Data1),
                 static_cast<unsigned>(e.key.pid), static_cast<void*>(client),
                 static_cast<unsigned>(hr));
        break;
    }
    case Kind::Added:
        client->OnDeviceAdded(id);
        break;
    case Kind::Removed:
        client->OnDeviceRemoved(id);
        break;
    case Kind::State:
        client->OnDeviceStateChanged(id, e.state);
        break;
    }
}

void Notifier::run() {
    on_notifier_thread = true;
    std::unique_lock lock(mutex_);
    std::vector<std::uint64_t> targets;
    for (;;) {
        work_.wait(lock, [&] { return !queue_.empty(); });
        Event event = std::move(queue_.front());
        queue_.pop_front();
        targets.clear();
        for (const auto& r : clients_)
            targets.push_back(r.id);
        for (std::uint64_t id : targets) {
            // A client removed since the snapshot is not called any more.
            auto found = std::find_if(clients_.begin(), clients_.end(),
                                      [&](const Registration& r) { return r.id == id; });
            if (found == clients_.end())
                continue;
            IMMNotificationClient* client = found->client;
            running_ = client;
            lock.unlock();
            deliver(client, event);
            lock.lock();
            running_ = nullptr;
            progress_.notify_all();
        }
        delivered_ = event.seq;
        progress_.notify_all();
    }
}

} // namespace qx::mmdevice
