/* Host-information state. This system keeps no host-information database:
 * every host-information message is reported and dropped. */
#include <stdio.h>

#include "decoder.h"

/* Process-wide error count; never reset. */
int hi_err;

FILE *HI_File(void)
{
    return NULL;
}
