/* Clears the collector's stop flag, which only C code can reach (it is atomic). */
#ifndef LQT_COLLECTOR_STOP_H
#define LQT_COLLECTOR_STOP_H

#ifdef __cplusplus
extern "C" {
#endif

void lqt_clear_stop(void);

#ifdef __cplusplus
}
#endif

#endif
