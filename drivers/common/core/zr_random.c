/*
 * Component "core:random": the driver's locked pseudo-random generator.
 * Park-Miller's multiplier 16807 with Schrage's decomposition, in plain
 * unsigned 32-bit arithmetic and without the 2^31 - 1 correction of a
 * negative step, exactly as the driver has always produced its sequence
 * (IP ids, hash seeds). It is weak and time-seeded: nothing secret may come
 * from it (zr_crypto_random_u32 is the kernel's random source).
 */
#include "zr_trace.h"

static zr_spinlock prng_lock;
static uint32_t prng_seed;       /* [prng_lock] */
static volatile int prng_ready;  /* set once the lock exists */

int zr_prng_init(void)
{
    zr_hp_time now;

    zr_spinlock_init(&prng_lock, 0);
    zr_get_hp_time(&now);
    prng_seed = (uint32_t)zr_hp_time_to_usec(&now);
    prng_ready = 1;
    return 0;
}

void zr_prng_exit(void)
{
    if (!prng_ready)
        return;
    prng_ready = 0;
    zr_spinlock_clear(&prng_lock);
}

void zr_prng_seed(uint32_t seed)
{
    if (!prng_ready)
        zr_prng_init();
    zr_spin_lock(&prng_lock);
    prng_seed = seed;
    zr_spin_unlock(&prng_lock);
}

uint32_t zr_pseudo_random_u32(void)
{
    uint32_t s, next;

    if (!prng_ready) {
        zr_prng_init();
        zr_warn("need to call zr_prng_init() from init code\n");
    }
    zr_spin_lock(&prng_lock);
    s = prng_seed;
    next = 16807u * (s % 127773u) - 2836u * (s / 127773u);
    if (next == 0)
        next = 0x7FFFFFFFu;
    prng_seed = next;
    zr_spin_unlock(&prng_lock);
    return next;
}
