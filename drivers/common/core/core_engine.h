/*
 * The payload engine's services that core calls: its run-time tables
 * (ioctl 46 get, 47 set, 48 walk) and its option step of the configuration
 * load.  The component that starts the engine hands core its table once
 * the engine is up and takes it back when the engine stops; until then
 * core goes through a table without an engine: the table commands answer
 * as an empty table set (get 0, set stores nothing, walk finds nothing)
 * and the load has no option step.
 */
#ifndef CORE_ENGINE_H
#define CORE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct qvx_tnode;

struct core_engine_ops {
	/* Applies the option records of a freshly converted image's filter
	 * set; the load ignores the result. */
	int (*process_options)(uint8_t *fset);
	/* Frees what process_options built for a filter set that nothing
	 * walks any more. */
	void (*release_options)(const uint8_t *fset);
	/* The value stored under path.key, 0 when there is none. */
	uint32_t (*table_get)(const char *path, const char *key, size_t key_len);
	int (*table_set)(const char *path, const char *key, size_t key_len, uint32_t value);
	/* The entry after key (the first with key NULL), NULL after the last. */
	const struct qvx_tnode *(*table_walk)(const char *path, const char *key,
	    size_t key_len);
	const char *(*tnode_key)(const struct qvx_tnode *n); /* 32 bytes, zero-padded */
	uint32_t (*tnode_value)(const struct qvx_tnode *n);
};

/* Every entry must be set; NULL puts back the table without an engine. */
void core_engine_set_ops(const struct core_engine_ops *ops);
/* The table in force. */
const struct core_engine_ops *core_engine_get_ops(void);

#ifdef __cplusplus
}
#endif

#endif /* CORE_ENGINE_H */
