add_executable(cleaner_bench ${CMAKE_CURRENT_LIST_DIR}/cleaner_bench.cpp)
target_link_libraries(cleaner_bench PRIVATE brisvane_lib)
