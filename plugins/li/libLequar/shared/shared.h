/* The engine's support library: containers, validators and diagnostics. */
#ifndef LQ_SHARED_H
#define LQ_SHARED_H

#include "shared/debug_op.h"
#include "shared/hash_op.h"
#include "shared/list_op.h"
#include "shared/store_op.h"
#include "shared/text_op.h"
#include "shared/validate_op.h"
#include "shared/regex_op.h"

#endif
