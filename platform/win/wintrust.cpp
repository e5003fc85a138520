/*
 * Defines the action identifier whose address a caller passes to WinVerifyTrust.
 */
#include "platform/win/wintrust.h"

namespace zavro::win {

const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

}  // namespace zavro::win
