add_executable(network_bench ${CMAKE_CURRENT_LIST_DIR}/network_bench.cpp)
target_link_libraries(network_bench PRIVATE brisvane_lib)
