/*
 * qvc_preload.c - merges the URL-reputation preload image "preload.zrf"
 * from the current directory before the document is read.
 *
 * The preload's code, strings, matchers and connection types replace the
 * compiler's (still empty) tables; the document's own are appended after
 * them, so every index into these tables stays valid. Its payload filters,
 * contexts, events, patterns and packet engine data are not taken.
 *
 * The agent makes "preload.zrf" a symbolic link to the copy in its program
 * directory. A link is followed only when its target resolves inside the
 * directory of this program (installed beside the agent); a link that
 * leads anywhere else is refused like a missing file, so a root run never
 * reads a file of someone else's choosing as its code.
 */
#include "qvc.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define QVC_PRELOAD_NAME "preload.zrf"

/* 1 when the resolved path lies inside the directory of this program. */
static int qvc_in_program_dir(const char *resolved)
{
	char exe[PATH_MAX];
	char *slash;
	size_t n;

	if (realpath("/proc/self/exe", exe) == NULL || (slash = strrchr(exe, '/')) == NULL)
		return 0;
	*slash = '\0';                     /* "" for a program in "/" */
	n = strlen(exe);
	return strncmp(resolved, exe, n) == 0 && resolved[n] == '/';
}

/* The preload file, a plain file or a link into the program directory. */
static FILE *qvc_preload_open(void)
{
	char target[PATH_MAX];
	struct stat st;
	FILE *f;
	int fd;

	if (lstat(QVC_PRELOAD_NAME, &st) != 0)
		return NULL;
	if (S_ISLNK(st.st_mode)) {
		if (realpath(QVC_PRELOAD_NAME, target) == NULL || !qvc_in_program_dir(target))
			return NULL;
		return fopen(target, "rb");
	}
	/* Not a link when checked: refuse one that replaced it since. */
	fd = open(QVC_PRELOAD_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return NULL;
	f = fdopen(fd, "rb");
	if (f == NULL)
		close(fd);
	return f;
}

/* Reads the whole file into an 8-aligned buffer; NULL after a message. */
static uint8_t *qvc_preload_read(size_t *len)
{
	FILE *f = qvc_preload_open();
	uint8_t *buf;
	long n;

	if (f == NULL) {
		fprintf(stderr, "can't open preload file - ignored %s\n", QVC_PRELOAD_NAME);
		return NULL;
	}
	if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
		fclose(f);
		fputs("error reading preload file - ignored\n", stderr);
		return NULL;
	}
	buf = qvc_xmalloc((size_t)n + 8);   /* malloc memory is 16-aligned */
	if (fread(buf, 1, (size_t)n, f) != (size_t)n) {
		fclose(f);
		free(buf);
		fputs("error reading preload file - ignored\n", stderr);
		return NULL;
	}
	fclose(f);
	*len = (size_t)n;
	return buf;
}

/* Revision, version and trailer; 0 when the image may be read. */
static int qvc_preload_versions(const uint8_t *img, size_t len)
{
	uint32_t rev, maj, min, patch, build;

	if (len < QVX_IMG_SCRAMBLE_AT + 4) {
		fputs("corrupted preload file - ignored\n", stderr);
		return -1;
	}
	rev = qvx_get_u32(img, QVX_HDR_REVISION);
	maj = qvx_get_u32(img, QVX_HDR_VMAJOR);
	min = qvx_get_u32(img, QVX_HDR_VMINOR);
	patch = qvx_get_u32(img, QVX_HDR_VPATCH);
	build = qvx_get_u32(img, QVX_HDR_BUILD);
	if (rev != QVX_IMG_REVISION || maj != QVX_IMG_VERSION_MAJOR || min != QVX_IMG_VERSION_MINOR ||
	    patch != QVX_IMG_VERSION_PATCH || build != QVX_IMG_BUILD)
		fprintf(stderr, "revision missmatch info=%d.%d.%d.%d:rev=%d expecting=%d.%d.%d.%d:rev=%d\n", (int)maj,
			(int)min, (int)patch, (int)build, (int)rev, QVX_IMG_VERSION_MAJOR, QVX_IMG_VERSION_MINOR,
			QVX_IMG_VERSION_PATCH, QVX_IMG_BUILD, QVX_IMG_REVISION);
	if (rev != QVX_IMG_REVISION || maj != QVX_IMG_VERSION_MAJOR || min != QVX_IMG_VERSION_MINOR ||
	    patch != QVX_IMG_VERSION_PATCH)
		return -1;
	if (qvx_get_u32(img, len - 4) != QVX_IMG_MAGIC) {
		fprintf(stderr, "bad trailing magic %x, corrupt blob\n", qvx_get_u32(img, len - 4));
		return -1;
	}
	return 0;
}

/* Replaces a code table with a copy of the preload's vector. */
static void qvc_take_vec(struct qvc_vec *v, const uint8_t *fs, size_t ptr_off, size_t count_off)
{
	uint32_t n = qvx_get_u32(fs, count_off);
	const uint8_t *src = qvx_get_ptr(fs, ptr_off);

	v->n = 0;
	if (n == 0 || src == NULL)
		return;
	v->v = grow(v->v, &v->cap, n, v->elsize);
	memcpy(v->v, src, (size_t)n * v->elsize);
	v->n = n;
}

static void qvc_take_tables(struct qvc_parse *pinfo, const uint8_t *fs)
{
	int32_t plen = qvx_get_i32(fs, QVX_FS_POOLLEN);
	uint32_t nsets = qvx_get_u32(fs, QVX_FS_NSETS), nct = qvx_get_u32(fs, QVX_FS_NCTYPES);
	const uint8_t *ct = qvx_get_ptr(fs, QVX_FS_CTYPES), *words = qvx_get_ptr(fs, QVX_FS_SET_NWORDS);

	qvc_take_vec(&pinfo->insn, fs, QVX_FS_INSN, QVX_FS_NINSN);
	qvc_take_vec(&pinfo->lex, fs, QVX_FS_LEX, QVX_FS_NLEX);
	qvc_take_vec(&pinfo->regex, fs, QVX_FS_BPREG, QVX_FS_NBPREG);
	qvc_take_vec(&pinfo->munch, fs, QVX_FS_MUNCH, QVX_FS_NMUNCH);
	qvc_take_vec(&pinfo->horspool, fs, QVX_FS_HORSP, QVX_FS_NHORSP);
	if (pinfo->insn.n == 0) {            /* keep the reserved instruction */
		((struct qvx_insn *)qvc_vec_push(&pinfo->insn))->qi_op = QVX_OP_BREAK;
	}
	if (plen > 0 && qvx_get_ptr(fs, QVX_FS_POOL) != NULL) {
		pinfo->pool = grow(pinfo->pool, &pinfo->pool_cap, (uint32_t)plen, 1);
		memcpy(pinfo->pool, qvx_get_ptr(fs, QVX_FS_POOL), (size_t)plen);
		pinfo->pool_len = (uint32_t)plen;
		pinfo->pool[0] = (char)QVX_POOL_FIRST_BYTE;
	}
	for (uint32_t s = 0; s < QVC_MAX_CTYPES; s++)
		pinfo->ct_first[s] = qvx_get_u32(fs, QVX_FS_SET_CTYPE_AT(s));
	if (nsets >= 1 && nsets < QVC_MAX_CTYPES)
		pinfo->ct_count = nsets;
	for (uint32_t s = 0; s < pinfo->ct_count && words != NULL; s++)
		pinfo->ct_nwords[s] = qvx_get_u32(words, 4 * (size_t)s);
	pinfo->contypes.n = 0;
	for (uint32_t i = 0; i < nct && ct != NULL; i++)
		qvc_contype_unpack(ct + (size_t)i * QVX_CT_SIZE, qvc_vec_push(&pinfo->contypes));
	pinfo->ct_group = pinfo->contypes.n;
	qvc_contype_adopt(pinfo);
}

/*
 * The length of the mini prefix of an image that the full reader refused,
 * or 0 when the prefix itself is broken. The prefix is read on its own
 * (mini mode); its end word follows the mark of the contexts section, the
 * last section of the prefix.
 */
static size_t qvc_mini_length(uint8_t *img, size_t len)
{
	const uint8_t *fs, *ctx;
	uint64_t end;

	if (qvx_read_filters_gen(len, img, 1) != QVX_READ_OK)
		return 0;
	fs = qvx_get_ptr(img, QVX_HDR_FSET);
	ctx = qvx_get_ptr(fs, QVX_FS_CTX);
	end = (uint64_t)(ctx - img) + (uint64_t)qvx_get_u32(fs, QVX_FS_NCTX) * QVX_CX_SIZE;
	end = (end + QVX_IMG_ALIGN - 1) / QVX_IMG_ALIGN * QVX_IMG_ALIGN + QVX_IMG_MARK_SIZE;
	return end + 4 <= len ? (size_t)end + 4 : 0;
}

/*
 * The full reader refuses a wrong mini end word like any other damage. A
 * valid prefix that ends in a wrong word ends the run (the prefix is what
 * the driver's first load uses); any other damage is ignored. `copy` holds
 * the image as it was before the full reader converted it.
 */
static void qvc_preload_refused(struct qvc_parse *pinfo, uint8_t *copy, size_t len)
{
	size_t mini = qvc_mini_length(copy, len);
	uint32_t word;

	if (mini == 0 || (word = qvx_get_u32(copy, mini - 4)) == QVX_IMG_MAGIC) {
		fputs("corrupted preload file - ignored\n", stderr);
		return;
	}
	printf("config size %d mini size %d\n", (int)len, (int)mini);
	fprintf(stderr, "bad trailing mini magic %x, corrupt blob\n", word);
	free(copy);
	qvc_fail(pinfo);
}

void preload(struct qvc_parse *pinfo)
{
	size_t len = 0;
	uint8_t *img = qvc_preload_read(&len), *copy;
	uint32_t mini;

	if (img == NULL)
		return;
	if (qvc_preload_versions(img, len) != 0) {
		free(img);
		return;
	}
	copy = qvc_xmalloc(len + 8);
	memcpy(copy, img, len);
	if (qvx_read_filters(len, img) != QVX_READ_OK) {
		free(img);
		qvc_preload_refused(pinfo, copy, len);
		free(copy);
		return;
	}
	free(copy);
	mini = qvx_get_u32(img, QVX_HDR_MINILEN);
	printf("config size %d mini size %d\n", (int)len, (int)mini);
	qvc_take_tables(pinfo, qvx_get_ptr(img, QVX_HDR_FSET));
	free(img);
}
