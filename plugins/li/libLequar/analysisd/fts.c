/* First-time-seen store (fts-queue) and ignore queue (ig-queue).
 *
 * Both files persist across engine runs and hold one record per line. A
 * record is its fields joined by single spaces. Fields are outside input; a
 * field holding a space or a newline could make two different combinations
 * join to the same record, so such records are written in an escaped form
 * (see lq_join_record). Records whose fields hold no separator are written
 * exactly as before, so existing files keep matching byte for byte. */
#include <assert.h>
#include <stdio.h>
#include <string.h>

#include "eventinfo.h"
#include "rules.h"
#include "decoders/decoder.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/fts";

LQHash *fts_store;
LQList *fts_list;
int fts_minsize_for_str;
FILE *fp_list;
FILE *fp_ignore;
/* Every line of the ignore queue, so that a check is one lookup instead of
 * a read of the whole file; it mirrors the file line for line (pieces of at
 * most 255 characters, newline included). */
static LQHash *lq_ig_lines;

long lq_queue_max_bytes = 8L * 1024 * 1024;
static int lq_fts_full_reported;
static int lq_ig_full_reported;

#define FTS_STORE_SIZE 2048

void LQ_FTSRunEnd(void)
{
    fts_store = NULL;
    fts_list = NULL;
    fp_list = NULL;
    fp_ignore = NULL;
    lq_ig_lines = NULL;
    lq_fts_full_reported = 0;
    lq_ig_full_reported = 0;
}

/* Escaped record: "%" then, per field, its escaped length in decimal, ":"
 * and the field with "%" -> "%25", " " -> "%20", "\n" -> "%0A". It holds no
 * space, while a plain record of n fields holds n-1 spaces, and the length
 * prefixes make it decode to exactly one field list.
 *
 * "%" only triggers the escaped form together with the checks above; a plain
 * record whose fields hold a "%" but no separator stays plain (it cannot be
 * confused with an escaped record, which has no space). */
static size_t lq_escaped_len(const char *s)
{
    size_t n = 0;
    for (; *s; s++)
        n += (*s == '%' || *s == ' ' || *s == '\n') ? 3 : 1;
    return n;
}

static void lq_append(char *out, size_t outsize, size_t *pos, const char *s, size_t n)
{
    for (size_t i = 0; i < n && *pos + 1 < outsize; i++)
        out[(*pos)++] = s[i];
    out[*pos] = '\0';
}

void lq_join_record(char *out, size_t outsize, const char *const *fields, int nfields)
{
    assert(out != NULL && outsize > 0);
    size_t pos = 0;
    out[0] = '\0';
    int escape = 0;
    for (int i = 0; i < nfields; i++)
        if (strpbrk(fields[i], " \n"))
            escape = 1;
    if (!escape) {
        for (int i = 0; i < nfields; i++) {
            if (i)
                lq_append(out, outsize, &pos, " ", 1);
            lq_append(out, outsize, &pos, fields[i], strlen(fields[i]));
        }
        return;
    }
    lq_append(out, outsize, &pos, "%", 1);
    for (int i = 0; i < nfields; i++) {
        char num[24];
        int k = snprintf(num, sizeof(num), "%zu:", lq_escaped_len(fields[i]));
        lq_append(out, outsize, &pos, num, (size_t)k);
        for (const char *s = fields[i]; *s; s++) {
            const char *rep = *s == '%' ? "%25" : *s == ' ' ? "%20" : *s == '\n' ? "%0A" : NULL;
            if (rep)
                lq_append(out, outsize, &pos, rep, 3);
            else
                lq_append(out, outsize, &pos, s, 1);
        }
    }
}

static FILE *lq_open_queue(const char *path)
{
    FILE *fp = _zr_fopen(path, "r+");
    if (fp == NULL) {
        FILE *c = _zr_fopen(path, "w");
        if (c)
            _zr_fclose(c);
        fp = _zr_fopen(path, "r+");
    }
    if (fp == NULL)
        merror("%s(1103): Unable to open file '%s'.", ARGV0, path);
    return fp;
}

/* Adds every line piece of fp to store; cut: the newline is cut off. */
static void lq_load_lines(FILE *fp, LQHash *store, int cut)
{
    char line[LQ_FTS_RECORD_MAX + 1];
    while (fgets(line, sizeof(line), fp)) {
        char *nl = strchr(line, '\n');
        if (nl && cut)
            *nl = '\0';
        char *key = _zr_strdup(line);
        if (key == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
        int r = LQHash_Add(store, key, key);
        if (r != 2)
            _zr_free(key); /* a repeated line is stored once */
        if (r == 0)
            merror("%s(1291): Error adding nodes to list.", ARGV0);
    }
}

int FTS_Init(void)
{
    fts_list = LQList_Create();
    fts_store = LQHash_Create();
    lq_ig_lines = LQHash_Create();
    if (fts_list == NULL || fts_store == NULL || lq_ig_lines == NULL ||
        !LQHash_setSize(fts_store, FTS_STORE_SIZE)) {
        merror("%s(1290): Unable to create a new list (zr_calloc).", ARGV0);
        return 0;
    }
    int maxsize = getDefine_Int("analysisd", "fts_list_size", 12, 512);
    fts_minsize_for_str = getDefine_Int("analysisd", "fts_min_size_for_str", 6, 128);
    if (!LQList_SetMaxSize(fts_list, maxsize)) {
        merror("%s(1292): Error setting error size.", ARGV0);
        return 0;
    }
    fp_list = lq_open_queue(lequar_fts_queue);
    if (fp_list == NULL)
        return 0;
    lq_load_lines(fp_list, fts_store, 1);
    fp_ignore = lq_open_queue(lequar_ig_queue);
    if (fp_ignore == NULL)
        return 0;
    lq_load_lines(fp_ignore, lq_ig_lines, 0);
    debug1("%s: FTSInit completed.", ARGV0);
    return 1;
}

static const char *lq_pick(int set, int bit, const char *field)
{
    return (set & bit) && field ? field : "";
}

static void lq_fts_key(const Eventinfo *lf, char *out, size_t outsize)
{
    int set = lf->decoder->fts;
    const char *fields[9] = {
        lf->decoder->name ? lf->decoder->name : "",
        lq_pick(set, FTS_ID, lf->id),
        lq_pick(set, FTS_DSTUSER, lf->dstuser),
        lq_pick(set, FTS_SRCUSER, lf->srcuser),
        lq_pick(set, FTS_SRCIP, lf->srcip),
        lq_pick(set, FTS_DSTIP, lf->dstip),
        lq_pick(set, FTS_DATA, lf->data),
        lq_pick(set, FTS_SYSTEMNAME, lf->systemname),
        (set & FTS_LOCATION) && lf->location ? lf->location : "",
    };
    lq_join_record(out, outsize, fields, 9);
}

/* Appends a line to a queue file unless the file has reached its bound;
 * 1 when written. */
static int lq_queue_append(FILE *fp, const char *record, int *reported, const char *what)
{
    if (fseek(fp, 0, SEEK_END) != 0)
        return 0;
    long size = ftell(fp);
    if (size >= 0 && size + (long)strlen(record) > lq_queue_max_bytes) {
        if (!*reported) {
            merror("%s: Queue file '%s' is full, new records are not written to it.", ARGV0,
                   what);
            *reported = 1;
        }
        return 0;
    }
    fputs(record, fp);
    fflush(fp);
    return 1;
}

int FTS(Eventinfo *lf)
{
    char key[LQ_FTS_RECORD_MAX + 1];
    lq_fts_key(lf, key, sizeof(key));
    if (LQHash_Get(fts_store, key))
        return 0;

    if (lf->decoder->type == LQ_CAT_IDS) {
        int close = 0;
        for (LQListNode *n = LQList_GetLastNode(fts_list); n; n = LQList_GetPrevNode(fts_list)) {
            if (LQ_StrHowClosedMatch(key, (const char *)n->data) > (size_t)fts_minsize_for_str)
                close++;
            if (close > 2) {
                key[fts_minsize_for_str] = '\0';
                break;
            }
        }
    }
    char *copy = _zr_strdup(key);
    if (copy == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (lf->decoder->type == LQ_CAT_IDS)
        LQList_AddData(fts_list, copy);
    if (LQHash_Add(fts_store, copy, copy) != 2)
        return 0;

    char line[LQ_FTS_RECORD_MAX + 2];
    snprintf(line, sizeof(line), "%s\n", key);
    lq_queue_append(fp_list, line, &lq_fts_full_reported, lequar_fts_queue);
    return 1;
}

/* Ignore record fields: name, id, dstuser, srcip, dstip, data, systemname,
 * location, each taken when its bit is in the set of its source. */
static void lq_ignore_record(const Eventinfo *lf, int ckset, int igset, char *out, size_t outsize)
{
    const char *fields[8] = {
        (ckset & FTS_NAME) && lf->decoder->name ? lf->decoder->name : "",
        lq_pick(ckset, FTS_ID, lf->id),
        lq_pick(ckset, FTS_DSTUSER, lf->dstuser),
        lq_pick(ckset, FTS_SRCIP, lf->srcip),
        lq_pick(ckset, FTS_DSTIP, lf->dstip),
        lq_pick(igset, FTS_DATA, lf->data),
        lq_pick(igset, FTS_SYSTEMNAME, lf->systemname),
        lq_pick(ckset, FTS_LOCATION, lf->location),
    };
    assert(outsize >= 2);
    lq_join_record(out, outsize - 1, fields, 8);
    size_t n = strlen(out);
    out[n] = '\n';
    out[n + 1] = '\0';
}

void AddtoIGnore(Eventinfo *lf)
{
    assert(lf->generated_rule != NULL);
    char rec[LQ_FTS_RECORD_MAX + 1];
    int set = lf->generated_rule->ignore;
    lq_ignore_record(lf, set, set, rec, sizeof(rec));
    /* only what the file holds counts for later checks */
    if (!lq_queue_append(fp_ignore, rec, &lq_ig_full_reported, lequar_ig_queue))
        return;
    if (LQHash_Get(lq_ig_lines, rec))
        return;
    char *copy = _zr_strdup(rec);
    if (copy == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (LQHash_Add(lq_ig_lines, copy, copy) != 2)
        _zr_free(copy);
}

int IGnore(Eventinfo *lf)
{
    assert(lf->generated_rule != NULL);
    char rec[LQ_FTS_RECORD_MAX + 1];
    lq_ignore_record(lf, lf->generated_rule->ckignore, lf->generated_rule->ignore, rec, sizeof(rec));
    return LQHash_Get(lq_ig_lines, rec) != NULL;
}
