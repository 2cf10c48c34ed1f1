// Statically defined probes: one optional callback for all of them.
#include "ulk/sdt.h"

extern "C" {
ulk_sdt_hook_fn ulk_sdt_hook = nullptr;

void ulk_sdt_set_hook(ulk_sdt_hook_fn fn)
{
    __atomic_store_n(&ulk_sdt_hook, fn, __ATOMIC_RELEASE);
}
}
