# The driver's sources, in one list for both builds. Paths are relative to the
# source root.
set(PLATFORM_COMMON_SOURCES
    Platform/Common/PlatformInit.cpp
    Platform/Common/PlatformSettings.cpp
    Platform/Common/Pool.cpp
    Platform/Common/Hob.cpp
    Platform/Common/List.cpp
    Platform/Common/Memory.cpp
    Platform/Common/PciExpress.cpp
    Platform/Common/Print.cpp
    Platform/Common/Debug.cpp)
set(PLATFORM_UEFI_SOURCES
    Platform/Uefi/IoUefi.cpp
    Platform/Uefi/CompilerSupport.cpp)
set(PLATFORM_HOST_SOURCES
    Platform/Host/IoHost.cpp)
set(DEBUG_CONSOLE_SOURCES
    DebugConsole/SerialConsole.cpp)
set(SMBUS_COMMON_SOURCES
    Smbus/Common/PchSmbusExec.cpp
    Smbus/Common/PchSmbusTimer.cpp)
set(SMBUS_DXE_SOURCES
    Smbus/Dxe/PchSmbusEntry.cpp
    Smbus/Dxe/PchSmbusArp.cpp)

set(DRIVER_SOURCES ${DEBUG_CONSOLE_SOURCES} ${SMBUS_COMMON_SOURCES} ${SMBUS_DXE_SOURCES})
list(TRANSFORM PLATFORM_COMMON_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM PLATFORM_UEFI_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM PLATFORM_HOST_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM DRIVER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
