/*
 * Makes a temporary copy of an audio endpoint in the registry and takes it away again. The
 * constructor adds the endpoint under a new GUID, marks it with this process's id, copies its
 * properties and volume, and, if the original has a device number, claims a new number and copies
 * the parameter store's values to it. remove() undoes whatever was done so far and serves both the
 * destructor and a constructor that fails midway. The mark lets remove_stale_private_endpoints
 * find copies whose process is gone.
 */
#include "private_endpoint.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "endpoint_commands.h"
#include "qxplat/strings.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"

namespace qxhost {

using qxtool::Error;

namespace {

// Holds a value named after each mapped endpoint's id, and a subkey per device number;
// delete_device clears one of each.
constexpr const WCHAR* kStoreRoot = u"Software\\Velmora";
// Private copies take device numbers from here up, out of the way of the ones users give.
constexpr std::int32_t kFirstPrivateDevice = 1000;

// Owns one registry handle and closes it on scope exit, also when check() throws.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (h_)
            RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For calls that return a handle through a pointer. Use it on an empty Key only: a handle
    // already held would be overwritten without being closed.
    HKEY* put() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// Turns a failed registry call into an Error naming the key. Callers that accept a certain code
// test for it before calling this.
void check(LSTATUS e, const std::u16string& path, const std::string& what) {
    if (e != ERROR_SUCCESS)
        throw Error("HKLM\\" + qx::to_utf8(path), what + ": " + qxtool::win32_reason(e));
}

// Every value of `from` into `to`, except those `skip` names. Stops at the first error.
template <class Skip>
void copy_values(const std::u16string& from, const std::u16string& to, Skip skip) {
    Key src, dst;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, src.put());
    // A missing source key counts as having no values, and the target is then not created.
    if (e == ERROR_FILE_NOT_FOUND)
        return;
    check(e, from, "can't read it");
    check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          dst.put(), nullptr),
          to, "can't create it");
    DWORD count = 0, max_name = 0, max_data = 0;
    check(RegQueryInfoKeyW(src.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &max_name, &max_data, nullptr, nullptr),
          from, "can't read it");
    // The reported name length leaves out the terminating null, which RegEnumValueW also writes: a
    // longest name of 12 needs 13. The extra data byte keeps the buffer from being empty.
    std::vector<WCHAR> name(max_name + 1);
    std::vector<BYTE> data(max_data + 1);
    for (DWORD i = 0; i < count; ++i) {
        // Reset on each pass, because the call replaces the buffer sizes with the lengths it read;
        // otherwise one short value would make the next longer one fail.
        DWORD cch = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()),
              type = 0;
        e = RegEnumValueW(src.get(), i, name.data(), &cch, nullptr, &type, data.data(), &size);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        check(e, from, "can't read a value");
        std::u16string n(name.data(), cch);
        if (skip(n))
            continue;
        check(RegSetValueExW(dst.get(), n.c_str(), 0, type, data.data(), size), to,
              "can't write a value");
    }
}

// Failures are ignored, as this runs during cleanup: the mapping and the device's subtree are each
// tried, whatever happens to the other.
void delete_device(std::int32_t n, const std::u16string& endpoint_id) noexcept {
    Key root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoreRoot, 0, KEY_ALL_ACCESS, root.put()) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(root.get(), endpoint_id.c_str());
    RegDeleteTreeW(root.get(), qx::from_utf8(std::to_string(n)).c_str());
}

// A device key nobody has, created now: a parallel render that wants the same number finds it
// there and takes the next.
std::int32_t claim_device_number() {
    auto map = qxtool::store::device_map();
    for (std::int32_t n = kFirstPrivateDevice; n < kFirstPrivateDevice + 100000; ++n) {
        // A mapped number is taken even if its key does not exist, so the map is checked as well
        // as the key.
        bool mapped = false;
        for (const auto& [id, number] : map)
            mapped = mapped || number == n;
        if (mapped)
            continue;
        std::u16string path = qx::from_utf8(qxtool::store::device_key_path(n));
        Key k;
        DWORD disposition = 0;
        check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.put(), &disposition),
              path, "can't create it");
        // The create call also succeeds on an existing key, and only the disposition tells them
        // apart. If 1000 is mapped and 1001 has a key already, the result is 1002.
        if (disposition == REG_CREATED_NEW_KEY)
            return n;
    }
    throw Error("parameter store", "no free device number for a private endpoint");
}

} // namespace

PrivateEndpoint::PrivateEndpoint(const qx::devices::Endpoint& original) {
    copy_ = original;
    copy_.guid = new_endpoint_guid();
    // The destructor does not run for an object whose constructor throws, so the handler below has
    // to clean up itself.
    try {
        HRESULT hr = qx::devices::add(copy_);
        if (FAILED(hr))
            throw Error("endpoint " + qx::to_utf8(original.name),
                        "can't make a private copy: " + qxtool::hresult_reason(hr));
        // Set as soon as the endpoint exists, so that any later failure removes it.
        added_ = true;
        // Marked first, so that a copy whose process dies is found and removed.
        std::u16string props = qx::devices::endpoint_key_path(copy_.guid) + u"\\Properties";
        {
            Key k;
            check(RegOpenKeyExW(HKEY_LOCAL_MACHINE, props.c_str(), 0, KEY_SET_VALUE, k.put()),
                  props, "can't open it");
            DWORD pid = static_cast<DWORD>(::getpid());
            std::u16string mark = qx::devices::property_value_name(qxtool::kPrivateCopyKey);
            check(RegSetValueExW(k.get(), mark.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&pid), sizeof pid),
                  props, "can't mark it");
        }
        // The properties clients wrote (Disable_SysFx, the speakers, ...), the copy's own GUID
        // aside; then the volume and mute beside them.
        std::u16string own_guid = qx::devices::property_value_name(PKEY_AudioEndpoint_GUID);
        std::u16string mark = qx::devices::property_value_name(qxtool::kPrivateCopyKey);
        std::u16string from = qx::devices::endpoint_key_path(original.guid);
        std::u16string to = qx::devices::endpoint_key_path(copy_.guid);
        copy_values(from + u"\\Properties", props, [&](const std::u16string& n) {
            return qx::equal_nocase(n, own_guid) || qx::equal_nocase(n, mark);
        });
        copy_values(from, to, [](const std::u16string& n) {
            return !qx::equal_nocase(n, u"MasterVolume") && !qx::equal_nocase(n, u"Mute");
        });
        // The blocks, switches, ParamTime and pending requests; the meters are this run's own.
        auto number = qxtool::store::device_number(qxtool::endpoint_id_text(original.guid));
        if (number) {
            // Stored before the values are copied, so that a failure while copying still deletes
            // the claimed key. Without a number on the original, device_ stays empty and the store
            // is left alone.
            device_ = claim_device_number();
            copy_values(
                qx::from_utf8(qxtool::store::device_key_path(*number)),
                qx::from_utf8(qxtool::store::device_key_path(*device_)),
                [](const std::u16string& n) { return qx::equal_nocase(n, u"AuthorMeterData"); });
            // Mapped last, when the values are already in place under the new number.
            qxtool::store::map_device(qxtool::endpoint_id_text(copy_.guid), *device_);
        }
        // Reads the finished endpoint back into copy_, which endpoint() hands out.
        qx::devices::get(copy_.guid, &copy_);
    } catch (...) {
        remove();
        throw;
    }
}

PrivateEndpoint::~PrivateEndpoint() {
    remove();
}

// Clearing device_ and added_ makes a second call do nothing. The endpoint goes last because it
// carries the mark: if the process dies in between, a later sweep can still find it.
void PrivateEndpoint::remove() noexcept {
    std::u16string id = qx::devices::endpoint_id(copy_.guid);
    if (device_)
        delete_device(*device_, id);
    device_.reset();
    if (added_)
        qx::devices::remove(copy_.guid);
    added_ = false;
}

void remove_stale_private_endpoints() noexcept {
    try {
        auto map = qxtool::store::device_map();
        for (const auto& e : qx::devices::list()) {
            auto owner = qxtool::private_copy_owner(e);
            // Signal 0 sends nothing and only tests whether the process exists. Only ESRCH proves
            // that it is gone; a refusal for lack of permission means it is running, so that copy
            // is kept.
            if (!owner || (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH))
                continue;
            std::string id = qxtool::endpoint_id_text(e.guid);
            // The device number is known only through the map. A copy that was never mapped just
            // loses its endpoint.
            for (const auto& [mapped, n] : map)
                if (qx::equal_nocase(qx::from_utf8(mapped), qx::from_utf8(id)))
                    delete_device(n, qx::from_utf8(id));
            qx::devices::remove(e.guid);
        }
    } catch (...) {
        // Left for the next run: a render never fails for another's leftovers.
    }
}

} // namespace qxhost
