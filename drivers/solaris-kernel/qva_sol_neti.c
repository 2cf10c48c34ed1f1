/*
 * The netinfo binding: the IPv4 family "NHF_INET", the hooks "ipf_v4" on
 * PHYSICAL_IN and PHYSICAL_OUT, the per-frame hook and frame injection.
 *
 * Frames the driver injects towards the host come back through the
 * incoming hook. They are recognised by the mark that the stack layer puts
 * on the blocks of an injection (DBLK_INJECTED), which no frame from the
 * wire can carry, never by a property of the frame itself: a frame whose
 * source MAC equals its destination MAC is filtered like any other.
 */
#include <netinet/in.h>

#include "core_dom.h"
#include "qva_sol_pkt.h"
#include "ulk/sdt.h"
#include "zr_trace.h"

static hook_t qva_hook_in_rec = {HOOK_VERSION, qva_neti_hook_in, "ipf_v4", 0};
static hook_t qva_hook_out_rec = {HOOK_VERSION, qva_neti_hook_out, "ipf_v4", 0};

int
qva_neti_init(void)
{
	int rc;

	qva_neti_family = net_lookup(NHF_INET);
	if (qva_neti_family == NULL) {
		zr_warn("neti lookup failed\n");
		return -1;
	}
	if ((rc = qva_sol_adapter_init()) != 0)
		goto fail;
	if (net_register_hook(qva_neti_family, NH_PHYSICAL_IN, &qva_hook_in_rec) != 0) {
		zr_warn("register_hook in  failed\n");
		goto fail;
	}
	if (net_register_hook(qva_neti_family, NH_PHYSICAL_OUT, &qva_hook_out_rec) != 0) {
		zr_warn("register_hook out  failed\n");
		(void)net_unregister_hook(qva_neti_family, NH_PHYSICAL_IN, &qva_hook_in_rec);
		goto fail;
	}
	return 0;
fail:
	(void)net_release(qva_neti_family);
	qva_neti_family = NULL;
	qva_sol_adapter_exit();
	return -1;
}

int
qva_neti_exit(void)
{
	if (net_unregister_hook(qva_neti_family, NH_PHYSICAL_IN, &qva_hook_in_rec) != 0)
		zr_warn("unregister_phyin failed\n");
	if (net_unregister_hook(qva_neti_family, NH_PHYSICAL_OUT, &qva_hook_out_rec) != 0)
		zr_warn("unregister_phyout failed\n");
	if (net_release(qva_neti_family) != 0) {
		zr_warn("net_release failed\n");
		return 16;
	}
	qva_neti_family = NULL;
	qva_sol_adapter_exit();
	return 0;
}

static int
hook_done(int rc, const char *reason)
{
	DTRACE_PROBE2(qv_done, int, rc, const char *, reason);
	return rc;
}

/* Step 5: an injected frame coming back inwards; 1 when it passes
 * unfiltered (its destination restored to the interface's address). */
static int
own_injection(struct sol_pkt *pkt, const struct sol_dev *dev)
{
	uint8_t *h = NULL;
	uint32_t len = 0;
	uint16_t etype = 0;

	if (pkt->mp == NULL || !(DB_FLAGS(pkt->mp) & DBLK_INJECTED))
		return 0;
	(void)pkt->zp.ops.get_frame_header(&pkt->zp, &h, &len, &etype);
	if (h == sol_zero_eth || zr_memcmp(h, h + 6, 6) != 0)
		return 0;
	ZR_TRACE(3, "net.packet", " boomerang test 1 : shost == dhost");
	if (dev->dev.lladdr_len >= 6 && zr_memcmp(h, dev->lladdr_buf, 6) == 0)
		return 0;
	ZR_TRACE(3, "net.packet", " boomerang test 2 : dhost != i/f mac...skip pkt");
	if (dev->dev.lladdr_len >= 6)
		zr_memcpy(h, dev->lladdr_buf, 6);
	return 1;
}

int
qva_neti_hook(hook_event_token_t token, hook_pkt_event_t *ev, int dir)
{
	struct sol_pkt pkt;
	struct sol_dev *dev;
	phy_if_t ifp;
	uint8_t *conf;
	int v;

	DTRACE_PROBE4(qv_hook_start, int, dir, void *, ev->hpe_hdr, void *, token, void *, ev);
	conf = qva_get_filter_config(core_dom_alloc());
	if (conf == NULL)
		return hook_done(0, "No configuration");
	ifp = dir == 0 ? ev->hpe_ifp : ev->hpe_ofp;
	ZR_TRACE(3, "net.packet",
	    "netihook on pkt hpe_ifp %d hpe_ofp %d  base mblk %p hdr mblk %p hpe_hdr %p cksum %x\n",
	    (int)ev->hpe_ifp, (int)ev->hpe_ofp, (void *)(ev->hpe_mp ? *ev->hpe_mp : NULL),
	    (void *)ev->hpe_mb, ev->hpe_hdr, (unsigned)net_ispartialchecksum(qva_neti_family,
	    ev->hpe_mb));
	ZR_TRACE(3, "net.interface", "phyid=%d", (int)ifp);
	if ((dev = sol_dev_find(ifp)) == NULL && (dev = sol_dev_add(ifp)) == NULL)
		return hook_done(0, "No interface");
	ZR_TRACE(3, "net.interface", "interface=%d", (int)dev->dev.id);
	sol_pkt_init(&pkt, ev->hpe_mb, ev->hpe_hdr);
	if (dir == 0 && own_injection(&pkt, dev))
		return hook_done(0, "Boomerang packet");
	v = core_pkt_hook(&pkt.zp, &dev->dev, dir, CORE_HOOK_MASK_ALL);
	ZR_TRACE(3, "net.packet", "core hook returns %d", v);
	if (core_conf_var(conf, CORE_VAR_HOST_DETECT_MODE) != 0)
		return hook_done(0, "Tap mode");
	switch (v) {
	case CORE_VERDICT_DROP:
		return hook_done(-1, "Drop");
	case CORE_VERDICT_PASS:
		return hook_done(0, "Pass");
	case CORE_VERDICT_BYPASS:
		return hook_done(0, "Bypass");
	default:
		return hook_done(0, "Unhandled verdict");
	}
}

int
qva_neti_hook_in(hook_event_token_t token, hook_data_t info)
{
	return qva_neti_hook(token, (hook_pkt_event_t *)info, 0);
}

int
qva_neti_hook_out(hook_event_token_t token, hook_data_t info)
{
	return qva_neti_hook(token, (hook_pkt_event_t *)info, 1);
}

/* ---- Injection -------------------------------------------------------------- */

static void
append(mblk_t *mp, const void *src, uint32_t len)
{
	if (len != 0 && src != NULL) {
		zr_memcpy(mp->b_wptr, src, len);
		mp->b_wptr += len;
	}
}

int
zr_dev_inject(struct core_dom_sdh_object *dom, uint32_t id, uint32_t flags, const void *link,
    uint32_t link_len, const void *ip, uint32_t ip_len, const void *trans, uint32_t trans_len,
    const void *data, uint32_t data_len)
{
	const uint8_t *iph = ip;
	struct sol_dev *dev;
	uint8_t *conf;
	net_inject_t ni;
	struct sockaddr_in *sin;
	uint32_t head;
	mblk_t *mp;
	int rc;

	if (iph == NULL || ip_len < 20 || (iph[0] >> 4) != 4)
		return ZR_ERR_BAD_IP;
	conf = qva_get_filter_config(dom);
	if (conf == NULL ||
	    core_conf_var(conf, CORE_VAR_HOST_DETECT_MODE) != 0) {
		ZR_TRACE(2, "net.packet", "do not inject tapmode packet");
		return 0;
	}
	if ((dev = sol_dev_get_by_devid(id)) == NULL) {
		ZR_TRACE(2, "net.packet", "dev not found");
		return ZR_ERR_NO_DEV;
	}
	head = 16 - (link_len % 16);
	mp = allocb((size_t)head + link_len + ip_len + trans_len + data_len, BPRI_HI);
	if (mp == NULL)
		return ZR_ERR_NOMEM;
	mp->b_rptr += head;
	mp->b_wptr = mp->b_rptr;
	append(mp, link, link_len);
	if (!(flags & ZR_INJECT_OUT) && link_len >= 12)
		zr_memcpy(mp->b_rptr, mp->b_rptr + 6, 6); /* destination := source */
	mp->b_rptr = mp->b_wptr;
	append(mp, ip, ip_len);
	append(mp, trans, trans_len);
	append(mp, data, data_len);

	zr_memset(&ni, 0, sizeof(ni));
	ni.ni_packet = mp;
	sin = (struct sockaddr_in *)&ni.ni_addr;
	sin->sin_family = AF_INET;
	zr_memcpy(&sin->sin_addr, iph + 16, 4);
	ni.ni_physical = dev->ifp;
	/* the stack takes the message whatever it answers */
	rc = net_inject(qva_neti_family, (flags & ZR_INJECT_OUT) ? NI_DIRECT_OUT : NI_QUEUE_IN, &ni);
	ZR_TRACE(2, "net.packet", "injection rc=%d", rc);
	return rc == 0 ? 0 : ZR_ERR_UNAVAIL;
}
