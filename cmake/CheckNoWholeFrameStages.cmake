cmake_minimum_required(VERSION 3.25)
# Fails when a shipped module carries a whole-frame form of a pixel stage, or the tables of
# variants that only the tests and the benchmark use: the render ships as row kernels and one
# band driver, and the whole-frame stages live in the tests as the oracle.
# Reads every symbol, local ones included, so the module must not be stripped.
# Usage: cmake -DMODULE=path -DNM=nm -P CheckNoWholeFrameStages.cmake
set(whole_frame_stages KeyPixels KeyPixelsWithMask CastDropShadow ShowMaskOnly SmoothEdges
    RenormalizeMask RenderFrameStaged SmoothingPassWith AvailableStages ReferenceStages)
execute_process(COMMAND "${NM}" -C "${MODULE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
list(LENGTH lines count)
# A stripped module would pass for want of symbols.
if(count LESS 20)
  message(FATAL_ERROR "${MODULE} carries only ${count} symbols: is it stripped?")
endif()
list(JOIN whole_frame_stages "|" names)
set(found "")
foreach(line IN LISTS lines)
  # The stage's own name, or a variant of it (SmoothEdgesVector<...>), called or instantiated;
  # row kernels (KeyRow, ShadowRow) have names of their own.
  if(line MATCHES "[ :](${names})(Vector)?[(<]")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "${MODULE} carries whole-frame stages:\n  ${text}")
endif()
message(STATUS "${MODULE}: ${count} symbols, no whole-frame stage")
