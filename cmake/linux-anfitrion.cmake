# tovix-linux: the sync engine on Linux with plain files (benchmarks, demos).
add_executable(tovix-linux ${CMAKE_SOURCE_DIR}/src/main_linux.cpp)
target_link_libraries(tovix-linux PRIVATE tovix_core)
target_compile_options(tovix-linux PRIVATE ${TOVIX_WARNINGS})
