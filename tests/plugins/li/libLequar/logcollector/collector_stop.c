/* The stop flag is atomic and only visible to C; tests clear it here. */
#include "collector_stop.h"
#include "shim/lequar2zr.h"

void lqt_clear_stop(void)
{
    stopThread = 0;
}
