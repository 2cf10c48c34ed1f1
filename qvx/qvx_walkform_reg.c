/*
 * The walk forms of the loaded images, one slot per tag automaton that has
 * one.  Loading and releasing an image take and give back its slots; the
 * walk finds a form by the automaton's record without a lock: a slot's
 * record is published after its form and withdrawn before the form is
 * freed, and an image is only released once nothing walks it any more.
 * When every slot is taken an automaton is walked in the image's encoding.
 */
#include "qvx_int.h"
#include "qvx_walkform.h"

#define QVX_WF_SLOTS 128

struct qvx_wfslot {
	const uint8_t *ws_ta;           /* the automaton's record; NULL: free */
	const uint8_t *ws_fs;           /* its image */
	struct qvx_wform *ws_form;
	uint32_t ws_taken;              /* claimed by a load */
};

static struct qvx_wfslot qvx_wf_slots[QVX_WF_SLOTS];
static uint32_t qvx_wf_used;            /* slots below it were ever taken */

/* Raises qvx_wf_used to at least n (loads may run side by side). */
static void
wf_raise_used(uint32_t n)
{
	uint32_t used = __atomic_load_n(&qvx_wf_used, __ATOMIC_RELAXED);

	while (used < n && !__atomic_compare_exchange_n(&qvx_wf_used, &used, n, 0,
	    __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		;
}

static void
wf_publish(const uint8_t *fs, const uint8_t *ta, struct qvx_wform *f)
{
	for (uint32_t i = 0; i < QVX_WF_SLOTS; i++) {
		struct qvx_wfslot *sl = &qvx_wf_slots[i];
		uint32_t free_ = 0;

		if (!__atomic_compare_exchange_n(&sl->ws_taken, &free_, 1, 0, __ATOMIC_ACQUIRE,
		    __ATOMIC_RELAXED))
			continue;
		sl->ws_fs = fs;
		sl->ws_form = f;
		__atomic_store_n(&sl->ws_ta, ta, __ATOMIC_RELEASE);
		wf_raise_used(i + 1);
		return;
	}
	qvx_wform_free(f);
}

void
qvx_wform_load(const uint8_t *fs)
{
	uint32_t ntags = qvx_fs_u32(fs, QVX_FS_NTAGS);

	qvx_wform_release(fs);
	for (uint32_t t = 0; t < ntags && t < QVX_IMG_MAX_TAGS; t++) {
		const uint8_t *ta = fs + QVX_FS_TAG(t);
		struct qvx_wform *f;

		if (qvx_get_u32(ta, QVX_TA_NSTATES) == 0)
			continue;
		if ((f = qvx_wform_build(ta)) == NULL) {
			QVX_TRACE(2, "tag %u: walked in the image's encoding\n", (unsigned)t);
			continue;
		}
		wf_publish(fs, ta, f);
	}
}

void
qvx_wform_release(const uint8_t *fs)
{
	uint32_t used = __atomic_load_n(&qvx_wf_used, __ATOMIC_ACQUIRE);

	for (uint32_t i = 0; i < used; i++) {
		struct qvx_wfslot *sl = &qvx_wf_slots[i];

		if (__atomic_load_n(&sl->ws_ta, __ATOMIC_ACQUIRE) == NULL ||
		    (fs != NULL && sl->ws_fs != fs))
			continue;
		__atomic_store_n(&sl->ws_ta, NULL, __ATOMIC_RELEASE);
		qvx_wform_free(sl->ws_form);
		sl->ws_form = NULL;
		sl->ws_fs = NULL;
		__atomic_store_n(&sl->ws_taken, 0, __ATOMIC_RELEASE);
	}
}

const struct qvx_wform *
qvx_wform_find(const uint8_t *ta)
{
	uint32_t used = __atomic_load_n(&qvx_wf_used, __ATOMIC_ACQUIRE);

	for (uint32_t i = 0; i < used; i++)
		if (__atomic_load_n(&qvx_wf_slots[i].ws_ta, __ATOMIC_ACQUIRE) == ta)
			return qvx_wf_slots[i].ws_form;
	return NULL;
}
