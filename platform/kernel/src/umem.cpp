// The calling thread's user address space: registered ranges that
// ddi_copyin/ddi_copyout accept, so that a driver reading or writing past a
// caller's buffer gets a fault (-1) instead of silently touching memory.
#include <sys/mman.h>

#include <cstring>
#include <utility>
#include <vector>

#include "ulk/harness.h"
#include "ulk_internal.h"

namespace {
thread_local std::vector<std::pair<uintptr_t, size_t>> t_ranges;
}

namespace ulk {

bool umem_ok(const void *addr, size_t len)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    if (a == 0)
        return false;
    for (const auto &r : t_ranges) {
        if (a >= r.first && a - r.first <= r.second && len <= r.second - (a - r.first))
            return true;
    }
    return false;
}

}  // namespace ulk

extern "C" void ulk_umem_register(const void *base, size_t len)
{
    t_ranges.emplace_back(reinterpret_cast<uintptr_t>(base), len);
}

extern "C" void ulk_umem_unregister(const void *base)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(base);
    for (auto it = t_ranges.begin(); it != t_ranges.end(); ++it) {
        if (it->first == a) {
            t_ranges.erase(it);
            return;
        }
    }
}

extern "C" void ulk_umem_clear(void)
{
    t_ranges.clear();
}

extern "C" void *ulk_umem_alloc32(size_t len)
{
    void *p = mmap(nullptr, len ? len : 1, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (reinterpret_cast<uintptr_t>(p) + len > 0xFFFFFFFFull) {
        munmap(p, len ? len : 1);
        return nullptr;
    }
    return p;
}

extern "C" void ulk_umem_free32(void *p, size_t len)
{
    if (p)
        munmap(p, len ? len : 1);
}

extern "C" int ddi_copyin(const void *uaddr, void *kaddr, size_t len, int flags)
{
    if (len == 0)
        return 0;
    if (!(static_cast<unsigned>(flags) & FKIOCTL) && !ulk::umem_ok(uaddr, len))
        return -1;
    memcpy(kaddr, uaddr, len);
    return 0;
}

extern "C" int ddi_copyout(const void *kaddr, void *uaddr, size_t len, int flags)
{
    if (len == 0)
        return 0;
    if (!(static_cast<unsigned>(flags) & FKIOCTL) && !ulk::umem_ok(uaddr, len))
        return -1;
    memcpy(uaddr, kaddr, len);
    return 0;
}

extern "C" int copyin(const void *uaddr, void *kaddr, size_t len)
{
    return ddi_copyin(uaddr, kaddr, len, 0);
}

extern "C" int copyout(const void *kaddr, void *uaddr, size_t len)
{
    return ddi_copyout(kaddr, uaddr, len, 0);
}

extern "C" uint_t ddi_model_convert_from(uint_t model)
{
    return (model & FMODELS) == DATAMODEL_ILP32 ? DDI_MODEL_ILP32 : DDI_MODEL_NONE;
}
