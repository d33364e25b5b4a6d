# Makes the build tree's package with CPack and leaves it in the packages folder, in place of
# any older one, so that the tests after it check this build and no other.
# Usage: cmake -DCPACK=cpack -DBUILD_DIR=tree -DMADE=where-cpack-writes-it -DPACKAGE=destination
#              -P MakePackage.cmake
file(REMOVE ${MADE} ${PACKAGE})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${MADE})
  message(FATAL_ERROR "cpack did not make ${MADE}")
endif()
get_filename_component(destination ${PACKAGE} DIRECTORY)
file(MAKE_DIRECTORY ${destination})
file(COPY_FILE ${MADE} ${PACKAGE})
message(STATUS "made ${PACKAGE}")
