# Bit-parallel and Horspool string matchers and the character tables they
# use: shared by the driver and the rule compiler.
list(APPEND QVX_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qvx_chartab.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_bpreg.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_hp.c
)
