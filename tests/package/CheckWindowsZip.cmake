# The Windows zip as a user gets it: unzipped into a folder of its own, the DLL checked as a
# host would find it, and the report program run under Wine from that folder.
# Usage: cmake -DZIP=package.zip -DOBJDUMP=objdump -DWINE_RUN=wine-run -DWORK=folder
#              -P CheckWindowsZip.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND unzip -q ${ZIP} -d ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unzip ${ZIP}")
endif()

# Everything is in one folder named after the zip.
get_filename_component(name ${ZIP} NAME_WLE)
file(GLOB top RELATIVE ${WORK} ${WORK}/*)
if(NOT top STREQUAL name)
  message(FATAL_ERROR "${ZIP} holds [${top}], expected the one folder ${name}")
endif()
set(folder ${WORK}/${name})
file(GLOB files RELATIVE ${folder} ${folder}/*)
list(SORT files)
set(expected CHANGELOG.md LICENSE.txt README.md THIRD-PARTY-NOTICES.txt docs vesperine-info.exe
             vesperine.dll vesperine.ofx.bundle)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${name} holds [${files}], expected [${expected}]")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/WindowsDllChecks.cmake)
# The README reads as unzipped: the pictures it links are beside it, the source tree's commands
# are not in it.
file(READ ${folder}/README.md readme)
# The links' own square brackets are left out of the matches: a list keeps them together.
string(REGEX MATCHALL "\\(docs/[^)]+\\)" links "${readme}")
if(NOT links)
  message(FATAL_ERROR "the README links no picture")
endif()
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\((.*)\\)$" "\\1" target "${link}")
  if(NOT EXISTS ${folder}/${target})
    message(FATAL_ERROR "the README links ${target}, which the zip lacks")
  endif()
endforeach()
if(readme MATCHES "tools/|<!--")
  message(FATAL_ERROR "the README keeps the source tree's ${CMAKE_MATCH_0}")
endif()

set(dll ${folder}/vesperine.dll)
vesperine_check_windows_dll(${dll} ${OBJDUMP} EffectMain)
# The OpenFX bundle, as hosts find it in their plug-in folder.
set(ofx ${folder}/vesperine.ofx.bundle/Contents/Win64/vesperine.ofx)
if(NOT EXISTS ${folder}/vesperine.ofx.bundle/Contents/Resources/org.vesperine.keyer.png)
  message(FATAL_ERROR "${name} lacks the OpenFX bundle's icon")
endif()
vesperine_check_windows_dll(${ofx} ${OBJDUMP} "OfxGetNumberOfPlugins;OfxGetPlugin")

foreach(binary IN ITEMS ${dll} ${ofx})
  execute_process(COMMAND ${OBJDUMP} -h ${binary} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug[^ ]*")
    message(FATAL_ERROR "${binary} keeps debug sections (${CMAKE_MATCH_0}); it must be stripped")
  endif()
endforeach()

# Run from the unzipped folder, the report program finds the DLL beside itself and reads the
# descriptor from its resource.
execute_process(COMMAND ${WINE_RUN} vesperine-info.exe WORKING_DIRECTORY ${folder}
                OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vesperine-info.exe failed (${status}): ${errors}")
endif()
string(TOLOWER "${report}" lower_report)
string(TOLOWER "${name}" lower_name)
foreach(expected IN ITEMS "${lower_name}[\\\\/]vesperine\\.dll\r?\n" "318 bytes from resource"
                         "1 \"color\"" "2 \"similarity\"" "3 \"smoothing\"" "4 \"mask only\""
                         "5 \"drop shadow\"")
  if(NOT lower_report MATCHES "${expected}")
    message(FATAL_ERROR "the report of the unzipped vesperine-info.exe lacks ${expected}:\n${report}")
  endif()
endforeach()
message(STATUS "${name}: one export, system imports, no debug sections; its report names the five parameters")
