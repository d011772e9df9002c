# Fuzz targets (libFuzzer, clang only): one program per fuzz/*.cpp, built
# with the `fuzz` preset and run by scripts/fuzz.
if(TOVIX_FUZZ)
  file(GLOB TOVIX_OBJETIVOS_FUZZ CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  foreach(fuente ${TOVIX_OBJETIVOS_FUZZ})
    get_filename_component(nombre ${fuente} NAME_WE)
    add_executable(fuzz_${nombre} ${fuente})
    target_link_libraries(fuzz_${nombre} PRIVATE tovix_core)
    target_compile_options(fuzz_${nombre} PRIVATE ${TOVIX_WARNINGS})
    target_link_options(fuzz_${nombre} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
