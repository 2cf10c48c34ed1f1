#include "feed.h"

#include <algorithm>
#include <cstring>

namespace fb {

Chain make_chain(const Bytes &frame, const ChainOpts &o)
{
    size_t link = std::min(o.link_len, frame.size());
    size_t ip_len = frame.size() - link;
    std::vector<size_t> cuts = o.splits;
    cuts.erase(std::remove_if(cuts.begin(), cuts.end(),
                              [&](size_t c) { return c == 0 || c >= ip_len; }),
               cuts.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(ip_len);

    Chain c;
    mblk_t *last = nullptr;
    size_t from = 0;
    for (size_t k = 0; k < cuts.size(); k++) {
        size_t n = cuts[k] - from;
        size_t front = (k == 0 && o.room) ? link : 0;
        mblk_t *b = allocb(front + n, BPRI_MED);
        if (front)
            memcpy(b->b_rptr, frame.data(), front);
        b->b_rptr += front;
        memcpy(b->b_rptr, frame.data() + link + from, n);
        b->b_wptr = b->b_rptr + n;
        if (!last) {
            c.mp = b;
            c.ip = b->b_rptr;
        } else {
            last->b_cont = b;
        }
        last = b;
        if (o.nondata_between && k + 1 < cuts.size()) {
            mblk_t *ctl = allocb(8, BPRI_MED);
            ctl->b_datap->db_type = M_PROTO;
            memset(ctl->b_rptr, 0xEE, 8);
            ctl->b_wptr = ctl->b_rptr + 8;
            last->b_cont = ctl;
            last = ctl;
        }
        from = cuts[k];
    }
    return c;
}

Bytes chain_bytes(const mblk_t *mp, size_t link_len)
{
    Bytes out;
    if (mp && link_len && DB_BASE(mp) + link_len <= mp->b_rptr)
        out.insert(out.end(), mp->b_rptr - link_len, mp->b_rptr);
    for (; mp; mp = mp->b_cont)
        if (DB_TYPE(mp) == M_DATA)
            out.insert(out.end(), mp->b_rptr, mp->b_wptr);
    return out;
}

Feed::Feed()
{
    ulk_net_reset();
    ulk_net_set_sink(&Feed::sink, this);
}

Feed::~Feed() { ulk_net_reset(); }

phy_if_t Feed::add_if(const char *name, uint32_t mtu, const Mac &m)
{
    return ulk_net_add_if(name, mtu, m.data(), 6);
}

int Feed::deliver(phy_if_t ifp, int dir, const Bytes &frame, const ChainOpts &o)
{
    Chain c = make_chain(frame, o);
    int rc = ulk_net_deliver(ifp, dir, &c.mp, c.ip);
    last_frame.clear();
    if (rc == 0) {
        last_frame = chain_bytes(c.mp, o.room ? o.link_len : 0);
        freemsg(c.mp);
    }
    return rc;
}

void Feed::sink(void *arg, phy_if_t ifp, enum ulk_net_dest dest, int injected,
                const uint8_t *frame, size_t len)
{
    auto *f = static_cast<Feed *>(arg);
    std::lock_guard<std::mutex> g(f->lock_);
    f->sent_.push_back({ifp, dest, injected, Bytes(frame, frame + len)});
}

std::vector<Feed::Sent> Feed::sent()
{
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
}

void Feed::clear_sent()
{
    std::lock_guard<std::mutex> g(lock_);
    sent_.clear();
}

}  // namespace fb
