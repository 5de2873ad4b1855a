# The driver's sources, in one list for both builds, layer by layer from the
# bottom up (the README's layout table): Base, Platform (Common, Debug and
# one backend), DebugConsole, ImageStart, Smbus/Common, Smbus/Dxe. Paths are
# relative to the source root.
set(PLATFORM_BASE_SOURCES
    Platform/Base/Memory.cpp
    Platform/Base/List.cpp
    Platform/Base/Print.cpp
    Platform/Base/StatusName.cpp)
set(PLATFORM_COMMON_SOURCES
    Platform/Common/SystemTable.cpp
    Platform/PlatformSettings.cpp
    Platform/Common/Hob.cpp
    Platform/Common/PciExpress.cpp
    Platform/Common/Pool.cpp)
set(PLATFORM_UEFI_SOURCES
    Platform/Uefi/IoUefi.cpp
    Platform/Uefi/CompilerSupport.cpp)
set(PLATFORM_HOST_SOURCES
    Platform/Host/IoHost.cpp)
set(PLATFORM_DEBUG_SOURCES
    Platform/Debug/Debug.cpp)
set(DEBUG_CONSOLE_SOURCES
    DebugConsole/SerialConsole.cpp)
set(IMAGE_START_SOURCES
    ImageStart/PlatformInit.cpp)
set(SMBUS_COMMON_SOURCES
    Smbus/Common/PchSmbusExec.cpp
    Smbus/Common/PchSmbusTimer.cpp)
set(SMBUS_DXE_SOURCES
    Smbus/Dxe/PchSmbusContext.cpp
    Smbus/Dxe/PchSmbusEntry.cpp
    Smbus/Dxe/PchSmbusArp.cpp)

# What every driver image links above Base, but for the hardware backend.
set(PLATFORM_SOURCES ${PLATFORM_COMMON_SOURCES} ${PLATFORM_DEBUG_SOURCES} ${DEBUG_CONSOLE_SOURCES}
                     ${IMAGE_START_SOURCES})
set(DRIVER_SOURCES ${SMBUS_COMMON_SOURCES} ${SMBUS_DXE_SOURCES})

# The smbus tool: the core (over the protocol only) and the shell front, with
# the base it formats with; nothing of the driver.
set(SMBUS_TOOL_CORE_SOURCES
    Tools/Smbus/SmbusTool.cpp
    Tools/Smbus/SmbusToolSupport.cpp
    Tools/Smbus/SmbusToolConfirm.cpp
    Tools/Smbus/SmbusToolTransfer.cpp
    Tools/Smbus/SmbusToolScan.cpp
    Tools/Smbus/SmbusToolMux.cpp
    Tools/Smbus/SmbusToolArp.cpp
    Tools/Smbus/SmbusToolNotify.cpp
    Tools/Smbus/SmbusToolExec.cpp
    Tools/Smbus/SmbusToolIpmi.cpp
    Tools/Smbus/SmbusToolDimm.cpp
    Tools/Smbus/SmbusToolPmbus.cpp
    Tools/Smbus/SmbusToolNvme.cpp
    Tools/Smbus/Decode/Jep106.cpp
    Tools/Smbus/Decode/SpdCrc.cpp
    Tools/Smbus/Decode/Ddr5Spd.cpp
    Tools/Smbus/Decode/Ddr4Spd.cpp
    Tools/Smbus/Decode/Ipmi.cpp
    Tools/Smbus/Decode/Jc42.cpp
    Tools/Smbus/Decode/Pmbus.cpp
    Tools/Smbus/Decode/NvmeBasic.cpp
    Tools/Smbus/Decode/Spd5Hub.cpp)
set(SMBUS_TOOL_UEFI_SOURCES
    ${SMBUS_TOOL_CORE_SOURCES}
    Tools/Smbus/Uefi/SmbusShell.cpp
    Tools/Smbus/Uefi/SmbusNotifyStub.cpp
    ${PLATFORM_BASE_SOURCES}
    Platform/Uefi/CompilerSupport.cpp)

# The worked example client (Examples/DimmThermal): one unit over the
# firmware's tables and the SMBus protocol, nothing of the driver or the base.
set(DIMM_THERMAL_SOURCES Examples/DimmThermal/DimmThermalDxe.cpp)

list(TRANSFORM DIMM_THERMAL_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM PLATFORM_BASE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM PLATFORM_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM PLATFORM_UEFI_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM PLATFORM_HOST_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM DRIVER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM SMBUS_TOOL_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM SMBUS_TOOL_UEFI_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
