/*
 * qvc_main.c - the qvc program: command line, exit codes and the small
 * functions that the shared image and matcher code calls back.
 *
 *   qvc [-h] [-r] [-s] [-o <outfile>] -c <infile>
 *
 * Exit 0 when the image was written; 1 for a bad command line, an unreadable
 * input, errors in the document, or a failure to write the image. A run that
 * exits with 1 leaves no file under the output name: the image is written to
 * "<outfile>.tmp" and renamed over the output name only when complete.
 */
#include "qvc.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int qvc_use_bio = 1;       /* 0 with -r: the input is the plain text */
static FILE *qvc_statsfp;         /* qvc.stats with -s, else NULL */

static const char qvc_options_text[] =
	"\nOptions:\n"
	"  -h               print this help\n"
	"  -r               raw mode, no BIO (compression or encryption)\n"
	"  -s               dump statistics to qvc.stats\n"
	"  -o <outfile>     specify output file\n"
	"  -c <infile>      specify input file\n\n";

static void qvc_usage(const char *prog)
{
	fprintf(stderr, "%s: [-h] [-r] [-s] [-o <outfile>] -c <infile>\n", prog);
}

struct qvc_args {
	const char *in;
	const char *out;
};

static void qvc_parse_args(int argc, char **argv, struct qvc_args *a)
{
	const char *prog = argc > 0 ? argv[0] : "qvc";

	for (int i = 1; i < argc; i++) {
		const char *opt = argv[i];
		if (strcmp(opt, "-h") == 0) {
			qvc_usage(prog);
			fputs(qvc_options_text, stdout);
			exit(0);
		} else if (strcmp(opt, "-r") == 0) {
			qvc_use_bio = 0;
		} else if (strcmp(opt, "-s") == 0) {
			if (qvc_statsfp == NULL)
				qvc_statsfp = fopen("qvc.stats", "w");
		} else if (strcmp(opt, "-c") == 0 || strcmp(opt, "-o") == 0) {
			if (i + 1 >= argc) {
				qvc_usage(prog);
				exit(1);
			}
			if (opt[1] == 'c')
				a->in = argv[++i];
			else
				a->out = argv[++i];
		} else {
			fprintf(stderr, "%s: invalid option '%s'\n\n", prog, opt);
			qvc_usage(prog);
			exit(1);
		}
	}
	if (a->in == NULL) {
		qvc_usage(prog);
		exit(1);
	}
}

/* The output name: -o, else the input path cut at its last '.', plus ".zrf".
 * Names that do not fit the buffer (with room for ".tmp") are refused. */
static void qvc_output_name(const struct qvc_args *a, char *out, size_t size)
{
	int n;

	if (a->out != NULL) {
		n = snprintf(out, size, "%s", a->out);
	} else {
		const char *dot = strrchr(a->in, '.');
		int len = dot ? (int)(dot - a->in) : (int)strlen(a->in);
		n = snprintf(out, size, "%.*s.zrf", len, a->in);
	}
	if (n < 0 || (size_t)n + sizeof(".tmp") > size) {
		fputs("output file name too long\n", stderr);
		exit(1);
	}
}

/* Writes the image to "<out>.tmp" and renames it; exits 1 on any failure. */
static void qvc_write_image(const struct qvc_parse *pinfo, const char *out)
{
	char tmp[QVC_NAME_MAX + 8];
	FILE *fp;
	int rc;

	(void)snprintf(tmp, sizeof(tmp), "%s.tmp", out);
	fp = fopen(tmp, "wb");
	if (fp == NULL) {
		fprintf(stderr, "can't open %s for writing: %s\n", out, strerror(errno));
		exit(1);
	}
	rc = qvx_write_filters(pinfo, fp);
	if (fflush(fp) != 0 || ferror(fp))
		rc = -1;
	if (fclose(fp) != 0)
		rc = -1;
	if (rc == 0 && rename(tmp, out) != 0)
		rc = -1;
	if (rc != 0) {
		fprintf(stderr, "error writing %s: %s\n", out, strerror(errno ? errno : EIO));
		(void)unlink(tmp);
		exit(1);
	}
}

int main(int argc, char **argv)
{
	static struct qvc_parse pinfo;
	struct qvc_args a = {0};
	struct qvc_config cfg = {0};
	char out[QVC_NAME_MAX];
	FILE *in;
	BIO *chain;

	qvc_init_case_tables();
	qvc_parse_args(argc, argv, &a);
	qvc_output_name(&a, out, sizeof(out));
	in = fopen(a.in, "rb");
	if (in == NULL) {
		fprintf(stderr, "can't open %s\n", a.in);
		exit(1);
	}
	chain = qvc_crypto_setup(in, qvc_use_bio);
	cfg.statsfp = qvc_statsfp;
	if (parsefilters(&pinfo, chain, &cfg) != 0)
		exit(1);
	qvc_crypto_cleanup(chain);
	qvc_write_image(&pinfo, out);
	qvc_parse_release(&pinfo);
	return 0;
}

/* ---- services called by the shared image and matcher code ---- */

void zr_panic(void)
{
	fputs("internal error...exiting", stderr);
	exit(1);
}

void zr_warn(const char *fmt, ...)
{
	va_list ap;

	if (fmt == NULL)
		return;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void ZR_Fingerprint_Debug(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
}

void produce_output(void *ctx, const void *data, size_t len, const uint32_t *flag)
{
	(void)ctx;
	if (flag == NULL || *flag == 0)
		return;
	fwrite(data, 1, len, stdout);
	fflush(stdout);
}
