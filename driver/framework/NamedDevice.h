// A device object with a name in \Device and up to two symbolic links to it.
#pragma once

#include "framework/DeviceBase.h"

namespace quel_usb {

class NamedDevice : public DeviceBase {
public:
    NamedDevice();
    ~NamedDevice() override;

    // Creates "\Device\" + name, or with `numbered` "\Device\" + name + n for the first free n of 0..256.
    NTSTATUS CreateNamedDevice(PDRIVER_OBJECT driverObject, PCWSTR name, bool numbered);
    // Store a copy of the link name and create a symbolic link from it to the device name;
    // failures are logged on `logObject`.
    NTSTATUS CreateFirstLink(PVOID logObject, PCWSTR linkName);
    NTSTATUS CreateSecondLink(PVOID logObject, PCWSTR linkName);
    // Deletes each existing link; the status of the last deletion (success when none existed).
    NTSTATUS DeleteLinks();
    // DeleteLinks, then the device object and the name; returns the status of DeleteLinks.
    NTSTATUS Teardown();

    PCUNICODE_STRING DeviceName() const { return &mDeviceName; }
    PCUNICODE_STRING FirstLinkName() const { return &mFirstLink; }
    PCUNICODE_STRING SecondLinkName() const { return &mSecondLink; }

private:
    NTSTATUS CreateLink(PVOID logObject, PCWSTR linkName, UNICODE_STRING* field);
    static void FreeName(UNICODE_STRING* name);

    UNICODE_STRING mDeviceName;
    UNICODE_STRING mFirstLink;
    UNICODE_STRING mSecondLink;
};

}  // namespace quel_usb
