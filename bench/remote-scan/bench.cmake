# Calls the commands through tavrinholm-invoke only: no library of ours is linked.
add_executable(remote_scan_bench ${CMAKE_CURRENT_LIST_DIR}/remote_scan_bench.cpp)
target_link_libraries(remote_scan_bench PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
