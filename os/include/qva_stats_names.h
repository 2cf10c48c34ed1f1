/*
 * The 166 statistics counters in counter-index order, shared by the driver
 * (which counts in this order) and the agent (which names the counters):
 * X(index, identifier, name). A counter's index is its position in the
 * per-CPU block of qva_stats.h.
 */
#ifndef QVA_STATS_NAMES_H
#define QVA_STATS_NAMES_H

#define QVA_STATS_NAMES(X) \
    X(0, QVA_STAT_PAYLOAD_PKT_FILTERED, "payload: pkt_filtered") \
    X(1, QVA_STAT_PAYLOAD_PKT_MODIFIED, "payload: pkt_modified") \
    X(2, QVA_STAT_PAYLOAD_BYTES_IN, "payload: bytes_in") \
    X(3, QVA_STAT_PAYLOAD_BYTES_OUT, "payload: bytes_out") \
    X(4, QVA_STAT_PAYLOAD_ZEROSUMS, "payload: zerosums") \
    X(5, QVA_STAT_PAYLOAD_CONSTATE_OUT, "payload: constate_out") \
    X(6, QVA_STAT_PAYLOAD_CONSTATE_IN, "payload: constate_in") \
    X(7, QVA_STAT_PAYLOAD_CONSTATE_LIMITED, "payload: constate_limited") \
    X(8, QVA_STAT_PAYLOAD_TAGBUFS_OUT, "payload: tagbufs_out") \
    X(9, QVA_STAT_PAYLOAD_TAGBUFS_IN, "payload: tagbufs_in") \
    X(10, QVA_STAT_PAYLOAD_TAGBUFS_LIMITED, "payload: tagbufs_limited") \
    X(11, QVA_STAT_PAYLOAD_MODS_OUT, "payload: mods_out") \
    X(12, QVA_STAT_PAYLOAD_MODS_IN, "payload: mods_in") \
    X(13, QVA_STAT_PAYLOAD_MODS_LIMITED, "payload: mods_limited") \
    X(14, QVA_STAT_PAYLOAD_MBOX_OUT, "payload: mbox_out") \
    X(15, QVA_STAT_PAYLOAD_MBOX_IN, "payload: mbox_in") \
    X(16, QVA_STAT_PAYLOAD_MBOX_LIMITED, "payload: mbox_limited") \
    X(17, QVA_STAT_PAYLOAD_PUSHUPS, "payload: pushups") \
    X(18, QVA_STAT_PAYLOAD_SETMATCH_HITS, "payload: setmatch_hits") \
    X(19, QVA_STAT_PAYLOAD_SECONDARY_MATCHES, "payload: secondary_matches") \
    X(20, QVA_STAT_PAYLOAD_FILTER_HITS, "payload: filter_hits") \
    X(21, QVA_STAT_PAYLOAD_FILTER_EVENTHITS, "payload: filter_eventhits") \
    X(22, QVA_STAT_PAYLOAD_EDIT_OPS, "payload: edit_ops") \
    X(23, QVA_STAT_PAYLOAD_LEX_OPS, "payload: lex_ops") \
    X(24, QVA_STAT_PAYLOAD_LEX_BYTES, "payload: lex_bytes") \
    X(25, QVA_STAT_PAYLOAD_SCAN_BYTES, "payload: scan_bytes") \
    X(26, QVA_STAT_PAYLOAD_SECONDARY_BYTES, "payload: secondary_bytes") \
    X(27, QVA_STAT_PAYLOAD_URI_BYTES, "payload: uri_bytes") \
    X(28, QVA_STAT_PAYLOAD_URI_OPS, "payload: uri_ops") \
    X(29, QVA_STAT_PAYLOAD_B64_BYTES, "payload: b64_bytes") \
    X(30, QVA_STAT_PAYLOAD_ZED_BYTES, "payload: zed_bytes") \
    X(31, QVA_STAT_PAYLOAD_EXEC_OPS, "payload: exec_ops") \
    X(32, QVA_STAT_PAYLOAD_RUNTIME_ERRS, "payload: runtime_errs") \
    X(33, QVA_STAT_PAYLOAD_IDS_DROPS, "payload: ids_drops") \
    X(34, QVA_STAT_PAYLOAD_NSQUEUE_FULL, "payload: nsqueue_full") \
    X(35, QVA_STAT_PAYLOAD_CHECKSUM_DROP, "payload: checksum_drop") \
    X(36, QVA_STAT_PAYLOAD_CHECKSUM_SWVERIFY, "payload: checksum_swverify") \
    X(37, QVA_STAT_SLIM_SEGQ_PREV_FULL, "slim: segq_prev_full") \
    X(38, QVA_STAT_SLIM_SEGQ_PREV_PART, "slim: segq_prev_part") \
    X(39, QVA_STAT_SLIM_SEGQ_NXT_FULL, "slim: segq_nxt_full") \
    X(40, QVA_STAT_SLIM_SEGQ_NXT_PART, "slim: segq_nxt_part") \
    X(41, QVA_STAT_SLIM_SEGQ_ENQ, "slim: segq_enq") \
    X(42, QVA_STAT_SLIM_RTR_INSIDE, "slim: rtr_inside") \
    X(43, QVA_STAT_SLIM_SEGQ_MISMATCH_PREV_FULL, "slim: segq_mismatch_prev_full") \
    X(44, QVA_STAT_SLIM_SEGQ_MISMATCH_PREV_PART, "slim: segq_mismatch_prev_part") \
    X(45, QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_FULL, "slim: segq_mismatch_nxt_full") \
    X(46, QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_PART, "slim: segq_mismatch_nxt_part") \
    X(47, QVA_STAT_SLIM_RX_DUPACK, "slim: rx_dupack") \
    X(48, QVA_STAT_SLIM_RX_OKACK, "slim: rx_okack") \
    X(49, QVA_STAT_SLIM_RX_BADACK, "slim: rx_badack") \
    X(50, QVA_STAT_SLIM_RX_PUREACK, "slim: rx_pureack") \
    X(51, QVA_STAT_SLIM_RX_INORDER, "slim: rx_inorder") \
    X(52, QVA_STAT_SLIM_RX_RTR_OLD, "slim: rx_rtr_old") \
    X(53, QVA_STAT_SLIM_RX_OOO_MAXBUF, "slim: rx_ooo_maxbuf") \
    X(54, QVA_STAT_SLIM_RX_OOO_DQ, "slim: rx_ooo_dq") \
    X(55, QVA_STAT_SLIM_TX_INORDER, "slim: tx_inorder") \
    X(56, QVA_STAT_SLIM_TX_OOO, "slim: tx_ooo") \
    X(57, QVA_STAT_SLIM_TX_RTR, "slim: tx_rtr") \
    X(58, QVA_STAT_SSL_INIT_CONNECTION, "ssl: init_connection") \
    X(59, QVA_STAT_SSL_EXIT_CONNECTION, "ssl: exit_connection") \
    X(60, QVA_STAT_SSL_PACKET_ON_BUSY, "ssl: packet_on_busy") \
    X(61, QVA_STAT_SSL_KEY_EXCHANGES, "ssl: key_exchanges") \
    X(62, QVA_STAT_SSL_SESS_RENEWALS, "ssl: sess_renewals") \
    X(63, QVA_STAT_SSL_SESS_CONNECTS, "ssl: sess_connects") \
    X(64, QVA_STAT_SSL_KEY_REQUESTS, "ssl: key_requests") \
    X(65, QVA_STAT_SSL_KEY_RESPONSES, "ssl: key_responses") \
    X(66, QVA_STAT_SSL_KEY_DELETIONS, "ssl: key_deletions") \
    X(67, QVA_STAT_SSL_CACHE_ENTRIES, "ssl: cache_entries") \
    X(68, QVA_STAT_SSL_CACHE_EXPIRED, "ssl: cache_expired") \
    X(69, QVA_STAT_SSL_CACHE_REMOVED, "ssl: cache_removed") \
    X(70, QVA_STAT_LOG_OVERFLOW, "log: overflow") \
    X(71, QVA_STAT_LOG_TRUNCATED, "log: truncated") \
    X(72, QVA_STAT_LOG_TREE_NODES, "log: tree_nodes") \
    X(73, QVA_STAT_LOG_NO_POLICY, "log: no_policy") \
    X(74, QVA_STAT_THROTTLED_TCP, "throttled: tcp") \
    X(75, QVA_STAT_THROTTLED_UDP, "throttled: udp") \
    X(76, QVA_STAT_THROTTLED_ICMP, "throttled: icmp") \
    X(77, QVA_STAT_XSUM_IN_COMPUTED_FULL, "xsum: in_computed_full") \
    X(78, QVA_STAT_XSUM_IN_IP_OFFLOAD, "xsum: in_ip_offload") \
    X(79, QVA_STAT_XSUM_IN_UDP_OFFLOAD, "xsum: in_udp_offload") \
    X(80, QVA_STAT_XSUM_IN_TCP_OFFLOAD, "xsum: in_tcp_offload") \
    X(81, QVA_STAT_XSUM_IN_TCPHDR_OFFLOAD, "xsum: in_tcphdr_offload") \
    X(82, QVA_STAT_XSUM_IN_OFFLOAD_ON_MODIFIED, "xsum: in_offload_on_modified") \
    X(83, QVA_STAT_XSUM_OUT_COMPUTED_FULL, "xsum: out_computed_full") \
    X(84, QVA_STAT_XSUM_OUT_IP_OFFLOAD, "xsum: out_ip_offload") \
    X(85, QVA_STAT_XSUM_OUT_UDP_OFFLOAD, "xsum: out_udp_offload") \
    X(86, QVA_STAT_XSUM_OUT_TCP_OFFLOAD, "xsum: out_tcp_offload") \
    X(87, QVA_STAT_XSUM_OUT_TCPHDR_OFFLOAD, "xsum: out_tcphdr_offload") \
    X(88, QVA_STAT_XSUM_OUT_OFFLOAD_ON_MODIFIED, "xsum: out_offload_on_modified") \
    X(89, QVA_STAT_REASSEMBLY_ALREADY_SCANNED, "reassembly: already_scanned") \
    X(90, QVA_STAT_REASSEMBLY_OVERLAP, "reassembly: overlap") \
    X(91, QVA_STAT_REASSEMBLY_LATE_DUPLICATE, "reassembly: late_duplicate") \
    X(92, QVA_STAT_REASSEMBLY_ERROR, "reassembly: error") \
    X(93, QVA_STAT_REASSEMBLY_PKT_TIMEOUT, "reassembly: pkt_timeout") \
    X(94, QVA_STAT_CORE_PKT_SHORT_HEADER, "core: pkt_short_header") \
    X(95, QVA_STAT_CORE_PKT_NO_HOOK, "core: pkt_no_hook") \
    X(96, QVA_STAT_VISOR_PKT_IN, "visor: pkt_in") \
    X(97, QVA_STAT_VISOR_PKT_FILTERED, "visor: pkt_filtered") \
    X(98, QVA_STAT_VISOR_PKT_TO_VM, "visor: pkt_to_vm") \
    X(99, QVA_STAT_VISOR_PKT_BYPASS, "visor: pkt_bypass") \
    X(100, QVA_STAT_VISOR_PKT_TAP, "visor: pkt_tap") \
    X(101, QVA_STAT_VISOR_PKT_TAP_DROPS, "visor: pkt_tap_drops") \
    X(102, QVA_STAT_VISOR_PKT_TAP_DPI, "visor: pkt_tap_dpi") \
    X(103, QVA_STAT_VISOR_PKT_PASSIVE_DPI, "visor: pkt_passive_dpi") \
    X(104, QVA_STAT_VISOR_PKT_REASSEMBLED, "visor: pkt_reassembled") \
    X(105, QVA_STAT_VISOR_PKT_FRAG, "visor: pkt_frag") \
    X(106, QVA_STAT_VISOR_PKT_META_OUT, "visor: pkt_meta_out") \
    X(107, QVA_STAT_VISOR_PKT_TO_VM_ERR, "visor: pkt_to_vm_err") \
    X(108, QVA_STAT_VISOR_PKT_ETH_IGN, "visor: pkt_eth_ign") \
    X(109, QVA_STAT_VISOR_PKT_META_IN, "visor: pkt_meta_in") \
    X(110, QVA_STAT_VISOR_PKT_INJECT_PORT_ERR, "visor: pkt_inject_port_err") \
    X(111, QVA_STAT_VISOR_PKT_INJECT_ERR, "visor: pkt_inject_err") \
    X(112, QVA_STAT_VISOR_PKT_INJECT, "visor: pkt_inject") \
    X(113, QVA_STAT_VISOR_PKT_TO_SP, "visor: pkt_to_sp") \
    X(114, QVA_STAT_VISOR_PKT_FROM_SP, "visor: pkt_from_sp") \
    X(115, QVA_STAT_VISOR_PKT_ERR_TO_SP, "visor: pkt_err_to_sp") \
    X(116, QVA_STAT_VISOR_PKT_NO_SP, "visor: pkt_no_sp") \
    X(117, QVA_STAT_VISOR_PKT_FROM_SP_DROPPED, "visor: pkt_from_sp_dropped") \
    X(118, QVA_STAT_VISOR_COORD_SWITCH_QVVA, "visor: coord_switch_qvva") \
    X(119, QVA_STAT_VISOR_COORD_SWITCH_GUEST, "visor: coord_switch_guest") \
    X(120, QVA_STAT_VISOR_COORD_SKIP_INGUEST, "visor: coord_skip_inguest") \
    X(121, QVA_STAT_VISOR_CASP_NOT_STABLE, "visor: casp_not_stable") \
    X(122, QVA_STAT_VISOR_CASP_IN, "visor: casp_in") \
    X(123, QVA_STAT_VISOR_CASP_TIMEOUT, "visor: casp_timeout") \
    X(124, QVA_STAT_VISOR_CASP_OO_SEQ, "visor: casp_oo_seq") \
    X(125, QVA_STAT_VISOR_CASP_RST_SEQ, "visor: casp_rst_seq") \
    X(126, QVA_STAT_VISOR_CASP_UNK_ERROR, "visor: casp_unk_error") \
    X(127, QVA_STAT_VISOR_CASP_SIG_ERROR, "visor: casp_sig_error") \
    X(128, QVA_STAT_VISOR_CASP_INTERNAL_ERROR, "visor: casp_internal_error") \
    X(129, QVA_STAT_VISOR_SP_REG, "visor: sp_reg") \
    X(130, QVA_STAT_VISOR_SP_UREG, "visor: sp_ureg") \
    X(131, QVA_STAT_VISOR_MEM_CACHE_ALLOC_ERR, "visor: mem_cache_alloc_err") \
    X(132, QVA_STAT_VISOR_MEM_ALLOC_ERR, "visor: mem_alloc_err") \
    X(133, QVA_STAT_QVVA_PKT_IN, "qvva: pkt_in") \
    X(134, QVA_STAT_QVVA_PKT_OUT, "qvva: pkt_out") \
    X(135, QVA_STAT_QVVA_PKT_ERR_SEND, "qvva: pkt_err_send") \
    X(136, QVA_STAT_CORE_PKT_INVALID_ETH, "core: pkt_invalid_eth") \
    X(137, QVA_STAT_CORE_PKT_PARSE_ERROR, "core: pkt_parse_error") \
    X(138, QVA_STAT_CONN_LOOKUP_MISS, "conn: lookup_miss") \
    X(139, QVA_STAT_CONN_CHECKSUM_DROP, "conn: checksum_drop") \
    X(140, QVA_STAT_CONN_OUT_OF_CONNECTION, "conn: out_of_connection") \
    X(141, QVA_STAT_CONN_NEW_TCP_CONNECTION, "conn: new_tcp_connection") \
    X(142, QVA_STAT_CONN_NEW_UDP_CONNECTION, "conn: new_udp_connection") \
    X(143, QVA_STAT_CONN_NEW_ICMPV6_CONNECTION, "conn: new_icmpv6_connection") \
    X(144, QVA_STAT_CONN_FREE_TCP_CONNECTION, "conn: free_tcp_connection") \
    X(145, QVA_STAT_CONN_FREE_UDP_CONNECTION, "conn: free_udp_connection") \
    X(146, QVA_STAT_CONN_FREE_ICMPV6_CONNECTION, "conn: free_icmpv6_connection") \
    X(147, QVA_STAT_CONN_COLLISIONS, "conn: collisions") \
    X(148, QVA_STAT_CONN_HASH_ERR, "conn: hash_err") \
    X(149, QVA_STAT_CONN_MAX_TCP_REACHED, "conn: max_tcp_reached") \
    X(150, QVA_STAT_CONN_MAX_UDP_REACHED, "conn: max_udp_reached") \
    X(151, QVA_STAT_CONN_MAX_ICMPV6_REACHED, "conn: max_icmpv6_reached") \
    X(152, QVA_STAT_CONN_THROTTLE_TCP, "conn: throttle_tcp") \
    X(153, QVA_STAT_CONN_THROTTLE_UDP, "conn: throttle_udp") \
    X(154, QVA_STAT_CONN_OPCLEAN_TCP_ESTAB, "conn: opclean_tcp_estab") \
    X(155, QVA_STAT_CONN_OPCLEAN_TCP_OTHER, "conn: opclean_tcp_other") \
    X(156, QVA_STAT_CONN_OPCLEAN_UDP, "conn: opclean_udp") \
    X(157, QVA_STAT_CONN_OPCLEAN_DEAD, "conn: opclean_dead") \
    X(158, QVA_STAT_STATEFUL2_TCP_CONN_IGN, "stateful2: tcp_conn_ign") \
    X(159, QVA_STAT_PAYLOAD2_TCP_PKT_DROP, "payload2: tcp_pkt_drop") \
    X(160, QVA_STAT_PAYLOAD2_TCP_CONN_RESET, "payload2: tcp_conn_reset") \
    X(161, QVA_STAT_PAYLOAD2_UDP_CONN_RESET, "payload2: udp_conn_reset") \
    X(162, QVA_STAT_PAYLOAD2_UDP_PKT_DROP, "payload2: udp_pkt_drop") \
    X(163, QVA_STAT_CORE_PKT_PLATFORM_PKT_INVALID, "core: pkt_platform_pkt_invalid") \
    X(164, QVA_STAT_CONN_HOSTENT_ALLOC, "conn: hostent_alloc") \
    X(165, QVA_STAT_CONN_HOSTENT_FREE, "conn: hostent_free")

enum qva_stat_index {
#define QVA_STAT_ENUM_(index, ident, name) ident = (index),
    QVA_STATS_NAMES(QVA_STAT_ENUM_)
#undef QVA_STAT_ENUM_
    QVA_STAT_COUNT
};

#endif
