/*
 * The kernel objects under the zr_ layer's locks, events and timers on this
 * platform. Included by zr_os.h only.
 */
#ifndef ZR_OS_PLATFORM_H
#define ZR_OS_PLATFORM_H

#include "ulk/clock.h"
#include "ulk/sync.h"

typedef kmutex_t zr_os_mutex;
typedef kcondvar_t zr_os_cond;
typedef timeout_id_t zr_os_timeout_id;

#endif
