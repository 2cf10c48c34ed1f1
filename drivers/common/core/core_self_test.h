/*
 * Packet self-tests: consistency checks of the platform packet (zr_pkt) as
 * it enters the hook, of the parsed packet object (core_pkt), and a payload
 * scan that checks a CRC-32 carried in test traffic. They only report (a
 * warning and a trace line per failed check); verdicts never change.
 *
 * The self-test word qva_stconf switches them: bit 0 the zr_pkt test, bit 1
 * the core_pkt test, bits 16-31 the scan port (0 off, 0xFFFF every IP
 * packet, otherwise TCP and UDP packets from or to that port). Commands 60
 * and 61 are not routed, so only a caller inside the kernel sets the word.
 */
#ifndef CORE_SELF_TEST_H
#define CORE_SELF_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct zr_pkt;
struct core_pkt;

#define QVA_STCONF_ZR_PKT 0x1u
#define QVA_STCONF_CORE_PKT 0x2u
#define QVA_STCONF_SCAN_SHIFT 16
#define QVA_STCONF_SCAN_ALL 0xFFFFu
#define QVA_SCAN_MARKER "QVA-PKT-SCN"
#define QVA_SCAN_MIN_FRAME 100

extern volatile uint32_t qva_stconf;

int core_self_test_ioctl_set(const void *in, uint32_t in_len, int mode);
int core_self_test_ioctl_get(void *out, uint32_t out_len, int mode, uint32_t *out_used);

/* 0 when every check passes, else -10032 (zr_pkt and scan) or -10033
 * (core_pkt) at the first failed check; the result also goes to *result
 * when given. */
int do_core_self_test_zr_pkt_sanity(int *result, struct zr_pkt *pkt);
int do_core_self_test_core_pkt_sanity(int *result, struct core_pkt *pkt);
int do_core_self_test_core_pkt_scan(int *result, struct core_pkt *pkt);

/* The hook's two call sites: on entry, and after the parse. */
void core_self_test_on_entry(struct zr_pkt *pkt);
void core_self_test_after_parse(struct core_pkt *pkt);

#ifdef __cplusplus
}
#endif
#endif
