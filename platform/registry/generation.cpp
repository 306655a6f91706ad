// The change counters in a shared file beside the database.
#include "generation.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace qx::registry::detail {

bool Generation::open(const std::string& db_path, bool writable) {
    constexpr std::size_t kBytes = (1 + kKeySlots) * sizeof(std::uint64_t);
    std::string path = db_path + "-qxgen";
    int fd = writable ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                      : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(kBytes) ||
                                        (writable && ::ftruncate(fd, kBytes) == 0));
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ok ? ::mmap(nullptr, kBytes, prot, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    counters_ = static_cast<std::uint64_t*>(p);
    writable_ = writable;
    return true;
}

Generation::~Generation() {
    if (counters_)
        ::munmap(counters_, (1 + kKeySlots) * sizeof(std::uint64_t));
}

namespace {

std::uint64_t load_counter(std::uint64_t* c) {
    // Without the shared counters nothing may be cached: an odd value says so.
    return c ? std::atomic_ref<std::uint64_t>(*c).load() : 1;
}

void begin_counter(std::uint64_t* p) {
    std::atomic_ref<std::uint64_t> c(*p);
    // From even to odd; if a killed writer left it odd, still move it.
    c.fetch_add(c.load() % 2 == 0 ? 1 : 2);
}

void end_counter(std::uint64_t* p) {
    std::atomic_ref<std::uint64_t> c(*p);
    c.fetch_add(c.load() % 2 == 1 ? 1 : 2);
}

} // namespace

std::uint64_t Generation::load() const {
    return load_counter(counters_);
}

std::uint64_t Generation::load_values(std::int64_t key) const {
    return counters_ ? load_counter(slot(key)) : 1;
}

void Generation::begin_write() {
    if (counters_ && writable_)
        begin_counter(counters_);
}

void Generation::end_write() {
    if (counters_ && writable_)
        end_counter(counters_);
}

void Generation::begin_value_write(std::int64_t key) {
    if (counters_ && writable_)
        begin_counter(slot(key));
}

void Generation::end_value_write(std::int64_t key) {
    if (counters_ && writable_)
        end_counter(slot(key));
}

} // namespace qx::registry::detail
