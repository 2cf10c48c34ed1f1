/* String-keyed hash table with prime rows and a per-table random initial
 * value and multiplier (hash_op.h).
 *
 * The parameters come from a generator private to this module, seeded once
 * from the system's entropy source: creating a table never touches the
 * process-wide random() sequence, and two tables made in the same second
 * still hash differently. */
#include "shared/hash_op.h"

#include <assert.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "shim/zrstdc.h"

static uint64_t hash_rng_state;

static uint64_t hash_random(void)
{
    if (hash_rng_state == 0) {
        uint64_t seed = 0;
        if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != (ssize_t)sizeof(seed))
            seed = (uint64_t)time(NULL) ^ ((uint64_t)getpid() << 32);
        hash_rng_state = seed | 1;
    }
    /* splitmix64 */
    uint64_t z = (hash_rng_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

unsigned int lq_getprime(unsigned int n)
{
    if ((n & 1) == 0)
        n++;
    for (unsigned int v = n;; v += 2) {
        if (v < n)
            return 0; /* ran past the largest value */
        if (v < 6)
            return v;
        int composite = 0;
        for (unsigned int d = 3; d <= v / d; d += 2) {
            if (v % d == 0) {
                composite = 1;
                break;
            }
        }
        if (!composite)
            return v;
    }
}

static void hash_draw_parameters(LQHash *self)
{
    self->initial_value = lq_getprime((unsigned int)(hash_random() % self->rows));
    self->multiplier = lq_getprime((unsigned int)(hash_random() % self->rows));
}

LQHash *LQHash_Create(void)
{
    LQHash *self = _zr_calloc(1, sizeof(*self));
    if (self == NULL)
        return NULL;
    self->rows = lq_getprime(1024);
    self->buckets = _zr_calloc(self->rows, sizeof(*self->buckets));
    if (self->buckets == NULL) {
        _zr_free(self);
        return NULL;
    }
    hash_draw_parameters(self);
    return self;
}

int LQHash_setSize(LQHash *self, unsigned int size)
{
    assert(self != NULL);
    if (self->rows >= size)
        return 1;
    unsigned int rows = lq_getprime(size);
    if (rows == 0)
        return 0;
    LQHashNode **buckets = _zr_realloc(self->buckets, (size_t)rows * sizeof(*buckets));
    if (buckets == NULL)
        return 0;
    memset(buckets, 0, (size_t)rows * sizeof(*buckets));
    self->buckets = buckets;
    self->rows = rows;
    hash_draw_parameters(self);
    return 1;
}

static uint32_t hash_row(const LQHash *self, const char *key)
{
    uint32_t v = self->initial_value;
    for (const signed char *p = (const signed char *)key; *p; p++)
        v = (uint32_t)(int32_t)*p + v * self->multiplier;
    return v % self->rows;
}

int LQHash_Add(LQHash *self, const char *key, void *data)
{
    assert(self != NULL && key != NULL);
    uint32_t row = hash_row(self, key);
    for (LQHashNode *n = self->buckets[row]; n; n = n->next) {
        if (strcmp(n->key, key) == 0)
            return 1;
    }
    LQHashNode *node = _zr_malloc(sizeof(*node));
    if (node == NULL)
        return 0;
    node->key = key;
    node->data = data;
    node->next = self->buckets[row];
    self->buckets[row] = node;
    return 2;
}

void *LQHash_Get(const LQHash *self, const char *key)
{
    assert(self != NULL && key != NULL);
    for (LQHashNode *n = self->buckets[hash_row(self, key)]; n; n = n->next) {
        if (strcmp(n->key, key) == 0)
            return n->data;
    }
    return NULL;
}
