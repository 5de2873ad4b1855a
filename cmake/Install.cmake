# What `cmake --install` puts under the prefix, and the Debian package CPack
# makes of it (`cpack` in the build tree). Only a tree without sanitizers
# installs: a sanitizer build is for tests, not for people.
if(PCH_SMBUS_SANITIZE)
  return()
endif()
include(GNUInstallDirs)

set(PCH_SMBUS_DATA_DIR ${CMAKE_INSTALL_DATADIR}/pch-smbus)
set(PCH_SMBUS_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pch-smbus)
install(TARGETS smbus-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The image sets (as built, with QEMU q35's settings, and q35's with the
# Start and End lines), with the firmware build's dependency section and
# firmware file beside the driver.
foreach(set uefi uefi-q35 uefi-q35-debug)
  install(FILES ${CMAKE_BINARY_DIR}/${set}/PchSmbusDxe.efi ${CMAKE_BINARY_DIR}/${set}/PchSmbusDxe.depex
                ${CMAKE_BINARY_DIR}/${set}/PchSmbusDxe.ffs ${CMAKE_BINARY_DIR}/${set}/Q35PolicyDxe.efi
                ${CMAKE_BINARY_DIR}/${set}/smbus.efi ${CMAKE_BINARY_DIR}/${set}/smbus.man
                ${CMAKE_BINARY_DIR}/${set}/DimmThermalDxe.efi
          DESTINATION ${PCH_SMBUS_DATA_DIR}/${set})
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/boards/ DESTINATION ${PCH_SMBUS_DATA_DIR}/boards FILES_MATCHING PATTERN "*.json")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${PCH_SMBUS_DOC_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${PCH_SMBUS_DOC_DIR}
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg" PATTERN "*.template.md" EXCLUDE)

# Man pages: a rule that generates one adds the file to the global property
# PCH_SMBUS_MAN_PAGES (set_property(GLOBAL APPEND ...)); its name's suffix
# is its section, before a .gz (smbus.1.gz goes to man1). This file is
# included last, so every page is known here.
get_property(man_pages GLOBAL PROPERTY PCH_SMBUS_MAN_PAGES)
foreach(page ${man_pages})
  string(REGEX MATCH "\\.([0-9])(\\.gz)?$" man_suffix ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pch-smbus)
set(CPACK_PACKAGE_VERSION ${PCH_SMBUS_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PCH SMBus host-controller DXE driver images, the smbus-sim virtual board and its test kit")
set(CPACK_PACKAGE_DESCRIPTION
    "The UEFI DXE driver for the PCH SMBus host controller (PE32+ images, its dependency section and firmware file, as built and for QEMU q35), the smbus UEFI Shell tool, smbus-sim, which runs the driver on a simulated board, and the test kit (a static library, its headers and the CMake package PchSmbusTestKit) that client drivers' tests link.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "PCH SMBus maintainers <pch-smbus@localhost>")
# smbus-sim links the C and C++ runtimes only.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
include(CPack)
