# ICU is only the reference that the Unicode tests compare the program's own
# tables against; the program itself never links it.
if(TARGET prueba_unicode)
  find_package(ICU REQUIRED COMPONENTS uc)
  target_link_libraries(prueba_unicode PRIVATE ICU::uc)
endif()
