/*
 * The session cache: master secrets by session id, most recently used
 * first, at most SSLSessionSize entries (the least recently used one makes
 * room), each kept SSLSessionTime seconds (checked hourly). Both limits are
 * filter variables of the loaded configuration; without one nothing is
 * cached. Ids of 1 to 32 bytes are compared over their own length. Entries
 * are wiped when freed.
 */
#include "core_dom.h"
#include "core_pkt.h"
#include "qva_stats.h"
#include "ssl_int.h"

#define SSL_VAR_SESSION_SIZE 74
#define SSL_VAR_SESSION_TIME 75
#define SSL_CLEANUP_SEC 3600

struct ssl_session {
	struct ssl_session *prev, *next;
	uint32_t created;             /* UTC seconds */
	uint8_t id_len;
	uint8_t id[SSL_SESSION_ID_MAX];
	uint8_t master[SSL_MASTER_SIZE];
};

static struct {
	struct ssl_session *head, *tail;  /* [sessionLock] */
	zr_spinlock sessionLock;
	uint32_t nSessions;               /* [atomic] */
	zr_timer timer;
	int up;
	/* test controls */
	uint32_t (*now)(void);
	int fixed_limits, configured;
	uint32_t size, lifetime;
} cache;

static uint32_t
utc_now(void)
{
	zr_time t;

	if (cache.now != NULL)
		return cache.now();
	zr_get_utc_time(&t);
	return zr_time_to_unix_epoch_in_sec(&t);
}

/* 1 and the two limits with a configuration loaded; 0 without. */
static int
limits(uint32_t *size, uint32_t *lifetime)
{
	const uint8_t *conf;

	if (cache.fixed_limits) {
		*size = cache.size;
		*lifetime = cache.lifetime;
		return cache.configured;
	}
	if ((conf = qva_get_filter_config(core_dom_alloc())) == NULL)
		return 0;
	*size = core_conf_var(conf, SSL_VAR_SESSION_SIZE);
	*lifetime = core_conf_var(conf, SSL_VAR_SESSION_TIME);
	return 1;
}

static void
unlink_entry(struct ssl_session *e)
{
	if (e->prev != NULL)
		e->prev->next = e->next;
	else
		cache.head = e->next;
	if (e->next != NULL)
		e->next->prev = e->prev;
	else
		cache.tail = e->prev;
	e->prev = e->next = NULL;
}

static void
push_head(struct ssl_session *e)
{
	e->prev = NULL;
	e->next = cache.head;
	if (cache.head != NULL)
		cache.head->prev = e;
	cache.head = e;
	if (cache.tail == NULL)
		cache.tail = e;
}

int
LookUpSession(const uint8_t *id, uint32_t id_len, uint8_t *master_out)
{
	struct ssl_session *e;
	int found = 0;

	if (!cache.up || id_len == 0 || id_len > SSL_SESSION_ID_MAX)
		return 0;
	zr_spin_lock(&cache.sessionLock);
	for (e = cache.head; e != NULL; e = e->next) {
		if (e->id_len == id_len && e->id[0] == id[0] && zr_memcmp(e->id, id, id_len) == 0)
			break;
	}
	if (e != NULL) {
		unlink_entry(e);
		push_head(e);
		if (master_out != NULL)
			zr_memcpy(master_out, e->master, SSL_MASTER_SIZE);
		found = 1;
	}
	zr_spin_unlock(&cache.sessionLock);
	return found;
}

int
CreateSession(const uint8_t *id, uint32_t id_len, const uint8_t *master)
{
	struct ssl_session *e, *old = NULL;
	uint32_t size, lifetime;

	if (!cache.up || !limits(&size, &lifetime) || id_len == 0 || id_len > SSL_SESSION_ID_MAX)
		return 0;
	if ((e = zr_zalloc(sizeof(*e))) == NULL)
		return 0;
	e->created = utc_now();
	e->id_len = (uint8_t)id_len;
	zr_memcpy(e->id, id, id_len);
	zr_memcpy(e->master, master, SSL_MASTER_SIZE);
	zr_spin_lock(&cache.sessionLock);
	push_head(e);
	if (__atomic_add_fetch(&cache.nSessions, 1, __ATOMIC_RELAXED) > size && cache.tail != e) {
		old = cache.tail;
		unlink_entry(old);
		__atomic_sub_fetch(&cache.nSessions, 1, __ATOMIC_RELAXED);
	}
	zr_spin_unlock(&cache.sessionLock);
	if (old != NULL) {
		QVA_STAT_INC(QVA_STAT_SSL_CACHE_REMOVED);
		ssl_wipe_free(old, sizeof(*old));
	}
	return 1;
}

void
SessionCleanup(void *arg)
{
	uint32_t size, lifetime, now = utc_now();
	zr_time_interval again;

	(void)arg;
	if (limits(&size, &lifetime)) {
		for (;;) {
			struct ssl_session *e;

			zr_spin_lock(&cache.sessionLock);
			e = cache.tail;
			if (e != NULL && now - e->created > lifetime) {
				unlink_entry(e);
				__atomic_sub_fetch(&cache.nSessions, 1, __ATOMIC_RELAXED);
			} else {
				e = NULL;
			}
			zr_spin_unlock(&cache.sessionLock);
			if (e == NULL)
				break;
			QVA_STAT_INC(QVA_STAT_SSL_CACHE_EXPIRED);
			ssl_wipe_free(e, sizeof(*e));
		}
	}
	zr_time_interval_from_sec(&again, SSL_CLEANUP_SEC);
	(void)zr_timer_run_in(&cache.timer, &again);
}

int
ssl_init_session(void)
{
	zr_time_interval first;
	int rc;

	cache.head = cache.tail = NULL;
	cache.nSessions = 0;
	if ((rc = zr_spinlock_init(&cache.sessionLock, 0)) != 0)
		return rc;
	zr_timer_init(&cache.timer, SessionCleanup, NULL);
	zr_time_interval_from_sec(&first, SSL_CLEANUP_SEC);
	(void)zr_timer_run_in(&cache.timer, &first);
	cache.up = 1;
	return 0;
}

void
ssl_exit_session(void)
{
	struct ssl_session *e;

	if (!cache.up)
		return;
	zr_timer_exit(&cache.timer);
	cache.up = 0;
	while ((e = cache.head) != NULL) {
		unlink_entry(e);
		ssl_wipe_free(e, sizeof(*e));
	}
	cache.nSessions = 0;
	zr_spinlock_clear(&cache.sessionLock);
}

void
ssl_session_set_clock(uint32_t (*now)(void))
{
	cache.now = now;
}

void
ssl_session_set_limits(int configured, uint32_t size, uint32_t lifetime)
{
	cache.fixed_limits = size != 0 || configured;
	cache.configured = configured;
	cache.size = size;
	cache.lifetime = lifetime;
}

uint32_t
ssl_session_count(void)
{
	return __atomic_load_n(&cache.nSessions, __ATOMIC_RELAXED);
}
