/* Everything the user-space kernel layer offers a driver. */
#ifndef ULK_KERNEL_H
#define ULK_KERNEL_H

#include "ulk/atomic.h"
#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk/cpu.h"
#include "ulk/ddi.h"
#include "ulk/kmem.h"
#include "ulk/random.h"
#include "ulk/sdt.h"
#include "ulk/sync.h"
#include "ulk/types.h"

#endif
