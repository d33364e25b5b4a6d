# Fails when a layer includes a project header from a layer above it. Each layer may include
# its own headers and those of the layers named for it; the pixel pipeline takes from the host
# layer the pixel alone, so that a host without our records can link it.
# Usage: cmake -DSOURCE_DIR=path -P CheckLayerIncludes.cmake
set(allowed_host "host/")
set(allowed_render "render/" "host/Pixel8.h")
set(allowed_effect "effect/" "render/" "host/")
set(allowed_resources "resources/" "effect/EffectIdentity.h" "host/")
# The frei0r module links the pipeline alone; of the effect it takes only its texts.
set(allowed_frei0r "frei0r/" "render/" "host/Pixel8.h" "effect/ParamTexts.h")
# So does the OpenFX plug-in. Its test host knows of it the interface alone, and takes from
# the development host its way of loading a library.
set(allowed_ofx "ofx/" "render/" "host/Pixel8.h" "effect/ParamTexts.h")
set(allowed_ofxhost "ofxhost/" "ofx/OfxInterface.h" "devhost/SharedLibrary.h")

set(faults "")
foreach(layer host render effect resources frei0r ofx ofxhost)
  file(GLOB sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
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
