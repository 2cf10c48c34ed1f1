/* Stand-in until the module that owns this entry point provides it; delete
 * this file then. One entry point per file, so a program may supply its own. */
#include "shim/lequar2zr.h"

void LQ_RulesRunEnd(void) {}
