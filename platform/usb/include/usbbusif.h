// The USB bus interface that IRP_MN_QUERY_INTERFACE returns (USBDI versions 0 and 1).
#pragma once

#include "wdm.h"

// {B1A96A13-3DE0-4574-9B01-C08FEAB318D6}
inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xb1a96a13, 0x3de0, 0x4574, {0x9b, 0x01, 0xc0, 0x8f, 0xea, 0xb3, 0x18, 0xd6}};

#define USB_BUSIF_USBDI_VERSION_0 0x0000
#define USB_BUSIF_USBDI_VERSION_1 0x0001

// Both fields are written by the port's GetUSBDIVersion, which skips them when the pointer is
// null.
typedef struct _USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;

typedef VOID USB_BUSIFFN_GETUSBDI_VERSION(PVOID BusContext, PUSBD_VERSION_INFORMATION VersionInformation,
                                          PULONG HcdCapabilities);
// The result counts frames of 1 ms, the unit of StartFrame in an isochronous URB, not microframes.
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_TIME(PVOID BusContext, PULONG CurrentUsbFrame);
typedef NTSTATUS USB_BUSIFFN_ENUM_LOG_ENTRY(PVOID BusContext, ULONG DriverTag, ULONG EnumTag, ULONG P1, ULONG P2);
typedef NTSTATUS USB_BUSIFFN_QUERY_BUS_INFORMATION(PVOID BusContext, ULONG Level, PVOID BusInformationBuffer,
                                                   PULONG BusInformationBufferLength,
                                                   PULONG BusInformationActualLength);
typedef BOOLEAN USB_BUSIFFN_IS_DEVICE_HIGH_SPEED(PVOID BusContext);
typedef NTSTATUS USB_BUSIFFN_SUBMIT_ISO_OUT_URB(PVOID BusContext, union _URB* Urb);

// The fields match the start of the V1 record in order and type. The port relies on this and fills
// both versions through a V1 pointer.
typedef struct _USB_BUS_INTERFACE_USBDI_V0 {
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    // The interface is handed out already referenced, so the client owes one InterfaceDereference
    // when it is done, without calling this first.
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    USB_BUSIFFN_GETUSBDI_VERSION* GetUSBDIVersion;
    USB_BUSIFFN_QUERY_BUS_TIME* QueryBusTime;
    // The port answers this entry with STATUS_NOT_SUPPORTED; isochronous OUT data goes through the
    // submit-URB request.
    USB_BUSIFFN_SUBMIT_ISO_OUT_URB* SubmitIsoOutUrb;
    USB_BUSIFFN_QUERY_BUS_INFORMATION* QueryBusInformation;
} USB_BUS_INTERFACE_USBDI_V0, *PUSB_BUS_INTERFACE_USBDI_V0;

// Adds one pointer at the end. Changing or inserting a field before it would break the shared
// layout with V0.
typedef struct _USB_BUS_INTERFACE_USBDI_V1 {
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    USB_BUSIFFN_GETUSBDI_VERSION* GetUSBDIVersion;
    USB_BUSIFFN_QUERY_BUS_TIME* QueryBusTime;
    USB_BUSIFFN_SUBMIT_ISO_OUT_URB* SubmitIsoOutUrb;
    USB_BUSIFFN_QUERY_BUS_INFORMATION* QueryBusInformation;
    USB_BUSIFFN_IS_DEVICE_HIGH_SPEED* IsDeviceHighSpeed;
} USB_BUS_INTERFACE_USBDI_V1, *PUSB_BUS_INTERFACE_USBDI_V1;
