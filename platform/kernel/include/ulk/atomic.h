/* Atomic operations on 32- and 64-bit words. */
#ifndef ULK_ATOMIC_H
#define ULK_ATOMIC_H

#include <stdint.h>

static inline void atomic_inc_32(volatile uint32_t *p) { __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
static inline void atomic_dec_32(volatile uint32_t *p) { __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
static inline uint32_t atomic_inc_32_nv(volatile uint32_t *p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
static inline uint32_t atomic_dec_32_nv(volatile uint32_t *p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
static inline void atomic_add_32(volatile uint32_t *p, int32_t d) { __atomic_add_fetch(p, (uint32_t)d, __ATOMIC_SEQ_CST); }
static inline uint32_t atomic_add_32_nv(volatile uint32_t *p, int32_t d) { return __atomic_add_fetch(p, (uint32_t)d, __ATOMIC_SEQ_CST); }
static inline void atomic_add_64(volatile uint64_t *p, int64_t d) { __atomic_add_fetch(p, (uint64_t)d, __ATOMIC_SEQ_CST); }
static inline uint64_t atomic_add_64_nv(volatile uint64_t *p, int64_t d) { return __atomic_add_fetch(p, (uint64_t)d, __ATOMIC_SEQ_CST); }
static inline uint32_t atomic_cas_32(volatile uint32_t *p, uint32_t cmp, uint32_t nv)
{
    __atomic_compare_exchange_n(p, &cmp, nv, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;
}
static inline uint32_t atomic_swap_32(volatile uint32_t *p, uint32_t nv) { return __atomic_exchange_n(p, nv, __ATOMIC_SEQ_CST); }
static inline void membar_producer(void) { __atomic_thread_fence(__ATOMIC_RELEASE); }
static inline void membar_consumer(void) { __atomic_thread_fence(__ATOMIC_ACQUIRE); }

#endif
