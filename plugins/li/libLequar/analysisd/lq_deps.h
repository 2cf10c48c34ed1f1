/* The engine's lower layers that the analysis and the collector use:
 * tracked resources and host channels, support library, pattern languages,
 * XML reader and configuration records. */
#ifndef LQ_DEPS_H
#define LQ_DEPS_H

#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"
#include "shared/shared.h"
#include "lq_regex/lq_regex.h"
#include "lq_xml/lq_xml.h"
#include "config/config.h"

#endif
