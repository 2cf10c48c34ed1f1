/*
 * Virtual CPUs and pre-emption control.
 *
 * Each thread is given a virtual CPU at first use (round robin). While a
 * thread has pre-emption disabled it owns its CPU's slot (a mutex per CPU),
 * so per-CPU data stays single-writer even with more threads than CPUs.
 * Nothing may block on another lock while pre-emption is disabled.
 */
#ifndef ULK_CPU_H
#define ULK_CPU_H

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ULK_MAX_CPUS 64

void kpreempt_disable(void);
void kpreempt_enable(void);
/* The current thread's CPU id (CPU->cpu_id). */
int ulk_cpu_id(void);
/* Highest CPU id + 1. */
int ulk_max_ncpus(void);
/* Harness: the number of CPUs (1..ULK_MAX_CPUS; 0 = online CPUs). Change it
 * only while no module is loaded. */
void ulk_cpu_set_count(int n);
/* Harness: pin the calling thread to a CPU id. */
void ulk_cpu_bind(int id);
/* Bytes of stack between the current frame and the end of the thread's stack. */
size_t ulk_stack_avail(void);

#ifdef __cplusplus
}
#endif
#endif
