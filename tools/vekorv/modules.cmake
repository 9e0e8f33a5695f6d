# The loadable modules of vekorv (modules.h): the parts that need large libraries, opened by the
# program only when a command uses them. Native builds only; the windows build has none of those
# libraries. vekorv_module() makes one; vekorv_link_tool() links a program that may open them.
set(vekorv_module_entry ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp)
add_custom_target(vekorv_modules)

if(NOT WIN32)
  target_sources(vekorv_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/modules.cpp)
  target_link_libraries(vekorv_cli PUBLIC ${CMAKE_DL_LIBS})
  # The modules use the tool's own code, which the program exports to them.
  set_target_properties(vekorv_cli PROPERTIES CXX_VISIBILITY_PRESET default)
endif()

# vekorv_module(NAME ENTRY SOURCES files... LIBS libraries...): NAME.so beside the program, with
# the sources of its part and module_entry.cpp built for ENTRY (NETCDF, MAT or SERVE). The
# module's own symbols stay hidden but for the entry; the rest of the tool it finds in the
# program that opens it.
function(vekorv_module name entry)
  cmake_parse_arguments(m "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${m_SOURCES} ${vekorv_module_entry})
  target_compile_definitions(${name} PRIVATE VEKORV_MODULE_${entry}
                             VEKORV_TOOL_VERSION="${PROJECT_VERSION}")
  target_include_directories(${name} SYSTEM PRIVATE ${vekorv_third_party})
  target_link_libraries(${name} PRIVATE ${m_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_property(GLOBAL APPEND PROPERTY VEKORV_MODULES ${name})
  add_dependencies(vekorv_modules ${name})
endfunction()

# A program that runs the tool's commands (vekorv itself, the export benchmarks): it holds all
# of vekorv_cli, whether or not its own code calls it, and exports it, so that every module finds
# what it uses; building it builds the modules.
function(vekorv_link_tool target)
  if(WIN32)
    target_link_libraries(${target} PRIVATE vekorv_cli)
    return()
  endif()
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vekorv_cli>")
  add_dependencies(${target} vekorv_modules)
endfunction()
