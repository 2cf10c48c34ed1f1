/*
 * zr_fp_secret.c - reads or creates the per-install secret file.
 *
 * The file is created atomically: the random bytes go to a private sibling
 * ("<path>.<pid>.tmp", mode 0600) which is then hard-linked to the final
 * name. When two processes race, the loser's link fails with EEXIST and it
 * reads the winner's file, so both end with the same secret.
 */
#include "zr_fp_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

static const char *zr_fp_path(void)
{
	const char *p = getenv(ZR_FP_KEY_FILE_ENV);
	return (p != NULL && p[0] != '\0') ? p : ZR_FP_DEFAULT_KEY_FILE;
}

/* Creates each missing directory above path with mode 0700. */
static int zr_fp_mkparents(const char *path)
{
	char dir[PATH_MAX];
	size_t n = strlen(path);

	if (n >= sizeof(dir))
		return -1;
	memcpy(dir, path, n + 1);
	for (char *p = dir + 1; *p != '\0'; p++) {
		if (*p != '/')
			continue;
		*p = '\0';
		if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
			*p = '/';
			return -1;
		}
		*p = '/';
	}
	return 0;
}

static int zr_fp_write_all(int fd, const unsigned char *buf, size_t len)
{
	while (len > 0) {
		ssize_t w = write(fd, buf, len);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return -1;
		buf += w;
		len -= (size_t)w;
	}
	return 0;
}

/* Makes a new secret file at path; 0 also when another process won the race. */
static int zr_fp_create(const char *path)
{
	char tmp[PATH_MAX];
	unsigned char secret[ZR_FP_SECRET_LEN];
	int fd, rc = -1;

	if (zr_fp_mkparents(path) != 0)
		return -1;
	if (snprintf(tmp, sizeof(tmp), "%s.%ld.tmp", path, (long)getpid()) >= (int)sizeof(tmp))
		return -1;
	(void)unlink(tmp);
	fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return -1;
	if (RAND_priv_bytes(secret, sizeof(secret)) == 1 &&
	    zr_fp_write_all(fd, secret, sizeof(secret)) == 0 && fsync(fd) == 0)
		rc = 0;
	OPENSSL_cleanse(secret, sizeof(secret));
	if (close(fd) != 0)
		rc = -1;
	if (rc == 0 && link(tmp, path) != 0 && errno != EEXIST)
		rc = -1;
	(void)unlink(tmp);
	return rc;
}

/* Reads an existing secret file; -1 with errno ENOENT when there is none. */
static int zr_fp_read(const char *path, unsigned char *out)
{
	struct stat st;
	size_t got = 0;
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

	if (fd < 0)
		return -1;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
	    (st.st_mode & 077) != 0 || st.st_size != ZR_FP_SECRET_LEN) {
		close(fd);
		errno = EACCES;
		return -1;
	}
	while (got < ZR_FP_SECRET_LEN) {
		ssize_t r = read(fd, out + got, ZR_FP_SECRET_LEN - got);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			break;
		got += (size_t)r;
	}
	close(fd);
	if (got != ZR_FP_SECRET_LEN) {
		errno = EIO;
		return -1;
	}
	return 0;
}

int zr_fp_load_secret(unsigned char out[ZR_FP_SECRET_LEN])
{
	const char *path = zr_fp_path();

	if (zr_fp_read(path, out) == 0)
		return 0;
	if (errno == ENOENT && zr_fp_create(path) == 0 && zr_fp_read(path, out) == 0)
		return 0;
	OPENSSL_cleanse(out, ZR_FP_SECRET_LEN);
	return -1;
}
