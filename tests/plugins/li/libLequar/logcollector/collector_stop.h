/* Clears the collector's stop flag between tests. */
#ifndef LQT_COLLECTOR_STOP_H
#define LQT_COLLECTOR_STOP_H

void lqt_clear_stop(void);

#endif
