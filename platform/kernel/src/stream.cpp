// STREAMS message blocks: the block header, data block and buffer are one
// malloc'ed piece, so that the sanitizers see every overrun.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ulk/stream.h"

namespace {

struct BlockAlloc {
    mblk_t mb;
    dblk_t db;
    // the buffer follows
};

std::atomic<size_t> g_live{0};
std::atomic<unsigned> g_fault{0};

bool fault_hit()
{
    unsigned n = g_fault.load();
    while (n != 0) {
        if (g_fault.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

}  // namespace

extern "C" mblk_t *allocb(size_t size, uint_t pri)
{
    (void)pri;
    if (fault_hit())
        return nullptr;
    auto *b = static_cast<BlockAlloc *>(malloc(sizeof(BlockAlloc) + size));
    if (!b)
        return nullptr;
    memset(b, 0, sizeof *b);
    unsigned char *buf = reinterpret_cast<unsigned char *>(b + 1);
    b->db.db_base = buf;
    b->db.db_lim = buf + size;
    b->db.db_type = M_DATA;
    b->db.db_ref = 1;
    b->mb.b_datap = &b->db;
    b->mb.b_rptr = b->mb.b_wptr = buf;
    g_live.fetch_add(1);
    return &b->mb;
}

extern "C" void freeb(mblk_t *mp)
{
    if (!mp)
        return;
    g_live.fetch_sub(1);
    free(reinterpret_cast<BlockAlloc *>(mp));
}

extern "C" void freemsg(mblk_t *mp)
{
    while (mp) {
        mblk_t *next = mp->b_cont;
        freeb(mp);
        mp = next;
    }
}

extern "C" size_t msgdsize(const mblk_t *mp)
{
    size_t n = 0;
    for (; mp; mp = mp->b_cont)
        if (DB_TYPE(mp) == M_DATA)
            n += MBLKL(mp);
    return n;
}

extern "C" size_t ulk_mblk_live(void) { return g_live.load(); }

extern "C" void ulk_fault_allocb(unsigned n) { g_fault.store(n); }
