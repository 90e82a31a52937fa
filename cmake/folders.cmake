# The program's folders and how each is compiled, for every build that uses them: both editions,
# the MS-DOS program and the fuzzer. Each of those builds takes its folders from these lists and
# its include roots from talliver_include_roots, so the rule below holds in all three.
#
# The core (core/ and editions/) is compiled against include roots that hold only the core's
# folders: an include of a platform header there cannot compile. Everything else (the platform,
# the programs, tests and benchmarks) sees the whole tree as well.

get_filename_component(TALLIVER_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The core's folders in link order: a folder uses only those after it.
set(TALLIVER_CORE_FOLDERS core/shell core/serve core/transfer core/conntest core/directory core/link
                          core/common core/layer)
set(TALLIVER_EDITION_FOLDERS editions/pc editions/term)
set(TALLIVER_BASE_FOLDER core/base)
# What lies below an edition's machine on Linux, in link order.
set(TALLIVER_HOST_FOLDERS platform/dos_posix platform/bus platform/host)

set(TALLIVER_CORE_INCLUDES ${TALLIVER_ROOT}/core ${TALLIVER_ROOT}/editions)
set(TALLIVER_ALL_INCLUDES ${TALLIVER_ROOT} ${TALLIVER_CORE_INCLUDES})

# talliver_include_roots(OUT PATH): the include roots of a folder or file of the tree, given
# relative to its top (core/link, platform/msdos/dos.cpp).
function(talliver_include_roots out path)
  if(path MATCHES "^(core|editions)/")
    set(${out} ${TALLIVER_CORE_INCLUDES} PARENT_SCOPE)
  else()
    set(${out} ${TALLIVER_ALL_INCLUDES} PARENT_SCOPE)
  endif()
endfunction()

# talliver_folder_sources(OUT DIR): the C++ sources of one folder.
function(talliver_folder_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${TALLIVER_ROOT}/${dir}/*.cpp)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# talliver_library_name(OUT DIR [PREFIX]): core/link -> link_lib, editions/pc -> pc_lib,
# programs/cli -> cli_lib, platform/host -> platform_host_lib.
function(talliver_library_name out dir)
  string(REGEX REPLACE "^(core|editions|programs)/" "" name ${dir})
  string(REPLACE "/" "_" name ${name})
  set(prefix)
  if(ARGC GREATER 2) # ARGV2 alone would be the caller's when not given
    set(prefix ${ARGV2})
  endif()
  set(${out} ${prefix}${name}_lib PARENT_SCOPE)
endfunction()

# talliver_library(DIR [PREFIX]): one static library from the sources of one folder, with that
# folder's include roots; PREFIX keeps another build's libraries apart (the fuzzer's).
function(talliver_library dir)
  set(prefix)
  if(ARGC GREATER 1)
    set(prefix ${ARGV1})
  endif()
  talliver_library_name(name ${dir} ${prefix})
  talliver_folder_sources(srcs ${dir})
  talliver_include_roots(roots ${dir})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PRIVATE ${roots})
endfunction()
