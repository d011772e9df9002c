# tovix-driver.exe: a small console program that drives the program's
# windows from the Wine scenario scripts. Built beside Tovix.exe, never shipped.
add_executable(tovix-driver ${CMAKE_SOURCE_DIR}/tests/wine/driver_win.cpp)
target_compile_options(tovix-driver PRIVATE ${TOVIX_WARNINGS} -municode)
target_link_options(tovix-driver PRIVATE -municode)
target_link_libraries(tovix-driver PRIVATE user32 advapi32 -static -static-libgcc -static-libstdc++)
