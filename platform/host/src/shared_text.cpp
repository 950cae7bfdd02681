// Short texts held once for the process: the option words a calling layer
// passes on every call ("replicate", "unpadded", ...) as char arrays that every
// call shares, instead of a new array per call.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

#include "internal.h"

namespace pixo::host {
namespace {

constexpr size_t kSlotBytes = 64;  // a text of up to 64 bytes per slot
constexpr size_t kSlots = 256;     // texts held at most; later ones are built per call

// The characters of every shared text live in one mapping that is read-only
// except while a new text is written into it (under the table's mutex), so
// that no module can change a text another call is reading.
struct TextTable {
    std::mutex mutex;
    std::unordered_map<std::string, const hxArray*> arrays;  // guarded by mutex
    char* slots = nullptr;                                   // kSlots * kSlotBytes bytes
    bool unavailable = false;                                // the mapping could not be made
};

// Never destroyed: the arrays stay valid for the process's life, as calls on
// other threads may still read them while the program's statics go.
TextTable& table() {
    static TextTable* t = new TextTable;
    return *t;
}

// Writes `bytes` into slot `k`, leaving the mapping read-only again.
bool writeSlot(TextTable& t, size_t k, const char* bytes, size_t n) {
    if (t.slots == nullptr && !t.unavailable) {
        void* p = mmap(nullptr, kSlots * kSlotBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) t.unavailable = true;
        else t.slots = static_cast<char*>(p);
    }
    if (t.slots == nullptr) return false;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char* slot = t.slots + k * kSlotBytes;
    char* first = t.slots + (k * kSlotBytes) / page * page;
    if (mprotect(first, page, PROT_READ | PROT_WRITE) != 0) return false;
    std::memcpy(slot, bytes, n);
    mprotect(first, page, PROT_READ);
    return true;
}

}  // namespace

const hxArray* sharedText(std::string_view text) {
    if (text.empty() || text.size() > kSlotBytes) return nullptr;
    TextTable& t = table();
    std::lock_guard lock(t.mutex);
    const std::string key(text);
    if (auto it = t.arrays.find(key); it != t.arrays.end()) return it->second;
    if (t.arrays.size() >= kSlots || !writeSlot(t, t.arrays.size(), text.data(), text.size())) return nullptr;
    // A header of its own, never destroyed and not counted among the live
    // arrays (it is the host's, like its table of modules, not a call's).
    auto* a = new hxArray_tag;
    a->classID = hxCHAR_CLASS;
    a->dims = {1, text.size()};
    a->realData = t.slots + t.arrays.size() * kSlotBytes;
    t.arrays.emplace(key, a);
    return a;
}

}  // namespace pixo::host
