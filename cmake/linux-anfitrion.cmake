# tovix-linux: the sync engine on Linux with plain files (benchmarks, demos).
add_executable(tovix-linux ${CMAKE_SOURCE_DIR}/src/main_linux.cpp)
target_link_libraries(tovix-linux PRIVATE tovix_core)
target_compile_options(tovix-linux PRIVATE ${TOVIX_WARNINGS})

# tests/anfitrion runs the program above against the development service.
if(TARGET prueba_anfitrion)
  target_compile_definitions(prueba_anfitrion PRIVATE TOVIX_LINUX_EXE="$<TARGET_FILE:tovix-linux>")
  add_dependencies(prueba_anfitrion tovix-linux)
endif()
