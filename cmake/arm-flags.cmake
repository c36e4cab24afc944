# Compiler flags of the boot image.
#
# Everything builds position-independent (-fpic) at -Os for the ARMv4 baseline
# (the processor table reaches back to ARMv4 cores); the EFI stub, which runs
# only on ARMv7, raises its own -march. -ffreestanding keeps the compiler from
# calling library routines we do not have; -fno-jump-tables keeps pointer
# tables (which would need run-time relocation) out of read-only data.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)

set(QUARN_ARM_COMMON_FLAGS
  -marm -march=armv4 -mfloat-abi=soft
  -ffreestanding -nostdlibinc
  "SHELL:-isystem ${clang_resource_dir}/include"
  "SHELL:-isystem ${PROJECT_SOURCE_DIR}/lib/include"
  -fpic -Os -g -mno-unaligned-access
  -ffunction-sections -fdata-sections -fno-jump-tables
  -fno-unwind-tables -fno-asynchronous-unwind-tables
  -Wall -Wextra)
add_compile_options(
  ${QUARN_ARM_COMMON_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)

# Code that runs before the global offset table is adjusted reaches all its
# data relative to the program counter: every global is made hidden.
function(quarn_pc_relative_data target)
  target_compile_options(${target} PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/lib/include/pc_relative_data.h")
endfunction()
