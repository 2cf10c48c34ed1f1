/*
 * Time-exceeded answers (fragment reassembly time exceeded, code 1) for a
 * reassembly that timed out after its first fragment arrived: built from
 * its saved headers, addressed back to the fragments' sender and sent on
 * their interface in the opposite direction through the injection
 * wrappers, which set the checksums.
 *
 *   IPv4: the saved header, protocol 1, addresses swapped, total length of
 *         the answer, no fragment bits; ICMP 11/1; data = the first
 *         fragment's 20-byte header as received and 8 transport bytes.
 *   IPv6: the saved header, addresses swapped, next header 58; ICMPv6 3/1
 *         (RFC 4443); data = the saved IPv6 header, the saved transport
 *         header and the fragment data in order, at most
 *         min(order + 40, 1276 - link header - IP header) bytes.
 */
#include "core_dom.h"
#include "core_inject.h"
#include "ipreassembly.h"
#include "zr_trace.h"

#define IR_ICMP_TIME_EXCEEDED 11
#define IR_ICMP6_TIME_EXCEEDED 3
#define IR_CODE_REASSEMBLY 1
#define IR_ICMP6_ROOM 1276u

const struct ir_glue ipreassembly_default_glue = {
	.inject_icmp = core_inject_icmp_pkt,
	.inject_icmp6 = core_inject_icmp6_pkt,
};
const struct ir_glue *ipreassembly_glue = &ipreassembly_default_glue;

static void
swap_bytes(uint8_t *a, uint8_t *b, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		uint8_t t = a[i];

		a[i] = b[i];
		b[i] = t;
	}
}

static void
build_link(const struct ir_pkt *ir, struct ir_icmp_msg *msg)
{
	zr_memcpy(msg->link, ir->link_hdr + 6, 6);
	zr_memcpy(msg->link + 6, ir->link_hdr, 6);
	core_put_be16(msg->link + 12, ir->ethertype);
}

static void
build_v4(const struct ir_pkt *ir, struct ir_icmp_msg *msg)
{
	zr_memcpy(msg->ip, ir->ip_hdr, IR_IP4_HLEN);
	swap_bytes(msg->ip + 12, msg->ip + 16, 4);
	msg->ip[9] = 1;
	msg->ip[6] = msg->ip[7] = 0;
	msg->ip[10] = msg->ip[11] = 0;
	msg->ip_len = IR_IP4_HLEN;
	msg->icmp[0] = IR_ICMP_TIME_EXCEEDED;
	msg->icmp[1] = IR_CODE_REASSEMBLY;
	zr_memcpy(msg->inline_data, ir->ip4_orig, IR_IP4_HLEN);
	zr_memcpy(msg->inline_data + IR_IP4_HLEN, ir->trans_hdr, 8);
	msg->data = msg->inline_data;
	msg->data_len = sizeof(msg->inline_data);
	core_put_be16(msg->ip + 2, IR_IP4_HLEN + sizeof(msg->icmp) + msg->data_len);
}

/* Appends src, as much of it as fits below cap; the bytes taken. */
static uint32_t
append(struct ir_icmp_msg *msg, uint32_t cap, const void *src, uint32_t n)
{
	if (n > cap - msg->data_len)
		n = cap - msg->data_len;
	zr_memcpy(msg->data + msg->data_len, src, n);
	msg->data_len += n;
	return n;
}

static int
build_v6(const struct ir_pkt *ir, struct ir_icmp_msg *msg)
{
	uint32_t cap = (uint32_t)ir->order + IR_IP6_HLEN;
	uint32_t room = IR_ICMP6_ROOM - ir->link_len - ir->ip_hlen;

	if (cap > room)
		cap = room;
	if ((msg->data = zr_alloc(cap)) == NULL) {
		ZR_TRACE(2, "net.ipr", "IR: could not allocate %u bytes for ICMPv6/TIME_EXCEEDED message",
		    cap);
		return ZR_ERR_NOMEM;
	}
	zr_memcpy(msg->ip, ir->ip_hdr, IR_IP6_HLEN);
	swap_bytes(msg->ip + 8, msg->ip + 24, 16);
	msg->ip[6] = 58;
	msg->ip_len = IR_IP6_HLEN;
	msg->icmp[0] = IR_ICMP6_TIME_EXCEEDED;
	msg->icmp[1] = IR_CODE_REASSEMBLY;
	msg->ipv6 = 1;
	(void)append(msg, cap, ir->ip_hdr, IR_IP6_HLEN);
	(void)append(msg, cap, ir->trans_hdr, ir->trans_hlen);
	for (const struct ir_frag *f = ir->head; f != NULL && msg->data_len < cap; f = f->next)
		(void)append(msg, cap, f->data, f->length);
	core_put_be16(msg->ip + 4, sizeof(msg->icmp) + msg->data_len);
	return 0;
}

int
ipreassembly_build_icmp(struct ir_pkt *ir, struct ir_icmp_msg *msg)
{
	int rc = 0;

	zr_memset(msg, 0, sizeof(*msg));
	zr_spin_lock(&ir->lock);
	msg->direction = (ir->flags & IR_F_OUTGOING) ? 0 : ZR_INJECT_OUT;
	build_link(ir, msg);
	if (ir->ethertype == ETHERTYPE_IP)
		build_v4(ir, msg);
	else
		rc = build_v6(ir, msg);
	zr_spin_unlock(&ir->lock);
	return rc;
}

void
ir_icmp_msg_free(struct ir_icmp_msg *msg)
{
	if (msg->data != NULL && msg->data != msg->inline_data)
		zr_free(msg->data);
	msg->data = NULL;
}

int
ipreassembly_send_icmp(struct ir_pkt *ir)
{
	const struct ir_glue *g = __atomic_load_n(&ipreassembly_glue, __ATOMIC_ACQUIRE);
	struct ir_icmp_msg msg;
	int rc;

	if ((rc = ipreassembly_build_icmp(ir, &msg)) != 0)
		return rc;
	if (msg.ipv6)
		rc = g->inject_icmp6(msg.link, IR_LINK_HLEN, msg.ip, msg.ip_len, msg.icmp,
		    sizeof(msg.icmp), msg.data, msg.data_len, ir->dom->owner, ir->ifid, msg.direction);
	else
		rc = g->inject_icmp(msg.link, IR_LINK_HLEN, msg.ip, msg.icmp, sizeof(msg.icmp),
		    msg.data, msg.data_len, ir->dom->owner, ir->ifid, msg.direction);
	ZR_TRACE(3, "net.ipr", "IR: time exceeded sent on interface %u: %d", ir->ifid, rc);
	ir_icmp_msg_free(&msg);
	return rc;
}
