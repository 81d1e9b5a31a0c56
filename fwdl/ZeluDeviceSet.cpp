/*
 * Fills a device set by counting the present interfaces of one class. The text form parses its
 * GUID and hands over to the GUID form, which replaces the list and counts its entries. Class and
 * count are stored only after the count succeeds, so a failure leaves the set empty.
 */
#include "ZeluDeviceSet.h"

#include <cstring>

#include "SetupApiFunctions.h"
#include "objbase.h"
#include "zelusb/Status.h"

namespace quel_fwdl {

ZeluDeviceSet::~ZeluDeviceSet() { Clear(); }

// The members are reset even when destroying the list fails, so the same handle is not destroyed
// twice.
uint32_t ZeluDeviceSet::Clear()
{
    uint32_t result = 0;
    if (list_ != INVALID_HANDLE_VALUE && !gSetupApi.DestroyDeviceInfoList(list_))
        result = GetLastError();
    list_ = INVALID_HANDLE_VALUE;
    interfaceClass_ = GUID{};
    deviceCount_ = 0;
    return result;
}

uint32_t ZeluDeviceSet::Enumerate(const GUID& interfaceClass)
{
    const GUID requested = interfaceClass;  // the caller's may be this set's own
    // A failed enumeration leaves no set: the indexes of the last one no longer hold.
    Clear();
    if (!gSetupApi.Load())
        return ZEL_USB_STATUS_FAILURE;
    HDEVINFO list = gSetupApi.GetClassDevs(&requested, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE)
        return GetLastError();
    // Stored before counting, so that Clear can destroy the list if counting fails.
    list_ = list;
    uint32_t count = 0;
    while (count < kMaxDevices) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        // Indexes start at 0: with three devices, index 3 ends the loop and count is 3.
        if (!gSetupApi.EnumDeviceInfo(list_, count, &device)) {
            const uint32_t error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS) {
                Clear();
                return error;
            }
            break;
        }
        ++count;
    }
    interfaceClass_ = requested;
    deviceCount_ = count;
    return 0;
}

uint32_t ZeluDeviceSet::Enumerate(const char* interfaceClass)
{
    Clear();
    if (!interfaceClass)
        return ZEL_USB_STATUS_INVALID_REQUEST;
    // Each byte becomes one UTF-16 unit.
    WCHAR text[kMaxClassTextChars + 1] = {};
    // The zeroed extra element keeps the text terminated even when it is cut at the limit.
    for (size_t i = 0; i < kMaxClassTextChars && interfaceClass[i]; ++i)
        text[i] = static_cast<WCHAR>(static_cast<unsigned char>(interfaceClass[i]));
    GUID parsed;
    if (CLSIDFromString(text, &parsed) != NOERROR)
        return ZEL_USB_STATUS_FAILURE;
    return Enumerate(parsed);
}

}  // namespace quel_fwdl
