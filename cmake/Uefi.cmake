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
            /opt:ref /opt:icf /out:${output} $<TARGET_OBJECTS:${name}_objects>
    DEPENDS $<TARGET_OBJECTS:${name}_objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}.efi")
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()

add_uefi_image(PchSmbusDxe efi_boot_service_driver PchSmbusDxeEntryPoint
               ${PLATFORM_BASE_SOURCES} ${PLATFORM_SOURCES} ${PLATFORM_UEFI_SOURCES} ${DRIVER_SOURCES})

# The QEMU q35 board's platform policy, loaded before the driver there.
add_uefi_image(Q35PolicyDxe efi_boot_service_driver Q35PolicyDxeEntryPoint
               ${CMAKE_SOURCE_DIR}/Board/Q35/Q35PolicyDxe.cpp ${CMAKE_SOURCE_DIR}/Platform/Uefi/CompilerSupport.cpp)

# The smbus tool as a UEFI Shell application: its core, its shell front and
# the pure formatting and memory routines, nothing of the driver.
add_uefi_image(smbus efi_application SmbusShellEntryPoint
               ${SMBUS_TOOL_UEFI_SOURCES})
