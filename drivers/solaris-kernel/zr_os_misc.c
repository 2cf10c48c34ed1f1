/* zr_ CPU identity, console, strings, caller copies and random numbers. */
#include <stdio.h>
#include <string.h>

#include "ulk/cmn_err.h"
#include "ulk/cpu.h"
#include "ulk/ddi.h"
#include "ulk/random.h"
#include "zr_os.h"

int zr_get_cpu(void)
{
    kpreempt_disable();
    return ulk_cpu_id();
}

void zr_put_cpu(int cpu)
{
    (void)cpu;
    kpreempt_enable();
}

int zr_get_cpu_unsafe(void)
{
    return ulk_cpu_id();
}

int zr_get_max_cpu(void)
{
    return ulk_max_ncpus();
}

size_t zr_stack_avail(void)
{
    return ulk_stack_avail();
}

int zr_can_sleep(void)
{
    return 1;
}

void zr_vwarn(const char *fmt, va_list ap)
{
    vcmn_err(CE_WARN, fmt, ap);
}

void zr_warn(const char *fmt, ...)
{
    va_list ap;

    va_start(ap, fmt);
    zr_vwarn(fmt, ap);
    va_end(ap);
}

void zr_panic(void)
{
    cmn_err(CE_WARN, "System Panic, ZR-QVS\n");
    ulk_log_backtrace(CE_WARN);
}

void *zr_memmove(void *dst, const void *src, size_t n)
{
    return memmove(dst, src, n);
}

void *(zr_memcpy)(void *dst, const void *src, size_t n)
{
    return memcpy(dst, src, n);
}

void *(zr_memset)(void *dst, int byte, size_t n)
{
    return memset(dst, byte & 0xFF, n);
}

int (zr_memcmp)(const void *a, const void *b, size_t n)
{
    return memcmp(a, b, n);
}

void *zr_memchr(const void *s, int byte, size_t n)
{
    return memchr(s, byte, n);
}

int zr_string_compare(const char *a, const char *b, size_t n)
{
    return strncmp(a, b, n);
}

size_t zr_string_length(const char *s, size_t max)
{
    return strnlen(s, max);
}

int zr_string_copy(char *dst, size_t dst_size, const char *src, size_t max)
{
    /* max 0 copies nothing (max - 1 would wrap around). */
    size_t n = max == 0 ? 0 : strnlen(src, max - 1);

    if (n >= dst_size)
        return ZR_ERR_NOSPACE;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}

int zr_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    return vsnprintf(buf, size, fmt, ap);
}

int zr_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    int n;

    va_start(ap, fmt);
    n = zr_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int zr_copy_mode(void *dst, const void *src, size_t n, int mode)
{
    switch (mode) {
    case ZR_COPY_KERNEL:
        if (n)
            memcpy(dst, src, n);
        return 0;
    case ZR_COPY_OUT:
        return ddi_copyout(src, dst, n, 0) == 0 ? 0 : ZR_ERR_FAULT;
    case ZR_COPY_IN:
        return ddi_copyin(src, dst, n, 0) == 0 ? 0 : ZR_ERR_FAULT;
    default:
        return ZR_ERR_INVAL;
    }
}

uint32_t zr_crypto_random_u32(void)
{
    uint32_t v = 0;

    (void)random_get_bytes((uint8_t *)&v, sizeof v);
    return v;
}
