# Windows fixtures of the setup program's tests, built with mingw-w64: a DLL with a version
# resource (read natively by the PE reader and under Wine by the Windows API) and a stand-in for
# the assembly-cache tools that records its command line.
set(fx ${CMAKE_CURRENT_SOURCE_DIR}/brannock/fixtures)
set(fxout ${CMAKE_CURRENT_BINARY_DIR}/brannock_fixtures)
add_custom_command(
  OUTPUT ${fxout}/versioned.dll ${fxout}/gacstub.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fxout}
  COMMAND ${LORQ_MINGW_WINDRES} ${fx}/version.rc -O coff -o ${fxout}/version.o
  COMMAND ${LORQ_MINGW_CXX} -shared -nostartfiles -Wl,-e,DllMain -x c ${fx}/stub.c -x none
          ${fxout}/version.o -o ${fxout}/versioned.dll
  COMMAND ${LORQ_MINGW_CXX} -x c -O2 -static ${fx}/gacstub.c -o ${fxout}/gacstub.exe
  DEPENDS ${fx}/version.rc ${fx}/stub.c ${fx}/gacstub.c
  COMMENT "Building the setup program's Windows fixtures"
  VERBATIM)
add_custom_target(brannock_fixtures ALL DEPENDS ${fxout}/versioned.dll ${fxout}/gacstub.exe)
add_dependencies(lorq_brannock_tests brannock_fixtures)
target_compile_definitions(lorq_brannock_tests PRIVATE
                           LORQ_VERSIONED_DLL="${fxout}/versioned.dll")

# brannock.exe under Wine against the same run on the in-memory machine.
add_test(NAME brannock_wine
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/brannock/wine_test.py
                 --exe ${LORQ_BRANNOCK_EXE} --mem $<TARGET_FILE:brannock_mem>
                 --fixtures ${fxout}
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/brannock)
set_tests_properties(brannock_wine PROPERTIES LABELS interop TIMEOUT 300
                     ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
