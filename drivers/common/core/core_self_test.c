/*
 * Packet self-tests (see core_self_test.h). Every check has a short name; a
 * failed check warns "qva: self test <name> failed on <condition>
 * (<test>:<line>) rc=<status>", traces the same text at level 2 in "net",
 * releases what the test holds and ends the test.
 */
#include "core_self_test.h"

#include "core_pkt.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_errors.h"
#include "zr_os.h"
#include "zr_pkt.h"
#include "zr_trace.h"

volatile uint32_t qva_stconf;

#define ST_NO_CALL (-10000)
#define ST_FRAME_MIN 20u
#define ST_FRAME_MAX 65536u

static int
st_fail(const char *test, int err, const char *name, const char *cond, int line, int status)
{
	zr_warn("qva: self test %s failed on %s (%s:%d) rc=%d\n", name, cond, test, line, status);
	ZR_TRACE(2, "net", "self test %s failed on %s (%s:%d) rc=%d", name, cond, test, line, status);
	return err;
}

/* A usable object address: at least 4096, and the object does not wrap. */
static int
st_valid(const void *p, size_t size)
{
	uintptr_t a = (uintptr_t)p;

	return a >= 4096 && a + size > a;
}

#define ZP_FAIL(name, cond, status) \
	st_fail("zrpkt", ZR_ERR_ZRPKT_SELFTEST, (name), (cond), __LINE__, (status))
#define CP_FAIL(name, cond, status) \
	st_fail("corepkt", ZR_ERR_COREPKT_SELFTEST, (name), (cond), __LINE__, (status))
#define SC_FAIL(name, cond, status) \
	st_fail("pkt_scan", ZR_ERR_ZRPKT_SELFTEST, (name), (cond), __LINE__, (status))

/* Fails the test with `fail` when the condition does not hold. */
#define ST_CHECK(fail, name, cond) \
	do { \
		if (!(cond)) \
			return fail(name, #cond, ST_NO_CALL); \
	} while (0)

static int
st_result(int *result, int rc)
{
	if (result != NULL)
		*result = rc;
	return rc;
}

/* ---- zr_pkt ------------------------------------------------------------------ */

/* Check names of one sequential read: "<prefix>_<what>". */
static const char *
st_name(char *buf, size_t size, const char *prefix, const char *what)
{
	zr_snprintf(buf, size, "%s_%s", prefix, what);
	return buf;
}

/* One full read of the packet: every chunk valid, the total the frame
 * length, ended by -10028; its CRC-32 in *crc. The read is always ended. */
static int
zr_seqread(struct zr_pkt *zp, uint32_t frame_len, const char *prefix, int first, uint32_t *crc)
{
	char name[48];
	const uint8_t *data;
	uint32_t len, total = 0;
	int rc = zp->ops.read_start(zp);

	if (rc != 0)
		return ZP_FAIL(st_name(name, sizeof(name), prefix, "no_start"), "read_start() == 0", rc);
	if (first && zp->ops.read_start(zp) == 0) {
		zp->ops.read_end(zp);
		return ZP_FAIL("seqread_allow_concurrent", "read_start() != 0", ST_NO_CALL);
	}
	*crc = 0;
	while ((rc = zp->ops.read(zp, &data, &len)) == 0) {
		const char *what = NULL, *cond = NULL;

		if (data == NULL)
			what = "ptr_null", cond = "data != NULL";
		else if (!st_valid(data, len))
			what = "ptr_invalid", cond = "valid(data)";
		else if (len == 0)
			what = "len_zero", cond = "len != 0";
		else if (total + len > frame_len)
			what = "overrun", cond = "total_read <= frame_len";
		if (what != NULL) {
			ZR_TRACE(2, "net", "total_read=%d frame_len=%d", (int)(total + len), (int)frame_len);
			zp->ops.read_end(zp);
			return ZP_FAIL(st_name(name, sizeof(name), prefix, what), cond, ST_NO_CALL);
		}
		*crc = qva_crc32(*crc, data, len);
		total += len;
	}
	zp->ops.read_end(zp);
	if (rc != ZR_ERR_ITER_DONE)
		return ZP_FAIL(st_name(name, sizeof(name), prefix, "fail"), "rc == ZR_ERR_ITER_DONE", rc);
	if (total != frame_len)
		return ZP_FAIL(st_name(name, sizeof(name), prefix, "incomplete"), "total_read == frame_len",
		    ST_NO_CALL);
	return 0;
}

static int
zr_pkt_sanity(struct zr_pkt *zp)
{
	uint8_t *hdr = NULL;
	uint32_t hdr_len = 0, frame_len, crc1, crc2;
	uint16_t etype = 0;
	int rc;

	ST_CHECK(ZP_FAIL, "zrpkt_null", zp != NULL);
	ST_CHECK(ZP_FAIL, "zrpkt_invalid", st_valid(zp, sizeof(*zp)));
	ST_CHECK(ZP_FAIL, "zrpkt_ops_gfh_null", zp->ops.get_frame_header != NULL);
	ST_CHECK(ZP_FAIL, "zrpkt_ops_gl_null", zp->ops.get_length != NULL);
	ST_CHECK(ZP_FAIL, "zrpkt_ops_rs_null", zp->ops.read_start != NULL);
	ST_CHECK(ZP_FAIL, "zrpkt_ops_rd_null", zp->ops.read != NULL);
	ST_CHECK(ZP_FAIL, "zrpkt_ops_re_null", zp->ops.read_end != NULL);
	rc = zp->ops.get_frame_header(zp, &hdr, &hdr_len, &etype);
	if (rc != 0)
		return ZP_FAIL("eth_ptr_null", "get_frame_header() == 0", rc);
	ST_CHECK(ZP_FAIL, "eth_ptr_null", hdr != NULL);
	ST_CHECK(ZP_FAIL, "eth_ptr_invalid", st_valid(hdr, hdr_len));
	ST_CHECK(ZP_FAIL, "eth_len_zero", hdr_len != 0);
	ST_CHECK(ZP_FAIL, "eth_bad_type", etype != 0);
	frame_len = zp->ops.get_length(zp);
	ST_CHECK(ZP_FAIL, "frame_too_small", frame_len >= ST_FRAME_MIN);
	ST_CHECK(ZP_FAIL, "frame_too_big", frame_len <= ST_FRAME_MAX);
	if ((rc = zr_seqread(zp, frame_len, "seqread", 1, &crc1)) != 0)
		return rc;
	if ((rc = zr_seqread(zp, frame_len, "seqread2", 0, &crc2)) != 0)
		return rc;
	ST_CHECK(ZP_FAIL, "seqread2_bad_crc", crc1 == crc2);
	return 0;
}

int
do_core_self_test_zr_pkt_sanity(int *result, struct zr_pkt *pkt)
{
	return st_result(result, zr_pkt_sanity(pkt));
}

/* ---- core_pkt ---------------------------------------------------------------- */

/* Reads the first `len` bytes of mode `mode` through the iterator into out;
 * the count read, -1 when the iteration does not start, -2 on an invalid
 * chunk. */
static int
iter_read_all(struct core_pkt *p, int mode, uint8_t *out, uint32_t len, int *read_rc)
{
	const uint8_t *d;
	uint32_t n, got = 0;
	int rc = core_pkt_iterate_start(p, mode, 0);

	*read_rc = rc;
	if (rc != 0)
		return -1;
	while (got < len && (rc = core_pkt_iterate_read(p, &d, &n)) == 0) {
		if (d == NULL || !st_valid(d, n)) {
			core_pkt_iterate_end(p);
			*read_rc = rc;
			return -2;
		}
		/* IP and transport reads run on past their header */
		if (n > len - got)
			n = len - got;
		zr_memcpy(out + got, d, n);
		got += n;
	}
	core_pkt_iterate_end(p);
	*read_rc = rc;
	return (int)got;
}

/* A header read through the iterator equals the cached copy. */
static int
check_hdr_by_iter(struct core_pkt *p, int mode, const uint8_t *cached, uint32_t len, const char *prefix)
{
	uint8_t buf[CORE_PKT_IP_COPY];
	char name[48];
	int rrc, got;

	if (len > sizeof(buf))
		len = sizeof(buf);
	got = iter_read_all(p, mode, buf, len, &rrc);
	if (got == -1)
		return CP_FAIL(st_name(name, sizeof(name), prefix, "no_start"), "iterate_start() == 0", rrc);
	if (got == -2)
		return CP_FAIL(st_name(name, sizeof(name), prefix, "read_invalid"), "valid(data)", rrc);
	if ((uint32_t)got != len)
		return CP_FAIL(st_name(name, sizeof(name), prefix, "read_fail"), "read == len", rrc);
	if (zr_memcmp(buf, cached, len) != 0)
		return CP_FAIL(st_name(name, sizeof(name), prefix, "read_missmatch"), "read == cached",
		    ST_NO_CALL);
	return 0;
}

/* The payload the iterator hands out: the bytes behind a transport header. */
static uint32_t
iterable_payload(const struct core_pkt *p)
{
	return p->trans_hlen != 0 ? p->payload_len : 0;
}

/* One payload iteration: chunks valid and within the payload, ended by
 * -10028; its CRC-32 in *crc. */
static int
payload_iteration(struct core_pkt *p, const char *prefix, uint32_t *crc)
{
	char name[48];
	const uint8_t *d;
	uint32_t n, total = 0;
	int rc = core_pkt_iterate_start(p, CORE_ITER_PAYLOAD, 0);

	*crc = 0;
	if (iterable_payload(p) == 0) {
		if (rc == 0) {
			core_pkt_iterate_end(p);
			return CP_FAIL(st_name(name, sizeof(name), prefix, "unexpected_start"),
			    "iterate_start() != 0", rc);
		}
		return 0;
	}
	if (rc != 0)
		return CP_FAIL(st_name(name, sizeof(name), prefix, "no_start"), "iterate_start() == 0", rc);
	while ((rc = core_pkt_iterate_read(p, &d, &n)) == 0) {
		if (d == NULL || !st_valid(d, n)) {
			core_pkt_iterate_end(p);
			return CP_FAIL(st_name(name, sizeof(name), prefix, "read_invalid"), "valid(data)",
			    ST_NO_CALL);
		}
		if (total + n > p->payload_len) {
			core_pkt_iterate_end(p);
			return CP_FAIL(st_name(name, sizeof(name), prefix, "read_too_big"),
			    "total <= payload_len", ST_NO_CALL);
		}
		*crc = qva_crc32(*crc, d, n);
		total += n;
	}
	core_pkt_iterate_end(p);
	if (rc != ZR_ERR_ITER_DONE)
		return CP_FAIL(st_name(name, sizeof(name), prefix, "fail"), "rc == ZR_ERR_ITER_DONE", rc);
	return 0;
}

static int
check_objects(struct core_pkt *p)
{
	ST_CHECK(CP_FAIL, "pkt_null", p != NULL);
	ST_CHECK(CP_FAIL, "pkt_invalid", st_valid(p, sizeof(*p)));
	ST_CHECK(CP_FAIL, "pkt_zrpkt_null", p->raw_pkt != NULL);
	ST_CHECK(CP_FAIL, "pkt_zrpkt_invalid", st_valid(p->raw_pkt, sizeof(*p->raw_pkt)));
	ST_CHECK(CP_FAIL, "pkt_zrdev_null", p->zrdev != NULL);
	ST_CHECK(CP_FAIL, "pkt_zrdev_invalid", st_valid(p->zrdev, sizeof(*p->zrdev)));
	ST_CHECK(CP_FAIL, "pkt_conf_null", p->conf != NULL);
	ST_CHECK(CP_FAIL, "pkt_conf_invalid", st_valid(p->conf, QVX_HDR_DOM + 8));
	ST_CHECK(CP_FAIL, "pkt_conf_pkt_null", qvx_get_ptr(p->conf, QVX_HDR_PKTENG) != NULL);
	ST_CHECK(CP_FAIL, "pkt_conf_pkt_invalid", st_valid(qvx_get_ptr(p->conf, QVX_HDR_PKTENG), 1));
	ST_CHECK(CP_FAIL, "pkt_conf_pld_null", qvx_get_ptr(p->conf, QVX_HDR_FSET) != NULL);
	ST_CHECK(CP_FAIL, "pkt_conf_pld_invalid", st_valid(qvx_get_ptr(p->conf, QVX_HDR_FSET), 1));
	ST_CHECK(CP_FAIL, "pkt_conf_dom_null", qvx_get_ptr(p->conf, QVX_HDR_DOM) != NULL);
	ST_CHECK(CP_FAIL, "pkt_conf_dom_invalid", st_valid(qvx_get_ptr(p->conf, QVX_HDR_DOM), 1));
	ST_CHECK(CP_FAIL, "pkt_bad_flags",
	    (p->flags & ~(uint32_t)(CORE_PKT_IS_INCOMING | CORE_PKT_IS_OUTGOING | CORE_PKT_IS_INNER)) == 0);
	return 0;
}

static int
check_link_and_net(struct core_pkt *p)
{
	struct zr_pkt *zp = p->raw_pkt;
	uint8_t *hdr = NULL;
	uint32_t hdr_len = 0;
	uint16_t etype = 0;

	(void)zp->ops.get_frame_header(zp, &hdr, &hdr_len, &etype);
	ST_CHECK(CP_FAIL, "eth_hdr_len_missmatch", hdr_len == p->link_len);
	ST_CHECK(CP_FAIL, "eth_data_len_missmatch", zp->ops.get_length(zp) == p->dgram_len);
	ST_CHECK(CP_FAIL, "eth_type_missmatch", etype == p->ethertype);
	if (p->ethertype == ETHERTYPE_IP) {
		ST_CHECK(CP_FAIL, "ipv4_no_hdr", p->dgram_len != 0);
		ST_CHECK(CP_FAIL, "ipv4_hdr_ptr_invalid", st_valid(p->ip_hdr, p->ip_hlen));
		ST_CHECK(CP_FAIL, "ipv4_hdr_len_zero", p->ip_hlen != 0);
		ST_CHECK(CP_FAIL, "ipv4_hdr_too_small", p->ip_hlen >= 20);
		ST_CHECK(CP_FAIL, "ipv4_hdr_bad_ver", (p->ip_hdr[0] >> 4) == 4);
	} else if (p->ethertype == ETHERTYPE_IPV6) {
		ST_CHECK(CP_FAIL, "ipv6_no_hdr", p->dgram_len != 0);
		ST_CHECK(CP_FAIL, "ipv6_hdr_ptr_invalid", st_valid(p->ip_hdr, p->ip_hlen));
		ST_CHECK(CP_FAIL, "ipv6_hdr_len_zero", p->ip_hlen != 0);
		ST_CHECK(CP_FAIL, "ipv6_hdr_too_small", p->ip_hlen >= 40);
		ST_CHECK(CP_FAIL, "ipv6_hdr_bad_ver", (p->ip_hdr[0] >> 4) == 6);
	} else {
		ST_CHECK(CP_FAIL, "unsupnet_has_net_hdr", p->ip_hlen == 0);
		ST_CHECK(CP_FAIL, "unsupnet_has_trans_hdr", p->trans_hlen == 0);
		return 0;
	}
	return check_hdr_by_iter(p, CORE_ITER_IP, p->ip_hdr, p->ip_hlen, "iterate_iph");
}

/* The least header length of TCP, UDP and ICMP, or 0 for another transport. */
static uint32_t
trans_min(uint16_t proto, const char **prefix)
{
	switch (proto) {
	case 6:
		*prefix = "tcp";
		return 20;
	case 17:
		*prefix = "udp";
		return 8;
	case 1:
	case 58:
		*prefix = "icmp";
		return 8;
	default:
		return 0;
	}
}

static int
check_transport(struct core_pkt *p)
{
	const char *prefix = NULL;
	char name[48];
	uint32_t min = trans_min(p->proto, &prefix);
	uint32_t cached = p->trans_hlen < CORE_PKT_TRANS_COPY ? p->trans_hlen : CORE_PKT_TRANS_COPY;

	if (min != 0) {
		if (p->frag & CORE_FRAG_OFFSET_MASK) {
			if (p->trans_hlen != 0)
				return CP_FAIL(st_name(name, sizeof(name), prefix, "hdr_in_frag"),
				    "trans_hlen == 0", ST_NO_CALL);
			return 0;
		}
		if (p->trans_hlen == 0)
			return CP_FAIL(st_name(name, sizeof(name), prefix, "no_hdr"), "trans_hlen != 0",
			    ST_NO_CALL);
		if (!st_valid(p->trans_hdr, cached))
			return CP_FAIL(st_name(name, sizeof(name), prefix, "hdr_ptr_invalid"),
			    "valid(trans_hdr)", ST_NO_CALL);
		if (p->trans_hlen < min)
			return CP_FAIL(st_name(name, sizeof(name), prefix, "hdr_too_small"),
			    "trans_hlen >= min", ST_NO_CALL);
	}
	if (p->trans_hlen == 0)
		return 0;
	ST_CHECK(CP_FAIL, "trans_hdr_invalid", st_valid(p->trans_hdr, cached));
	ST_CHECK(CP_FAIL, "trans_cached_too_big", cached <= p->trans_hlen);
	return check_hdr_by_iter(p, CORE_ITER_TRANS, p->trans_hdr, cached, "iterate_transhdr");
}

/* Copies the payload out and compares its CRC-32. */
static int
check_copy_out(struct core_pkt *p, uint32_t crc)
{
	uint8_t *buf;
	int rrc, got;

	if (iterable_payload(p) == 0)
		return 0;
	if ((buf = zr_alloc(p->payload_len)) == NULL)
		return 0;
	got = iter_read_all(p, CORE_ITER_PAYLOAD, buf, p->payload_len, &rrc);
	if (got < 0) {
		zr_free(buf);
		return CP_FAIL("copy_out_data", "copy == 0", rrc);
	}
	if ((uint32_t)got != p->payload_len)
		zr_warn("short copy, left=%d\n", (int)(p->payload_len - (uint32_t)got));
	if (qva_crc32(0, buf, (uint32_t)got) != crc) {
		zr_free(buf);
		return CP_FAIL("copy_out_data_bad_crc", "crc == iterated crc", ST_NO_CALL);
	}
	zr_free(buf);
	return 0;
}

static int
core_pkt_sanity(struct core_pkt *p)
{
	uint32_t crc1, crc2, crc3;
	int rc;

	if ((rc = check_objects(p)) != 0 || (rc = check_link_and_net(p)) != 0)
		return rc;
	if (!core_pkt_is_ip(p))
		return 0;
	if ((rc = check_transport(p)) != 0)
		return rc;
	if ((rc = payload_iteration(p, "iterate_data", &crc1)) != 0 ||
	    (rc = payload_iteration(p, "iterate2", &crc2)) != 0)
		return rc;
	ST_CHECK(CP_FAIL, "iterate2_bad_crc", crc1 == crc2);
	if ((rc = payload_iteration(p, "iterate3", &crc3)) != 0)
		return rc;
	ST_CHECK(CP_FAIL, "iterate3_bad_crc", crc1 == crc3);
	return check_copy_out(p, crc1);
}

int
do_core_self_test_core_pkt_sanity(int *result, struct core_pkt *pkt)
{
	return st_result(result, core_pkt_sanity(pkt));
}

/* ---- payload scan -------------------------------------------------------------- */

/* Marker search across chunk boundaries: how much of the marker the bytes
 * so far end with. */
static uint32_t
marker_step(uint32_t matched, uint8_t byte)
{
	static const char marker[] = QVA_SCAN_MARKER;

	if (byte == (uint8_t)marker[matched])
		return matched + 1;
	/* no proper prefix of the marker is also its suffix */
	return byte == (uint8_t)marker[0] ? 1 : 0;
}

static int
scan_selected(const struct core_pkt *p, uint32_t port)
{
	uint16_t sport, dport;

	if (!core_pkt_is_ip(p) || (uint32_t)p->link_len + p->dgram_len < QVA_SCAN_MIN_FRAME)
		return 0;
	if (port == QVA_STCONF_SCAN_ALL)
		return 1;
	if ((p->proto != 6 && p->proto != 17) || p->trans_hlen < 4)
		return p->proto == 6 || p->proto == 17 ? -1 : 0;
	sport = core_be16(p->trans_hdr);
	dport = core_be16(p->trans_hdr + 2);
	return sport == port || dport == port;
}

static int
core_pkt_scan(struct core_pkt *p, uint32_t port)
{
	const uint32_t mlen = sizeof(QVA_SCAN_MARKER) - 1;
	const uint8_t *d;
	uint32_t n, i, crc = 0, matched = 0, total = 0, last_len = 0;
	uint8_t tail[4];
	int found = 0, rc, sel = scan_selected(p, port);

	if (sel == 0)
		return 0;
	if (sel < 0)
		return SC_FAIL("tcp_hdr_indvalid", "valid(trans_hdr)", ST_NO_CALL);
	if (iterable_payload(p) < 4)
		return 0;
	if ((rc = core_pkt_iterate_start(p, CORE_ITER_PAYLOAD, 0)) != 0)
		return SC_FAIL("iterate_data_no_start", "iterate_start() == 0", rc);
	while ((rc = core_pkt_iterate_read(p, &d, &n)) == 0) {
		for (i = 0; i < n && !found; i++)
			if ((matched = marker_step(matched, d[i])) == mlen)
				found = 1;
		if (total + n >= p->payload_len) {
			/* the last chunk: the CRC is its last four bytes */
			last_len = n;
			if (n >= 4) {
				crc = qva_crc32(crc, d, n - 4);
				zr_memcpy(tail, d + n - 4, 4);
			}
		} else {
			crc = qva_crc32(crc, d, n);
		}
		total += n;
	}
	core_pkt_iterate_end(p);
	if (rc != ZR_ERR_ITER_DONE)
		return SC_FAIL("iterate_data_fail", "rc == ZR_ERR_ITER_DONE", rc);
	if (last_len < 4)
		return SC_FAIL("unfortunate_scan_split", "data_len < 4", ST_NO_CALL);
	if (found && crc != core_be32(tail))
		return SC_FAIL("scan_crc_missmatch", "crc == expected", ST_NO_CALL);
	return 0;
}

int
do_core_self_test_core_pkt_scan(int *result, struct core_pkt *pkt)
{
	uint32_t port = qva_stconf >> QVA_STCONF_SCAN_SHIFT;

	return st_result(result, port != 0 ? core_pkt_scan(pkt, port) : 0);
}

/* ---- switch and hook call sites ------------------------------------------------- */

int
core_self_test_ioctl_set(const void *in, uint32_t in_len, int mode)
{
	uint32_t word;
	int rc;

	if (in == NULL || in_len != sizeof(word))
		return ZR_ERR_INVAL;
	if ((rc = zr_copy_mode(&word, in, sizeof(word), mode)) != 0)
		return rc;
	__atomic_store_n(&qva_stconf, word, __ATOMIC_RELAXED);
	return 0;
}

int
core_self_test_ioctl_get(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
	uint32_t word = __atomic_load_n(&qva_stconf, __ATOMIC_RELAXED);

	if (out == NULL || out_used == NULL)
		return ZR_ERR_INVAL;
	*out_used = sizeof(word);
	if (out_len < sizeof(word))
		return ZR_ERR_NOSPACE;
	return zr_copy_mode(out, &word, sizeof(word), mode);
}

void
core_self_test_on_entry(struct zr_pkt *pkt)
{
	if (__atomic_load_n(&qva_stconf, __ATOMIC_RELAXED) & QVA_STCONF_ZR_PKT)
		(void)do_core_self_test_zr_pkt_sanity(NULL, pkt);
}

void
core_self_test_after_parse(struct core_pkt *pkt)
{
	uint32_t word = __atomic_load_n(&qva_stconf, __ATOMIC_RELAXED);

	if (word & QVA_STCONF_CORE_PKT)
		(void)do_core_self_test_core_pkt_sanity(NULL, pkt);
	if (word >> QVA_STCONF_SCAN_SHIFT)
		(void)do_core_self_test_core_pkt_scan(NULL, pkt);
}
