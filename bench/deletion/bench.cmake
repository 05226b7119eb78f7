# Calls the commands through tavrinholm-invoke only: no library of ours is linked.
add_executable(deletion_bench ${CMAKE_CURRENT_LIST_DIR}/deletion_bench.cpp)
target_link_libraries(deletion_bench PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
