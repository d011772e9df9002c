# The fault matrix (tests/matriz): tovix-linux against the development
# service under faults; run by scripts/probar, not by ctest.
add_executable(matriz-fallos ${CMAKE_SOURCE_DIR}/tests/matriz/matriz_fallos.cpp)
target_link_libraries(matriz-fallos PRIVATE tovix_servicio)
target_compile_options(matriz-fallos PRIVATE ${TOVIX_WARNINGS})
target_compile_definitions(matriz-fallos PRIVATE TOVIX_LINUX_EXE="$<TARGET_FILE:tovix-linux>")
add_dependencies(matriz-fallos tovix-linux)
