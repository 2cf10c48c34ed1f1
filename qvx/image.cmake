# The compiled-image reader: in-place conversion with validation, and the
# profile export.  Compiled into the driver and into qvc; each provides the
# qvx_host_* services (trace, copy-out) declared in qvx_image.h.
list(APPEND QVX_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/qvx_image_read.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_image_check.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_image_check_prog.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_image_check_ac.c
  ${CMAKE_CURRENT_LIST_DIR}/qvx_image_profile.c
)
