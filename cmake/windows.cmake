# Cross build of Tovix.exe (mingw-w64, posix threads, static runtime).
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_SOURCE_DIR}/resources")

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# A program with a wide entry point (wmain, wWinMain): -municode on both its
# compile and its link, with the project's warnings.
function(tovix_municode objetivo)
  target_compile_options(${objetivo} PRIVATE ${TOVIX_WARNINGS} -municode)
  target_link_options(${objetivo} PRIVATE -municode)
endfunction()

add_executable(Tovix WIN32 ${CMAKE_SOURCE_DIR}/src/main_win.cpp
               ${CMAKE_SOURCE_DIR}/resources/tovix.rc)
set_target_properties(Tovix PROPERTIES OUTPUT_NAME Tovix)
# windres reports no dependencies: without this a changed manifest or icon
# would leave the old one in the exe.
file(GLOB TOVIX_ICONOS_BANDEJA CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/bandeja-*.ico)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/tovix.rc PROPERTIES OBJECT_DEPENDS
                            "${CMAKE_SOURCE_DIR}/resources/tovix.manifest;${CMAKE_SOURCE_DIR}/resources/tovix.ico;${TOVIX_ICONOS_BANDEJA}")
tovix_municode(Tovix)
target_link_libraries(Tovix PRIVATE tovix_core -static -static-libgcc -static-libstdc++)
target_compile_definitions(Tovix PRIVATE
  TOVIX_VERSION_RC=${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)

file(GLOB TOVIX_CMAKE_EXTRA CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/windows-*.cmake)
foreach(extra ${TOVIX_CMAKE_EXTRA})
  include(${extra})
endforeach()
