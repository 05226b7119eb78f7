# The window's own figures: start to the first page call, memory at idle, bridge round trips.
if(TARGET brisvane_ui)
  add_executable(tavrinholm-bridge-bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
  target_link_libraries(tavrinholm-bridge-bench PRIVATE brisvane_ui)
  add_library(tavrinholm-first-call-probe MODULE ${CMAKE_CURRENT_LIST_DIR}/first_call_probe.c)
  target_link_libraries(tavrinholm-first-call-probe PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(tavrinholm-first-call-probe PROPERTIES PREFIX "")
endif()
