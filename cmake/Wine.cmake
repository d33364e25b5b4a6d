# Runs the Windows programs of a cross build under Wine, as CTest's cross-compiling emulator,
# with a Wine prefix inside the build tree.
find_program(VESPERINE_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
find_program(VESPERINE_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
set(VESPERINE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
# Targets created after this take it as their emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
