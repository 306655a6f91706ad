#include <atomic>
#include <mutex>
#include <vector>

#include "qxplat/checks.h"
#include "qxplat/strings.h"

namespace qx::faults {
namespace {

struct Armed {
    int id;
    Fault fault;
    unsigned matched = 0;
    unsigned fired = 0;
    bool active = true;
};

struct Registry {
    std::mutex mutex;
    std::vector<Armed> armed;
    int next_id = 1;
};

Registry& registry() {
    static Registry* r = new Registry; // never destroyed: modules may check during unload
    return *r;
}

std::atomic<int> active_count{0};

bool contains_nocase(std::u16string_view hay, std::u16string_view needle) {
    if (needle.size() > hay.size())
        return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (equal_nocase(hay.substr(i, needle.size()), needle))
            return true;
    return false;
}

} // namespace

int arm(const Fault& fault) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    int id = r.next_id++;
    r.armed.push_back(Armed{id, fault});
    active_count.fetch_add(1);
    return id;
}

void disarm(int id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& a : r.armed)
        if (a.id == id && a.active) {
            a.active = false;
            active_count.fetch_sub(1);
        }
}

void clear() {
    stop_failing_allocations(); // first: what follows may allocate
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.armed.clear();
    active_count.store(0);
}

unsigned fired(int id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& a : r.armed)
        if (a.id == id)
            return a.fired;
    return 0;
}

Outcome check(const char* function, std::initializer_list<std::u16string_view> subjects) {
    if (active_count.load() == 0)
        return {};
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Every armed fault counts the call, even once an earlier one has failed it, so that "the
    // n-th call" does not depend on the order the faults were armed in. The first to fire wins.
    Outcome outcome;
    for (auto& a : r.armed) {
        if (!a.active || a.fault.function != function)
            continue;
        if (!a.fault.match.empty()) {
            bool any = false;
            for (auto s : subjects)
                any = any || contains_nocase(s, a.fault.match);
            if (!any)
                continue;
        }
        ++a.matched;
        bool fail = false;
        switch (a.fault.when) {
        case When::Always:
            fail = true;
            break;
        case When::Nth:
            fail = a.matched == a.fault.n;
            break;
        case When::FromNth:
            fail = a.matched >= a.fault.n;
            break;
        }
        if (fail && !outcome) {
            ++a.fired;
            outcome = Outcome{true, a.fault.code};
        }
    }
    return outcome;
}

} // namespace qx::faults
