# UEFI images: compiled freestanding for the x64 UEFI target with clang and
# linked by lld-link into PE32+ images.
find_program(LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

# Size first: -Oz, and full LTO, which lets the linker see that the as-built
# settings are constants (the debug lines below the print level go, with
# their text) and inline across units. Every function and datum in a section
# of its own, so that /opt:ref drops what nothing references.
set(PCH_SMBUS_UEFI_OPTIMIZE "-Oz" CACHE STRING "Optimisation flag of the UEFI images")
option(PCH_SMBUS_UEFI_LTO "Link-time optimisation of the UEFI images" ON)
set(UEFI_OPTIMIZE_FLAGS ${PCH_SMBUS_UEFI_OPTIMIZE})
if(PCH_SMBUS_UEFI_LTO)
  list(APPEND UEFI_OPTIMIZE_FLAGS -flto)
endif()

set(UEFI_COMPILE_FLAGS
    -target x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -mno-red-zone -mno-stack-arg-probe -fshort-wchar -fno-stack-protector -fno-builtin -nostdlib
    ${UEFI_OPTIMIZE_FLAGS} -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror -Wno-unused-parameter -Wshadow -Wglobal-constructors -Wexit-time-destructors)

set(UEFI_DEFINITIONS
    PCH_SMBUS_PCIE_BASE=${PCH_SMBUS_PCIE_BASE}
    PCH_SMBUS_DEBUG_PRINT_LEVEL=${PCH_SMBUS_DEBUG_PRINT_LEVEL}
    PCH_SMBUS_DEBUG_PROPERTY_MASK=${PCH_SMBUS_DEBUG_PROPERTY_MASK})

# The sections start on 32-byte boundaries in the file, not on 512-byte
# sectors: the firmware's loader copies each section to its place in memory
# and needs no sector alignment (the QEMU tests boot these images), and the
# sector padding was a fifth of the driver image. In memory each section keeps
# a 4 KiB page of its own (the linker's default), so that the loader can keep code read-only and data
# not executable (Tests/Unit/UefiImageTest.cpp checks both alignments).
set(UEFI_FILE_ALIGNMENT 32)

# add_uefi_image(NAME SUBSYSTEM ENTRY SOURCES...): NAME.efi in the build directory.
function(add_uefi_image name subsystem entry)
  add_library(${name}_objects OBJECT ${ARGN})
  target_include_directories(${name}_objects PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/Include)
  target_compile_options(${name}_objects PRIVATE ${UEFI_COMPILE_FLAGS})
  target_compile_definitions(${name}_objects PRIVATE ${UEFI_DEFINITIONS})
  set(output ${CMAKE_BINARY_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${LLD_LINK} /nologo /subsystem:${subsystem} /entry:${entry} /nodefaultlib /machine:x64
            /opt:ref /opt:icf /filealign:${UEFI_FILE_ALIGNMENT}
            /out:${output} $<TARGET_OBJECTS:${name}_objects>
    DEPENDS $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}.efi")
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()

add_uefi_image(PchSmbusDxe efi_boot_service_driver PchSmbusDxeEntryPoint
               ${PLATFORM_BASE_SOURCES} ${PLATFORM_SOURCES} ${PLATFORM_UEFI_SOURCES} ${DRIVER_SOURCES})

# For a firmware build: the driver's dependency expression as a DXE dependency
# section (the platform policy protocol) and a DRIVER firmware file holding it,
# the image and the driver's name. The file's GUID is fixed: a platform's
# firmware description names the driver by it (README).
set(PCH_SMBUS_FFS_GUID 4B0EB547-D229-47B9-840C-E0D3E2B191E1)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/PchSmbusDxe.depex ${CMAKE_BINARY_DIR}/PchSmbusDxe.ffs
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make-ffs.py --image ${CMAKE_BINARY_DIR}/PchSmbusDxe.efi
          --guid ${PCH_SMBUS_FFS_GUID} --name PchSmbusDxe
          --protocol-header ${CMAKE_SOURCE_DIR}/Include/Protocol/PlatformPolicy.h
          --depex ${CMAKE_BINARY_DIR}/PchSmbusDxe.depex --ffs ${CMAKE_BINARY_DIR}/PchSmbusDxe.ffs
  DEPENDS ${CMAKE_BINARY_DIR}/PchSmbusDxe.efi ${CMAKE_SOURCE_DIR}/scripts/make-ffs.py
          ${CMAKE_SOURCE_DIR}/Include/Protocol/PlatformPolicy.h
  COMMENT "Writing PchSmbusDxe.depex and PchSmbusDxe.ffs")
add_custom_target(PchSmbusDxe_ffs ALL DEPENDS ${CMAKE_BINARY_DIR}/PchSmbusDxe.ffs)

# The QEMU q35 board's platform policy, loaded before the driver there.
add_uefi_image(Q35PolicyDxe efi_boot_service_driver Q35PolicyDxeEntryPoint
               ${CMAKE_SOURCE_DIR}/Board/Q35/Q35PolicyDxe.cpp ${CMAKE_SOURCE_DIR}/Platform/Uefi/CompilerSupport.cpp)

# The smbus tool as a UEFI Shell application: its core, its shell front and
# the pure formatting and memory routines, nothing of the driver.
add_uefi_image(smbus efi_application SmbusShellEntryPoint
               ${SMBUS_TOOL_UEFI_SOURCES})

# The worked example client: a DXE driver over EFI_SMBUS_HC_PROTOCOL
# (Examples/DimmThermal), DimmThermalDxe.efi beside the other images.
add_uefi_image(DimmThermalDxe efi_boot_service_driver DimmThermalDxeEntryPoint ${DIMM_THERMAL_SOURCES}
               ${CMAKE_SOURCE_DIR}/Platform/Uefi/CompilerSupport.cpp)
