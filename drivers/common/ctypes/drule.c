/*
 * Dynamic rules: the domain's list of one-shot admissions that the payload
 * engine builds (struct qvx_drule, 96 bytes) and that the firewall rules
 * stage asks about for every packet without a connection.
 *
 * The list keeps the rules in the order they were added, each with its
 * expiry (UTC). A look-up walks it from the oldest: a rule that expired
 * before the packet's time stamp is removed on the way, the first rule that
 * admits the packet gives its virtual port and is removed (it admits one
 * connection). Rules come from inspected traffic, so at most
 * DRULE_LIST_MAX are kept: one more is lost, as when no memory is left,
 * and counted as a run-time error.
 *
 * Address fields hold IPv4 in host order. An IPv6 packet has no address
 * that the rule's fields can pin, so it matches only a rule whose address
 * masks are both 0 (and never as TCP).
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "ctypes.h"
#include "ctypes_int.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "zr_trace.h"

/* Interface of a packet that came without one. */
#define DRULE_NO_INTERFACE 255

struct drule_elt {
	struct ct_link de_link;    /* [dl_lock] */
	zr_time de_expiry;         /* [I] */
	struct qvx_drule de_rule;  /* [I] */
};

struct drule_list {
	struct core_dom_sdh_object *dl_dom; /* [I] while up */
	zr_spinlock dl_lock;
	struct ct_link dl_rules;            /* [dl_lock] oldest first */
	uint32_t dl_count;                  /* [dl_lock] written; read unlocked to skip an empty list */
	int dl_up;                          /* atomic */
};

static struct drule_list drule_the_list;

#define DRULE_ELT(l) CT_CONTAINER((l), struct drule_elt, de_link)

static struct drule_list *
drule_list_of(const struct core_dom_sdh_object *dom)
{
	struct drule_list *dl = &drule_the_list;

	if (dom == NULL || !__atomic_load_n(&dl->dl_up, __ATOMIC_ACQUIRE) || dl->dl_dom != dom)
		return NULL;
	return dl;
}

int
drule_init(struct core_dom_sdh_object *dom)
{
	struct drule_list *dl = &drule_the_list;

	if (dom == NULL)
		return ZR_ERR_NO_DOM;
	if (NEVER(__atomic_load_n(&dl->dl_up, __ATOMIC_ACQUIRE)))
		return ZR_ERR_BUSY;
	zr_spinlock_init(&dl->dl_lock, 0);
	ct_list_init(&dl->dl_rules);
	dl->dl_count = 0;
	dl->dl_dom = dom;
	__atomic_store_n(&dl->dl_up, 1, __ATOMIC_RELEASE);
	return 0;
}

static void
drule_remove(struct drule_list *dl, struct drule_elt *e)
{
	ct_list_remove(&e->de_link);
	__atomic_store_n(&dl->dl_count, dl->dl_count - 1, __ATOMIC_RELAXED);
	zr_free(e);
}

void
drule_cleanup(struct core_dom_sdh_object *dom)
{
	struct drule_list *dl = drule_list_of(dom);

	if (dl == NULL)
		return;
	__atomic_store_n(&dl->dl_up, 0, __ATOMIC_RELEASE);
	zr_spin_lock(&dl->dl_lock);
	while (!ct_list_empty(&dl->dl_rules))
		drule_remove(dl, DRULE_ELT(dl->dl_rules.next));
	zr_spin_unlock(&dl->dl_lock);
	zr_spinlock_clear(&dl->dl_lock);
	dl->dl_dom = NULL;
}

static void
drule_expiry(zr_time *out, uint32_t lifetime)
{
	uint64_t sec;

	zr_get_utc_time(out);
	sec = (uint64_t)out->sec + lifetime;
	out->sec = sec > UINT32_MAX ? UINT32_MAX : (uint32_t)sec;
}

void
drule_add_dom(const void *drule, struct core_dom_sdh_object *dom)
{
	struct drule_list *dl = drule_list_of(dom);
	struct drule_elt *e;

	if (dl == NULL)
		return;
	if ((e = zr_zalloc(sizeof(*e))) == NULL) {
		ZR_TRACE(2, "net.qvx", "drule elt alloc failure");
		return;
	}
	zr_memcpy(&e->de_rule, drule, sizeof(e->de_rule));
	drule_expiry(&e->de_expiry, e->de_rule.dr_lifetime);
	zr_spin_lock(&dl->dl_lock);
	if (dl->dl_count >= DRULE_LIST_MAX) {
		zr_spin_unlock(&dl->dl_lock);
		zr_free(e);
		ZR_TRACE(2, "net.qvx", "drule elt alloc failure");
		QVA_STAT_INC(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
		return;
	}
	ct_list_append(&dl->dl_rules, &e->de_link);
	__atomic_store_n(&dl->dl_count, dl->dl_count + 1, __ATOMIC_RELAXED);
	zr_spin_unlock(&dl->dl_lock);
}

void
drule_add(const void *drule, void *pkt)
{
	if (drule != NULL && pkt != NULL)
		drule_add_dom(drule, conntrack_pkt_dom(pkt));
}

/* ---- Matching ---------------------------------------------------------------- */

/* What a rule is matched against, read once from the packet. */
struct drule_pkt {
	int incoming;
	uint32_t ifid;
	int v6;
	uint32_t proto;
	uint32_t tcp_flags;
	uint32_t saddr, daddr;     /* IPv4 host order, 0 for IPv6 */
	uint32_t sport, dport;
	int dom_id;
};

static void
drule_pkt_read(const struct core_pkt *pkt, const struct core_dom_sdh_object *dom,
    struct drule_pkt *p)
{
	int ports = pkt->trans_hlen != 0 && (pkt->proto == 6 || pkt->proto == 17);

	zr_memset(p, 0, sizeof(*p));
	p->incoming = !core_pkt_is_outgoing(pkt);
	p->ifid = pkt->zrdev != NULL ? pkt->zrdev->id : DRULE_NO_INTERFACE;
	p->v6 = pkt->ethertype == ETHERTYPE_IPV6;
	p->proto = pkt->proto;
	if (core_pkt_has_ipv4_hdr(pkt)) {
		p->saddr = core_be32(pkt->ip_hdr + 12);
		p->daddr = core_be32(pkt->ip_hdr + 16);
	}
	if (ports) {
		p->sport = core_be16(pkt->trans_hdr);
		p->dport = core_be16(pkt->trans_hdr + 2);
	}
	if (pkt->proto == 6 && pkt->trans_hlen != 0)
		p->tcp_flags = pkt->trans_hdr[13] & CT_TH_MASK;
	p->dom_id = (int)dom->id;
}

static int
drule_addr_ok(const struct drule_pkt *p, uint32_t addr, uint32_t rule_addr, uint32_t mask)
{
	if (p->v6 && mask != 0)
		return 0;
	return (addr & mask) == rule_addr;
}

static int
drule_matches(const struct qvx_drule *r, const struct drule_pkt *p)
{
	int d = p->dom_id;

	ZR_TRACE(3, "net.qvx", "check drule %d; outgoing: %d=%d dom=%d", (int)r->dr_vport,
	    (r->dr_flags & QVX_DRF_INCOMING) == 0, !p->incoming, d);
	if ((r->dr_flags & QVX_DRF_INCOMING) != (p->incoming ? QVX_DRF_INCOMING : 0))
		return 0;
	ZR_TRACE(3, "net.qvx", "check drule interfaces[dom=%d]: %x & 1<<%d", d, r->dr_ifmask,
	    (int)p->ifid);
	if ((r->dr_ifmask & ctypes_if_bit(p->ifid)) == 0)
		return 0;
	if (p->v6 && p->proto == 6)
		return 0;
	ZR_TRACE(3, "net.qvx", "check drule dom:%d proto: %d=%d", d, (int)r->dr_proto,
	    (int)p->proto);
	if (r->dr_proto != p->proto)
		return 0;
	if (p->proto == 6) {
		ZR_TRACE(3, "net.qvx", "check drule dom:%d tcp flags: %x", d, p->tcp_flags);
		if (p->tcp_flags != CT_TH_SYN)
			return 0;
	}
	ZR_TRACE(3, "net.qvx", "check drule dom:%d iph_src: %x : %x/%x", d, p->saddr,
	    r->dr_saddr[0], r->dr_smask[0]);
	if (!drule_addr_ok(p, p->saddr, r->dr_saddr[0], r->dr_smask[0]))
		return 0;
	ZR_TRACE(3, "net.qvx", "check drule dom:%d iph_dst: %x : %x/%x", d, p->daddr,
	    r->dr_daddr[0], r->dr_dmask[0]);
	if (!drule_addr_ok(p, p->daddr, r->dr_daddr[0], r->dr_dmask[0]))
		return 0;
	ZR_TRACE(3, "net.qvx", "check drule dom:%d src port %d in %d-%d", d, (int)p->sport,
	    (int)r->dr_sport_lo, (int)r->dr_sport_hi);
	if (p->sport < r->dr_sport_lo || p->sport > r->dr_sport_hi)
		return 0;
	ZR_TRACE(3, "net.qvx", "check drule dom:%d dst port %d in %d-%d", d, (int)p->dport,
	    (int)r->dr_dport_lo, (int)r->dr_dport_hi);
	return p->dport >= r->dr_dport_lo && p->dport <= r->dr_dport_hi;
}

uint32_t
drules_find_virtual_port(struct core_pkt *pkt)
{
	struct drule_list *dl = drule_list_of(conntrack_pkt_dom(pkt));
	struct ct_link *l, *next;
	struct drule_pkt p;
	uint32_t vport = 0;

	if (dl == NULL || __atomic_load_n(&dl->dl_count, __ATOMIC_RELAXED) == 0)
		return 0;
	drule_pkt_read(pkt, dl->dl_dom, &p);
	zr_spin_lock(&dl->dl_lock);
	for (l = dl->dl_rules.next; l != &dl->dl_rules; l = next) {
		struct drule_elt *e = DRULE_ELT(l);

		next = l->next;
		if (zr_time_cmp(&e->de_expiry, &pkt->time) < 0) {
			ZR_TRACE(3, "net.qvx", "drule expiring rule %d", (int)e->de_rule.dr_vport);
			drule_remove(dl, e);
			continue;
		}
		if (!drule_matches(&e->de_rule, &p))
			continue;
		vport = e->de_rule.dr_vport;
		ZR_TRACE(3, "net.qvx", "drule allows packet -> virtual port %d dom: %d", (int)vport,
		    p.dom_id);
		ZR_TRACE(3, "net.qvx", "drule from filter %d allowing packet -> virtual port %d",
		    (int)e->de_rule.dr_filter_id, (int)vport);
		drule_remove(dl, e);
		break;
	}
	zr_spin_unlock(&dl->dl_lock);
	return vport;
}
