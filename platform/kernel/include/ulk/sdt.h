/*
 * Statically defined probes: each probe calls the registered callback, when
 * there is one, with its name and up to four arguments.
 */
#ifndef ULK_SDT_H
#define ULK_SDT_H

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ulk_sdt_hook_fn)(const char *name, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                                uintptr_t a3);
void ulk_sdt_set_hook(ulk_sdt_hook_fn fn);
extern ulk_sdt_hook_fn ulk_sdt_hook;

#define ULK_SDT_FIRE(name, a0, a1, a2, a3)                                                        \
    do {                                                                                       \
        ulk_sdt_hook_fn ulk_sdt_fn_ = __atomic_load_n(&ulk_sdt_hook, __ATOMIC_ACQUIRE);        \
        if (ulk_sdt_fn_)                                                                       \
            ulk_sdt_fn_(#name, (uintptr_t)(a0), (uintptr_t)(a1), (uintptr_t)(a2),              \
                        (uintptr_t)(a3));                                                      \
    } while (0)

#define DTRACE_PROBE(name) ULK_SDT_FIRE(name, 0, 0, 0, 0)
#define DTRACE_PROBE1(name, t1, a1) ULK_SDT_FIRE(name, a1, 0, 0, 0)
#define DTRACE_PROBE2(name, t1, a1, t2, a2) ULK_SDT_FIRE(name, a1, a2, 0, 0)
#define DTRACE_PROBE3(name, t1, a1, t2, a2, t3, a3) ULK_SDT_FIRE(name, a1, a2, a3, 0)
#define DTRACE_PROBE4(name, t1, a1, t2, a2, t3, a3, t4, a4) ULK_SDT_FIRE(name, a1, a2, a3, a4)

#ifdef __cplusplus
}
#endif
#endif
