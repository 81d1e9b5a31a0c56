// URBs: the requests a USB client driver sends to the bus driver with IOCTL_INTERNAL_USB_SUBMIT_URB.
// The records are this machine's own; clients size them with sizeof.
#pragma once

#include "usbspec.h"
#include "wdm.h"

// The sign bit carries failure, so one signed comparison separates good codes from errors:
// 0xC0000004 is negative as a LONG, while 0x40000000 is positive.
typedef LONG USBD_STATUS;
// For the port this is the address of its own Pipe record. A client passes it back unread, and
// FindPipe compares it with the pipes it holds before using it.
typedef PVOID USBD_PIPE_HANDLE;
// The port hands out the address of its private descriptor copy here, and SelectInterface accepts
// no other value.
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// Pending counts as success too, because 0x40000000 is not negative. Code that must tell finished
// from pending has to test USBD_PENDING first.
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
// Looks at the top two bits: 0x40000000 >> 30 is 1, whereas 0xC0000004 >> 30 is 3 and 0x80000300
// >> 30 is 2.
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BABBLE_DETECTED ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
// The port reports this when an IN control request moved fewer bytes than asked for and the client
// did not pass USBD_SHORT_TRANSFER_OK.
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
// Used for a single packet whose microframe the controller skipped. The code below it marks a
// packet whose microframe had gone by before the transfer could be scheduled.
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_LATE ((USBD_STATUS)0xC0050000L)

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT 0x0024
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE 0x0028

// Zero, so it cannot be tested as a mask: a transfer is OUT when USBD_TRANSFER_DIRECTION_IN is
// absent from the flags.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2
// With this flag the StartFrame passed in is ignored, and the frame that was chosen is written
// back into the URB.
#define USBD_START_ISO_TRANSFER_ASAP 4

#define USBD_PF_CHANGE_MAX_PACKET 0x00000001
#define USBD_PF_SHORT_PACKET_OPT 0x00000002
#define USBD_PF_ENABLE_RT_THREAD_ACCESS 0x00000004
#define USBD_PF_MAP_ADD_TRANSFERS 0x00000008

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0xFFFFFFFF

// The order matters: the values 0 to 3 equal the low two bits of an endpoint's bmAttributes, and
// FillInterface casts those bits straight to this type.
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt,
} USBD_PIPE_TYPE;

// The port fills this in when an interface is selected. It leaves MaximumTransferSize and
// PipeFlags as the client set them.
typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

// A record of variable length: Pipes is declared with one element but runs on for NumberOfPipes,
// so records that follow one another are found by adding Length, not by array indexing.
typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of this record with its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// The declared record already holds one pipe, which is subtracted again: 3 endpoints give the
// record plus two pipes, and 0 gives the record without its pipe.
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * (numEndpoints) - sizeof(USBD_PIPE_INFORMATION))

struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// The host controller's private area of a transfer request.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// Further interface records lie directly behind the first, and Hdr.Length marks where the walk
// over them ends.
struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // one per interface, each of its own Length
};

struct _URB_SELECT_INTERFACE {
    struct _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Same arithmetic as GET_USBD_INTERFACE_SIZE, with the URB header and the configuration handle in
// front.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(numEndpoints)                                      \
    (sizeof(struct _URB_SELECT_INTERFACE) + sizeof(USBD_PIPE_INFORMATION) * (numEndpoints) - \
     sizeof(USBD_PIPE_INFORMATION))

// Shared by the abort and the reset request, which differ just in Hdr.Function.
struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    // Read as the room in the buffer and overwritten with the bytes that moved, so a client that
    // reuses the URB must set it again.
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    // ORed into bmRequestType together with the type and recipient bits that come from the
    // function code.
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
};

// A packet has no size of its own on submission: it reaches to the next packet's Offset, or to
// TransferBufferLength for the last one. Offsets 0 and 3072 in a 6144-byte buffer make two packets
// of 3072 bytes.
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;       // set by the client
    ULONG Length;       // IN: set by the host controller to the bytes received
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    // Counted in frames of 1 ms, each 8 microframes. It is an input without
    // USBD_START_ISO_TRANSFER_ASAP, and on acceptance it holds the frame the transfer starts in.
    ULONG StartFrame;
    ULONG NumberOfPackets;
    // The number of failed packets. A transfer with some failures still completes with success, so
    // clients need to look at this and at each packet's Status.
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// For 8 packets this is the structure with its one descriptor plus seven more. The port refuses a
// URB whose header Length is smaller than this for its packet count.
#define GET_ISO_URB_SIZE(n) \
    (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * (n) - sizeof(USBD_ISO_PACKET_DESCRIPTOR))

// Each member begins with the same header, so UrbHeader.Function can be read first to decide which
// member applies.
typedef union _URB {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_INTERFACE UrbSelectInterface;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
} URB, *PURB;

// An URB lives in the first argument of the internal device-control stack location.
#define URB_FROM_IRP(Irp) ((PURB)IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument1)
