# The libraries of the program and the function that makes an edition of them.
#
# One folder, one static library. The link order is one list from the top down, and a library
# may use only those after it: no group flags, so a cycle fails to link.
#
#   cli        platform/cli      the command line: options, and send and receive from scripts
#   shell      core/shell        the start sequence and the main menu, which calls every command
#   commands   transfer conntest directory
#   link       link              the packet link
#   common     core              configuration, prompts, screen helpers, program-wide state
#   layer      layer             what both editions share above their console (the frame)
#   edition    pc | term         the console and serial layer of one edition
#   base       core/base         the settings and the clocks, which the editions read too
#   machine    platform/pc_machine | platform/term_machine
#   DOS        platform/dos_posix  DOS services on POSIX
#   bus        platform/bus      the emulated I/O bus and memory
#   host       platform/host     the user's terminal, the keyboard, the serial lines
#
# The core (every folder above the machine) is compiled against an include root that holds
# only the core's folders, so an include of a platform header there cannot compile; the
# contracts it may use (layer/dos.h, layer/machine.h) live in layer/.

include(${CMAKE_CURRENT_LIST_DIR}/folders.cmake)

# The include root of the core: links to the core's folders and the two editions' folders.
set(TALLIVER_CORE_INCLUDE ${CMAKE_BINARY_DIR}/core_include)
file(MAKE_DIRECTORY ${TALLIVER_CORE_INCLUDE})
foreach(dir core layer link transfer conntest directory pc term)
  if(NOT EXISTS ${TALLIVER_CORE_INCLUDE}/${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${TALLIVER_CORE_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

# The library of a folder: core/shell -> core_shell_lib, platform/host -> platform_host_lib.
function(talliver_library_name out dir)
  string(REPLACE "/" "_" name ${dir})
  set(${out} ${name}_lib PARENT_SCOPE)
endfunction()

# One static library from the sources of one folder; core folders see only the core.
function(talliver_library dir)
  talliver_library_name(name ${dir})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} STATIC ${srcs})
  if(dir MATCHES "^platform/")
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  else()
    target_include_directories(${name} PRIVATE ${TALLIVER_CORE_INCLUDE})
  endif()
endfunction()

foreach(dir platform/cli ${TALLIVER_CORE_FOLDERS} ${TALLIVER_EDITION_FOLDERS}
            ${TALLIVER_BASE_FOLDER} platform/pc_machine platform/term_machine platform/dos_posix platform/bus
            platform/host)
  talliver_library(${dir})
endforeach()

# The DOS stand-in registers its temporary files with the host, which removes them on a signal.
target_link_libraries(platform_dos_posix_lib PUBLIC platform_host_lib)

# The version, defined in one place: the project's.
target_compile_definitions(platform_cli_lib PRIVATE TALLIVER_VERSION="${PROJECT_VERSION}")

# The core's libraries in link order, above the edition.
set(TALLIVER_CORE)
foreach(dir ${TALLIVER_CORE_FOLDERS})
  talliver_library_name(name ${dir})
  list(APPEND TALLIVER_CORE ${name})
endforeach()
# What lies below a machine.
set(TALLIVER_PLATFORM platform_dos_posix_lib platform_bus_lib platform_host_lib util)

# talliver_edition(NAME LAYER folder MACHINE folder): the core over one edition's layer on its
# machine, with the machine's main.
function(talliver_edition name)
  cmake_parse_arguments(E "" "LAYER;MACHINE" "" ${ARGN})
  talliver_library_name(layer ${E_LAYER})
  talliver_library_name(machine ${E_MACHINE})
  file(GLOB main CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${E_MACHINE}/main/*.cpp)
  add_executable(${name} ${main})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE platform_cli_lib ${TALLIVER_CORE} ${layer} core_base_lib ${machine}
                                        ${TALLIVER_PLATFORM})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
