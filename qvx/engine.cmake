# The payload engine proper: core loop, memory blocks, block runner and
# operations, dispatch set-up, run-time tables, debug dumps and the stream
# modules.  Part of the driver.
list(APPEND QVX_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qvx_core.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_mem.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_tally.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_push.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_err.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_host.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_exec.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_core.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_str.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_ctl.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_cnt.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_log.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_region.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_edit.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_mod.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_drule.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_ops_pkt.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_opinit.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_table.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_dbgdump.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_mod.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_walkform.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_walkform_reg.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_litfilter.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_litfilter_scan.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_litfilter_jump.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_base64.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_uri.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_zed.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_lex.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_lex_cont.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_lex_read.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_lex_ctl.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_sched.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_match.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_match_rule.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_mtree.c
)
