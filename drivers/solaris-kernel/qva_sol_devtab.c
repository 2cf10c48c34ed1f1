/*
 * The driver's table of network interfaces: 32 rows, row 0 never used, so
 * ids are 1..31. Rows are added when the hook starts and whenever a packet
 * names an interface not seen yet, and never change or go away while the
 * module is loaded: a row's address may be kept without the lock, and the
 * search reads the rows lock-free (the size is published after the row).
 *
 * Two CPUs that meet a new interface at once must not both add it: the add
 * searches again for the handle under the lock.
 */
#include "core_dom.h"
#include "qva_sol_pkt.h"
#include "zr_trace.h"

struct sol_dev sol_dev_table[SOL_DEV_ROWS]; /* [sol_dev_lock] rows 1..size-1 written once */
uint32_t sol_dev_tablesz;                   /* [sol_dev_lock] written; read with acquire */
static zr_spinlock sol_dev_lock;
static int sol_dev_lock_ready;
net_handle_t qva_neti_family;

static struct sol_dev *
find_locked_or_not(phy_if_t ifp)
{
	uint32_t n = __atomic_load_n(&sol_dev_tablesz, __ATOMIC_ACQUIRE);

	for (uint32_t i = 1; i < n; i++)
		if (sol_dev_table[i].ifp == ifp)
			return &sol_dev_table[i];
	return NULL;
}

struct sol_dev *
sol_dev_find(phy_if_t ifp)
{
	return ifp != 0 ? find_locked_or_not(ifp) : NULL;
}

struct sol_dev *
sol_dev_add(phy_if_t ifp)
{
	char name[SOL_DEV_NAME];
	uint8_t ll[SOL_DEV_LLADDR];
	uint32_t ll_len = 0, copy_len, mtu;
	struct sol_dev *row = NULL;
	int m;

	zr_memset(name, 0, sizeof(name));
	zr_memset(ll, 0, sizeof(ll));
	if (net_getifname(qva_neti_family, ifp, name, sizeof(name)) != 0)
		name[0] = '\0';
	name[SOL_DEV_NAME - 1] = '\0';
	if (ill_link_address_by_name(name, ll, sizeof(ll), &ll_len) != 0)
		ll_len = 0;
	copy_len = ll_len < SOL_DEV_LLADDR ? ll_len : SOL_DEV_LLADDR;
	m = net_getmtu(qva_neti_family, ifp, 0);
	mtu = m > 0 ? (uint32_t)m : 0;

	zr_spin_lock(&sol_dev_lock);
	row = find_locked_or_not(ifp);
	if (row == NULL && sol_dev_tablesz < SOL_DEV_ROWS) {
		uint32_t id = sol_dev_tablesz;

		row = &sol_dev_table[id];
		zr_memset(row, 0, sizeof(*row));
		row->ifp = ifp;
		zr_memcpy(row->name_buf, name, sizeof(name));
		zr_memcpy(row->lladdr_buf, ll, copy_len);
		row->lladdr_len_stack = ll_len;
		row->dev.dom = core_dom_alloc();
		row->dev.id = id;
		row->dev.name = row->name_buf;
		row->dev.mtu = mtu;
		row->dev.lladdr = row->lladdr_buf;
		row->dev.lladdr_len = copy_len;
		__atomic_store_n(&sol_dev_tablesz, id + 1, __ATOMIC_RELEASE);
		ZR_TRACE(3, "net.packet", "add dev[%d] %s mtu=%u %x:%x:%x:%x:%x:%x len=%u", (int)id,
		    name, mtu, ll[0], ll[1], ll[2], ll[3], ll[4], ll[5], ll_len);
	}
	zr_spin_unlock(&sol_dev_lock);
	return row;
}

struct sol_dev *
sol_dev_get_by_devid(uint32_t id)
{
	uint32_t n = __atomic_load_n(&sol_dev_tablesz, __ATOMIC_ACQUIRE);

	return id >= 1 && id < n ? &sol_dev_table[id] : NULL;
}

int
qva_sol_adapter_init(void)
{
	int rc;

	if ((rc = zr_spinlock_init(&sol_dev_lock, 0)) != 0)
		return rc;
	sol_dev_lock_ready = 1;
	zr_memset(sol_dev_table, 0, sizeof(sol_dev_table));
	__atomic_store_n(&sol_dev_tablesz, 1, __ATOMIC_RELEASE);
	for (phy_if_t ifp = net_phygetnext(qva_neti_family, 0); ifp != 0;
	    ifp = net_phygetnext(qva_neti_family, ifp))
		(void)sol_dev_add(ifp);
	return 0;
}

void
qva_sol_adapter_exit(void)
{
	if (!sol_dev_lock_ready)
		return;
	__atomic_store_n(&sol_dev_tablesz, 0, __ATOMIC_RELEASE);
	zr_spinlock_clear(&sol_dev_lock);
	sol_dev_lock_ready = 0;
}

int
zr_dev_get_info_for_id(struct zr_dev_info_s *info, struct core_dom_sdh_object *dom, uint32_t id)
{
	const struct sol_dev *row;

	(void)dom;
	if (info == NULL)
		return ZR_ERR_INVAL;
	if ((row = sol_dev_get_by_devid(id)) == NULL)
		return ZR_ERR_NO_DEV;
	zr_memset(info, 0, sizeof(*info));
	info->id = row->dev.id;
	info->lladdr_len = row->dev.lladdr_len < 8 ? row->dev.lladdr_len : 8;
	zr_memcpy(info->lladdr, row->lladdr_buf, info->lladdr_len);
	zr_memcpy(info->name, row->name_buf, SOL_DEV_NAME);
	info->mtu = row->dev.mtu;
	return 0;
}

/* ioctl command 4: u16 count at 0 (bytes 2-3 untouched), rows from 4. */
int
zr_dev_get_interfaces_ioctl(struct core_dom_sdh_object *dom, void *out, uint32_t out_len,
    int mode, uint32_t *out_used)
{
	uint8_t *o = out;
	uint32_t n = 0, size;
	uint16_t count;
	int rc = 0;

	if (out == NULL || out_used == NULL)
		return ZR_ERR_INVAL;
	if (out_len < 4)
		return ZR_ERR_NOSPACE; /* not even room for the count */
	size = __atomic_load_n(&sol_dev_tablesz, __ATOMIC_ACQUIRE);
	for (uint32_t id = 1; id < size && out_len - 4 - ZR_DEV_INFO_SIZE * n >= ZR_DEV_INFO_SIZE;
	    id++) {
		struct zr_dev_info_s info;

		if (zr_dev_get_info_for_id(&info, dom, id) != 0)
			break;
		rc = zr_copy_mode(o + 4 + ZR_DEV_INFO_SIZE * n, &info, ZR_DEV_INFO_SIZE, mode);
		if (rc != 0)
			return rc;
		n++;
	}
	count = (uint16_t)n;
	if ((rc = zr_copy_mode(o, &count, sizeof(count), mode)) != 0)
		return rc;
	*out_used = 4 + ZR_DEV_INFO_SIZE * n;
	return 0;
}
