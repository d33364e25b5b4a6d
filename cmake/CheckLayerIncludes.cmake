# Fails when a layer includes a project header from a layer above it. Each layer may include
# its own headers and those of the layers named for it; the pixel pipeline takes from the host
# layer the pixel alone, so that a host without our records can link it. Every folder of
# sources is a layer here, so that a new one cannot slip past unchecked.
# Usage: cmake -DSOURCE_DIR=path -P CheckLayerIncludes.cmake
set(allowed_host "host/")
set(allowed_render "render/" "host/Pixel8.h")
# The table of controls, which every host but the effect shows, on the pipeline's settings.
set(allowed_params "params/" "render/" "host/Pixel8.h")
# The effect takes of the table its labels alone.
set(allowed_effect "effect/" "render/" "host/" "params/Labels.h")
set(allowed_resources "resources/" "effect/EffectIdentity.h" "host/")
# The frei0r module links the pipeline and the table, and nothing of the effect.
set(allowed_frei0r "frei0r/" "params/" "render/" "host/Pixel8.h")
# So does the OpenFX plug-in. Its test host knows of it the interface alone, and takes from
# the development host its way of loading a library.
set(allowed_ofx "ofx/" "params/" "render/" "host/Pixel8.h")
set(allowed_devhost "devhost/" "effect/" "resources/" "render/" "host/")
set(allowed_ofxhost "ofxhost/" "ofx/OfxInterface.h" "devhost/SharedLibrary.h")
set(allowed_cli "cli/" "ofxhost/" "devhost/" "frei0r/" "ofx/" "resources/" "effect/" "params/"
                "render/" "host/")
# What comes after the command may take from every layer.
set(everything "host/" "render/" "params/" "effect/" "resources/" "frei0r/" "ofx/" "devhost/"
               "ofxhost/" "cli/")
# The oracle and the image fixtures, which the tests, the benchmarks and the fuzzers share.
set(allowed_testkit ${everything} "testkit/")
set(allowed_tests ${everything} "testkit/" "tests/")
set(allowed_bench ${everything} "testkit/" "bench/")
set(allowed_fuzz ${everything} "testkit/" "fuzz/")
# The tools, last: programs for the developers (the benchmarks' peer host among them).
set(allowed_tools ${everything} "tools/")
set(layers host render params effect resources frei0r ofx devhost ofxhost cli testkit tests
           bench fuzz tools)

# A folder with sources that is not a layer is a fault of its own. Build trees and hidden
# folders are no sources.
set(faults "")
file(GLOB top_entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(top IN LISTS top_entries)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${top}" OR top MATCHES "^(build|\\.)" OR
     IS_SYMLINK "${SOURCE_DIR}/${top}")
    continue()
  endif()
  list(FIND layers "${top}" known)
  if(known EQUAL -1)
    file(GLOB_RECURSE strays RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${top}/*.h"
         "${SOURCE_DIR}/${top}/*.cpp")
    foreach(stray IN LISTS strays)
      list(APPEND faults "${stray} lies in no layer")
    endforeach()
  endif()
endforeach()

foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      set(permitted FALSE)
      foreach(prefix IN LISTS allowed_${layer})
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0)
          set(permitted TRUE)
        endif()
      endforeach()
      if(NOT permitted)
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        list(APPEND faults "${name} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "headers from a later layer:\n  ${text}")
endif()
message(STATUS "every layer includes only itself and the layers before it")
