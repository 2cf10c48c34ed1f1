/*
 * The verifier's start and stop ("mod:verifier") and the standby pulse: a
 * self-re-arming callout that, while the configuration asks for standby
 * operation, sends a signed IPv4 datagram on the standby adapter so that a
 * standby peer sees this host's filter alive.
 *
 * Pulse frame (78 bytes, multi-byte fields in network order):
 *
 *   Ethernet  0   6   destination: the adapter's address, last byte + 1
 *             6   6   source: the adapter's address
 *             12  2   0x0800
 *   IPv4      0   20  0x45, TOS 0, total length 64, the identification
 *                     counter, no fragmentation, TTL 14, protocol 99,
 *                     checksum, source 169.254.x.y (x.y: the low 16 bits of
 *                     standbyDestIp), destination standbyDestIp
 *   payload   0   1   version 1
 *             1   1   0
 *             2   2   1 while the cold-start window is open, else 0
 *             4   4   UTC seconds
 *             8   8   sequence number
 *             16  8   0
 *             24  20  HMAC-SHA1 of payload bytes 0-23, keyed with the 16
 *                     bytes of variables 56-59 as stored
 *
 * The identification counter (starts at 99) advances after every run of the
 * callout, whether or not a pulse left; the sequence number (starts at 1)
 * advances with every pulse built. Both are touched only by the callout. A
 * run without a configuration, or with standby off or host detection on,
 * comes again in 10 s; otherwise the period is standbyPulse in whole
 * seconds, at least one, so that no value can make the callout spin. The
 * pulse key is never traced.
 */
#include "core_dom.h"
#include "qva_ioctl.h"
#include "ssl/ssl_hmac.h"
#include "verifier.h"
#include "zr_trace.h"

#define PULSE_RETRY_SEC 10
#define PULSE_FIRST_SEC 10
#define PULSE_MIN_SEC 1
#define PULSE_FIRST_IDENT 99
#define PULSE_FIRST_SEQ 1
#define PULSE_ADAPTER_MAX 31
#define PULSE_ETH_LEN 14
#define PULSE_IP_LEN 20
#define PULSE_PAYLOAD_LEN 44
#define PULSE_SIGNED_LEN 24
#define PULSE_KEY_LEN 16
#define PULSE_TTL 14
#define PULSE_PROTO 99
#define PULSE_VERSION 1

struct pulse_frame {
	uint8_t eth[PULSE_ETH_LEN];
	uint8_t ip[PULSE_IP_LEN];
	uint8_t payload[PULSE_PAYLOAD_LEN];
};

static zr_timer pulse_timer;
static uint16_t pulse_ident; /* [callout] */
static uint64_t pulse_seq;   /* [callout] */

static void
pulse_arm(uint32_t sec)
{
	zr_time_interval iv;

	zr_time_interval_from_sec(&iv, sec);
	if (zr_timer_run_in(&pulse_timer, &iv) != 0)
		ZR_TRACE(1, "net", "casp pulse timer not armed");
}

static uint32_t
pulse_period_sec(const uint8_t *conf)
{
	uint32_t sec = core_conf_var(conf, VERIFIER_VAR_STANDBY_PULSE) / 1000;

	return sec < PULSE_MIN_SEC ? PULSE_MIN_SEC : sec;
}

static void
pulse_build_payload(struct core_dom_sdh_object *dom, uint8_t *p)
{
	zr_time now;

	zr_get_utc_time(&now);
	p[0] = PULSE_VERSION;
	core_put_be16(p + 2, qva_is_in_coldstart(dom) ? 1 : 0);
	core_put_be32(p + 4, zr_time_to_unix_epoch_in_sec(&now));
	core_put_be32(p + 8, (uint32_t)(pulse_seq >> 32));
	core_put_be32(p + 12, (uint32_t)pulse_seq);
	pulse_seq++;
}

/* standbyDestIp is held in network order: its first two bytes in memory are
 * the address's first two. */
static void
pulse_build_ip(const uint8_t *conf, uint8_t *ip)
{
	uint32_t dst = core_conf_var(conf, VERIFIER_VAR_STANDBY_DEST_IP);

	ip[0] = 0x45;
	core_put_be16(ip + 2, PULSE_IP_LEN + PULSE_PAYLOAD_LEN);
	core_put_be16(ip + 4, pulse_ident);
	ip[8] = PULSE_TTL;
	ip[9] = PULSE_PROTO;
	zr_memcpy(ip + 16, &dst, 4);
	ip[12] = 169;
	ip[13] = 254;
	ip[14] = ip[18];
	ip[15] = ip[19];
	zr_set_ip_xsum(ip);
}

/* The Ethernet header from the adapter's 6-byte link address; an adapter
 * whose information cannot be read, or whose address is not an Ethernet
 * one, sends nothing. */
static int
pulse_fill_eth(struct core_dom_sdh_object *dom, uint32_t adapter, uint8_t *eth)
{
	struct zr_dev_info_s info;
	int rc;

	if ((rc = zr_dev_get_info_for_id(&info, dom, adapter)) != 0)
		return rc;
	if (info.lladdr_len != 6)
		return ZR_ERR_NO_DEV;
	zr_memcpy(eth, info.lladdr, 6);
	eth[5]++;
	zr_memcpy(eth + 6, info.lladdr, 6);
	core_put_be16(eth + 12, ETHERTYPE_IP);
	return 0;
}

static int
pulse_sign(const uint8_t *conf, uint8_t *payload)
{
	uint8_t key[PULSE_KEY_LEN];
	uint8_t *sig = payload + PULSE_SIGNED_LEN;
	struct hmac_ctx *ctx;
	int rc;

	if ((ctx = zr_zalloc(sizeof(*ctx))) == NULL) {
		ZR_TRACE(3, "net.packet", " casp mac alloc error");
		return ZR_ERR_NOMEM;
	}
	for (int i = 0; i < 4; i++) {
		uint32_t word = core_conf_var(conf, VERIFIER_VAR_STANDBY_SECRET + (uint32_t)i);

		zr_memcpy(key + 4 * i, &word, 4);
	}
	rc = hMAC_Init(ctx, &hmac_sha1, key, sizeof(key));
	if (rc == 0)
		hMAC_GetDigest(ctx, sig, payload, PULSE_SIGNED_LEN);
	hmac_ctx_wipe(ctx);
	zr_free(ctx);
	zr_memset(key, 0, sizeof(key));
	if (rc == 0)
		ZR_TRACE(3, "net", "casp pkt sig: %02x:%02x:%02x:%02x:%02x:%02x", sig[0], sig[1],
		    sig[2], sig[3], sig[4], sig[5]);
	return rc;
}

static int
pulse_send(struct core_dom_sdh_object *dom, const uint8_t *conf)
{
	uint32_t adapter = core_conf_var(conf, VERIFIER_VAR_STANDBY_ADAPTER);
	struct pulse_frame f;
	const uint8_t *d = f.eth, *s = f.eth + 6;
	int rc;

	zr_memset(&f, 0, sizeof(f));
	pulse_build_payload(dom, f.payload);
	pulse_build_ip(conf, f.ip);
	/* interface ids run from 1: row 0 is never an interface */
	if (adapter == 0 || adapter > PULSE_ADAPTER_MAX)
		return ZR_ERR_NO_CONFIG;
	if ((rc = pulse_fill_eth(dom, adapter, f.eth)) != 0)
		return rc;
	if ((rc = pulse_sign(conf, f.payload)) != 0)
		return rc;
	rc = zr_dev_inject(dom, adapter, ZR_INJECT_OUT, f.eth, sizeof(f.eth), f.ip, sizeof(f.ip),
	    NULL, 0, f.payload, sizeof(f.payload));
	ZR_TRACE(3, "net",
	    "casp pulse: dev_id=%d %02x:%02x:%02x:%02x:%02x:%02x -> "
	    "%02x:%02x:%02x:%02x:%02x:%02x(rc=%d)\n",
	    (int)adapter, s[0], s[1], s[2], s[3], s[4], s[5], d[0], d[1], d[2], d[3], d[4], d[5], rc);
	return rc;
}

void
casp_pulse_emit(void *arg)
{
	struct core_dom_sdh_object *dom = arg;
	const uint8_t *conf = qva_get_filter_config(dom);
	uint32_t period = PULSE_RETRY_SEC;
	int rc;

	if (conf == NULL) {
		ZR_TRACE(3, "net", "casp no config: %p", (const void *)conf);
	} else if (core_conf_var(conf, VERIFIER_VAR_STANDBY) == 0 ||
	    core_conf_var(conf, VERIFIER_VAR_HOST_DETECT_MODE) != 0) {
		ZR_TRACE(3, "net", "casp standby disabled");
	} else {
		period = pulse_period_sec(conf);
		if ((rc = pulse_send(dom, conf)) != 0)
			ZR_TRACE(2, "net", "casp pulse error: %d", rc);
	}
	pulse_ident++;
	pulse_arm(period);
}

int
coord_init(void)
{
	pulse_ident = PULSE_FIRST_IDENT;
	pulse_seq = PULSE_FIRST_SEQ;
	zr_timer_init(&pulse_timer, casp_pulse_emit, core_dom_alloc());
	pulse_arm(PULSE_FIRST_SEC);
	return 0;
}

/*
 * The pulse reads the domain's configuration; "mod:verifier" is a global
 * component and stops after the domain is gone, so the domain's own
 * teardown stops the callout first (the stop waits for a running pulse).
 * A later coord_exit finds it stopped.
 */
void
coord_pulse_stop(void)
{
	zr_timer_stop(&pulse_timer);
}

void
coord_exit(void)
{
	zr_timer_stop(&pulse_timer);
	zr_timer_exit(&pulse_timer);
}

int
verifier_init(void)
{
	return coord_init();
}

int
verifier_exit(void)
{
	coord_exit();
	return 0;
}
