/*
 * Recognises an SPD hub and converts its temperature registers.
 */
#include "Tools/Smbus/Decode/Spd5Hub.h"

BOOLEAN Spd5HubIdentified(IN UINT8 DeviceTypeMsb, IN UINT8 DeviceTypeLsb) {
  return DeviceTypeMsb == SPD5_HUB_TYPE_MSB &&
                 (DeviceTypeLsb == SPD5_HUB_TYPE_LSB_WITH_SENSOR || DeviceTypeLsb == SPD5_HUB_TYPE_LSB_WITHOUT_SENSOR)
             ? TRUE
             : FALSE;
}

INT32 Spd5HubSixteenths(IN UINT16 Word) {
  // 0x1FFC holds 0x7FF quarters, which becomes -1, so the result is -4 (-0.25 degC).
  INT32 Quarters = (INT32)((Word >> 2) & 0x7FF);
  if ((Quarters & 0x400) != 0) {
    Quarters -= 0x800;
  }
  return Quarters * 4;
}
