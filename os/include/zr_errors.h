/*
 * Driver result codes and their texts. Shared by the driver and the agent's
 * driver library: 0 is success, an error is -10000 - i with the text of
 * entry i. The list is an X-macro so that both sides build their table from
 * the same lines: X(code, name, text).
 */
#ifndef ZR_ERRORS_H
#define ZR_ERRORS_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_ERROR_LIST(X)                                                \
    X(-10000, ZR_ERR_UNKNOWN, "unknown error")                          \
    X(-10001, ZR_ERR_NOMEM, "failed allocation")                        \
    X(-10002, ZR_ERR_NOSPACE, "insufficient buffer space")              \
    X(-10003, ZR_ERR_INVAL, "invalid argument")                         \
    X(-10004, ZR_ERR_UNKNOWN_OP, "unknown operation")                   \
    X(-10005, ZR_ERR_OVERFLOW, "numerical overflow")                    \
    X(-10006, ZR_ERR_BUSY, "system busy")                               \
    X(-10007, ZR_ERR_RUNNING, "already running")                        \
    X(-10008, ZR_ERR_INTR, "interrupted")                               \
    X(-10009, ZR_ERR_TIMEOUT, "time out")                               \
    X(-10010, ZR_ERR_FAULT, "user memory access fault")                 \
    X(-10011, ZR_ERR_NONCONTIG, "data is noncontiguous")                \
    X(-10012, ZR_ERR_TRUNCATED, "data request truncated")               \
    X(-10013, ZR_ERR_UNAVAIL, "resource not available")                 \
    X(-10014, ZR_ERR_BAD_IP, "invalid IP header")                       \
    X(-10015, ZR_ERR_BAD_TCP, "invalid TCP header")                     \
    X(-10016, ZR_ERR_HDR_SUM, "headers don't add up")                   \
    X(-10017, ZR_ERR_NO_CONFIG, "no configuration")                     \
    X(-10018, ZR_ERR_INIT, "init failed")                               \
    X(-10019, ZR_ERR_LOG_FULL, "log queue full")                        \
    X(-10020, ZR_ERR_CONN_RESET, "conn reset")                          \
    X(-10021, ZR_ERR_NO_MORE, "no more entries")                        \
    X(-10022, ZR_ERR_RANGE, "out of range")                             \
    X(-10023, ZR_ERR_SSL_PENDING, "ssl request pending")                \
    X(-10024, ZR_ERR_REVISION, "invalid revision")                      \
    X(-10025, ZR_ERR_NOT_ETH, "not Ethernet")                           \
    X(-10026, ZR_ERR_BAD_ETH, "invalid Eth header")                     \
    X(-10027, ZR_ERR_PROTO, "unsupported protocol")                     \
    X(-10028, ZR_ERR_ITER_DONE, "iterator finished")                    \
    X(-10029, ZR_ERR_DOM_INIT, "failed domain initialization")          \
    X(-10030, ZR_ERR_NO_DOM, "no domain")                               \
    X(-10031, ZR_ERR_NO_DEV, "no device")                               \
    X(-10032, ZR_ERR_ZRPKT_SELFTEST, "zr_pkt failed self test")         \
    X(-10033, ZR_ERR_COREPKT_SELFTEST, "core_pkt failed self test")     \
    X(-10034, ZR_ERR_SELFTEST_DROP, "self-test packet drop")            \
    X(-10035, ZR_ERR_RESULT_LEN, "unexpected result length")            \
    X(-10036, ZR_ERR_FRAG_OVERLAP, "overlapping IP fragment")           \
    X(-10037, ZR_ERR_TUNNEL_ENCAP, "invalid tunnel encapsulation")      \
    X(-10038, ZR_ERR_TUNNEL_DEPTH, "too many nested tunnels")           \
    X(-10039, ZR_ERR_LAST, "???")

enum zr_error_code {
    ZR_OK = 0,
#define ZR_ERROR_ENUM_(code, name, text) name = (code),
    ZR_ERROR_LIST(ZR_ERROR_ENUM_)
#undef ZR_ERROR_ENUM_
};

#define ZR_ERROR_STRINGS_COUNT 40

/* The driver's table (entry i is the text of -10000 - i). */
extern const char *const zr_error_strings[ZR_ERROR_STRINGS_COUNT];

/* The text of a result code; "unknown error" for 0, positive values and
 * everything below -10039. */
const char *zr_error_string(int code);

#ifdef __cplusplus
}
#endif
#endif
