/*
 * The payload engine's services to core (core_engine.h): the table the
 * component that starts the engine set, or, before it is set, a table
 * without an engine.
 */
#include "core_engine.h"

#include "zr_os.h"

static int
no_engine_process_options(uint8_t *fset)
{
	(void)fset;
	return 0;
}

static void
no_engine_release_options(const uint8_t *fset)
{
	(void)fset;
}

static uint32_t
no_engine_table_get(const char *path, const char *key, size_t key_len)
{
	(void)path, (void)key, (void)key_len;
	return 0;
}

static int
no_engine_table_set(const char *path, const char *key, size_t key_len, uint32_t value)
{
	(void)path, (void)key, (void)key_len, (void)value;
	return 0;
}

static const struct qvx_tnode *
no_engine_table_walk(const char *path, const char *key, size_t key_len)
{
	(void)path, (void)key, (void)key_len;
	return NULL;
}

/* Never reached: a walk without an engine finds no entry. */
static const char *
no_engine_tnode_key(const struct qvx_tnode *n)
{
	(void)n;
	return "";
}

static uint32_t
no_engine_tnode_value(const struct qvx_tnode *n)
{
	(void)n;
	return 0;
}

static const struct core_engine_ops core_no_engine = {
	.process_options = no_engine_process_options,
	.release_options = no_engine_release_options,
	.table_get = no_engine_table_get,
	.table_set = no_engine_table_set,
	.table_walk = no_engine_table_walk,
	.tnode_key = no_engine_tnode_key,
	.tnode_value = no_engine_tnode_value,
};

static const struct core_engine_ops *engine_ops = &core_no_engine;

void
core_engine_set_ops(const struct core_engine_ops *ops)
{
	if (ops == NULL)
		ops = &core_no_engine;
	/* a table with a hole would be called through it: keep the old one */
	if (NEVER(ops->process_options == NULL || ops->release_options == NULL ||
	    ops->table_get == NULL ||
	    ops->table_set == NULL || ops->table_walk == NULL || ops->tnode_key == NULL ||
	    ops->tnode_value == NULL))
		return;
	__atomic_store_n(&engine_ops, ops, __ATOMIC_RELEASE);
}

const struct core_engine_ops *
core_engine_get_ops(void)
{
	return __atomic_load_n(&engine_ops, __ATOMIC_ACQUIRE);
}
