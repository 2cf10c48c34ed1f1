/*
 * Stand-in for packet construction and injection, compiled while the driver
 * has none: command 50 answers -10003, and no RST or ICMP message can be
 * sent (-10013).
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "qva_ioctl.h"

const char qva_standin_inject[] = "packet injection: command 50 refused, no RST sent";

int
qva_inject_user_pkt(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int in_mode,
    void *out, uint32_t out_len, int out_mode, uint32_t *out_used)
{
	(void)dom, (void)in, (void)in_len, (void)in_mode, (void)out, (void)out_len, (void)out_mode,
	    (void)out_used;
	return ZR_ERR_INVAL;
}

int
zr_pkt_send_tcp_ctl(struct core_pkt *pkt, const uint8_t *peer_mac, uint32_t seq, uint32_t ack,
    uint16_t window, uint8_t flags, const void *data, uint32_t len, int direction)
{
	(void)pkt, (void)peer_mac, (void)seq, (void)ack, (void)window, (void)flags, (void)data,
	    (void)len, (void)direction;
	return ZR_ERR_UNAVAIL;
}

int
core_inject_icmp_pkt(const void *link, uint32_t link_len, void *iph, void *icmph,
    uint32_t icmph_len, const void *data, uint32_t data_len, struct zrdev *dev, uint32_t id,
    int direction)
{
	(void)link, (void)link_len, (void)iph, (void)icmph, (void)icmph_len, (void)data,
	    (void)data_len, (void)dev, (void)id, (void)direction;
	return ZR_ERR_UNAVAIL;
}

int
core_inject_icmp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6h_len,
    void *icmph, uint32_t icmph_len, const void *data, uint32_t data_len, struct zrdev *dev,
    uint32_t id, int direction)
{
	(void)link, (void)link_len, (void)ip6h, (void)ip6h_len, (void)icmph, (void)icmph_len,
	    (void)data, (void)data_len, (void)dev, (void)id, (void)direction;
	return ZR_ERR_UNAVAIL;
}
