# talliver_dos: the same core and PC layer built into an MS-DOS program, TALLIVER.COM, for a 386
# or later. clang makes 16-bit real-mode code, ld.lld links it with com.ld, objcopy makes the
# .COM image. It does not use the host compiler's settings, so it stays out of the g++ build.
#
# talliver_dos_program(NAME OUTPUT file SOURCES ... [BARE]) builds further DOS programs (the
# tests' own) over the same platform and C library; BARE ones bring their own entry instead.

option(TALLIVER_DOS "Build the MS-DOS program TALLIVER.COM (needs clang and ld.lld)" ON)
if(NOT TALLIVER_DOS)
  return()
endif()

find_program(TALLIVER_DOS_CXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15
                                    clang++-14)
find_program(TALLIVER_DOS_LD NAMES ld.lld ld.lld-19 ld.lld-18 ld.lld-17 ld.lld-16 ld.lld-15
                                   ld.lld-14)
find_program(TALLIVER_DOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-19 llvm-objcopy-18
                                        llvm-objcopy-17 llvm-objcopy-16 llvm-objcopy-15
                                        llvm-objcopy-14 objcopy)
if(NOT TALLIVER_DOS_CXX OR NOT TALLIVER_DOS_LD OR NOT TALLIVER_DOS_OBJCOPY)
  message(STATUS "talliver_dos: skipped, clang++, ld.lld or objcopy not found "
                 "(bash scripts/deps.sh installs them)")
  return()
endif()
message(STATUS "talliver_dos: ${TALLIVER_DOS_CXX}, ${TALLIVER_DOS_LD}")

set(TALLIVER_DOS_DIR ${CMAKE_BINARY_DIR}/dos CACHE INTERNAL "")
# The stack report's build: each DOS program adds a line to \STACK.LOG at exit with how far it
# used its stack, critical-error stack and heap, and the DOSBox tests gather those lines in
# build/dos/STACK.LOG (ctest -L dosbox). For measuring the limits in com.ld, not for use.
option(TALLIVER_DOS_STACK_REPORT "DOS programs that report their stack and heap use" OFF)
set(msdos_report)
# Fast-link bursts and the transfer buffer, in KiB: what the segment leaves room for. The
# report's own code takes one of them; the stack it measures does not depend on their size.
set(msdos_burst_kib 3)
if(TALLIVER_DOS_STACK_REPORT)
  set(msdos_report -DMSDOS_STACK_REPORT)
  set(msdos_burst_kib 2)
endif()

# The compiler writes into these folders; Ninja makes them, Unix Makefiles does not.
file(MAKE_DIRECTORY ${TALLIVER_DOS_DIR}/obj)
set(msdos_src ${CMAKE_SOURCE_DIR}/platform/msdos)
set(msdos_target --target=i386-unknown-none -m16 -march=i386)
# Everything has to fit one segment, so the code is made as small as clang can: -Oz, no frame
# pointer (nothing walks the stack), compare chains instead of jump tables of 4-byte entries,
# and link-time optimization, which inlines what only one caller calls and gives the program's
# own functions register arguments. The objects are then LLVM bitcode, which ld.lld compiles.
# The fast link's burst and CRC table are the small ones (core/link/fast.h).
set(TALLIVER_DOS_FLAGS
    ${msdos_target} -ffreestanding -fno-pic -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -mno-sse -mno-mmx -mno-80387 -nostdinc -nostdlib -Oz
    -fomit-frame-pointer -fno-jump-tables -flto -std=c++20 -ffunction-sections -fdata-sections
    -Wall -Wextra -Wno-missing-field-initializers -I${msdos_src}/libc/include ${msdos_report}
    -DTALLIVER_BURST_KIB=${msdos_burst_kib} -DTALLIVER_BUFFER_KIB=${msdos_burst_kib}
    -DTALLIVER_SMALL_CRC CACHE INTERNAL "")

# The object of one source; compiled once however many programs use it. Its command belongs
# to the first program that asks for it (`owner`, returned); a program of another folder depends
# on that one's target, since the Makefile generators see a command only in its own folder.
function(talliver_dos_object out owner src program)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" name ${rel})
  set(obj ${TALLIVER_DOS_DIR}/obj/${name}.o)
  get_property(first GLOBAL PROPERTY talliver_dos_obj_${name})
  if(NOT first)
    set(first ${program})
    set_property(GLOBAL PROPERTY talliver_dos_obj_${name} ${program})
    talliver_include_roots(roots ${rel})
    list(TRANSFORM roots PREPEND -I)
    set(flags ${TALLIVER_DOS_FLAGS} ${roots})
    # Our own DOS code is held to the same no-warning rule as the host build; the shared core
    # gets clang's warnings shown, so a clang-only warning there does not stop the build.
    string(FIND "${rel}" "platform/msdos/" own)
    if(TALLIVER_WERROR AND (own EQUAL 0 OR rel MATCHES "^tests/dosbox/"))
      list(APPEND flags -Werror)
    endif()
    if(src MATCHES "\\.S$")
      set(flags ${msdos_target} ${msdos_report})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${TALLIVER_DOS_CXX} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "DOS ${rel}"
      VERBATIM)
  endif()
  set(${out} ${obj} PARENT_SCOPE)
  set(${owner} ${first} PARENT_SCOPE)
endfunction()

# The platform and C library under every DOS program.
file(GLOB TALLIVER_DOS_PLATFORM CONFIGURE_DEPENDS
     ${msdos_src}/*.cpp ${msdos_src}/*.S ${msdos_src}/libc/*.cpp)
set(TALLIVER_DOS_PLATFORM ${TALLIVER_DOS_PLATFORM} CACHE INTERNAL "")

function(talliver_dos_program name)
  cmake_parse_arguments(P "BARE" "OUTPUT" "SOURCES" ${ARGN})
  set(objs)
  set(owners)
  set(platform ${TALLIVER_DOS_PLATFORM})
  if(P_BARE)
    set(platform)
  endif()
  foreach(src ${P_SOURCES} ${platform})
    talliver_dos_object(obj owner ${src} ${name})
    list(APPEND objs ${obj})
    if(NOT owner STREQUAL name)
      list(APPEND owners ${owner})
    endif()
  endforeach()
  get_filename_component(stem ${P_OUTPUT} NAME_WE)
  set(elf ${TALLIVER_DOS_DIR}/${stem}.elf)
  add_custom_command(
    OUTPUT ${P_OUTPUT}
    COMMAND ${TALLIVER_DOS_LD} -m elf_i386 -T ${msdos_src}/com.ld --gc-sections
            -Map=${TALLIVER_DOS_DIR}/${stem}.map -o ${elf} ${objs}
    COMMAND ${TALLIVER_DOS_OBJCOPY} -O binary ${elf} ${P_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DCOM=${P_OUTPUT} -DMAP=${TALLIVER_DOS_DIR}/${stem}.map
            -P ${msdos_src}/com_size.cmake
    DEPENDS ${objs} ${msdos_src}/com.ld ${msdos_src}/com_size.cmake
    COMMENT "DOS program ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${P_OUTPUT})
  if(owners)
    list(REMOVE_DUPLICATES owners)
    add_dependencies(${name} ${owners})
  endif()
endfunction()

set(talliver_dos_sources)
foreach(dir ${TALLIVER_CORE_FOLDERS} editions/pc ${TALLIVER_BASE_FOLDER} programs/talliver_dos)
  talliver_folder_sources(srcs ${dir})
  list(APPEND talliver_dos_sources ${srcs})
endforeach()
talliver_dos_program(talliver_dos OUTPUT ${TALLIVER_DOS_DIR}/TALLIVER.COM
                     SOURCES ${talliver_dos_sources})
