# The libraries of the program and the function that makes an edition of them.
#
# One folder, one static library. The link order is one list from the top down, and a library
# may use only those after it: no group flags, so a cycle fails to link.
#
#   cli        programs/cli      the command line: options, and send and receive from scripts
#   remote     programs/remote   the commanding side of a serve session (remote::Fs)
#   shell      core/shell        the start sequence and the main menu, which calls every command
#   commands   core/transfer core/conntest core/directory
#   link       core/link         the packet link
#   common     core/common       configuration, prompts, screen helpers, program-wide state
#   layer      core/layer        what both editions share above their console (the frame)
#   edition    editions/pc | editions/term   the console and serial layer of one edition
#   base       core/base         the settings and the clocks, which the editions read too
#   machine    platform/pc_machine | platform/term_machine
#   DOS        platform/dos_posix  DOS services on POSIX
#   bus        platform/bus      the emulated I/O bus and memory
#   host       platform/host     the user's terminal, the keyboard, the serial lines
#
# The folder lists and the include rule are in folders.cmake.

include(${CMAKE_CURRENT_LIST_DIR}/folders.cmake)

foreach(dir programs/cli programs/remote ${TALLIVER_CORE_FOLDERS} ${TALLIVER_EDITION_FOLDERS}
            ${TALLIVER_BASE_FOLDER} platform/pc_machine platform/term_machine
            ${TALLIVER_HOST_FOLDERS})
  talliver_library(${dir})
endforeach()

# The DOS stand-in registers its temporary files with the host, which removes them on a signal.
target_link_libraries(platform_dos_posix_lib PUBLIC platform_host_lib)

# The version, defined in one place: the project's.
target_compile_definitions(cli_lib PRIVATE TALLIVER_VERSION="${PROJECT_VERSION}")

# The core's libraries in link order, above the edition.
set(TALLIVER_CORE)
foreach(dir ${TALLIVER_CORE_FOLDERS})
  talliver_library_name(name ${dir})
  list(APPEND TALLIVER_CORE ${name})
endforeach()
# What lies below a machine.
set(TALLIVER_PLATFORM)
foreach(dir ${TALLIVER_HOST_FOLDERS})
  talliver_library_name(name ${dir})
  list(APPEND TALLIVER_PLATFORM ${name})
endforeach()
list(APPEND TALLIVER_PLATFORM util)

# talliver_edition(NAME LAYER folder MACHINE folder): the core over one edition's layer on its
# machine, with the program's main (programs/NAME).
function(talliver_edition name)
  cmake_parse_arguments(E "" "LAYER;MACHINE" "" ${ARGN})
  talliver_library_name(layer ${E_LAYER})
  talliver_library_name(machine ${E_MACHINE})
  talliver_folder_sources(main programs/${name})
  add_executable(${name} ${main})
  target_include_directories(${name} PRIVATE ${TALLIVER_ALL_INCLUDES})
  target_link_libraries(${name} PRIVATE cli_lib remote_lib ${TALLIVER_CORE} ${layer} base_lib ${machine}
                                        ${TALLIVER_PLATFORM})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
