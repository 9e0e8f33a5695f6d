# Configures the project with a page folder that has no node_modules (as a checkout on which npm
# ci has not run): the configure succeeds, says that the tool is built without the viewer, and
# compiles the stand-in of `vekorv serve` instead of the viewer.
#
#   cmake -DSOURCE=DIR -DWORK=DIR [-DGENERATOR=NAME] -P without_page.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/web)
file(WRITE ${WORK}/web/index.html "<!doctype html>\n")
set(generator)
if(GENERATOR)
  set(generator -G ${GENERATOR})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build ${generator}
          -DVEKORV_WEB_DIR=${WORK}/web -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure without the page failed (${rc}):\n${out}\n${err}")
endif()
string(FIND "${out}" "vekorv: building without the viewer (vekorv serve)" said)
if(said EQUAL -1)
  message(FATAL_ERROR "configure did not say that the viewer is left out:\n${out}")
endif()
file(READ ${WORK}/build/compile_commands.json commands)
string(FIND "${commands}" "serve/serve_unavailable.cpp" standin)
string(FIND "${commands}" "serve/serve.cpp" viewer)
if(standin EQUAL -1 OR NOT viewer EQUAL -1)
  message(FATAL_ERROR "the build compiles the viewer, or not its stand-in")
endif()
file(REMOVE_RECURSE ${WORK})
